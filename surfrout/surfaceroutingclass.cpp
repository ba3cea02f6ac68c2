// surfaceroutingclass: the set-up (section, grids, statistics), the
// setters, the output flush and the release.
#include "surfrout/surfaceroutingclass.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/tracerstate.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "framework/stringhelpers.h"
#include "framework/zonalstatistic.h"
#include "tables/landuserecord.h"
#include "tables/multilayerlanduserecord.h"

namespace {

// The registry limit kept with the file's constants for the set-up's grids.
constexpr int32_t kSurfaceRegistryFull = 1000;

// Section lines of the five statistics, their labels and precisions.
const char* const kSurfaceStatisticLines[4] = {
    "name of the statistics for direct runoff from surface routing (QDSR) ",
    "name of the statistics for interflow from surface routing (QISR) ",
    "name of the statistics for baseflow from surface routing (QBSR) ",
    "name of the statistics for total runoff from surface routing (QGSR) "};
// Labels of the statistics in the order of statisticRecords and statistics; the fifth names the
// surface-storage statistic, whose name and code ReadSection reads from an optional last line.
const char* const kSurfaceStatisticLabels[5] = {
    "Direct_Discharge_Surface_Routing", "Interflow_Surface_Routing", "Baseflow_Surface_Routing",
    "Total_Runoff_Surface_Routing", "Surface_Storage_in_SurfaceRouting_Module"};
// Output precision of each statistic, indexed like the labels and handed to its zonalstatistic in
// BuildStatistics.
constexpr int32_t kSurfaceStatisticPrecision[5] = {5, 5, 5, 6, 6};

// The grids of the set-up in registry order: internal name, kind, rows,
// initial value in processed and other cells, halo exchange after it.
struct SurfaceGridSpec {
  // Internal name under which the grid is registered and, for taken grids, looked up.
  const char* name;
  // A stack gets a 3D block with levels 0..kStackLevels - 1 next to its plain grid.
  bool stack;
  bool halo;           // own rows with halo, else own rows
  // Velocity and fluxes set all ten levels 0..9; weights only levels 0..7, the rest stay as
  // allocated.
  int32_t initLevels;  // stacks: levels 0..initLevels - 1 take the values
  // MakeGrids chooses inside or outside per own cell by IsProcessedCell.
  double inside;       // processed cell; NAN: nodata
  double outside;
  // MakeGrids swaps the halo rows right after registration so neighbours see the initial values;
  // the plan curvature exchanges inside its own computation instead.
  bool exchange;
  // When a grid of this name is already registered, MakeGrids uses it and stores the negated
  // registry index; FreeOwnedMemory frees only positive indices, so such a grid stays with its
  // owner.
  bool takenWhenRegistered;
};
// NAN marks "the model's nodata value", which is only known at run time; MakeGrids tests with
// std::isnan and substitutes nodata.
constexpr double kNodataMark = NAN;
// One entry per grid index of surfaceroutingclass (kVelocity, kFluxes, ...), in the order
// MakeGrids registers them; roughness starts at 10 in processed cells and 0 elsewhere, the
// critical shear stress at 0.9.
const SurfaceGridSpec kSurfaceGrids[surfaceroutingclass::kGridCount] = {
    {"SurfaceRoutingVelocity", true, true, 10, 0.0, kNodataMark, false, false},
    {"SurfaceRoutingFluxes", true, true, 10, 0.0, kNodataMark, true, false},
    {"SurfaceRoutingWeights", true, false, 8, 0.0, kNodataMark, false, false},
    {"SurfaceRoutingHead", false, true, 0, 0.0, kNodataMark, true, false},
    {"SurfaceRoutingHeadOld", false, true, 0, 0.0, kNodataMark, true, false},
    {"SurfaceRoutingRoughnessX", false, true, 0, 10.0, 0.0, true, false},
    {"SurfaceRoutingRoughnessY", false, true, 0, 10.0, 0.0, true, false},
    {"SurfaceRoutingManningCoeff", false, true, 0, 0.0, 0.0, true, false},
    {"Plancurvature", false, true, 0, 0.0, 0.0, true, true},
    {"SurfaceRoutingQIn", false, false, 0, 0.0, kNodataMark, false, true},
    {"SurfaceRoutingQOut", false, false, 0, 0.0, kNodataMark, false, true},
    {"CriticalShearStress", false, false, 0, 0.9, kNodataMark, false, true}};

}  // namespace

