// schneemodellklasse: the end of the snow model's step, after the soil
// sub-steps. Member cells of hydrologic response units take their master's
// snow, every own cell enters the statistics, the statistics end their
// step (reduced over the processes) and the snow grids are written by
// their write codes. The snow slides run before the statistics
// (schneemodellklasse_slides.cpp); the glacier reservoirs of every
// sub-basin follow them on process 0, writing the glacier runoff into the
// soil model's total runoff, then the annual glacier update.
#include <cmath>
#include <string>
#include <vector>

#include "app/tracerstate.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/parallel.h"
#include "framework/parallelrows.h"
#include "framework/zonalstatistic.h"
#include "snow/schneemodellklasse.h"
#include "tables/tracerspec.h"

// Order matters here. The statistics pass fills each cell's reservoir inputs, which the glacier
// reservoirs then read. The annual update follows so that this step's mass balance is already
// added. Only then are the grids written. Every process runs the collective calls in the same
// sequence.
void schneemodellklasse::RunGlacierStep(int64_t h, int64_t d, int64_t m, int64_t y) {
  teilmodellklasse::RunStep(h, d, m, y);
  // Cleared every step; only RefreshSubbasinGlacierList sets it again, so it reports whether this
  // step's annual update rebuilt the sub-basin glacier list.
  glacierListRefreshed = false;
  // With flow control 0 the step ends after the base model's step: no HRU copies, statistics,
  // glacier reservoirs, annual update or grid output.
  if (flowControl == 0) return;
  if (hruMode != 0 && hruGrid != nullptr && hruMasterGrid != nullptr)
    ParallelRows(firstRow, lastRow, [this](int32_t r) { CopyMasterHruState(r); });
  RunSlides();
  AddStepStatistics();
  EndStepStatistics();
  if (glacierFractionGrid != nullptr) {
    // The glacier total table is not ended with the other glacier tables: its records are filled
    // by the reservoirs, so it can only end after them.
    RunGlacierReservoirs();
    SnowStatistic& total = glacierStatistics[kStatGlacierTotal];
    if (total.table != nullptr) total.table->EndStep(year, month, day, hour, 1);
  }
  if (glacier::IsDynamicMethod(glacierMethod)) RunAnnualGlacierUpdate(d, m, y);
  WriteStepGrids();
}

// The master is looked up by the cell's HRU code among this process's rows, and it must also be a
// cell this process owns. Otherwise MissingHruMaster reports the cell and its code.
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
    // A cell with a value in the master grid is itself a master and keeps its own state; only
    // member cells, those with nodata there, copy.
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
    if (glacierFractionGrid != nullptr) {
      copy(glacierGrids[kMeltFirn].grid);
      copy(glacierGrids[kMeltIce].grid);
    }
    if (firnStack != nullptr) {
      // The whole firn stack is copied, level 0 (the total) through firn_levels, so the member's
      // levels and total stay consistent with its master's.
      for (int32_t j = 0; j <= firn_levels; ++j)
        firnStack[r][c][j] = firnStack[master.row][master.column][j];
      copy(glacierGrids[kFirnTotal].grid);
      for (GlacierGrid g : {kMassBalance, kOldMassBalance, kSolidOnGlacier, kLiquidOnGlacier,
                            kTotalOnGlacier, kSnowMeltOnGlacier, kSnowEvaporationOnGlacier,
                            kSurfTempOnGlacier, kPackTempOnGlacier})
        if (glacierGrids[g].grid != nullptr) copy(glacierGrids[g].grid);
    }
  }
}

// Without a region grid every cell belongs to this process. Otherwise a cell belongs to the
// process whose rank equals the region value stored in it.
bool schneemodellklasse::OwnsCell(int32_t r, int32_t c) const {
  return mpiRegions == nullptr || mpiRegions[r][c] == static_cast<double>(mpiRank);
}

