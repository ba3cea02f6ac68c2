// schneemodellklasse: the end of the snow model's step, after the soil
// sub-steps. Member cells of hydrologic response units take their master's
// snow, every own cell enters the statistics, the statistics end their
// step (reduced over the processes) and the snow grids are written by
// their write codes. The snow slides run before the statistics
// (schneemodellklasse_slides.cpp); the glacier reservoirs and the annual
// glacier update take their places after them once they are built; the
// set-up refuses glaciers until then.
#include <string>

#include "app/tracerstate.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/parallelrows.h"
#include "framework/zonalstatistic.h"
#include "snow/schneemodellklasse.h"
#include "tables/tracerspec.h"

void schneemodellklasse::RunGlacierStep(int64_t h, int64_t d, int64_t m, int64_t y) {
  teilmodellklasse::RunStep(h, d, m, y);
  glacierListRefreshed = false;
  if (flowControl == 0) return;
  if (hruMode != 0 && hruGrid != nullptr && hruMasterGrid != nullptr)
    ParallelRows(firstRow, lastRow, [this](int32_t r) { CopyMasterHruState(r); });
  RunSlides();
  AddStepStatistics();
  EndStepStatistics();
  // The glacier reservoirs, the end of step of the glacier runoff and the
  // annual glacier update come here.
  WriteStepGrids();
}

const HruRecord& schneemodellklasse::MasterOf(int32_t r, int32_t c) const {
  // The master's values are read where this process computed them: an
  // HRU whose master cell another process owns cannot be copied.
  const HruRecord* master = FindHruMaster(hruGrid[r][c], firstRow, lastRow);
  if (master == nullptr || !OwnsCell(master->row, master->column))
    MissingHruMaster(moduleName, r, c, hruGrid[r][c]);
  return *master;
}

void schneemodellklasse::CopyMasterHruState(int32_t r) {
  const RowRange range = rowRanges[r];
  const bool energy = snowcell::IsEnergyBalanceMethod(method);
  const bool slides = snowcell::IsSlideMethod(method);
  for (int32_t c = range.first; c <= range.last; ++c) {
    if (zoneGridCells[r][c] == nodata || !OwnsCell(r, c) || hruMasterGrid[r][c] != nodata)
      continue;
    const HruRecord& master = MasterOf(r, c);
    auto copy = [&](double** g) { g[r][c] = g[master.row][master.column]; };
    for (OwnedGrid g : {kTotal, kSolid, kLiquid, kDays, kAge, kSnowFraction, kRainFraction})
      copy(grids[g].grid);
    copy(albedoGrid);
    copy(grids[kOutflow].grid);
    copy(grids[kMeltOnly].grid);
    if (energy) {
      copy(grids[kPackTemp].grid);
      copy(grids[kSurfTemp].grid);
    }
    if (slides)
      for (OwnedGrid g : {kInputMass, kMobileMass, kDeposition}) copy(grids[g].grid);
    // The glacier melt grids, and with dynamic glaciers the firn stack,
    // the mass balance and the snow on the glacier, are copied here once
    // the glacier model is built.
  }
}

bool schneemodellklasse::OwnsCell(int32_t r, int32_t c) const {
  return mpiRegions == nullptr || mpiRegions[r][c] == static_cast<double>(mpiRank);
}