// Any int thrown during the set-up (Fatal, a failed statistic) ends up in *error; any other
// exception gives 103. SetInitialised(1) is reached only when every step succeeds, and a module
// switched off returns early without it.
surfaceroutingclass::surfaceroutingclass(int32_t* error, DiagnosticsLog* log,
                                         StatisticsRegistryEntry* statisticsTable,
                                         int32_t capacity, const char* name,
                                         const ModuleSettings& settings, int32_t subSteps)
    : teilmodellklasse(log, name, settings, subSteps, true) {
  *error = 0;
  statisticsRegistry = statisticsTable;
  statisticsCapacity = capacity;
  try {
    // The MPI grids are looked up before the flowControl test, so a switched-off module still has
    // them.
    if (mpiRegions == nullptr && gridRegistry != nullptr) {
      const int32_t regions = FindGrid("MPIRegions");
      const int32_t helper = FindGrid("MPIHelper");
      if (regions > 0) mpiRegions = gridRegistry[regions].grid;
      if (helper > 0) mpiHelper = gridRegistry[helper].grid;
    }
    if (flowControl == 0) return;
    *log << "file " << "surfrout" << ", compiled at " << __DATE__ << ", " << __TIME__
         << kEndEntry;
    // The overland flow works on the grid's cells, which a run on response
    // units does not have.
    if (hruMode != 0) {
      // Switching off here makes every later setter, RunStep and FinishModel skip their work.
      flowControl = 0;
      CloseControlFile();
      return;
    }
    if (FindGrid("GlacierizedCells") > 0 || FindGrid("GlacierCodes") > 0)
      Fatal(log, 2,
            "error: Surface routing module cannot be used when glacier model is active. Remove "
            "grids for glacier codes and glaciated cell fractions from the grid list");
    // Registry slot 2 holds the elevation, read by the plan curvature, the closed-depression check
    // and the passes.
    elevation = gridRegistry[2].grid;
    // At least one land-use layer, even without a multilayer table or with a count below 1.
    layerCount = multilayerTable != nullptr ? std::max(multilayerTable[1].numLayers, 1) : 1;
    for (int32_t k = 1; k <= layerCount; ++k) {
      landuseLayers.push_back(gridRegistry[RequireGrid(Numbered("landuse", k).c_str())].grid);
      vegetationCoverageLayers.push_back(
          gridRegistry[RequireGrid(Numbered("vegetation_coverage_degree", k).c_str())].grid);
    }
    soilTypes = gridRegistry[RequireGrid("soil_types")].grid;
    surfaceStorage = gridRegistry[RequireGrid("SurfStorSiltingUp")].grid;
    // The section must be read before the limits are snapped and before MakeGrids, which needs the
    // stack names and write codes.
    ReadSection();
    SnapSubStepLimits();
    // Every cell the model works on is one of the unsaturated zone's.
    subbasinGrid = gridRegistry[RequireGrid("zonegrid_soilmodel")].grid;
    TakeInputGrids();
    MakeGrids();
    FillManningCoefficients();
    // Runs after MakeGrids and TakeInputGrids, as it reads the river grids, the elevation and the
    // zone grid through the view.
    WarnOfClosedDepressions();
    BuildStatistics();
    depthBefore = NewZoneStatisticRecords();
    depthAfter = NewZoneStatisticRecords();
    riverOutflow = NewZoneStatisticRecords();
    // Index 0 and 1..zoneCount are cleared; the records are allocated with zoneCount + 1 entries.
    for (ZoneRecord* records : {depthBefore, depthAfter, riverOutflow})
      for (int32_t k = 0; k <= zoneCount; ++k) records[k].weight = records[k].weightedSum = 0.0;
    // One zeroed loss value per zone index 0..zoneCount.
    loss = static_cast<double*>(
        CheckedCalloc(sizeof(double) * (static_cast<std::size_t>(zoneCount) + 1), 1));
    SetInitialised(1);
  } catch (int code) {
    *error = code;
  } catch (...) {
    *error = 103;
  }
}

