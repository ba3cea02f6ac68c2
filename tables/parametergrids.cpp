// The per-layer vegetation grids of the land-use table, made once at set-up:
// for every land-use layer and cell the parameters at the model start date
// (root depth, cover, leaf area index, the surface resistances, roughness and
// the bookkeeping of the vegetation period), the albedo and soil-evaporation
// resistance of the top layer, and with dynamic phenology the state grids of
// the phenology and the per-cell fix-point days. Grids registered before
// under these names (standard grids, or the final grids of an earlier run)
// are taken as they are: they seed the parameters that a land use does not
// take from the table, and a phenology state already reached is kept.
#include <cmath>
#include <string>
#include <vector>

#include "control/defaultini.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "tables/landuserecord.h"

bool defaultini::OwnsCell(int32_t r, int32_t c) const {
  return mpiRegionsGrid == nullptr || mpiRegionsGrid[r] == nullptr ||
         mpiRegionsGrid[r][c] == static_cast<double>(mpiRank);
}

const LanduseRecord* defaultini::LayerRecord(int32_t k, int32_t r, int32_t c) const {
  const double code = landuseLayerGrids[static_cast<std::size_t>(k)][r][c];
  // After the code check a layer holds table rows; the missing value (or
  // -9999 in a multilayer grid) marks an absent layer.
  if (!(code >= 1.0 && code < landuseTable[0].code + 1.0)) return nullptr;
  return &landuseTable[static_cast<int32_t>(code)];
}

bool defaultini::IsStartTimesEntry(int32_t index) const {
  for (std::size_t k = 1; k < vegetation.startTimeIndices.size(); ++k)
    if (vegetation.startTimeIndices[k] == index) return true;
  return false;
}

void defaultini::ScanLanduseForGrids() {
  VegetationGrids& v = vegetation;
  for (int32_t j = 1; j <= landuseTable[0].code; ++j) {
    LanduseRecord& r = landuseTable[j];
    if (r.fixPointCount > v.maxFixPoints) v.maxFixPoints = r.fixPointCount;
    if (r.method >= 3 && r.method <= 6) v.hasDynamicPhenology = true;
    if (r.method == 5 || r.method == 6) v.hasMultipleStartTimes = true;
    // The leaf fall moves fix point DP4_SPSLF: level 0 of the start times
    // (the forcing threshold) or a level before it is no fix point.
    if (r.method == 6 && r.DP4_SPSLF < 1)
      Fatal(log, 29, "landuse table code ", r.code, " (", r.name, "): \"DP4_SPSLF\" is ",
            r.DP4_SPSLF, ", but it must name the leaf-fall fix point (1 or more)");
  }
  for (int32_t j = 1; j <= landuseTable[0].code; ++j) {
    LanduseRecord& r = landuseTable[j];
    if (r.method != 3 && r.method != 4 && r.method != 6) continue;
    r.noChillingHistory = true;
    const int d0 = r.DayOfYear(day, month, year);
    // A run that starts after the latest start day takes the vegetation as
    // started: the start is as far back as the fix point after it lies ahead.
    if (r.maxStartJDforDP1 < d0)
      r.defaultPhenoStart =
          r.maxStartJDforDP1 - r.JulDays[static_cast<std::size_t>(r.dynamicStartIndex) + 1];
  }
}

VegetationGrid defaultini::TakeOrRegisterGrid(const std::string& name) {
  const int32_t found = FindGrid(name.c_str(), false);
  if (found > 0) return {gridRegistry[found].grid, found};
  int32_t first = 0;
  int32_t last = 0;
  HeldRows(&first, &last);
  const int32_t index = FirstFreeEntry();
  // A full registry is refused by the registration, before anything is made.
  if (index >= kGridRegistryFull)
    RegisterGrid(index, name.c_str(), nullptr, nullptr, 1, name.c_str(), 0, first, last);
  double** grid = matrix(first, last, 1, ncols, nrows);
  RegisterGrid(index, name.c_str(), grid, nullptr, 1, name.c_str(), 0, first, last);
  ++standardGridCount;
  ++vegetation.gridsRegistered;
  return {grid, index};
}