// The table vector holds the snow statistics first, then the glacier statistics from glacierSlot,
// then one slot per tracer from tracerSlot. Tracer i sits at tracerSlot + i − 1, so tracer 1 takes
// tracerSlot itself.
void schneemodellklasse::AddStepStatistics() {
  const bool energy = snowcell::IsEnergyBalanceMethod(method);
  const bool slides = snowcell::IsSlideMethod(method);
  double** solid = grids[kSolid].grid;
  double** liquid = grids[kLiquid].grid;
  const double temperatureFloor = nodata + 1.0;
  constexpr std::size_t glacierSlot = kStatisticCount;
  constexpr std::size_t tracerSlot = glacierSlot + kGlacierStatisticCount;
  std::vector<zonalstatistic*>& tables = stepStatisticTables;
  // Reassigned each step so that any table missing this step stays null and is skipped.
  tables.assign(tracerSlot + static_cast<std::size_t>(tracerCount > 0 ? tracerCount : 0), nullptr);
  for (std::size_t s = 0; s < kStatisticCount; ++s) tables[s] = statistics[s].table;
  for (std::size_t s = 0; s < kGlacierStatisticCount; ++s)
    tables[glacierSlot + s] = glacierStatistics[s].table;
  for (int32_t i = 1; i <= tracerCount && tracerStates != nullptr; ++i) {
    const TracerState& state = tracerStates[i];
    if (state.statistic != nullptr && state.zoneRecords != nullptr)
      tables[tracerSlot + static_cast<std::size_t>(i - 1)] = state.statistic;
  }
  // On the threads: a cell writes only its own glacier mass balance and
  // reservoir inputs; the sums are exact, so no split of the rows changes
  // a line.
  stepStatisticRows.Run(tables, firstRow, lastRow, true, [&](int32_t r,
                                                             const StatisticRows::Cells& cells) {
    const RowRange range = rowRanges[r];
    for (int32_t c = range.first; c <= range.last; ++c) {
      const double z = zoneGridCells[r][c];
      if (z == nodata || !OwnsCell(r, c)) continue;
      // Statistics count by the zone index that zoneCodeMap gives for the cell's zone code, not by
      // the code itself.
      const int32_t zone = zoneCodeMap[static_cast<int32_t>(z)];
      auto add = [&](Statistic s, double value) { cells.AddCell(s, r, c, zone, value, 1.0); };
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
      // The glacier statistics also write this cell's reservoir inputs, which RunGlacierReservoirs
      // gathers later in the step.
      if (glacierFractionGrid != nullptr) AddGlacierStatistics(r, c, zone, swe, cells);
      if (glacierStatistics[kStatThawDepth].table != nullptr)
        cells.AddCell(glacierSlot + kStatThawDepth, r, c, zone, thawDepthGrid[r][c], 1.0);
      // Tracers count in glacier-free cells only.
      if (glacierFractionGrid != nullptr && glacierFractionGrid[r][c] > 0.0) continue;
      const double weight = relCellArea != nullptr ? relCellArea[r][c] : 1.0;
      for (int32_t i = 1; i <= tracerCount; ++i) {
        const std::size_t slot = tracerSlot + static_cast<std::size_t>(i - 1);
        if (tables[slot] == nullptr) continue;
        // For an evaporating tracer the sums weight each concentration by its snow water. With two
        // cells of 10 and 30 mm holding 1 and 2, the mean is (10·1 + 30·2)/40 = 1.75; a plain
        // tracer counts them equally, giving 1.5.
        const double concentration = tracerStates[i].storageGrid[r][c];
        // An evaporating tracer's concentration counts by the snow water
        // that holds it.
        if (tracers[i].evaporating != 0)
          cells.AddSums(slot, zone, swe, swe * concentration * weight, swe * weight);
        else
          cells.AddSums(slot, zone, 1.0, concentration * weight, weight);
      }
    }
  });
}