// Frees without touching the registry; after FinishModel the pointers are already null and the
// grids reset, so nothing is freed twice.
surfaceroutingclass::~surfaceroutingclass() {
  if (storageFile != nullptr) std::fclose(storageFile);
  storageFile = nullptr;
  FreeOwnedMemory(false);
}

// Values are read in the fixed order of the control file's lines; each ReadValue checks the line's
// text.
void surfaceroutingclass::ReadSection() {
  char rest[1201];
  // Methods 1 to 6 only; anything else stops the run with code 10.
  ReadValue(controlFile, "%d", &methodNumber, "method for flowpath-calculation ", rest);
  if (methodNumber < 1 || methodNumber > 6)
    Fatal(log, 10, "\n-----------------error------------\ninvalid method (", methodNumber,
          ") read for ", std::string(moduleName), "\n");
  char word[1201];
  // Four lines, each a statistic name and its output code, for direct runoff, interflow, baseflow
  // and total runoff.
  for (int i = 0; i < 4; ++i) {
    ReadValuePair(controlFile, "%s%d", Word(word), &statisticCodes[i], kSurfaceStatisticLines[i],
                  rest);
    statisticNames[i] = word;
  }
  ReadValue(controlFile, "%s", Word(word), "name of the surface-routing-velocity-stack, ", rest);
  velocityStackName = word;
  ReadValue(controlFile, "%d", &velocityWriteCode,
            "Writegrid for surface-routing-velocity-stack, ", rest);
  ReadValue(controlFile, "%s", Word(word), "name of the surface-routing-fluxes-stack, ", rest);
  fluxesStackName = word;
  ReadValue(controlFile, "%d", &fluxesWriteCode, "Writegrid for surface-routing-fluxes-stack, ",
            rest);
  ReadValue(controlFile, "%lf", &anlMaxError, "maximum iteration error for A_NL [m] in ", rest);
  ReadValue(controlFile, "%d", &anlMaxSteps, "maximum iteration steps for A_NL in ", rest);
  ReadValue(controlFile, "%lf", &velocityMaxError,
            "maximum iteration error [m/s] for velocity in ", rest);
  ReadValue(controlFile, "%d", &velocityMaxSteps, "maximum iteration steps for velocity in ",
            rest);
  // Without one pass the velocity iteration leaves every flow depth at 0 and
  // method 6 never moves its heads: no water would flow.
  if (velocityMaxSteps < 1)
    Fatal(log, 17, "error in control file, maximum iteration steps for velocity in ",
          std::string(moduleName), ": ", velocityMaxSteps, " must be at least 1");
  ReadValue(controlFile, "%lf", &minSubTimeStep, "minimum sub time step [s] in ", rest);
  ReadValue(controlFile, "%lf", &maxSubTimeStep, "maximum sub time step [s] in ", rest);
  // A limit of 0 or less cannot be snapped to a fraction of the step, and a
  // minimum above the maximum asks for sub-steps beyond the maximum.
  if (!(minSubTimeStep > 0.0))
    Fatal(log, 17, "error in control file, minimum sub time step [s] in ",
          std::string(moduleName), ": ", minSubTimeStep, " must be greater than 0");
  if (!(maxSubTimeStep > 0.0))
    Fatal(log, 17, "error in control file, maximum sub time step [s] in ",
          std::string(moduleName), ": ", maxSubTimeStep, " must be greater than 0");
  if (minSubTimeStep > maxSubTimeStep)
    Fatal(log, 17, "error in control file, minimum sub time step [s] in ",
          std::string(moduleName), ": ", minSubTimeStep,
          " is greater than the maximum sub time step ", maxSubTimeStep);
  ReadValue(controlFile, "%lf", &minCropFlowDepth,
            "minimum flow depth to take into account the roughness of the crops [m] in ", rest);
  ReadValue(controlFile, "%lf", &concentrationFactor, "Concentration factor [1/1] in ", rest);
  ReadValue(controlFile, "%d", &storageReadMode, "read control parameter for storage grids for ",
            rest);
  // The surface-storage statistic is optional: a line that does not hold a
  // name and a code leaves it off.
  int32_t code = 0;
  // %1200s leaves room for the terminator in the 1201-byte buffer; anything but two fields read
  // switches the storage statistic off.
  if (std::fscanf(controlFile, "%1200s%d", word, &code) == 2) {
    statisticNames[kStorage] = word;
    statisticCodes[kStorage] = code;
  } else {
    statisticNames[kStorage].clear();
    statisticCodes[kStorage] = 0;
  }
  // The member is cleared before fclose, so a failing close that throws through Fatal leaves no
  // stream behind to be closed again.
  if (controlFile != nullptr) {
    std::FILE* stream = controlFile;
    controlFile = nullptr;
    if (std::fclose(stream) != 0)
      Fatal(log, 11, "error closing control file \"", std::string(controlFileName), "\"");
  }
}

