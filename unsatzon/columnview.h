// The layer column of one cell as the column kernels see it: per-layer
// arrays of doubles, the cell's groundwater and pond state, and the
// hydraulic lookups of its soil (and snow) type with the frozen-water
// scaling.
//
// Indices: soil layers 1..n from the top; with the layered snow model snow
// layers 0, -1, ..., 1 - nSnow above them. Every array is valid from -nSnow
// (the top boundary of the highest snow layer) to n + 1, so that interface
// arrays have their top element and a kernel may read one layer below the
// column. Interfaces: q_down[k] is the flux through the bottom of layer k,
// q_down[k-1] the one through its top; geodetic_heads[k] the height of the
// bottom of layer k, geodetic_heads[0] the top of soil layer 1.
//
// Units: water contents as volume fractions, heights, heads and suctions in
// m, fluxes as rates in m/s, positive upward.
//
// The kernels read and write only through this view: it owns nothing. The
// solver carves the arrays out of one block per row (BindColumn) and fills
// the soil values at the start of each cell (LoadSoilColumn).
#pragma once

#include <cstddef>
#include <vector>

#include "tables/soilrecord.h"

// Suction at which a layer holds its field capacity, m.
inline constexpr double kFieldCapacitySuction = 3.45;

// The cell's values that the column steps read and write and that carry
// from one internal step and sub-step to the next in the model's grids; the
// solver copies them in at the start of a cell and back at its end.
struct CellWaterState {
  double groundwater_level = 1.0;     // index of the layer holding the table
  double groundwater_distance = 0.0;  // table height - geodetic_heads[0], m
  double Theta_in_GWLEVEL = 0.0;      // water content of that layer
  double baseflow = 0.0;              // m/s
  double ponding_storage = 0.0;       // mm
};

struct ColumnView {
  int n = 0;                    // soil layers
  int nSnow = 0;                // snow layers (0 without the layered snow model)
  int top_layer = 0;            // the kernels work from top_layer + 1 down
  int lowest_layer = 1;         // deepest layer that gave soil evaporation
  double river_in_total = 0.0;  // sums of river_in and river_out, m/s
  double river_out_total = 0.0;
  // Discharge this cell holds in its river's takenVolume in the internal
  // step (m3/s over the model step); 0 at the start of each internal step.
  double river_booked = 0.0;
  // Whether the river exchange may have left non-zero river_in or
  // river_out entries in layers 1..n since it last zeroed them (the other
  // kernels only lower them towards 0): without, it need not zero them again.
  bool river_written = true;
  // Whether `conductivity` holds the saturated conductivities of the
  // column's soil and snow records: they stay through the cell's
  // iterations and internal steps, so the flux set-up copies them once.
  bool conductivity_loaded = false;
  CellWaterState cell;

  double* theta = nullptr;        // current iterate
  double* theta_start = nullptr;  // start of the internal step
  double* theta_mean = nullptr;   // mean of the iterates
  double* theta_trial = nullptr;  // content the current fluxes give
  double* theta_sat = nullptr;
  double* theta_res = nullptr;
  double* thickness = nullptr;
  double* geodetic_heads = nullptr;
  double* hydraulic_heads = nullptr;
  double* q_down = nullptr;
  double* lateral_out = nullptr;  // interflow and drainage
  double* river_in = nullptr;
  double* river_out = nullptr;
  double* suction_start = nullptr;
  double* liquid_share = nullptr;  // unfrozen share; null without heat transfer
  double* root_uptake = nullptr;   // of the vegetation layer processed last
  double* soil_evaporation = nullptr;
  double* extraction_total = nullptr;  // uptake summed over vegetation layers; [0] soil evaporation
  double* macropore_in = nullptr;
  double* macropore_capacity = nullptr;
  double* groundwater_inflow = nullptr;  // from below by negative baseflow; [0] at the surface
  double* baseflow_extraction = nullptr;
  double* field_capacity = nullptr;  // water content at kFieldCapacitySuction
  double* conductivity = nullptr;    // saturated conductivity profile of the step
  double* root_share = nullptr;      // share of the root zone in each layer
  double* root_weight = nullptr;     // root weights after stress

  // Number of arrays above (liquid_share included) and the doubles one
  // column takes of a block.
  static constexpr int kArrays = 26;
  static std::size_t BlockSize(int n, int nSnow) {
    return static_cast<std::size_t>(kArrays) * static_cast<std::size_t>(n + nSnow + 2);
  }
};

// Points the arrays of `view` into `block` (BlockSize(n, nSnow) doubles, the
// caller's), zero-fills it and sets n and nSnow. liquid_share is bound only
// with heat transfer on and stays null otherwise.
void BindColumn(ColumnView& view, double* block, int n, int nSnow, bool heatTransfer);

// The stored start of a cell's column: layers 0..n of its stacks.
struct ColumnStart {
  const double* theta = nullptr;
  const double* hydraulicHeads = nullptr;
  const double* geodeticHeads = nullptr;
  const double* qDown = nullptr;
  // The soil's field capacities of layers 1..n (FieldCapacities).
  const double* fieldCapacity = nullptr;
};

