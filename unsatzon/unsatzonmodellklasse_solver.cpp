// unsatzonmodellklasse: the column solver. Every own cell of the process's
// rows gets its layer column from the stacks, runs the internal steps of
// the sub-step (surface water, macropores, roots, baseflow, the Richards
// iteration, the groundwater table, the surface balance) and writes its
// column and its amounts of the sub-step back into the grids.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include <omp.h>

#include "framework/diagnosticslog.h"
#include "framework/exactsums.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "framework/parallelrows.h"
#include "tables/landuserecord.h"
#include "tables/soilrecord.h"
#include "unsatzon/columnfluxes.h"
#include "unsatzon/depthwindow.h"
#include "unsatzon/soilheat.h"
#include "unsatzon/solutetransport.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace {

// Passes of the redistribution of over-full and over-dried layers.
constexpr int32_t kRedistributionPasses = 10;
// From this iteration on the tolerance is relaxed five-fold.
constexpr int32_t kRelaxedFromIteration = 21;
// More iterations than this are written to the convergence log.
constexpr int32_t kLoggedIterations = 100;

// Value of a grid that may be null; absent stands in when the grid does not exist.
double Value(double** grid, int32_t r, int32_t c, double absent) {
  return grid != nullptr ? grid[r][c] : absent;
}

// The field capacities of the soil types and the contents at the dry-stress
// suction of the soil types and land-use rows met, looked up once: a thread
// keeps them across its rows of the step (the soil table and a land-use
// row's suction stay fixed through the run).
struct SoilContents {
  std::vector<std::vector<double>> fieldCapacities;
  // Computed the first time a soil type is asked for; the cache grows to hold that index.
  const double* FieldCapacitiesOf(const SoilRecord& soil, int32_t type) {
    const auto t = static_cast<std::size_t>(type);
    if (t >= fieldCapacities.size()) fieldCapacities.resize(t + 1);
    if (fieldCapacities[t].empty()) fieldCapacities[t] = FieldCapacities(soil);
    return fieldCapacities[t].data();
  }
  std::vector<std::vector<double>> dryContents;
  const double* DryContentsOf(const SoilRecord& soil, int32_t type, int32_t landuse,
                              int32_t landuseRows, double suction) {
    // One slot per soil type and land-use row: type × (rows + 1) + row. Example: 4 rows, type 2,
    // row 3 give slot 13. The suction does not enter the key.
    const auto t = static_cast<std::size_t>(type) * static_cast<std::size_t>(landuseRows + 1) +
                   static_cast<std::size_t>(landuse);
    if (t >= dryContents.size()) dryContents.resize(t + 1);
    if (dryContents[t].empty()) dryContents[t] = ContentsAtSuction(soil, suction);
    return dryContents[t].data();
  }
};

// Work storage of one row: the column block and the vegetation arrays.
struct RowWork {
  std::vector<double> block;
  // The block's arrays pointed for the layer count of `pointed.n` (-1: none
  // yet); the view's other members keep their defaults.
  ColumnView pointed = [] {
    ColumnView none;
    none.n = -1;
    return none;
  }();
  std::vector<VegetationLayer> veg;
  std::vector<double> potTranspiration;
  std::vector<double> realTranspiration;
  CellStep cell;
  // The tracers' work arrays (none without tracers).
  std::vector<double*> soluteStates;
  std::vector<double> soluteBlock;
  SoluteCell solutes;
  // Sizes the column block and the vegetation arrays, and splits the tracer block. Its order is
  // three level arrays of layers + 2 (old, scaling, thetaStart), then the direct, interflow and
  // baseflow amounts per tracer, the exchange slots per tracer, and the decay per tracer. Example:
  // 10 layers and 2 tracers give levels 12 and perTracer 3.
  RowWork(int32_t layers, int32_t snowLayers, int32_t vegLayers, int32_t tracers)
      : block(ColumnView::BlockSize(layers, snowLayers)),
        veg(static_cast<std::size_t>(vegLayers) + 1),
        potTranspiration(static_cast<std::size_t>(vegLayers) + 1),
        realTranspiration(static_cast<std::size_t>(vegLayers) + 1) {
    cell.veg = veg.data();
    cell.potTranspiration = potTranspiration.data();
    cell.realTranspiration = realTranspiration.data();
    cell.vegCount = vegLayers;
    if (tracers < 1) return;
    const auto levels = static_cast<std::size_t>(layers) + 2;
    const auto perTracer = static_cast<std::size_t>(tracers) + 1;
    soluteStates.assign(perTracer, nullptr);
    soluteBlock.assign(3 * levels + (4 + kSoluteExchangeSlots) * perTracer, 0.0);
    solutes.tracers = tracers;
    solutes.S = soluteStates.data();
    solutes.old = soluteBlock.data();
    solutes.scaling = solutes.old + levels;
    solutes.thetaStart = solutes.scaling + levels;
    solutes.directAmount = solutes.thetaStart + levels;
    solutes.interflowAmount = solutes.directAmount + perTracer;
    solutes.baseflowAmount = solutes.interflowAmount + perTracer;
    solutes.exchange = solutes.baseflowAmount + perTracer;
    solutes.decay = solutes.exchange + kSoluteExchangeSlots * perTracer;
  }
};

}  // namespace