// Each limit becomes T / k with k = floor(T / limit), the nearest integer fraction of the model
// sub-step at or above it; e.g. T = 3600 s, limit 700 s: k = 5, limit 720 s. A limit above T gives
// k = 0 and becomes T. Since min <= max, the snapped minimum stays <= the snapped maximum.
void surfaceroutingclass::SnapSubStepLimits() {
  // The step is in minutes; std::max keeps a count of 0 from dividing by zero.
  const double T = timeStep / std::max(subStepCount, 1) * 60.0;
  auto snap = [T](double limit) {
    const double k = std::floor(T / limit);
    return k > 0.0 ? T / k : T;
  };
  const double maximum = snap(maxSubTimeStep);
  if (maximum != maxSubTimeStep)
    *log << "INFO: longest allowed subtimestep changed from " << maxSubTimeStep << " to "
         << maximum << ". Must be integer fraction of time step in seconds." << kEndEntry;
  maxSubTimeStep = maximum;
  const double minimum = snap(minSubTimeStep);
  if (minimum != minSubTimeStep)
    *log << "WARNING: shortest allowed subtimestep changed from " << minSubTimeStep << " to "
         << minimum << ". Must be integer fraction of time step in seconds." << kEndEntry;
  minSubTimeStep = minimum;
  // Routing starts each model sub-step from the shortest allowed length; RunStep resets it the
  // same way.
  currentSubTimeStep = minSubTimeStep;
}

int32_t surfaceroutingclass::FreeEntry() {
  return NextFreeEntry("no free grid anymore, allowed number of grids is ", "!");
}

bool surfaceroutingclass::IsProcessedCell(int32_t r, int32_t c) const {
  return OwnsZoneCell(subbasinGrid, r, c);
}

bool surfaceroutingclass::IsRiverCell(int32_t r, int32_t c) const {
  return riverDepth[r][c] > 0.0 && riverWidth[r][c] > 0.0;
}

int32_t surfaceroutingclass::SubbasinOf(int32_t r, int32_t c) const {
  // The zone code is truncated to an int and must be a valid index of zoneCodeMap.
  return zoneCodeMap[static_cast<int32_t>(subbasinGrid[r][c])];
}

void surfaceroutingclass::TakeInputGrids() {
  auto require = [&](const char* name) { return gridRegistry[RequireGrid(name)].grid; };
  directflow = require("directflow");
  interflow = require("interflow");
  riverDepth = require("river_depth");
  riverWidth = require("river_width");
  riverLinks = require("river_links");
  // Flow times are optional: a missing grid leaves flowTimes null.
  const int32_t times = FindGrid("flow_times");
  flowTimes = times > 0 ? gridRegistry[times].grid : nullptr;
  // The set-up always registers the cell sizes.
  cellSizeX = require("CellSizeX");
  cellSizeY = require("CellSizeY");
}