void schneemodellklasse::AddStepStatistics() {
  const bool energy = snowcell::IsEnergyBalanceMethod(method);
  const bool slides = snowcell::IsSlideMethod(method);
  double** solid = grids[kSolid].grid;
  double** liquid = grids[kLiquid].grid;
  const double temperatureFloor = nodata + 1.0;
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    const RowRange range = rowRanges[r];
    for (int32_t c = range.first; c <= range.last; ++c) {
      const double z = zoneGridCells[r][c];
      if (z == nodata || !OwnsCell(r, c)) continue;
      const int32_t zone = zoneCodeMap[static_cast<int32_t>(z)];
      auto add = [&](Statistic s, double value) {
        if (statistics[s].table != nullptr) statistics[s].table->AddCell(r, c, zone, value, 1.0);
      };
      const double swe = solid[r][c] + liquid[r][c];
      add(kStatStorage, swe);
      add(kStatOutflow, grids[kOutflow].grid[r][c]);
      add(kStatMeltOnly, grids[kMeltOnly].grid[r][c]);
      add(kStatDays, grids[kDays].grid[r][c]);
      add(kStatAge, grids[kAge].grid[r][c]);
      add(kStatSnowfall, grids[kSnowFraction].grid[r][c]);
      add(kStatRainfall, grids[kRainFraction].grid[r][c]);
      add(kStatAlbedo, albedoGrid[r][c]);
      if (energy) {
        // A cell without snow has no snow temperature.
        if (grids[kPackTemp].grid[r][c] > temperatureFloor)
          add(kStatPackTemp, grids[kPackTemp].grid[r][c]);
        if (grids[kSurfTemp].grid[r][c] > temperatureFloor)
          add(kStatSurfTemp, grids[kSurfTemp].grid[r][c]);
      }
      if (slides) {
        add(kStatInputMass, grids[kInputMass].grid[r][c]);
        add(kStatMobileMass, grids[kMobileMass].grid[r][c]);
        add(kStatDeposition, grids[kDeposition].grid[r][c]);
      }
      // The glacier tables (and "snow_storage_in_mm_WITHOUT_GLACIERS_")
      // and the thaw depth take their values here once those models are
      // built; without glaciers every cell has the glacier share u = 0.
      const double weight = relCellArea != nullptr ? relCellArea[r][c] : 1.0;
      for (int32_t i = 1; i <= tracerCount; ++i) {
        const TracerState& state = tracerStates[i];
        if (state.statistic == nullptr || state.zoneRecords == nullptr) continue;
        ZoneRecord& record = state.zoneRecords[zone];
        const double concentration = state.storageGrid[r][c];
        // An evaporating tracer's concentration counts by the snow water
        // that holds it.
        if (tracers[i].evaporating != 0) {
          record.weightedSum += swe * concentration * weight;
          record.weight += swe;
          record.weightSum += swe * weight;
        } else {
          record.weightedSum += concentration * weight;
          record.weight += 1.0;
          record.weightSum += weight;
        }
      }
    }
  }
}

void schneemodellklasse::EndStepStatistics() {
  // Collective: every process ends the tables in this order.
  for (Statistic s : {kStatStorage, kStatOutflow, kStatMeltOnly, kStatDays, kStatAge,
                      kStatSnowfall, kStatRainfall, kStatAlbedo, kStatPackTemp, kStatSurfTemp,
                      kStatInputMass, kStatMobileMass, kStatDeposition})
    if (statistics[s].table != nullptr) statistics[s].table->EndStep(year, month, day, hour, 1);
  // The glacier tables and the thaw depth end their step here once built.
}

void schneemodellklasse::WriteStepGrids() {
  auto write = [&](OwnedGrid g) {
    if (grids[g].index > 0) OutputRegisteredGrid(grids[g].index, 1, 0);
  };
  for (OwnedGrid g : {kTotal, kSolid, kLiquid, kDays, kAge, kSnowFraction, kRainFraction,
                      kOutflow, kMeltOnly})
    write(g);
  if (snowcell::IsSlideMethod(method))
    for (OwnedGrid g : {kInputMass, kMobileMass, kDeposition}) write(g);
  if (snowcell::IsEnergyBalanceMethod(method)) {
    write(kPackTemp);
    write(kSurfTemp);
  }
  // The glacier melt grids and, with dynamic glaciers, the firn stack and
  // the glacier grids are written here once built.
  for (int32_t i = 1; i <= tracerCount && tracerStates != nullptr; ++i) {
    TracerState& state = tracerStates[i];
    if (state.statistic != nullptr) state.statistic->EndStep(year, month, day, hour, 1);
    if (state.storageIndex > 0) OutputRegisteredGrid(state.storageIndex, 1, 0);
  }
}