void defaultini::MakeMovingAverageGrid() {
  VegetationGrids& v = vegetation;
  const int32_t found = FindGrid("TemperatureMOVAVG7", false);
  int32_t first = 0;
  int32_t last = 0;
  HeldRows(&first, &last);
  if (found > 0) {
    GridRegistryEntry& entry = gridRegistry[found];
    v.movingAverage = {entry.grid, found};
    v.movingAverageStack = entry.stack;
    first = static_cast<int32_t>(entry.firstRow);
    last = static_cast<int32_t>(entry.lastRow);
  } else {
    const int32_t index = FirstFreeEntry();
    if (index >= kGridRegistryFull)
      RegisterGrid(index, "TemperatureMOVAVG7", nullptr, nullptr, 1, "TemperatureMOVAVG7", 0,
                   first, last);
    double** grid = matrix(first, last, 1, ncols, nrows);
    for (int32_t r = first; r <= last; ++r)
      for (int32_t c = 1; c <= ncols; ++c) grid[r][c] = zoneGrid[r][c] == nodata ? nodata : 0.0;
    // The levels hold the last seven daily means and, at level 0, the cold
    // days: the level count is the highest level, 7.
    RegisterGrid(index, "TemperatureMOVAVG7", grid, nullptr, kMovingAverageDays,
                 "TemperatureMOVAVG7", gridRegistry[v.temperatureAverage.index].writeCode, first,
                 last);
    ++standardGridCount;
    ++v.gridsRegistered;
    v.movingAverage = {grid, index};
  }
  GridRegistryEntry& entry = gridRegistry[v.movingAverage.index];
  // The grid holds the mean of the levels, not level 1.
  entry.skipStackLevel1 = 1;
  if (v.movingAverageStack != nullptr) return;
  // A grid given without its levels (a standard grid, or the final grid of
  // an earlier run) gets them, empty: its value stays until the first day.
  double*** stack = AllocMatrix3D(first, last, 1, ncols, kMovingAverageDays, nrows);
  for (int32_t r = first; r <= last; ++r)
    for (int32_t c = 1; c <= ncols; ++c) {
      const double value = zoneGrid[r][c] == nodata ? nodata : 0.0;
      for (int32_t level = 0; level <= kMovingAverageDays; ++level) stack[r][c][level] = value;
    }
  entry.stack = stack;
  entry.levelCount = kMovingAverageDays;
  v.movingAverageStack = stack;
}

void defaultini::MakeStartTimeStack(int32_t k) {
  VegetationGrids& v = vegetation;
  const std::string name = "MultipleStartTimes" + std::to_string(k);
  // The stack covers every grid row, so that the whole file can be written
  // from it; each process fills its own cells.
  double*** stack = AllocMatrix3D(1, nrows, 1, ncols, v.maxFixPoints, nrows);
  v.startTimeStacks[static_cast<std::size_t>(k)] = stack;
  FillStartTimeStack(k, stack);
  int32_t index = FindGrid(name.c_str(), false);
  if (index > 0) {
    // The set-up registers grids, not stacks: the entry gets the stack made
    // from the table.
    *log << "WARNING: " << name << " is registered already (" << gridRegistry[index].fileName
         << "): its values are not used; the start times of each cell come from the land-use "
            "table"
         << kEndEntry;
  } else {
    index = FirstFreeEntry();
    if (index >= kGridRegistryFull)
      RegisterGrid(index, name.c_str(), nullptr, nullptr, 1, name.c_str(), 0, 1, nrows);
    double** grid = matrix(1, nrows, 1, ncols, nrows);
    // Write code 3: the stack is written once, at the end of the run.
    RegisterGrid(index, name.c_str(), grid, nullptr, 1, name.c_str(), 3, 1, nrows);
    ++standardGridCount;
    ++v.gridsRegistered;
  }
  GridRegistryEntry& entry = gridRegistry[index];
  entry.stack = stack;
  entry.levelCount = static_cast<uint32_t>(v.maxFixPoints);  // the highest level
  v.startTimeIndices[static_cast<std::size_t>(k)] = index;
  if (k == 1) multipleStartTimesIndex = index;
}