// Grids with a halo span own rows plus one above and below, clamped to 1..nrows; only own rows are
// initialised (every column 1..ncols), the halo rows get their values from the exchange.
void surfaceroutingclass::MakeGrids() {
  const int32_t haloFirst = std::max(1, firstRow - 1);
  const int32_t haloLast = std::min(nrows, lastRow + 1);
  for (int g = 0; g < kGridCount; ++g) {
    const SurfaceGridSpec& spec = kSurfaceGrids[g];
    RoutingGrid& grid = grids[g];
    // A taken grid skips allocation, initialisation, registration and the exchange.
    if (spec.takenWhenRegistered) {
      const int32_t found = FindGrid(spec.name);
      if (found > 0) {
        grid.index = -found;
        grid.grid = gridRegistry[found].grid;
        continue;
      }
    }
    const int32_t first = spec.halo ? haloFirst : firstRow;
    const int32_t last = spec.halo ? haloLast : lastRow;
    // The stack's levels run 0..kStackLevels - 1.
    grid.grid = matrix(first, last, 1, ncols, nrows);
    if (spec.stack) grid.stack = AllocMatrix3D(first, last, 1, ncols, kStackLevels - 1, nrows);
    for (int32_t r = firstRow; r <= lastRow; ++r)
      for (int32_t c = 1; c <= ncols; ++c) {
        const bool inside = IsProcessedCell(r, c);
        const double value = inside ? spec.inside : spec.outside;
        const double v = std::isnan(value) ? nodata : value;
        if (spec.stack)
          for (int32_t j = 0; j < spec.initLevels; ++j) grid.stack[r][c][j] = v;
        else
          grid.grid[r][c] = v;
      }
    // Only velocity and fluxes are written out, with the name and code read from the section; the
    // other grids register with an empty name and code 0.
    const char* fileName = "";
    int32_t code = 0;
    if (g == kVelocity) {
      fileName = velocityStackName.c_str();
      code = velocityWriteCode;
    } else if (g == kFluxes) {
      fileName = fluxesStackName.c_str();
      code = fluxesWriteCode;
    }
    // FreeEntry stops the run when the registry has no free slot.
    grid.index = FreeEntry();
    RegisterGrid(grid.index, fileName, grid.grid, grid.stack,
                 spec.stack ? static_cast<uint32_t>(kStackLevels - 1) : 1, spec.name, code, first,
                 last);
    // The curvature runs after registration because its halo exchange uses
    // grids[kPlanCurvature].index.
    if (g == kPlanCurvature) {
      ComputePlanCurvature();
    } else if (spec.exchange) {
      if (spec.stack)
        MPIExchangeStackHalo(grid.index);
      else
        MPIExchangeHalo(grid.index);
    }
  }
}

// Each processed own cell takes SR_K_ST of the highest layer whose code is not -9999 and lies in
// 1..tableRows (landuseTable[0].code holds the row count); codes out of range fall through to
// lower layers.
void surfaceroutingclass::FillManningCoefficients() {
  double** manning = grids[kManning].grid;
  int64_t withoutCode = 0;
  int32_t firstR = 0, firstC = 0;
  const int32_t tableRows = landuseTable != nullptr ? static_cast<int32_t>(landuseTable[0].code) : 0;
  for (int32_t r = firstRow; r <= lastRow; ++r)
    for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
      if (!IsProcessedCell(r, c)) continue;
      double value = 0.0;
      bool found = false;
      for (int32_t k = layerCount; k >= 1 && !found; --k) {
        const double code = landuseLayers[static_cast<std::size_t>(k - 1)][r][c];
        if (code == -9999.0) continue;
        const auto row = static_cast<int32_t>(code);
        if (landuseTable != nullptr && row >= 1 && row <= tableRows) {
          value = landuseTable[row].SR_K_ST;
          found = true;
        }
      }
      // The post-increment makes only the first cell without a code record its row and column.
      if (!found && withoutCode++ == 0) {
        firstR = r;
        firstC = c;
      }
      manning[r][c] = value;
    }
  // Without a land use the cell has no resistance value: it keeps 0, which
  // lets no water leave it.
  if (withoutCode > 0)
    *log << "WARNING: " << withoutCode
         << " cells of the surface routing have no land-use code in any layer (the first at row "
         << firstR << ", column " << firstC << "); their Manning coefficient is 0" << kEndEntry;
  // Neighbours on other processes read this grid, so the halo is swapped once all own cells are
  // set.
  MPIExchangeHalo(grids[kManning].index);
}