// The field capacity of each layer of `soil` (index 0 unused), as
// LoadSoilColumn sets it: the soil's tables stay fixed in a run, so a caller
// may keep them per soil type instead of looking them up per cell.
std::vector<double> FieldCapacities(const SoilRecord& soil);
// The water content of each layer of `soil` at the suction (index 0 unused).
std::vector<double> ContentsAtSuction(const SoilRecord& soil, double suction);

// BindColumn for soil.layers layers, then LoadSoilColumn and the copy of
// `start` into theta, hydraulic_heads, geodetic_heads and q_down (layers
// 0..n); field_capacity from start.fieldCapacity: the solver's start of a
// cell. The block holds the same values as
// after those three steps, but the entries that the loading writes are not
// zero-filled first.
void BindLoadedColumn(ColumnView& view, double* block, const SoilRecord& soil, int nSnow,
                      bool heatTransfer, const ColumnStart& start);

// The two halves of BindLoadedColumn: PointColumn points the arrays of
// `view` into `block` for n soil and nSnow snow layers and sets n and nSnow,
// without touching the block, so that the cells of a row with the same
// layer count may copy one pointed view instead of pointing their own;
// LoadColumn then fills the block of a view pointed for soil.layers layers.
void PointColumn(ColumnView& view, double* block, int n, int nSnow, bool heatTransfer);
void LoadColumn(ColumnView& view, const SoilRecord& soil, const ColumnStart& start);

// The start of an internal step for layers top_layer..n: StartColumnStep
// zeroes the step's fluxes (q_down, lateral_out, river_in, river_out,
// root_uptake, soil_evaporation, extraction_total, macropore_in,
// groundwater_inflow, baseflow_extraction) and sets theta_start, theta_mean
// and theta_trial to theta, which CopyStartContents does alone. The arrays
// are distinct runs of the block, so both move two layers per store.
void StartColumnStep(ColumnView& view);
void CopyStartContents(ColumnView& view);

// Copies thickness, theta_sat and theta_res of layers 0..n from the soil
// record and sets field_capacity of layers 1..n (the solver's start of a
// cell; geodetic heads and water contents come from the cell's stacks).
void LoadSoilColumn(ColumnView& view, const SoilRecord& soil);

// The retention lookup of one layer's tables, bound once for the lookups
// that a kernel makes of the same layer (the record and layer choice and
// the tables' addresses are not repeated).
struct SuctionCurve {
  const double* theta = nullptr;
  const double* suction = nullptr;
  double operator()(double value) const {
    return soilhydraulics::SuctionFromTheta(theta, suction, value);
  }
};

// Hydraulic lookups of a column: soil layers k >= 1 from the soil record,
// snow layers k <= 0 from layer nSnow + k of the snow record. The frozen-
// water scaling s = 1 - (1 - liquid share) F lowers the water content that
// the lookups see (F = effectivenessSnow for snow, effectivenessSoil for
// soil layers); without liquid shares s = 1.
struct ColumnHydraulics {
  const SoilRecord* soil = nullptr;
  const SoilRecord* snow = nullptr;  // first record of the snow-type table
  int nSnow = 0;
  double effectivenessSnow = 0.0;
  double effectivenessSoil = 0.0;

  const SoilRecord& Record(int k) const { return k >= 1 ? *soil : *snow; }
  int Layer(int k) const { return k >= 1 ? k : nSnow + k; }
  double Effectiveness(int k) const { return k >= 1 ? effectivenessSoil : effectivenessSnow; }
  double Scaling(const double* liquidShare, int k) const {
    return liquidShare ? 1.0 - (1.0 - liquidShare[k]) * Effectiveness(k) : 1.0;
  }
  double Suction(int k, double theta) const { return Record(k).SuctionFromTheta(Layer(k), theta); }
  // The same lookups as Suction(k, theta).
  SuctionCurve SuctionOf(int k) const {
    const SoilRecord& record = Record(k);
    const auto layer = static_cast<std::size_t>(Layer(k));
    return {record.thetaAtSuctionTable[layer].data(), record.suctionTable[layer].data()};
  }
  // Relative conductivity at min(theta, cap).
  double RelativeConductivity(int k, double theta, double cap) const {
    return Record(k).RelativeConductivity(Layer(k), theta, cap);
  }
  double ThetaFromSuction(int k, double suction) const {
    return Record(k).ThetaFromSuction(Layer(k), suction);
  }
  double SaturatedConductivity(int k) const { return Record(k).GetKsat()[Layer(k)]; }
};

// Deepest layer a column kernel works on: from i = max(g + a, lowest_layer)
// (g the layer holding the groundwater table) down while the next layer
// exchanges with the river, then two layers further, at most n. Below the
// table only these few layers take part in the flow.
inline int ActiveDepthEnd(const ColumnView& c, int a) {
  const int g = static_cast<int>(c.cell.groundwater_level);
  int i = g + a > c.lowest_layer ? g + a : c.lowest_layer;
  while (i < c.n && (c.river_in[i + 1] > 0.0 || c.river_out[i + 1] > 0.0)) ++i;
  return i + 2 < c.n ? i + 2 : c.n;
}
