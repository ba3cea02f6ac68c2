// Solute transport through one soil column in one internal time step: the
// tracers move with the water between the layers, out with interflow,
// baseflow extraction and river exfiltration, in with river infiltration,
// mix over the saturated zone and decay.
//
// A tracer that evaporates (stays behind when water leaves as vapour) is
// held as a concentration c per layer; any other as an amount a in
// mm x concentration, the layer's concentration being a / (1000 theta dz).
// Level 0 is the water at the soil surface, 1..n the soil layers.
//
// Units: rates in m/s, positive upward (q[k] through the bottom of layer
// k); tau = 1000 dt turns a rate into mm of the step; thicknesses in m.
// The water arrays are those of the column (columnview.h); the functions
// allocate nothing and keep no state, so any thread may run them.
//
// Upwind scheme: an outflow carries the value of the layer it leaves; the
// part of a layer's outflows beyond the water the layer held at the start
// of the step passes through it and carries the value of the layer above.
// For each tracer the amounts moved close the balance: what one layer gives
// the next receives, and what leaves the column is returned.
#pragma once

struct SoluteWater {
  int n = 0;  // soil layers
  int g = 1;  // layer holding the groundwater table
  double dt = 0.0;   // s
  double tau = 0.0;  // 1000 dt: rate x tau = mm
  const double* thickness = nullptr;
  // Water content before this step's water moved (before the baseflow and
  // root extraction): the water the layer's tracer was held in.
  const double* thetaStart = nullptr;
  const double* theta = nullptr;  // at the end of the step
  const double* thetaSat = nullptr;
  const double* q = nullptr;  // q[0] through the surface, q[k] through the bottom of k
  const double* lateral = nullptr;  // interflow and drainage
  const double* baseflowExtraction = nullptr;
  const double* riverIn = nullptr;
  const double* riverOut = nullptr;
  const double* groundwaterInflow = nullptr;
  // Water at the soil surface in the step as a rate: infiltration plus
  // direct flow (plus what a pond keeps): the share q[0] of it infiltrates.
  double surfaceWaterRate = 0.0;
  double interflowRate = 0.0;   // sum of the interflow above the table, m/s
  double baseflowRate = 0.0;    // the cell's baseflow, m/s
  double riverOutTotal = 0.0;   // m/s
  bool groundwaterModel = false;
  double aquiferDepth = 0.0;  // m of aquifer below the column (groundwater model)
};

struct SoluteProperties {
  bool evaporating = false;
  bool radioactive = false;
  double maxConc = 0.0;      // cap of the concentration of a moved amount
  double decayFactor = 1.0;  // per internal step
};

// What left the column with the tracer in the step. Evaporating tracers:
// concentrations of the interflow, baseflow and river exfiltration (0
// without that water); other tracers: the amounts (mm x concentration).
// `amount*` are the amounts in both cases; bottom the amount through the
// closed bottom of the column (0 while the column has none).
struct SoluteOutflow {
  double interflow = 0.0;
  double baseflow = 0.0;
  double riverExfiltration = 0.0;
  double amountInterflow = 0.0;
  double amountBaseflow = 0.0;   // net of what the groundwater model brought
  double amountRiverOut = 0.0;
  double amountRiverIn = 0.0;
  double amountGroundwater = 0.0;  // handed to the groundwater model by the mixing
  double amountDecayed = 0.0;      // decayed in the soil layers (and, amounts, at the surface)
};

// Called after every layer and tracer (floating-point error check);
// `context` is the caller's.
struct SoluteReport {
  void (*call)(void* context, int layer, int tracer, double value) = nullptr;
  void* context = nullptr;
  void operator()(int layer, int tracer, double value) const {
    if (call != nullptr) call(context, layer, tracer, value);
  }
};

// Deepest layer the transport works on: from g + 1 down while the next
// layer receives groundwater inflow, then while it exchanges with the
// river, and at least down to the deepest layer whose water moved; at
// most n.
int SoluteActiveDepth(const SoluteWater& w);

// Outflow scaling w[k], k = 1..m: the share of the layer's outflows its
// start water covers (1 when it covers them all).
void SoluteOutflowScaling(const SoluteWater& w, int m, double* scaling);

// Moves one tracer (state S[0..n], in/out) for the step; `old` is work
// space of n + 1 doubles (receives the start values). riverValue: the
// tracer value of the river water that infiltrates; groundwaterValue: the
// groundwater model's tracer value of the cell (read, and replaced by the
// mixed saturated zone when the model is on).
SoluteOutflow TransportSolute(const SoluteWater& w, int m, const double* scaling,
                              const SoluteProperties& p, double* S, double* old, double riverValue,
                              double& groundwaterValue, int tracer, const SoluteReport& report);

// Tracer amount held in a column (mm x concentration): the layers 1..n and,
// with `surfaceWater` mm at the surface, level 0.
double SoluteAmount(const double* S, const double* theta, const double* thickness, int n,
                    bool evaporating, double surfaceWater);

inline constexpr int kSoluteExchangeSlots = 5;

// The column solver's tracer work (allocated per row): the cell's stack
// entries and the sums of its sub-step, the row's exchange sums and the
// decay factors of an internal step.
struct SoluteCell {
  int tracers = 0;
  double** S = nullptr;        // [1..tracers]: the cell's entry of each stack (levels 0..n)
  double* old = nullptr;       // n + 2 doubles each
  double* scaling = nullptr;
  double* thetaStart = nullptr;
  // Per tracer 1..tracers, over the internal steps of the sub-step: the
  // amounts that left with the direct flow, the interflow and the water
  // the baseflow takes to the runoff (the river exfiltration with the
  // groundwater model).
  double* directAmount = nullptr;
  double* interflowAmount = nullptr;
  double* baseflowAmount = nullptr;
  // Per tracer t at kSoluteExchangeSlots t + j, summed over the row's
  // cells: the amounts that left with the baseflow (j 0) and to the river
  // (1), came from the river (2) and from the groundwater model (3, net),
  // and decayed (4).
  double* exchange = nullptr;
  // Per tracer 1..tracers: the decay factor of one internal step (1 when
  // the tracer does not decay), for cells of decaySteps internal steps
  // (0: not yet computed). Cells of a row mostly share their step count.
  double* decay = nullptr;
  int decaySteps = 0;
  double pondBefore = 0.0;  // the pond before the step's surface water, mm
};