// Each statistic gets zoneCount + 1 records with zeroed weight sums and writes its header at once.
void surfaceroutingclass::BuildStatistics() {
  for (int i = 0; i < kStatisticCount; ++i) {
    statisticRecords[i] = NewZoneStatisticRecords();
    for (int32_t k = 0; k <= zoneCount; ++k) statisticRecords[i][k].weightSum = 0.0;
    // The statistic rewrites the name in place to its path and keeps it.
    std::string name = statisticNames[i];
    // The buffer is 1201 characters with the name cut to 1200, so a terminator always follows it.
    statisticNames[i].assign(1201, '\0');
    name.copy(statisticNames[i].data(), std::min<std::size_t>(name.size(), 1200));
    int32_t failed = 0;
    statistics[i] = new zonalstatistic(&failed, log, statisticsRegistry, statisticsCapacity,
                                       relCellArea, nrows, ncols, &statisticRecords[i], zoneCount,
                                       statisticCodes[i], kSurfaceStatisticPrecision[i],
                                       statisticNames[i].data(), outputDirectory, outputCount,
                                       outputCodes);
    // The thrown code reaches the constructor's catch and becomes *error.
    if (failed != 0) throw static_cast<int>(failed);
    statistics[i]->WriteHeader(kSurfaceStatisticLabels[i], moduleName, statisticsRegistry,
                               statisticsCapacity);
  }
}

void surfaceroutingclass::SetSubStepCount(int32_t count) { subStepCount = count; }

void surfaceroutingclass::SetDumpOptions(const DumpOptions& options) { dumpOptions = options; }

// Ignored when the module is off, like the other setters.
void surfaceroutingclass::SetBaseflowArray(double** array) {
  if (flowControl != 0) baseflow = array;
}

void surfaceroutingclass::SetInterflowArrays(double** array) {
  if (flowControl == 0) return;
  // An array this module allocated itself is freed before the caller's takes its place; the caller
  // keeps ownership of the new one.
  if (QI != nullptr && interflowInputOwned) FreeMatrix(QI, 0, tracerCount, 0, zoneCount);
  QI = array;
  interflowInputOwned = false;
}

void surfaceroutingclass::SetDirectRunoffArrays(double** array) {
  if (flowControl == 0) return;
  if (QD != nullptr && directInputOwned) FreeMatrix(QD, 0, tracerCount, 0, zoneCount);
  QD = array;
  directInputOwned = false;
}

void surfaceroutingclass::SetDirectRunoffRecession(double* array) {
  if (flowControl != 0) directRunoffRecession = array;
}

void surfaceroutingclass::SetInterflowRecession(double* array) {
  if (flowControl != 0) interflowRecession = array;
}