// Binds once per run. Grids that are not registered, or whose option is off, stay null, and every
// write below skips them.
void unsatzonmodellklasse::BindStepGrids() {
  if (stepGrids.bound) return;
  auto find = [&](const char* name) -> double** {
    const int32_t index = FindGrid(name);
    return index > 0 ? gridRegistry[index].grid : nullptr;
  };
  StepGrids& g = stepGrids;
  g.directflow = find("directflow");
  g.interflow = find("interflow");
  g.macropore = find("macropore_infiltration");
  g.recharge = find("groundwater_recharge");
  g.percolation = find("Percolation");
  g.uprise = find("Capillar_Uprise");
  g.infiltrationExcess = find("infiltration_excess");
  g.totalInfiltration = find("total_infiltration");
  g.sb2 = find("SB_2_grid");
  g.root = find("ROOTgrid");
  g.substeps = solverMethod == 3 ? find("number_of_substeps") : nullptr;
  g.drainageFlow = drainageOption == 1 ? find("drainage_flow") : nullptr;
  g.riverInfiltration = groundwaterModelOn != 0 ? find("river_infiltration") : nullptr;
  g.riverExfiltration = groundwaterModelOn != 0 ? find("river_exfiltration") : nullptr;
  g.qDownGrid = find("q_down");
  g.saturation = find("infiltration_saturation");
  g.bound = true;
}

