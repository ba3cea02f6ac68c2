// siltingupclass: the step. The cells of the process's rows are computed on
// the OpenMP threads, each cell writing only its own grid values; then, on
// the threads again, member cells of hydrologic response units take their
// master's values and every own cell enters the statistics (exact sums per
// thread), and the statistics and grids are written. The result does not
// depend on the number of threads.
#include <algorithm>
#include <optional>
#include <string>

#include "app/tracerstate.h"
#include "evaporation/rowloop.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/parallelrows.h"
#include "framework/zonalstatistic.h"
#include "groundwater/siltingupclass.h"
#include "tables/landuserecord.h"
#include "tables/soilrecord.h"
#include "tables/tracerspec.h"

void siltingupclass::RunStep(int64_t h, int64_t d, int64_t m, int64_t y) {
  if (flowControl == 0) return;
  teilmodellklasse::RunStep(h, d, m, y);
  if (!weightsChecked) {
    // Without the surface routing's weights the surface stores nothing from
    // one step to the next.
    hasSurfaceRoutingWeights = FindGrid("SurfaceRoutingWeights", true) > 0;
    weightsChecked = true;
  }
  dispositionStatistic->BeginStep();
  directRunoffStatistic->BeginStep();
  for (int32_t t = 1; t <= tracerCount; ++t) tracerStates[t].statistic->BeginStep();

  StepValues step;
  step.coefficients = {paramA, paramB, paramC, paramD, paramE, paramF, paramG, paramH};
  step.dt = timeStep;
  if (soilGrainSize.empty()) PrepareSoils(step.coefficients);
  const int32_t landuses = landuseTable != nullptr ? landuseTable[0].code : 0;
  step.dayOfYear.assign(static_cast<std::size_t>(landuses) + 1, 0);
  for (int32_t j = 1; j <= landuses; ++j)
    step.dayOfYear[static_cast<std::size_t>(j)] = landuseTable[j].DayOfYear(d, m, y);

  try {
    ParallelRows(firstRow, lastRow, [&](int32_t r) { ComputeRow(r, step); },
                 TeamPays(firstRow, lastRow, ncols));
  } catch (const FormulaFailure& failure) {
    Fatal(log, 403, "\n-----------------error------------\nin instance ", std::string(moduleName),
          "\nexpression ", expressions[failure.formula], " could not be parsed correctly. ",
          "Parser message: ", ErrorText(failure.error));
  }
  if (siltingMethod == 3) WarnNonFiniteFormulas(h, d, m, y);
  if (dispositionMissing.load() && !dispositionWarned) {
    dispositionWarned = true;
    *log << "WARNING: " << std::string(moduleName)
         << ": the formulas leave the variable Z undefined: the silting-up disposition SDISP is "
            "taken as 0"
         << kEndEntry;
  }

  AddStepStatistics();
  dispositionStatistic->EndStep(y, m, d, h, 1);
  directRunoffStatistic->EndStep(y, m, d, h, 1);
  for (int32_t k = 0; k < kStateGrids; ++k) OutputRegisteredGrid(gridIndices[k], 1, 0);
  for (int32_t t = 1; t <= tracerCount; ++t) {
    tracerStates[t].statistic->EndStep(y, m, d, h, 1);
    OutputRegisteredGrid(tracerStates[t].fluxIndex, 1, 0);
  }
}

void siltingupclass::PrepareSoils(const silting::Coefficients& k) {
  const int32_t soils = soilTable != nullptr ? soilTable[0].code : 0;
  const auto n = static_cast<std::size_t>(soils) + 1;
  soilGrainSize.assign(n, 0.0);
  soilFinalRate.assign(n, 0.0);
  soilDisposition.assign(n, 0.0);
  for (int32_t s = 1; s <= soils; ++s) {
    const SoilRecord& soil = soilTable[s];
    const auto i = static_cast<std::size_t>(s);
    soilGrainSize[i] = silting::GrainSizeFactor(soil.sand, soil.silt, soil.clay, soil.stones1,
                                                soil.stones2, soil.stones3, soil.stones4);
    const double f = silting::SandPercent(soil.sand);
    soilFinalRate[i] = silting::FinalRate(k, soilGrainSize[i], f);
    soilDisposition[i] = silting::SoilDisposition(k, soilGrainSize[i], f);
  }
}