void defaultini::FillStartTimeStack(int32_t k, double*** stack) {
  const int32_t levels = vegetation.maxFixPoints;
  int32_t first = 0;
  int32_t last = 0;
  HeldRows(&first, &last);
  // The start day of the run, counted with the model's month lengths.
  int64_t startDay = day;
  for (int64_t m = 1; m < month && m <= 12; ++m) startDay += daysPerMonth[m];
  for (int32_t r = 1; r <= nrows; ++r)
    for (int32_t c = 1; c <= ncols; ++c) {
      double* days = stack[r][c];
      const bool mine = r >= first && r <= last && zoneGrid[r][c] != nodata && OwnsCell(r, c);
      const LanduseRecord* record = mine ? LayerRecord(k, r, c) : nullptr;
      days[0] = 0.0;
      if (record == nullptr) {
        for (int32_t i = 1; i <= levels; ++i) days[i] = nodata;
        continue;
      }
      const LanduseRecord& rec = *record;
      const double height = elevationGrid[r][c] - 400.0;
      for (int32_t i = 1; i <= levels; ++i) {
        if (i > rec.fixPointCount) {
          days[i] = nodata;
          continue;
        }
        const auto at = static_cast<std::size_t>(i);
        days[i] = rec.JulDays[at] + std::trunc(rec.AltDep[at] * height);
        if (rec.method != 5) continue;
        // A fix point reached by a forcing threshold is still ahead unless
        // its day has passed; then its threshold is the one in force.
        if (rec.ForcingThreshold[at] >= 0.0 && rec.JulDays[at] > startDay) days[i] = -1.0;
        if (rec.JulDays[at] <= startDay && rec.ForcingThreshold[at] > 0.0)
          days[0] = rec.ForcingThreshold[at];
      }
    }
}

void defaultini::LinkLanduseRecords() {
  VegetationGrids& v = vegetation;
  for (int32_t j = 1; j <= landuseTable[0].code; ++j) {
    LanduseRecord& r = landuseTable[j];
    if (r.method < 3 || r.method > 6) continue;
    r.phenoStartGrids = v.phenology[kPhenoStart].grids.data();
    r.forcingThresholdGrids = v.phenology[kForcingThreshold].grids.data();
    r.forcingSumGrids = v.phenology[kForcingSum].grids.data();
    r.startTimeStacks = v.hasMultipleStartTimes ? v.startTimeStacks.data() : nullptr;
    r.maxFixPoints = v.maxFixPoints;
  }
}

void defaultini::MakeLayerGrids(int32_t k) {
  VegetationGrids& v = vegetation;
  const auto at = static_cast<std::size_t>(k);
  for (int p = 0; p < kVegetationParameterCount; ++p) {
    const VegetationGrid g = TakeOrRegisterGrid(kVegetationParameterNames[p] + std::to_string(k));
    v.parameters[p].grids[at] = g.grid;
    v.parameters[p].indices[at] = g.index;
  }
  if (v.hasDynamicPhenology)
    for (int p = 0; p < kPhenologyCount; ++p) {
      const VegetationGrid g = TakeOrRegisterGrid(kPhenologyNames[p] + std::to_string(k));
      v.phenology[p].grids[at] = g.grid;
      v.phenology[p].indices[at] = g.index;
    }
  if (v.hasMultipleStartTimes) MakeStartTimeStack(k);
}

