// The grid passes of the overland flow and the driver of the routing
// sub-steps inside one model sub-step, over plain grids (a strip of own rows
// with a halo row, 1-based, row 1 north) and free of any model object: the
// caller hands in the exchanges between processes as hooks. Methods 1 to 5
// are explicit (flux pass, inflow pass); method 6 solves the water surface
// implicitly between each cell and its four edge neighbours.
#pragma once

#include <atomic>
#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/types.h"
#include "surfrout/overlandkernels.h"

namespace overland {

// The grids and settings the passes work on.
struct OverlandView {
  int32_t nrows = 0, ncols = 0;
  int32_t firstRow = 0, lastRow = 0;  // own rows
  double cs = 1.0;                    // cell size (m)
  double nodata = -9999.0;
  const RowRange* rowRanges = nullptr;  // 1..nrows; none: columns 1..ncols
  double** zone = nullptr;              // sub-basin codes
  double** regions = nullptr;           // owner rank per cell; none: all own
  int32_t ownRegion = 0;
  int method = 2;
  int32_t flowControl = 1;  // 3: no water crosses a zone border (method 6)

  double** z = nullptr;
  double** riverDepth = nullptr;
  double** riverWidth = nullptr;
  double** curvature = nullptr;
  double** storage = nullptr;     // surface water (mm)
  double** directflow = nullptr;  // to the river network (mm)
  double** head = nullptr;        // depth (m); method 6 water surface (m)
  double** headOld = nullptr;
  double** qin = nullptr;
  double** qout = nullptr;
  double** criticalShear = nullptr;
  double** manning = nullptr;
  double** rx = nullptr;
  double** ry = nullptr;
  double** cellSizeX = nullptr;  // none: cs
  double** cellSizeY = nullptr;
  double*** weights = nullptr;  // levels 0..9
  double*** velocity = nullptr;
  double*** fluxes = nullptr;
  double** velocityGrid = nullptr;
  double** fluxesGrid = nullptr;

  // Tracers 1..tracerCount (index 0 unused): concentration of the surface
  // water, inflow mass of the routing sub-step, direct-runoff tracer grid.
  int32_t tracerCount = 0;
  std::vector<double**> concentration, inflowMass, directTracer;

  // Land-use values of a cell for its flow resistance; false when no layer
  // has a code (no outflow then).
  std::function<bool(int32_t row, int32_t col, ResistanceInput& in)> landuseOf;
  // Sub-basin index 1..nz of a processed cell.
  std::function<int32_t(int32_t row, int32_t col)> subbasinOf;
  // A signalled floating-point error (*fpeSignalled not 0) is reported with
  // the velocity and flux of every direction of the cells the velocity pass
  // computes; none: never reported.
  const volatile std::sig_atomic_t* fpeSignalled = nullptr;
  std::function<void(int32_t row, int32_t col, int k, double share, double velocity,
                     double flux)>
      reportFpe;

  int32_t FirstColumn(int32_t r) const { return rowRanges ? rowRanges[r].first : 1; }
  int32_t LastColumn(int32_t r) const { return rowRanges ? rowRanges[r].last : ncols; }
  bool InGrid(int32_t r, int32_t c) const { return r >= 1 && r <= nrows && c >= 1 && c <= ncols; }
  bool Processed(int32_t r, int32_t c) const {
    return c >= FirstColumn(r) && c <= LastColumn(r) && zone[r][c] != nodata &&
           (regions == nullptr || regions[r][c] == ownRegion);
  }
  // A river cell has a river depth and a river width above 0; the grids
  // may hold 0 or nodata off the river.
  bool River(int32_t r, int32_t c) const { return riverDepth[r][c] > 0.0 && riverWidth[r][c] > 0.0; }
  double Dx(int32_t r, int32_t c) const { return cellSizeX ? cellSizeX[r][c] : cs; }
  double Dy(int32_t r, int32_t c) const { return cellSizeY ? cellSizeY[r][c] : cs; }
};

// The control values of the routing.
struct RoutingSettings {
  double dsMin = 1.0, dsMax = 1.0;  // s
  double tolV = 1e-6;               // velocity iteration error (m/s); method 6: head change (m)
  int32_t maxV = 20;
  double cf = 1.0;
  ResistanceLimits resistance;
};

// What the velocity of one cell reads of the view and the routing's settings.
VelocitySettings VelocitySettingsOf(const OverlandView& v, const RoutingSettings& s);

// What a non-finite head of method 6 triggers.
struct HeadDumpSettings {
  bool enabled = false;
  bool closeAfterDump = false;
  int64_t maxFiles = 0;  // 0: no limit
  std::atomic<int64_t>* count = nullptr;
  int64_t year = 0, month = 0, day = 0, hour = 0;
  std::string directory;  // "" the working directory
};

// Where a cell lies and what its neighbours are, which no routing sub-step
// changes: looked up once per model sub-step instead of once per cell and
// routing sub-step. Bit k - 1 of a mask stands for direction k.
struct CellPlace {
  enum : uint8_t { kProcessed = 1, kRiver = 2, kInterior = 8 };
  uint8_t flags = 0;
  uint8_t inside = 0;    // neighbour inside the grid
  uint8_t valid = 0;     // inside with a zone value other than nodata
  uint8_t positive = 0;  // inside with a zone value above 0
  int8_t cellClass = 0;  // methods 1 and 2: the class the shares gave
  int8_t stable = 0;     // ... and the stability count of shares equal to the old ones
  bool Processed() const { return (flags & kProcessed) != 0; }
  bool River() const { return (flags & kRiver) != 0; }
};
CellPlace PlaceOf(const OverlandView& v, int32_t r, int32_t c);

// The places of the own cells for one model sub-step (the zones, the river
// grids and the owners do not change inside it).
class RoutingPlan {
 public:
  explicit RoutingPlan(const OverlandView& v);
  CellPlace& At(int32_t r, int32_t c) {
    return cells_[static_cast<std::size_t>(r - first_) * width_ + static_cast<std::size_t>(c)];
  }
  const CellPlace& At(int32_t r, int32_t c) const {
    return cells_[static_cast<std::size_t>(r - first_) * width_ + static_cast<std::size_t>(c)];
  }
  // Methods 1 and 2 take their shares from the ground alone: once a flux
  // pass has computed them on this plan, the later ones keep them.
  bool groundSharesKnown = false;