void siltingupclass::ComputeRow(int32_t r, const StepValues& step) {
  std::optional<FormulaRow> formulas;
  if (siltingMethod == 3) formulas.emplace();
  const RowRange range = rowRanges[r];
  const double* zone = zoneGridCells[r];
  const double* owner = mpiRegions != nullptr ? mpiRegions[r] : nullptr;
  const double* master = hruMasterGrid != nullptr ? hruMasterGrid[r] : nullptr;
  for (int32_t c = range.first; c <= range.last; ++c) {
    if (zone[c] != nodata && (owner == nullptr || owner[c] == mpiRank) &&
        (master == nullptr || master[c] != nodata))
      ComputeCell(r, c, step, formulas ? &*formulas : nullptr);
    if (formulas) formulas->variables.Clear();
  }
}

void siltingupclass::ComputeCell(int32_t r, int32_t c, const StepValues& step,
                                 FormulaRow* formulas) {
  const double dt = step.dt;
  const double p = inputGrid[r][c];
  // The surface water left by the surface routing, or none.
  const double s = hasSurfaceRoutingWeights ? surfaceStorageGrid[r][c] : 0.0;
  for (int32_t t = 1; t <= tracerCount; ++t) {
    const TracerSpec& spec = tracers[t];
    TracerState& state = tracerStates[t];
    silting::TracerInflow(state.storageGrid[r][c], spec.radioactive == 1, spec.decayFactor,
                          spec.evaporating == 1, state.inflowGrid[r][c], s, p);
  }

  // The land use of layer 1 gives the tillage and the residue cover, the
  // highest layer with vegetation its coverage.
  const int32_t landuses = landuseTable != nullptr ? landuseTable[0].code : 0;
  const double baseCode = landuseGrids[1][r][c];
  LanduseRecord* base = baseCode >= 1.0 && baseCode < landuses + 1.0
                            ? &landuseTable[static_cast<int32_t>(baseCode)]
                            : nullptr;
  int32_t top = layerCount;
  while (top > 1 && !(landuseGrids[static_cast<std::size_t>(top)][r][c] > nodata)) --top;
  const double topCode = landuseGrids[static_cast<std::size_t>(top)][r][c];
  const int dayOfYear =
      topCode >= 1.0 && topCode < landuses + 1.0
          ? step.dayOfYear[static_cast<std::size_t>(topCode)]
          : (base != nullptr ? step.dayOfYear[static_cast<std::size_t>(baseCode)] : 0);
  const double coverage = coverageGrids[static_cast<std::size_t>(top)][r][c];

  int tillageCount = 0;
  const int* tillageDays = nullptr;
  static const int kNoTillage[1] = {-9999};
  if (base != nullptr)
    base->GetSoilTillage(tillageCount, tillageDays);
  else
    tillageDays = kNoTillage;
  const bool tilled = silting::Tilled(tillageDays);
  double& tsbb = tillageTimeGrid[r][c];
  tsbb = silting::TimeSinceTillage(tillageCount, tillageDays, dayOfYear, tsbb);

  const double i = silting::Intensity(p, dt);
  double& pause = rainPauseGrid[r][c];
  pause = silting::RainPause(pause, i, dt);

  const auto soil = static_cast<int32_t>(soilTypesGrid[r][c]);
  const auto k = static_cast<std::size_t>(soil);
  double& ekin = kineticEnergyGrid[r][c];
  const double previousEnergy = ekin;
  double disposition = 0.0;
  double e = 0.0;
  if (formulas != nullptr) {
    formulas->cell = static_cast<int64_t>(r - 1) * ncols + (c - 1);
    FormulasBeforeEnergy(*formulas, soilTable[soil], soilGrainSize[k], tsbb, i, previousEnergy,
                         dt, &disposition, &e);
  } else {
    e = silting::RainEnergy(i);
    disposition = silting::Disposition(step.coefficients, tsbb, soilDisposition[k]);
  }
  // Only rain brings energy: the cover is looked up when it does.
  double cover = coverage;
  if (i * e != 0.0 && base != nullptr)
    cover = base->ResidueCoverAt(log, day, month, year, 1, elevationGrid[r][c], r, c) + coverage;
  cover = std::min(1.0, cover);
  const int32_t z = zoneCodeMap[static_cast<int32_t>(zoneGridCells[r][c])];
  ekin = silting::KineticEnergy(previousEnergy, tsbb, pause,
                                minRainPause[static_cast<std::size_t>(z)], cover, i, e, dt);
  const double capacity =
      formulas != nullptr
          ? FormulasAfterEnergy(*formulas, ekin)
          : silting::Capacity(soilFinalRate[k], step.coefficients.A, disposition, ekin, dt);
  dispositionGrid[r][c] = disposition;

  // The water beyond the capacity runs off; the rest goes on to the soil.
  const double w = p + s;
  surfaceStorageGrid[r][c] = w;
  const double q = silting::DirectRunoff(w, capacity, tilled);
  directRunoffGrid[r][c] = q;
  inputGrid[r][c] = w - q;
  if (q > 0.0)
    for (int32_t t = 1; t <= tracerCount; ++t) {
      TracerState& state = tracerStates[t];
      state.fluxGrid[r][c] = silting::TracerRunoff(
          state.storageGrid[r][c], tracers[t].evaporating == 1, tracers[t].max_conc, w, q);
    }
}