void defaultini::FillLayerCells(int32_t k, const std::vector<int>& startDays) {
  VegetationGrids& v = vegetation;
  const auto at = static_cast<std::size_t>(k);
  double** p[kVegetationParameterCount];
  for (int i = 0; i < kVegetationParameterCount; ++i) p[i] = v.parameters[i].grids[at];
  double** ph[kPhenologyCount] = {};
  if (v.hasDynamicPhenology)
    for (int i = 0; i < kPhenologyCount; ++i) ph[i] = v.phenology[i].grids[at];
  double** evaporation = k == 1 ? v.soilEvaporationResistance.grid : nullptr;
  double** albedo = k == 1 ? v.albedo.grid : nullptr;

  int32_t first = 0;
  int32_t last = 0;
  HeldRows(&first, &last);
  for (int32_t r = first; r <= last; ++r)
    for (int32_t c = 1; c <= ncols; ++c) {
      const bool valid = zoneGrid[r][c] > nodata && OwnsCell(r, c);
      const LanduseRecord* record = valid ? LayerRecord(k, r, c) : nullptr;
      if (record == nullptr) {
        for (double** grid : p) grid[r][c] = nodata;
        for (double** grid : ph)
          if (grid != nullptr) grid[r][c] = nodata;
        if (evaporation != nullptr) evaporation[r][c] = nodata;
        // A cell outside the domain keeps its albedo; an absent top layer
        // has none.
        if (valid && albedo != nullptr) albedo[r][c] = nodata;
        continue;
      }
      LanduseRecord& rec = landuseTable[record - landuseTable];
      const int d0 = startDays[static_cast<std::size_t>(record - landuseTable)];
      const double z = elevationGrid[r][c];
      if (rec.method == 3 || rec.method == 4 || rec.method == 6) {
        // The phenology state of a registered grid carries on; negative
        // values mean none yet.
        double& forcing = ph[kForcingSum][r][c];
        double& start = ph[kPhenoStart][r][c];
        double& chilling = ph[kChillingSum][r][c];
        double& threshold = ph[kForcingThreshold][r][c];
        if (forcing < 0.0) forcing = 0.0;
        if (start < 0.0) start = rec.defaultPhenoStart;
        if (chilling < 0.0)
          chilling = 0.0;
        else
          rec.noChillingHistory = false;
        if (threshold < 0.0) threshold = rec.FStar;
      }
      const int mask = rec.internalParameterMask;
      if (mask & kUseRootDepth) p[kRootDepth][r][c] = rec.RootDepthOnDay(log, d0, k, r, c, z);
      if (mask & kUseLai) p[kLeafAreaIndex][r][c] = rec.LaiOnDay(log, d0, k, r, c, z);
      if (mask & kUseCover) p[kVegetationCover][r][c] = rec.VegetationCoverOnDay(log, d0, k, r, c, z);
      if (mask & kUseCanopy)
        p[kCanopyResistance][r][c] =
            rec.method == 1 ? rec.MonthlyRscAt(day, month) : rec.RscOnDay(log, d0, k, r, c, z);
      if (mask & kUseInterception)
        p[kInterceptionResistance][r][c] = rec.method == 1
                                               ? rec.MonthlyRsInterceptionAt(day, month)
                                               : rec.RsInterceptionOnDay(log, d0, k, r, c, z);
      if (mask & kUseRoughness)
        p[kRoughnessLength][r][c] = rec.RoughnessLengthOnDay(log, d0, k, r, c, z);
      if (p[kVegetationStart][r][c] <= 0.0)
        p[kVegetationStart][r][c] = rec.VegetationPeriodDay(log, d0, k, r, c, z);
      p[kVegetationDuration][r][c] = 0.0;
      p[kVegetationStop][r][c] = -1.0;
      if (k == 1) {
        if (mask & kUseEvaporation)
          evaporation[r][c] = rec.RsEvaporationAt(log, day, month, year, k, z, r, c);
        if (mask & kUseAlbedo) albedo[r][c] = rec.AlbedoOnDay(log, d0, k, r, c, z);
        if (evaporation[r][c] < 0.0) evaporation[r][c] = 0.0;
      }
      // Whatever their source, the values are bounded.
      BoundVegetationCell(p, r, c, true);
    }
}