// One internal step of a cell. It prepares the surface water, macropore infiltration, root
// extraction, baseflow, heat and snow. It then iterates Richards' equation, moves the groundwater
// table, settles the surface balance and adds the step's amounts to the cell's sums.
void unsatzonmodellklasse::RunInternalStep(CellStep& cell, ColumnView& column) {
  const double dt = cell.dt;
  // Rates times c become the step's amounts in the ×1000 units the sums use.
  const double c = 1000.0 * dt;
  const SoilRecord& soil = soilTable[cell.soilType];
  ColumnSettings settings = columnSettings;
  settings.groundwaterModelOn = groundwaterModelOn != 0;
  settings.cellSize = cellSize;
  settings.nodata = nodata;

  // The dump copy is taken before the step changes anything.
  CopyColumnForDump(cell, column);

  // Budgets and water of the internal step.
  for (int32_t v = 0; v <= cell.vegCount; ++v) {
    // Every vegetation layer's budget is reset to its potential transpiration at each internal
    // step.
    cell.veg[v].realTranspiration = 0.0;
    cell.veg[v].budget = cell.potTranspiration[v];
  }
  SurfaceWater surface;
  surface.input = cell.input;
  surface.siltingWater = cell.silting;

  StartColumnStep(column);
  column.river_in_total = column.river_out_total = column.river_booked = 0.0;
  if (cell.solutes != nullptr) StartSoluteStep(cell, column);
  CellFluxValues flux = cell.flux;
  flux.clayLayer = ClayLayerIndex(column, cell.clayDepth);

  SurfaceSettings surfaceSettings;
  surfaceSettings.snowStorageGrid = snowStorageSolid != nullptr;
  surfaceSettings.layeredSnow = layeredSnowSwitch > 0;
  surfaceSettings.siltingUpInputKind = siltingUpInputKind ? 1 : 0;
  surfaceSettings.nodata = nodata;
  double& pond = column.cell.ponding_storage;
  PrepareSurfaceWater(surface, pond, cell.maxPond, cell.solidSnow, cell.snowRunoffFraction,
                      cell.veg, cell.vegCount, dt, surfaceSettings);
  if (cell.solutes != nullptr) MixSurfaceSolutes(cell, column, cell.solutes->pondBefore, pond);

  // Standing lake water and snow layers close the macropores.
  const bool snowLayers = LayeredSnowInColumn();
  // Macropores take water only if no lake water stands on the cell and no snow layer sits on the
  // column (top_layer < 0).
  if (cell.macropores && !LakeHoldsWater(cell.row, cell.col, pond) &&
      !(snowLayers && column.top_layer < 0))
    surface.macroporeInfiltration =
        ComputeMacroporeInfiltration(cell.soilType, surface.inputRate, c, column);

  const ExtractionResult extraction =
      ExtractRootWater(column, soil, cell.veg, cell.vegCount, cell.soilEvaporationBudget, dt,
                       nodata);
  cell.rootDepth = extraction.rootDepth;

  // Baseflow leaves before the iteration. The returned layer is the one the later groundwater
  // exchange uses.
  const int32_t gwLayer = TakeBaseflow(column, cell.baseflow, dt);
  RunHeatSubSteps(cell, column);
  if (snowLayers) StepSnowLayers(cell, column, true);

  // The iteration starts from the contents after extraction, baseflow, heat and snow.
  CopyStartContents(column);

  // The Richards iteration; without convergence the last iterate stands.
  double tolerance = max_error;
  int32_t i = 0;
  int64_t averaging = 0;
  double change = 0.0;
  double drainageRate = 0.0;
  do {
    ComputeHeads(cell.row, cell.col, i, cell.soilType, column);
    ++i;
    drainageRate = 0.0;
    SetupColumnFluxes(cell.row, cell.col, cell.soilType, flux, surface.inputRate, dt, column,
                      drainageRate);
    const bool trialsCurrent = RedistributeExcessWater(cell.row, cell.col, kRedistributionPasses,
                                                       cell.soilType, dt, column);
    // The relaxed tolerance holds for the rest of this step only; it is reset at the next call.
    if (i == kRelaxedFromIteration) tolerance = 5.0 * max_error;
    double clamp = 0.0;
    change = UpdateWaterContent(cell.row, cell.col, i, dt, column, averaging, clamp, trialsCurrent);
    if (clamp != 0.0) {
      cell.clampWater += clamp * 1000.0;
      ++cell.clampCount;
    }
  } while (!(change <= tolerance || i >= max_iterations));
  cell.iterations = i;
  cell.lastChange = change;
  cell.iterationSum += i;
  // The surface balance sees the column as the iteration had it.
  const int32_t iterationTop = column.top_layer;
  if (snowLayers) StepSnowLayers(cell, column, false);

  DumpCellIfTriggered(cell, column, surface.inputRate);
  BookRiverInfiltration(cell.row, cell.col, dt, column);
  // Only process 0 logs. The named critical section lets one thread at a time append, and Fatal is
  // called outside it.
  if (i > kLoggedIterations && mpiRank == 0) {
    // Threads append one after another; the file is opened for each line.
    bool failed = false;
#pragma omp critical(unsatzon_convergence_log)
    {
      char name[64];
      std::snprintf(name, sizeof name, "modell_%d.log", 0);
      std::FILE* out = std::fopen(name, "a");
      if (out == nullptr) {
        failed = true;
      } else {
        std::fprintf(out, "%2d.%2d., %2d h r=%3d, c=%3d : ziter=%3d, max_err = %lg \n",
                     static_cast<int>(day), static_cast<int>(month), static_cast<int>(hour),
                     cell.row, cell.col, i, change);
        std::fclose(out);
      }
    }
    if (failed) Fatal(log, 5, "error opening log-file ", "modell_0.log");
  }

  double snowRunoffRate = surface.snowRunoffRate;
  // The table move can change the snow runoff rate, which is read back below.
  const TableMove move =
      LocateGroundwaterTable(column, gwLayer, iterationTop, dt, settings, pond, cell.maxPond,
                             snowRunoffRate);
  surface.snowRunoffRate = snowRunoffRate;
  if (snowLayers) cell.snowSurfaceWater += snowRunoffRate * c;
  cell.lastMove = move;
  const double recharge = ExchangeWithGroundwater(cell.row, cell.col, move.gOld, gwLayer,
                                                  move.hOld, move.hNew, dt, c, column);
  // The surface supplies the top of the column (under active snow layers
  // the top snow layer); the soil takes what the lowest snow layer passes.
  SurfaceBalance(surface, pond, cell.maxPond, column.q_down[iterationTop], column.q_down[0],
                 column.groundwater_inflow[0], dt, surfaceSettings);
  if (cell.solutes != nullptr) TransportSolutes(cell, column, surface, pond);

  // The step's amounts.
  cell.drainage += drainageRate * c;
  // With the groundwater model the river totals are rates scaled by c; without it they are used as
  // they are.
  cell.riverExfiltration += column.river_out_total * (settings.groundwaterModelOn ? c : 1.0);
  cell.riverInfiltration += column.river_in_total * (settings.groundwaterModelOn ? c : 1.0);
  cell.directflow += surface.directFlowRate * c;
  cell.interflow += move.interflowRate * c;
  cell.macroporeInfiltration += surface.macroporeInfiltration;
  for (int32_t v = 0; v <= cell.vegCount; ++v)
    cell.realTranspiration[v] += cell.veg[v].realTranspiration;
  cell.recharge += recharge;
  // Positive recharge counts as percolation and negative as capillary rise, which is booked with
  // its negative sign.
  if (recharge >= 0.0)
    cell.percolation += recharge;
  else
    cell.capillaryRise += recharge;
  cell.realEvaporation += extraction.soilEvaporation;
  cell.infiltrationExcess += surface.infiltrationExcess;
  cell.totalInfiltration += surface.totalInfiltration;
  // What the baseflow took in this step (the unmet part is already out of
  // the rate), so that the sub-step's amount is the water that left.
  cell.baseflowTaken += column.cell.baseflow * c;
}