// The glacier total table is absent from this list; RunGlacierStep ends it after the reservoirs.
void schneemodellklasse::EndStepStatistics() {
  // Collective: every process ends the tables in this order.
  for (Statistic s : {kStatStorage, kStatOutflow, kStatMeltOnly, kStatDays, kStatAge,
                      kStatSnowfall, kStatRainfall, kStatAlbedo, kStatPackTemp, kStatSurfTemp,
                      kStatInputMass, kStatMobileMass, kStatDeposition})
    if (statistics[s].table != nullptr) statistics[s].table->EndStep(year, month, day, hour, 1);
  for (GlacierStatistic s : {kStatWithoutGlaciers, kStatFirnMelt, kStatIceMelt, kStatSnowOnIce,
                             kStatFirnContent, kStatMassBalance, kStatMassBalanceGlacier,
                             kStatThawDepth})
    if (glacierStatistics[s].table != nullptr)
      glacierStatistics[s].table->EndStep(year, month, day, hour, 1);
}

void schneemodellklasse::WriteStepGrids() {
  auto write = [&](OwnedGrid g) {
    // An output index of 0 or less means the grid is not registered for output, and it is skipped.
    if (OutputIndex(grids[g]) > 0) OutputRegisteredGrid(OutputIndex(grids[g]), 1, 0);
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
  auto writeGlacier = [&](GlacierGrid g) {
    const int32_t index = OutputIndex(glacierGrids[g]);
    if (index > 0) OutputRegisteredGrid(index, 1, 0);
  };
  if (glacierFractionGrid != nullptr) {
    writeGlacier(kMeltFirn);
    writeGlacier(kMeltIce);
  }
  if (glacier::IsDynamicMethod(glacierMethod)) {
    if (glacierGrids[kFirnTotal].index > 0) OutputRegisteredStack(glacierGrids[kFirnTotal].index);
    for (GlacierGrid g : {kMassBalance, kOldMassBalance, kSolidOnGlacier, kLiquidOnGlacier,
                          kTotalOnGlacier, kSnowMeltOnGlacier, kPackTempOnGlacier,
                          kSurfTempOnGlacier, kSnowEvaporationOnGlacier})
      writeGlacier(g);
  }
  // The tracer statistics end here, with the grid output, and not in EndStepStatistics.
  for (int32_t i = 1; i <= tracerCount && tracerStates != nullptr; ++i) {
    TracerState& state = tracerStates[i];
    if (state.statistic != nullptr) state.statistic->EndStep(year, month, day, hour, 1);
    if (state.storageIndex > 0) OutputRegisteredGrid(state.storageIndex, 1, 0);
  }
}

void schneemodellklasse::AddGlacierStatistics(int32_t r, int32_t c, int32_t zone, double swe,
                                              const StatisticRows::Cells& cells) {
  const double raw = glacierFractionGrid[r][c];
  // The cell enters the glacier-free statistic twice: its snow water with weight 1 − u, then 0
  // with weight u.
  const double u = glacier::GlacierShare(raw);
  auto add = [&](GlacierStatistic s, int32_t z, double value, double weight) {
    cells.AddCell(static_cast<std::size_t>(kStatisticCount) + s, r, c, z, value, weight);
  };
  add(kStatWithoutGlaciers, zone, swe, 1.0 - u);
  add(kStatWithoutGlaciers, zone, 0.0, u);
  double* reservoir = reservoirCells[r][c];
  const double code = subbasinGrid[r][c];
  // A nodata weight in slot 3 marks a cell outside the sub-basins, so RunGlacierReservoirs skips
  // it. Slots 0 to 2 hold the ice, firn and snow melt inputs.
  if (!(code > nodata)) {  // outside the sub-basins of the soil model
    reservoir[3] = nodata;
    return;
  }
  // The melt, firn and mass balance statistics count by sub-basin index, not by zone.
  const int32_t sb = subbasinIndexOfCode[static_cast<int32_t>(code)];
  const bool dynamic = glacier::IsDynamicMethod(glacierMethod);
  // The cell's weight as the statistics count it.
  const double area = relCellArea != nullptr ? relCellArea[r][c] : nodata;
  reservoir[3] = area > nodata ? area : 1.0;
  // The ice, firn and snow melt of the glacier part, over the cell.
  auto melt = [&](GlacierStatistic s, int32_t input, double value) {
    // The reservoir gets the glacier part's melt spread over the whole cell. For example 4 mm with
    // u = 0.25 gives 1 mm.
    add(s, sb, value, u);
    add(s, sb, 0.0, 1.0 - u);
    reservoir[input] = value * u;
  };
  constexpr int32_t ice = 0, firn = 1, snow = 2;
  if (u > 0.0) {
    // The static methods melt firn where "ice_firn" is 2, as the cell loop does.
    const bool firnArea = dynamic ? glacierGrids[kFirnTotal].grid[r][c] > 0.0 : raw == 2.0;
    const double snowMelt = dynamic ? glacierGrids[kSnowMeltOnGlacier].grid[r][c]
                                    : grids[kOutflow].grid[r][c];
    // Where the cell has firn, the glacier part's snow melt counts with the firn melt; elsewhere
    // it counts as snow on ice. So each melt enters exactly one reservoir.
    melt(kStatFirnMelt, firn, (firnArea ? snowMelt : 0.0) + glacierGrids[kMeltFirn].grid[r][c]);
    melt(kStatIceMelt, ice, glacierGrids[kMeltIce].grid[r][c]);
    melt(kStatSnowOnIce, snow, firnArea ? 0.0 : snowMelt);
    if (!dynamic) return;
    double& balance = glacierGrids[kMassBalance].grid[r][c];
    // The mass balance runs on between annual updates. It adds the step's snowfall and rain, minus
    // the glacier part's snow, firn and ice melt. With slides it also adds the net of mobile mass
    // and deposition over the input mass, then takes off the glacier part's vapour exchange.
    balance += grids[kSnowFraction].grid[r][c] + grids[kRainFraction].grid[r][c] -
               glacierGrids[kSnowMeltOnGlacier].grid[r][c] - glacierGrids[kMeltFirn].grid[r][c] -
               glacierGrids[kMeltIce].grid[r][c];
    if (grids[kInputMass].grid != nullptr)
      balance += grids[kMobileMass].grid[r][c] + grids[kDeposition].grid[r][c] -
                 grids[kInputMass].grid[r][c];
    balance -= glacierGrids[kSnowEvaporationOnGlacier].grid[r][c];
    const double firnTotal = glacierGrids[kFirnTotal].grid[r][c];
    add(kStatFirnContent, sb, firnTotal, u);
    add(kStatMassBalance, sb, balance, u);
    // Unlike the plain mass balance, this one gets no zero-valued share for the glacier-free part,
    // so it averages over glacierized area only.
    add(kStatMassBalanceGlacier, sb, balance, u);
    add(kStatFirnContent, sb, 0.0, 1.0 - u);
    add(kStatMassBalance, sb, 0.0, 1.0 - u);
  } else {
    // A cell without glacier counts as zero melt with full weight and gives the reservoirs
    // nothing.
    for (GlacierStatistic s : {kStatFirnMelt, kStatIceMelt, kStatSnowOnIce}) add(s, sb, 0.0, 1.0);
    reservoir[ice] = reservoir[firn] = reservoir[snow] = 0.0;
    if (!dynamic) return;
    add(kStatFirnContent, sb, 0.0, 1.0);
    add(kStatMassBalance, sb, 0.0, 1.0);
  }
}

void schneemodellklasse::RunGlacierReservoirs() {
  // Every process's cells to process 0, which adds them up in the order of
  // the rows, as one process does.
  MPIGatherStack(0, reservoirCells, 3);
  // The gather is collective and must come first on every process; the summing is done only on
  // process 0, and only when a sub-basin glacier list exists.
  if (mpiRank != 0 || subbasinGlacierList == nullptr) return;
  const std::size_t n = static_cast<std::size_t>(subbasinCount) + 1;
  std::fill(reservoirInputs.begin(), reservoirInputs.end(), ZoneRecord{});
  for (int32_t r = 1; r <= nrows; ++r) {
    const RowRange range = rowRanges[r];
    for (int32_t col = range.first; col <= range.last; ++col) {
      const double* cell = reservoirCells[r][col];
      if (zoneGridCells[r][col] == nodata || !(subbasinGrid[r][col] > nodata) ||
          !(cell[3] > nodata))
        continue;
      const auto sb = static_cast<std::size_t>(
          subbasinIndexOfCode[static_cast<int32_t>(subbasinGrid[r][col])]);
      for (std::size_t k = 0; k < 3; ++k) {
        // The inputs are laid out in three blocks of n = subbasinCount + 1 records: ice, then
        // firn, then snow. With 4 sub-basins the firn record of sub-basin 2 is at 5 + 2 = 7.
        ZoneRecord& record = reservoirInputs[k * n + sb];
        // Each record counts the cells, sums their weights and sums input times weight. The mean
        // below is weightedSum / weightSum, or 0 when no weight arrived.
        record.weight += 1.0;
        record.weightSum += cell[3];
        record.weightedSum += cell[k] * cell[3];
      }
    }
  }
  const std::vector<ZoneRecord>& sums = reservoirInputs;
  // Each reservoir's storage constant k becomes a per-step recession factor exp(−1/k); k = 10
  // gives about 0.905.
  const double c[3] = {std::exp(-1.0 / kice_els), std::exp(-1.0 / kfirn_els),
                       std::exp(-1.0 / ksnow_els)};
  ZoneRecord* total = glacierStatistics[kStatGlacierTotal].records;
  auto mean = [](const ZoneRecord& z) { return z.weightSum != 0.0 ? z.weightedSum / z.weightSum : 0.0; };
  for (int32_t i = 1; i <= subbasinCount; ++i) {
    const auto k = static_cast<std::size_t>(i);
    const ZoneRecord& ice = sums[k];
    const SubbasinGlacierEntry& e = subbasinGlacierList[i];
    if (total != nullptr) {
      // Every cell adds to all three blocks alike, so the ice block's counts stand for the whole
      // sub-basin.
      total[i].weight = ice.weight;
      total[i].weightSum = ice.weightSum;
      total[i].weightedSum = 0.0;
    }
    // A sub-basin without glacier keeps its reservoirs, shares and runoff from before, and its
    // total keeps a weighted sum of 0.
    if (!e.hasGlacier) continue;
    const double area = e.glacierShare + e.freeShare;
    // The glacier share of the sub-basin; for example 2 glacierized and 6 free gives 0.25, and an
    // empty area gives 0.
    const double s = area > 0.0 ? e.glacierShare / area : 0.0;
    const double input[3] = {mean(ice), mean(sums[n + k]), mean(sums[2 * n + k])};
    double Q[3] = {Qice[i], Qfirn[i], Qsnow[i]};
    const double runoff = glacier::GlacierReservoirStep(Q, c, s, input);
    Qice[i] = Q[0];
    Qfirn[i] = Q[1];
    Qsnow[i] = Q[2];
    glacierShareOfSubbasin[i] = s;
    iceInputOfSubbasin[i] = input[0];
    meltInputOfSubbasin[i] = input[0] + input[1] + input[2];
    // The table's mean is the runoff over the sub-basin whatever the cell
    // weights.
    if (total != nullptr) total[i].weightedSum = runoff * ice.weightSum;
    // The glacier runoff overwrites the soil model's total runoff for the sub-basin rather than
    // adding to it.
    if (totalRunoff != nullptr) totalRunoff[0][i] = runoff;
  }
}