 private:
  int32_t first_ = 0;
  std::size_t width_ = 0;
  std::vector<CellPlace> cells_;
};

// Cells that methods 1 and 2 never drain: own cells that are no river
// cell and have no neighbour inside the catchment (zone other than
// nodata) whose ground lies lower. Water leaves the catchment only through
// its river cells, so a cell at the catchment's edge counts too when its
// only lower neighbours lie outside. The first is the first in row-major
// order (0, 0 when there is none).
struct ClosedDepressions {
  int64_t count = 0;
  int32_t firstRow = 0, firstColumn = 0;
};
ClosedDepressions FindClosedDepressions(const OverlandView& v);

// Fills the cell's neighbourhood for the gradient, the shares and the velocity.
void GatherNeighbourhood(const OverlandView& v, int32_t r, int32_t c, Neighbourhood& n, double* so);

// Planform curvature of the own rows from the elevation; rows 1 and nrows,
// columns 1 and ncols and windows with a nodata value become nodata, and
// then every own cell with an elevation takes the mean of its valid
// neighbours (NeighbourMeanOf). exchange swaps the curvature's halo rows
// (before the fill and after it).
void ComputePlanCurvature(const OverlandView& v, double** curvature,
                          const std::function<void()>& exchange = {});
// Mean of the valid neighbours (NE, E, SE, S, SW, W, NW, N) of a cell;
// count receives their number (0: the mean is 0).
double NeighbourMeanOf(const OverlandView& v, double** grid, int32_t r, int32_t c, int32_t* count);

// Start of a model sub-step: the direct runoff the soil handed over
// becomes the surface water (depth, or water surface for method 6) and the
// storage; each tracer's concentration comes from its direct-runoff grid,
// times decay[t] (the decay over one model sub-step, 1 for none), and the
// silting-up storage grids and the direct-runoff tracer grids are cleared.
void StartStepRows(const OverlandView& v, const double* decay,
                   const std::vector<double**>& siltingStorage);

// Methods 1 to 5: gradient, shares and velocity of every processed cell.
// The land use is read for every cell in sub-step 0 and later only where
// water flows.
void ExplicitFluxRows(const OverlandView& v, RoutingPlan& plan, const RoutingSettings& s,
                      int64_t subStep, int64_t refresh);
// The inflow pass of methods 1 to 5 (dt: the current routing sub-step
// length: QIn, QOut (m^3), tracer masses, storage) and of method 6 (len:
// the length with which the sub-step began; per sub-basin, in mm summed
// over cells, the water the surface lost, the flux into the river cells
// and the river cells' own water at the start of the sub-step). The river
// cells of a sub-basin share its loss by their inflow, or, where nothing
// flowed into them, by their own water; riverStart may be none (then such
// a loss is not handed over).
void InflowRows(const OverlandView& v, const RoutingPlan& plan, double dt, double len,
                const double* loss, const double* riverOutflow,
                const double* riverStart = nullptr);
// Largest stable routing sub-step of the own cells (1e36: none limits).
double MaxStableTimeStep(const OverlandView& v, const RoutingPlan& plan);

// Method 6.
void IterationSetupRows(const OverlandView& v);
// One red-black pass (see the source) returning the largest head change;
// exchangeHead swaps the head halo between the colours. *closeRequested
// becomes true when a non-finite head met -closeAfterDump.
double IterationStep(const OverlandView& v, int32_t iteration, double dt,
                     const std::function<void()>& exchangeHead, const HeadDumpSettings& dump,
                     bool* closeRequested);
void HeadUpdateFirstHalf(const OverlandView& v);
void HeadUpdateSecondHalf(const OverlandView& v);

// The exchanges and reductions one model sub-step needs between processes.
struct RoutingHooks {
  std::function<void()> exchangeHeads;         // head and head-old
  std::function<void()> exchangeHeadsFluxes;   // head, head-old, fluxes stack
  std::function<void()> exchangeRoughness;     // RX and RY
  std::function<void()> exchangeFluxVelocity;  // fluxes and velocity stacks
  std::function<double(double)> minimum;       // over all processes
  // Largest change and the stop flag over all processes.
  std::function<void(double* values, int count)> maximum;
};

// One model sub-step of length T (s) after the surface water is set: the
// routing sub-steps with the stable length after the first one. Returns the
// number of routing sub-steps; *closeRequested as for IterationStep.
struct SubStepResult {
  int64_t subSteps = 0;
  bool closeRequested = false;
};
SubStepResult RouteSubSteps(const OverlandView& v, const RoutingSettings& s, double T,
                            int32_t zoneCount, const RoutingHooks& hooks,
                            const HeadDumpSettings& dump);

}  // namespace overland