// Runs one sub-step for every own cell in parallel rows. Each cell's column is loaded from the
// stacks and split into internal steps. The column and its amounts are then written back, and the
// clamp and step counts are summed over the rows.
void unsatzonmodellklasse::SolveColumns(int64_t, int64_t, int64_t, int64_t) {
  BindStepGrids();
  const int32_t L = layerCount;
  const int32_t K = landuseLayerCount;
  // Sub-step length: the model step divided by subStepCount, times 60. Example: 60 and 4 give 900.
  const double dtSub = timeStep / subStepCount * 60.0;
  const bool hru = hruMode != 0 && masterHruGrid != nullptr;
  const StepGrids& g = stepGrids;
  double*** thetaStack = theta;
  double*** headStack = hydraulicHeads;
  double*** geodeticStack = geodeticHeads;
  double*** qDownStack = qDown;
  int64_t clampCount = 0, steps = 0, iterationSum = 0;
  const bool heatOn = heatTransferSwitch > 0;
  const int32_t nSnow = LayeredSnowInColumn() ? snowLayerCount : 0;
  if (heatOn) {
    PrepareSoilHeat();
    BindHeatGrids();
  }

  // Cells fully under glacier get zero outputs and no column run.
  auto zeroOutputs = [&](int32_t r, int32_t c) {
    for (double** grid : {g.drainageFlow, g.riverInfiltration, g.riverExfiltration, realEvaporation,
                          g.infiltrationExcess, g.totalInfiltration, g.directflow, g.interflow,
                          pondingStorage, g.macropore, g.recharge, g.uprise, g.percolation,
                          g.substeps, baseflow})
      if (grid != nullptr) grid[r][c] = 0.0;
    for (int32_t v = 0; v <= K; ++v)
      if (realTranspirationGrids[static_cast<std::size_t>(v)] != nullptr)
        realTranspirationGrids[static_cast<std::size_t>(v)][r][c] = 0.0;
  };

  // One set of looked-up contents per thread of the row loop's team.
  std::vector<SoilContents> threadContents(static_cast<std::size_t>(omp_get_max_threads()));
  auto solveRow = [&](int32_t r) {
    RowWork work(L, nSnow, K, tracerCount);
    SoilContents& contents = threadContents[static_cast<std::size_t>(omp_get_thread_num())];
    CellStep& cell = work.cell;
    // The heat arrays belong to the row's work space as well.
    std::vector<double> heatBlock(heatOn ? HeatColumn::BlockSize(L, nSnow) : 0);
    CellHeatStep heat;
    // The clamped water of the row's cells, summed exactly (rows that clamp
    // are rare): the total does not depend on threads or processes.
    std::optional<ExactSums> rowClamp;
    int64_t rowClampCount = 0, rowSteps = 0, rowIterations = 0;
    for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
      if (OwnCell(r, c)) {
        // The glacier share is clamped to [0, 1]. In HRU mode, cells whose master grid is nodata
        // are not solved.
        const double share = glacierShare != nullptr ? std::clamp(glacierShare[r][c], 0.0, 1.0) : 0.0;
        const bool master = !hru || masterHruGrid[r][c] != nodata;
        if (share >= 1.0 && master) zeroOutputs(r, c);
        if (share < 1.0 && master) {
          // Column set-up.
          const int32_t z = subbasinIndexOfCode[static_cast<int32_t>(subbasinGrid[r][c])];
          cell.row = r;
          cell.col = c;
          cell.soilType = SoilTypeAt(r, c);
          const SoilRecord& soil = soilTable[cell.soilType];
          // A fresh view of the block, pointed once for each layer count met.
          if (work.pointed.n != soil.layers)
            PointColumn(work.pointed, work.block.data(), soil.layers, nSnow, heatOn);
          // Works on a copy, so changes to the view during a cell do not affect the pointed view
          // kept for later cells.
          ColumnView column = work.pointed;
          LoadColumn(column, soil,
                     ColumnStart{thetaStack[r][c], headStack[r][c], geodeticStack[r][c],
                                 qDownStack[r][c],
                                 contents.FieldCapacitiesOf(soil, cell.soilType)});
          const int32_t n = column.n;
          CellWaterState& state = column.cell;
          state.groundwater_level = groundwaterLevel[r][c];
          state.groundwater_distance = groundwaterDistance[r][c];
          state.Theta_in_GWLEVEL = thetaInGwLevel[r][c];
          state.baseflow = baseflow[r][c];
          state.ponding_storage = Value(pondingStorage, r, c, 0.0);
          int32_t heatSteps = 1;
          cell.heat = nullptr;
          if (heatOn) {
            BindHeatColumn(heat.column, heatBlock.data(), n, nSnow);
            heatSteps = BeginCellHeat(heat, column, r, c, Value(snowStorageSolid, r, c, 0.0));
            cell.heat = &heat;
          } else if (nSnow > 0) {
            SetUpSnowColumn(r, c, column, nullptr);
          }

          // Internal steps.
          const double inputGridValue = Value(soilInputGrid, r, c, 0.0);
          int32_t steps = 1;
          if (solverMethod == 3) {
            ColumnHydraulics h;
            h.soil = &soil;
            h.snow = SnowRecord();
            h.nSnow = nSnow;
            // Only solver method 3 picks a step count from the column; the other methods use one
            // step.
            steps = DynamicStepCount(column, h, dtSub, dParameterMinStep, inputGridValue != 0.0);
          }
          if (heatOn && steps >= 1) {
            // Every internal water step carries a whole number of heat sub-steps.
            const HeatStepPlan plan = ReconcileHeatSteps(heatSteps, steps);
            steps = plan.waterSteps;
            heat.perWaterStep = plan.heatPerWaterStep;
            heat.dt = dtSub / plan.heatSteps;
          }
          cell.steps = steps;
          cell.ClearSums();
          cell.solutes = nullptr;
          if (tracerCount > 0) {
            BeginCellSolutes(work.solutes, r, c, n);
            cell.solutes = &work.solutes;
          }
          if (steps >= 1) {
            cell.dt = dtSub / steps;
            // per is the number of internal steps per model step, and model-step grids are divided
            // by it. Example: 4 sub-steps of 3 steps give 12, so an input of 24 gives 2 per
            // internal step.
            const double per = static_cast<double>(subStepCount) * steps;
            cell.input = inputGridValue / per;
            // The silting-up model's runoff is water of the model step, shared
            // among the sub-steps like the input; the surface storage it
            // leaves without that model is water of the sub-step.
            cell.silting = Value(siltingUpInput, r, c, 0.0) / (siltingUpInputKind ? steps : per);
            cell.solidSnow = Value(snowStorageSolid, r, c, 0.0);
            cell.snowRunoffFraction = SnowRunoff_fraction[static_cast<std::size_t>(z)];
            cell.maxPond = Value(maxPondingStorage, r, c, 0.0);
            cell.macropores = true;
            cell.soilEvaporationBudget = potentialEvaporation[r][c] / per;
            for (int32_t v = 0; v <= K; ++v) {
              const auto j = static_cast<std::size_t>(v);
              work.potTranspiration[j] = potTranspirationGrids[j][r][c] / per;
              if (v == 0) continue;
              VegetationLayer& layer = work.veg[j];
              layer.landuseCode = landuseGrids[j][r][c];
              layer.rootDepth = rootDepthGrids[j][r][c];
              layer.coverage = coverageGrids[j][r][c];
              layer.root = RootParameters{};
              // The grid holds rows of the land-use table (after the set-up's code check).
              if (landuseTable != nullptr && layer.landuseCode >= 1.0 &&
                  layer.landuseCode < landuseTable[0].code + 1.0) {
                const auto row = static_cast<int32_t>(layer.landuseCode);
                const LanduseRecord& use = landuseTable[row];
                layer.root.rootDist = use.GetRootDist();
                layer.root.hReduDry = use.GetHReduDry();
                layer.root.dryContent = contents.DryContentsOf(soil, cell.soilType, row,
                                                           landuseTable[0].code, use.GetHReduDry());
                layer.root.tReduWet = use.GetTReduWet();
                layer.root.limitReduWet = use.GetLimitReduWet();
              }
            }
            // The baseflow law applies only without the groundwater model and without an external
            // table.
            cell.baseflow.fromLaw = groundwaterModelOn == 0 && !columnSettings.externalTableInUse;
            cell.baseflow.q0 = QBRedFaktor[static_cast<std::size_t>(z)];
            cell.baseflow.kb = kelsqlat[static_cast<std::size_t>(z)];
            cell.baseflow.stepsPerModelStep = per;
            cell.flux.permafrostThawDepth = Value(permafrostThawDepth, r, c, nodata);
            cell.flux.tangensBeta = Value(tangensBeta, r, c, 0.0);
            cell.flux.drainageLevel =
                drainageLevel != nullptr ? static_cast<int>(drainageLevel[r][c]) : 0;
            cell.flux.drainageDistance =
                drainageDepth != nullptr ? Value(drainageDistance, r, c, 0.0) : 0.0;
            cell.flux.channelNetworkDensity = channelNetworkDensity[static_cast<std::size_t>(z)];
            cell.clayDepth = Value(clayDepth, r, c, -9999.0);
            // Lake cells and snow layers, which may close the macropores,
            // come with their models.
            for (int32_t s = 1; s <= steps; ++s) RunInternalStep(cell, column);
          }
          if (cell.clampWater != 0.0) {
            if (!rowClamp) rowClamp.emplace(1);
            rowClamp->Add(0, cell.clampWater);
          }
          rowClampCount += cell.clampCount;
          rowSteps += steps;
          rowIterations += cell.iterationSum;

          // End of the cell.
          if (heatOn) EndCellHeat(heat, column, r, c);
          if (nSnow > 0) WriteBackSnowColumn(cell, column, heatOn ? heat.column.temp_start : nullptr);
          if (cell.solutes != nullptr) EndCellSolutes(cell, r, c);
          const int32_t level = static_cast<int32_t>(state.groundwater_level);
          // Only a table level inside the column sets the storage coefficient. A falling table
          // uses θsat − field capacity and a rising one θsat − θ, never below 0.01; for example,
          // 0.40 − 0.25 gives 0.15.
          if (gwStorageCoeff != nullptr && level >= 1 && level <= n) {
            const bool fall = cell.lastMove.hOld > cell.lastMove.hNew;
            const double coeff =
                column.theta_sat[level] - (fall ? column.field_capacity[level] : column.theta[level]);
            gwStorageCoeff[r][c] = std::max(coeff, 0.01);
          }
          // The baseflow grid now holds the amount that left during the sub-step, not a rate.
          baseflow[r][c] = cell.baseflowTaken;
          groundwaterLevel[r][c] = state.groundwater_level;
          groundwaterDistance[r][c] = state.groundwater_distance;
          thetaInGwLevel[r][c] = state.Theta_in_GWLEVEL;
          if (pondingStorage != nullptr) pondingStorage[r][c] = state.ponding_storage;
          // Layers 1..n are written; level 0 of the stacks keeps its value.
          for (int32_t k = 1; k <= n; ++k) {
            thetaStack[r][c][k] = column.theta[k];
            headStack[r][c][k] = column.hydraulic_heads[k];
            geodeticStack[r][c][k] = column.geodetic_heads[k];
            qDownStack[r][c][k] = column.q_down[k];
          }
          auto set = [&](double** grid, double value) {
            if (grid != nullptr) grid[r][c] = value;
          };
          set(g.drainageFlow, cell.drainage);
          set(g.riverExfiltration, cell.riverExfiltration);
          set(g.riverInfiltration, cell.riverInfiltration);
          // The water that left the snow layers runs off directly.
          set(g.directflow, cell.directflow + cell.snowOutflow);
          set(g.interflow, cell.interflow);
          set(g.macropore, cell.macroporeInfiltration);
          set(g.substeps, steps);
          set(g.recharge, cell.recharge);
          set(g.percolation, cell.percolation);
          set(g.uprise, cell.capillaryRise);
          set(g.infiltrationExcess, cell.infiltrationExcess + cell.snowOutflow);
          set(g.totalInfiltration, cell.totalInfiltration);
          // The evapotranspiration model zeroes these each step: add.
          for (int32_t v = 0; v <= K; ++v)
            if (realTranspirationGrids[static_cast<std::size_t>(v)] != nullptr)
              realTranspirationGrids[static_cast<std::size_t>(v)][r][c] +=
                  work.realTranspiration[static_cast<std::size_t>(v)];
          if (realEvaporation != nullptr) realEvaporation[r][c] += cell.realEvaporation;

          // Root-zone values of the column as it ends the sub-step.
          const double D = cell.rootDepth;
          const RootZoneMeans means = MeanRootZone(column.thickness, column.theta,
                                                   soil.theta_sat.data(), soil.layers, D, nodata);
          // Mean root-zone water content; without roots, the top layer's content.
          sb1[r][c] = D > 0.0 ? means.water / D : column.theta[1];
          meanThetaInRootZone[r][c] = D > 0.0 ? soil.SuctionFromTheta(1, means.saturation) : nodata;
          set(g.sb2, 1000.0 * means.columnWater);
          set(g.root, 1000.0 * D);

          if (irrigationTable != nullptr && etr2etp != nullptr) {
            double real = 0.0, potential = 0.0;
            for (int32_t v = 1; v <= K; ++v) {
              real += realTranspirationGrids[static_cast<std::size_t>(v)][r][c];
              potential += potTranspirationGrids[static_cast<std::size_t>(v)][r][c];
            }
            // The ratio uses the grids after this sub-step's additions and is 1 unless sbHigh
            // exceeds sb1 and potential transpiration is positive.
            etr2etp[r][c] = sbHigh != nullptr && sbHigh[r][c] > sb1[r][c] && potential > 0.0
                                ? real / potential
                                : 1.0;
          }

          // Rows of the control cell from the last internal step.
          if (controlCellHere && hruMode == 0 && r == controlRow && c == controlCol) {
            const double cf = 1000.0 * cell.dt;
            auto next = [&](PointFile f) -> double* {
              PointRowBuffer& b = pointFiles[f];
              if (b.filled >= b.capacity) return nullptr;
              PointRowBuffer::Row& row = b.rows[static_cast<std::size_t>(b.filled++)];
              row.year = year;
              row.month = month;
              row.day = day;
              row.hour = hour;
              return row.values;
            };
            if (double* v = next(kEtr))
              for (int32_t k = 0; k <= L; ++k) v[k] = k <= n ? column.extraction_total[k] * cf : 0.0;
            if (double* v = next(kInterflowFile))
              for (int32_t k = 1; k <= L; ++k) v[k] = k <= n ? column.lateral_out[k] * cf : 0.0;
            if (double* v = next(kOtherdata)) {
              const double values[18] = {
                  cell.directflow, cell.interflow, cell.baseflowTaken,
                  -column.q_down[0] * cf, Value(g.riverInfiltration, r, c, nodata),
                  Value(g.riverExfiltration, r, c, nodata), cell.recharge, cell.capillaryRise,
                  cell.percolation, cell.macroporeInfiltration, Value(g.drainageFlow, r, c, nodata),
                  Value(pondingStorage, r, c, nodata), cell.infiltrationExcess,
                  state.groundwater_distance, state.groundwater_level, Value(g.root, r, c, nodata),
                  Value(albedo, r, c, nodata), Value(soilEvaporationResistance, r, c, nodata)};
              for (int32_t k = 0; k < 18; ++k) v[k + 1] = values[k];
              for (int32_t veg = 1; veg <= K; ++veg) {
                const auto j = static_cast<std::size_t>(veg);
                // The eighteen values take v[1..18], and vegetation layer veg takes v[18 + 6(veg −
                // 1) + 1..6]; layer 2, for example, fills v[25..30].
                double* o = v + 18 + 6 * (veg - 1);
                o[1] = Value(laiGrids[j], r, c, nodata);
                o[2] = Value(coverageGrids[j], r, c, nodata);
                o[3] = Value(canopyGrids[j], r, c, nodata);
                o[4] = Value(interceptionResistanceGrids[j], r, c, nodata);
                o[5] = Value(rootDepthGrids[j], r, c, nodata);
                o[6] = Value(roughnessGrids[j], r, c, nodata);
              }
            }
          }
        }
      }
      // Every cell of the row range shows the flux through its surface.
      if (g.qDownGrid != nullptr) g.qDownGrid[r][c] = qDownStack[r][c][0];
      if (qDownExt != nullptr) qDownExt[r][c] = qDownStack[r][c][0];
    }
    if (tracerCount > 0) EndRowSolutes(work.solutes);
    // Merged under a named critical section; the counts below use atomics and are skipped for rows
    // with nothing to add.
    if (rowClamp) {
#pragma omp critical(unsatzon_clamped_water)
      clampWaterTotal.Add(*rowClamp);
    }
    if (rowClampCount != 0 || rowSteps != 0) {
#pragma omp atomic
      clampCount += rowClampCount;
#pragma omp atomic
      steps += rowSteps;
#pragma omp atomic
      iterationSum += rowIterations;
    }
  };
  ParallelRows(firstRow, lastRow, solveRow);
  // Later passes within the same model step take no new snow hand-down.
  snowHandDownTaken = true;
  clampEvents += clampCount;
  internalStepTotal += steps;
  iterationTotal += iterationSum;
}