void defaultini::generateMultiLayerParameterGrids(int32_t layers) {
  *log << "1" << kEndEntry;
  if (landuseLayerGrids.empty() || landuseTable == nullptr || layers < 1) return;
  VegetationGrids& v = vegetation;
  const auto size = static_cast<std::size_t>(layers) + 1;
  for (LayerGridFamily& family : v.parameters) {
    family.grids.assign(size, nullptr);
    family.indices.assign(size, 0);
  }
  ScanLanduseForGrids();
  if (v.hasDynamicPhenology)
    for (LayerGridFamily& family : v.phenology) {
      family.grids.assign(size, nullptr);
      family.indices.assign(size, 0);
    }
  if (v.hasMultipleStartTimes) {
    v.startTimeStacks.assign(size, nullptr);
    v.startTimeIndices.assign(size, 0);
  }
  // The day of year of the start date, per record (its February).
  std::vector<int> startDays(static_cast<std::size_t>(landuseTable[0].code) + 1, 0);
  for (int32_t j = 1; j <= landuseTable[0].code; ++j)
    startDays[static_cast<std::size_t>(j)] = landuseTable[j].DayOfYear(day, month, year);

  const int32_t albedoIndex = FindGrid("albedo", false);
  if (albedoIndex == 0)
    Fatal(log, 12,
          "Albedo Grid not found for use within Landuse-Table.\n This grid must be read in as "
          "standard or variable grid (there, it can be created automatically)");
  v.albedo = {gridRegistry[albedoIndex].grid, albedoIndex};
  if (FirstFreeEntry() >= kGridRegistryFull)
    Fatal(log, 12, "no free grid found in memory (at position ", kGridRegistryFull, ")\n");

  v.soilEvaporationResistance = TakeOrRegisterGrid("SurfaceEvaporationResistance");
  if (v.hasDynamicPhenology) {
    v.temperatureAverage = TakeOrRegisterGrid("TemperatureAVG");
    v.leafFall = TakeOrRegisterGrid("StartDayOfLeaveFall");
    MakeMovingAverageGrid();
  }
  v.layerCount = layers;
  v.heldHour = hour;
  v.heldDay = day;
  v.heldMonth = month;
  v.heldYear = year;
  for (int32_t k = 1; k <= layers; ++k) {
    MakeLayerGrids(k);
    if (k == 1) LinkLanduseRecords();
    FillLayerCells(k, startDays);
    const auto at = static_cast<std::size_t>(k);
    for (VegetationParameter p : {kRootDepth, kVegetationCover, kLeafAreaIndex,
                                  kCanopyResistance, kInterceptionResistance}) {
      MPIExchangeHalo(v.parameters[p].indices[at]);
    }
    if (k == 1) MPIExchangeHalo(v.soilEvaporationResistance.index);
    MPIExchangeHalo(v.parameters[kRoughnessLength].indices[at]);
  }
}

void defaultini::ReleaseVegetationGrids() {
  VegetationGrids& v = vegetation;
  // The start-time stacks cover every row, whatever rows their entries give.
  for (std::size_t k = 1; k < v.startTimeStacks.size(); ++k) {
    FreeMatrix3D(v.startTimeStacks[k], 1, nrows);
    const int32_t index = k < v.startTimeIndices.size() ? v.startTimeIndices[k] : 0;
    if (index > 0 && gridRegistry != nullptr && gridRegistry[index].stack == v.startTimeStacks[k])
      gridRegistry[index].stack = nullptr;
  }
  v = VegetationGrids{};
}