// Writes the mean of the valid neighbours into the cell itself and leaves the cell unchanged when
// none is valid. A neighbour counts when it lies in the grid, its row is allocated (grid[r] not
// null, so outside the halo it is skipped) and its value is not nodata.
double surfaceroutingclass::NeighbourMean(int32_t row, int32_t column, double** grid,
                                          int32_t* count) {
  // NE, E, SE, S, SW, W, NW, N with rows counted downwards.
  static constexpr int32_t kRowStep[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
  static constexpr int32_t kColumnStep[8] = {1, 1, 1, 0, -1, -1, -1, 0};
  double sum = 0.0;
  int32_t n = 0;
  for (int i = 0; i < 8; ++i) {
    const int32_t r = row + kRowStep[i], c = column + kColumnStep[i];
    if (r < 1 || r > nrows || c < 1 || c > ncols || grid[r] == nullptr) continue;
    if (grid[r][c] == nodata) continue;
    sum += grid[r][c];
    ++n;
  }
  if (n > 0) grid[row][column] = sum / n;
  if (count != nullptr) *count = n;
  return sum;
}


// Writes out the buffered lines of the module's statistics and of each tracer's statistic.
void surfaceroutingclass::FlushOutputBuffers() {
  if (flowControl == 0) return;
  for (zonalstatistic* s : statistics)
    if (s != nullptr) s->FlushLines();
  for (int32_t t = 1; t <= tracerCount && tracerStates != nullptr; ++t)
    if (tracerStates[t].statistic != nullptr) tracerStates[t].statistic->FlushLines();
}

// Grids with a positive index were made and registered here and span the halo rows; index 0 of the
// vectors is unused. QD and QI are freed only when owned, then the base class releases its part.
void surfaceroutingclass::ReleaseTracers() {
  if (flowControl != 0) {
    directTracerGrids.clear();
    interflowTracerGrids.clear();
    for (std::size_t t = 1; t < siltingStorageGrids.size(); ++t) {
      const int32_t index = siltingStorageIndices[t];
      if (index <= 0) continue;
      double** grid = siltingStorageGrids[t];
      UnregisterGrid(index);
      FreeMatrix(grid, std::max(1, firstRow - 1), std::min(nrows, lastRow + 1), 1, ncols);
    }
    siltingStorageGrids.clear();
    siltingStorageIndices.clear();
    for (double*** array : {&QDd, &QIi, &Qg}) {
      if (*array != nullptr) FreeMatrix(*array, 0, tracerCount, 0, zoneCount);
      *array = nullptr;
    }
    if (QD != nullptr && directInputOwned) FreeMatrix(QD, 0, tracerCount, 0, zoneCount);
    if (QI != nullptr && interflowInputOwned) FreeMatrix(QI, 0, tracerCount, 0, zoneCount);
    QD = QI = nullptr;
  }
  teilmodellklasse::ReleaseTracers();
}

// The storage section is written only after a complete set-up; the tracers go before the
// statistics, which are finished before deletion. The base release runs even for a switched-off
// module.
void surfaceroutingclass::FinishModel(bool append) {
  if (flowControl != 0) {
    if (initComplete != 0) WriteStorageSection(append);
    ReleaseTracers();
    for (zonalstatistic*& s : statistics) {
      if (s == nullptr) continue;
      s->Finish();
      delete s;
      s = nullptr;
    }
    FreeOwnedMemory(true);
  }
  modelobject::ReleaseModule();
}

// Shared by the destructor (false) and FinishModel (true). Each pointer is nulled and each grid
// reset to an empty RoutingGrid, so a second call finds nothing left to free; only FinishModel
// also removes the grids from the registry.
void surfaceroutingclass::FreeOwnedMemory(bool withRegistry) {
  for (zonalstatistic*& s : statistics) {
    delete s;
    s = nullptr;
  }
  for (ZoneRecord*& records : statisticRecords) {
    std::free(records);
    records = nullptr;
  }
  for (ZoneRecord** records : {&depthBefore, &depthAfter, &riverOutflow}) {
    std::free(*records);
    *records = nullptr;
  }
  std::free(loss);
  loss = nullptr;
  longestFlowTime.clear();
  zoneFZT_QD.clear();
  zoneFZT_QI.clear();
  collected.Resize(0);
  queueOffsets.clear();
  const int32_t haloFirst = std::max(1, firstRow - 1);
  const int32_t haloLast = std::min(nrows, lastRow + 1);
  for (int g = 0; g < kGridCount; ++g) {
    RoutingGrid& grid = grids[g];
    // A taken grid (negative index) or one never made (0) belongs to someone else or does not
    // exist.
    if (grid.index > 0) {
      const bool halo = kSurfaceGrids[g].halo;
      const int32_t first = halo ? haloFirst : firstRow;
      const int32_t last = halo ? haloLast : lastRow;
      if (withRegistry) UnregisterGrid(grid.index);
      if (grid.stack != nullptr) FreeMatrix3D(grid.stack, first, last);
      FreeMatrix(grid.grid, first, last, 1, ncols);
    }
    grid = RoutingGrid{};
  }
  // The tracer grids made here (a release that did not run).
  for (std::size_t t = 1; t < siltingStorageGrids.size(); ++t) {
    if (siltingStorageIndices[t] <= 0) continue;
    if (withRegistry) UnregisterGrid(siltingStorageIndices[t]);
    FreeMatrix(siltingStorageGrids[t], haloFirst, haloLast, 1, ncols);
  }
  siltingStorageGrids.clear();
  siltingStorageIndices.clear();
  for (double*** array : {&QDd, &QIi, &Qg}) {
    if (*array != nullptr) FreeMatrix(*array, 0, tracerCount, 0, zoneCount);
    *array = nullptr;
  }
  if (QD != nullptr && directInputOwned) FreeMatrix(QD, 0, tracerCount, 0, zoneCount);
  if (QI != nullptr && interflowInputOwned) FreeMatrix(QI, 0, tracerCount, 0, zoneCount);
  QD = QI = nullptr;
  landuseLayers.clear();
  vegetationCoverageLayers.clear();
}