void siltingupclass::AddStepStatistics() {
  const bool hru = hruMasterGrid != nullptr && hruGrid != nullptr;
  // Slots: the disposition, the direct runoff, then the tracers. A member
  // cell writes only itself and reads its master, which no row writes here.
  std::vector<zonalstatistic*> tables = {dispositionStatistic, directRunoffStatistic};
  for (int32_t t = 1; t <= tracerCount; ++t) tables.push_back(tracerStates[t].statistic);
  statisticRows.Run(tables, firstRow, lastRow, TeamPays(firstRow, lastRow, ncols),
                    [&](int32_t r, const StatisticRows::Cells& cells) {
    const RowRange range = rowRanges[r];
    auto own = [&](int32_t c) {
      return zoneGridCells[r][c] != nodata && (mpiRegions == nullptr || mpiRegions[r][c] == mpiRank);
    };
    for (int32_t c = range.first; c <= range.last; ++c) {
      if (!own(c)) continue;
      if (hru && hruMasterGrid[r][c] == nodata) {
        // A member cell of a hydrologic response unit carries its master's
        // values (its tracers too, so that their statistics count).
        const HruRecord* master = FindHruMaster(hruGrid[r][c], firstRow, lastRow);
        if (master == nullptr) MissingHruMaster(moduleName, r, c, hruGrid[r][c]);
        auto copy = [&](double** g) { g[r][c] = g[master->row][master->column]; };
        for (double** g : {surfaceStorageGrid, tillageTimeGrid, rainPauseGrid, dispositionGrid,
                           kineticEnergyGrid, inputGrid, directRunoffGrid})
          copy(g);
        for (int32_t t = 1; t <= tracerCount; ++t) {
          copy(tracerStates[t].storageGrid);
          copy(tracerStates[t].fluxGrid);
        }
      }
      const int32_t z = zoneCodeMap[static_cast<int32_t>(zoneGridCells[r][c])];
      const double q = directRunoffGrid[r][c];
      double g = relCellArea != nullptr ? relCellArea[r][c] : 1.0;
      if (!(g > nodata)) g = 1.0;
      // The tracers' runoff concentration, weighted by the runoff.
      for (int32_t t = 1; t <= tracerCount; ++t)
        cells.AddSums(static_cast<std::size_t>(t) + 1, z, q, tracerStates[t].fluxGrid[r][c] * g * q,
                      q * g);
    }
    // The row's runs of cells of one zone, each with weight 1.
    for (int32_t c = range.first; c <= range.last;) {
      if (!own(c)) {
        ++c;
        continue;
      }
      const double zoneValue = zoneGridCells[r][c];
      int32_t end = c;
      while (end < range.last && own(end + 1) && zoneGridCells[r][end + 1] == zoneValue) ++end;
      const int32_t z = zoneCodeMap[static_cast<int32_t>(zoneValue)];
      cells.AddRun(0, r, c, end, z, dispositionGrid[r], 1.0);
      cells.AddRun(1, r, c, end, z, directRunoffGrid[r], 1.0);
      c = end + 1;
    }
  });
}
