// schneemodellklasse: the step of the snow cover. RunSnowStep sets the
// factors of the day and the day and night shares, begins the statistics
// step and runs the cell loop over this process's rows on the OpenMP
// threads; the glacier step (schneemodellklasse_glacierstep.cpp) adds the
// cells to the statistics and writes the grids later in the same step.
//
// Every write of the cell loop goes to the cell's own grid values and
// tracer values, so the rows need no lock. The loop keeps no state between
// cells, and its result does not depend on the number of threads.
#include "app/tracerstate.h"
#include "framework/diagnosticslog.h"
#include "framework/parallel.h"
#include "framework/parallelrows.h"
#include "framework/zonalstatistic.h"
#include "snow/schneemodellklasse.h"
#include "tables/landuserecord.h"
#include "tables/tracerspec.h"

int32_t schneemodellklasse::SeasonDayNumber(int64_t d, int64_t m) const {
  // Not the day of the year: every earlier month counts with the length of
  // the current one (1 March is day 63, 31 December day 372), as the
  // seasonal factors were calibrated with it.
  if (m <= 1 || m > 12) return static_cast<int32_t>(d);
  return static_cast<int32_t>(d + daysPerMonth[m] * (m - 1));
}

void schneemodellklasse::RunSnowStep(int64_t h, int64_t d, int64_t m, int64_t y) {
  teilmodellklasse::RunStep(h, d, m, y);
  if (flowControl == 0) return;
  const int32_t dayNumber = SeasonDayNumber(d, m);
  seasonalMeltFactor = GetSeasonalMeltFactor(dayNumber);
  snowRadiationFactor = GetSeasonalSnowRadiationFactor(dayNumber);
  iceRadiationFactor = GetSeasonalIceRadiationFactor(dayNumber);
  DaylightShare();
  // The day of the year of every land use, once per step: the land-use
  // albedo of a bare cell is looked up from it.
  const int32_t landuseCount =
      landuseTable != nullptr ? static_cast<int32_t>(landuseTable[0].code) : 0;
  landuseDays.assign(static_cast<std::size_t>(landuseCount) + 1, 0);
  for (int32_t j = 1; j <= landuseCount; ++j)
    landuseDays[static_cast<std::size_t>(j)] = landuseTable[j].DayOfYear(d, m, y);
  // The general, energy-balance and slide tables exist as the method asks;
  // the glacier and permafrost tables join here once their models are built.
  for (SnowStatistic& s : statistics)
    if (s.table != nullptr) s.table->BeginStep();
  for (int32_t i = 1; i <= tracerCount && tracerStates != nullptr; ++i)
    if (tracerStates[i].statistic != nullptr) tracerStates[i].statistic->BeginStep();
  parallel::Barrier();
  int32_t code = 0;
  try {
    ParallelRows(firstRow, lastRow, [this](int32_t r) { SnowCellLoop(r); });
  } catch (int e) {
    code = e;
  }
  StopAfterSnowDump(code);
}

double schneemodellklasse::LanduseAlbedo(int32_t r, int32_t c) {
  const double code = landuseLayerGrids[1][r][c];
  // After the set-up's code check the land-use grid holds rows of the
  // table; a cell without one keeps the albedo it has.
  if (landuseTable == nullptr || !(code >= 1.0 && code < landuseTable[0].code + 1.0))
    return albedoGrid[r][c];
  const auto j = static_cast<int32_t>(code);
  return landuseTable[j].AlbedoOnDay(log, landuseDays[static_cast<std::size_t>(j)], 1, r, c,
                                     elevationGrid[r][c]);
}

void schneemodellklasse::SnowCellLoop(int32_t r) {
  const RowRange range = rowRanges[r];
  const double* zone = zoneGridCells[r];
  const double* owner = mpiRegions != nullptr ? mpiRegions[r] : nullptr;
  // HRU mode: only master cells are computed, members copy them in the
  // glacier step.
  const double* master = hruMode != 0 && hruMasterGrid != nullptr ? hruMasterGrid[r] : nullptr;
  const double rank = mpiRank;
  const double* temperature = temperatureGrid[r];
  const double* night = nightTemperatureGrid[r];
  const double* input = inputWaterGrid[r];
  double* solidRow = grids[kSolid].grid[r];
  double* liquidRow = grids[kLiquid].grid[r];
  double* totalRow = grids[kTotal].grid[r];
  double* daysRow = grids[kDays].grid[r];
  double* ageRow = grids[kAge].grid[r];
  double* outflowRow = grids[kOutflow].grid[r];
  double* meltRow = grids[kMeltOnly].grid[r];
  double* albedoRow = albedoGrid[r];
  const bool energy = snowcell::IsEnergyBalanceMethod(method);
  double* packRow = energy ? grids[kPackTemp].grid[r] : nullptr;
  double* surfaceRow = energy ? grids[kSurfTemp].grid[r] : nullptr;
  double* balanceRow = energy && heatTransferOn ? grids[kEnergyBalance].grid[r] : nullptr;
  // Registered only while the evapotranspiration model runs: without it the
  // balance starts from no evaporation and nothing is stored.
  double* evaporationRow =
      energy && snowEvaporationGrid != nullptr ? snowEvaporationGrid[r] : nullptr;
  const bool split = timeStep > 720.0;
  const double perStep = 1.0 / stepsPerDay;
  const double freshSnowLimit = snowParameters.T0R + snowParameters.transzone;

  for (int32_t c = range.first; c <= range.last; ++c) {
    if (zone[c] == nodata || (owner != nullptr && owner[c] != rank) ||
        (master != nullptr && master[c] == nodata))
      continue;
    const double T = temperature[c];
    double solid = solidRow[c];
    double liquid = liquidRow[c];
    // The set-up refuses glaciers and permafrost: every cell takes the
    // ordinary snow cover (glacier fraction 0), and the glacier grids and
    // branch and permafrost have nothing to do.
    BeginCellSnowLayers(r, c);
    outflowRow[c] = 0.0;
    meltRow[c] = 0.0;

    // The land-use albedo is the same before and after the physics.
    bool haveLanduseAlbedo = false;
    double landuseAlbedo = 0.0;
    auto bareAlbedo = [&] {
      if (!haveLanduseAlbedo) {
        landuseAlbedo = LanduseAlbedo(r, c);
        haveLanduseAlbedo = true;
      }
      return landuseAlbedo;
    };
    albedoRow[c] = solid + liquid > 2.5
                       ? snowcell::SnowAlbedo(ALBsnow_min, ALBsnow_max, ageRow[c], T)
                       : bareAlbedo();

    // Tracers of the water entering the cover: an evaporating tracer is
    // kept as a concentration, any other as an amount (mm x concentration).
    const double P = input[c];
    for (int32_t i = 1; i <= tracerCount; ++i) {
      const TracerSpec& spec = tracers[i];
      TracerState& state = tracerStates[i];
      double& stored = state.storageGrid[r][c];
      if (spec.radioactive == 1) stored *= spec.decayFactor;
      if (!(P > 0.0)) continue;
      const double inflow = state.inflowGrid[r][c];
      if (spec.evaporating != 0)
        stored = MixConcentration(stored, inflow, solid + liquid, P);
      else
        stored += P * inflow;
    }

    double pack = 0.0, surface = 0.0, evaporation = 0.0, balance = 0.0;
    if (energy) {
      pack = packRow[c];
      surface = surfaceRow[c];
      if (evaporationRow != nullptr) evaporation = evaporationRow[c];
      if (balanceRow != nullptr) balance = balanceRow[c];
    }
    double total = totalRow[c];
    double fraction = 0.0;
    double M;
    if (!split) {
      M = ComputeSnowCell(r, c, fraction, solid, liquid, T, 1.0, total, pack, surface,
                          evaporation, balance, 0);
    } else {
      // A step of more than half a day: the night part first.
      M = ComputeSnowCell(r, c, fraction, solid, liquid, night[c], nightShare, total, pack,
                          surface, evaporation, balance, 0);
      M += ComputeSnowCell(r, c, fraction, solid, liquid, T, dayShare, total, pack, surface,
                           evaporation, balance, 0);
    }
    if (energy) {
      packRow[c] = pack;
      surfaceRow[c] = surface;
      if (evaporationRow != nullptr) evaporationRow[c] = evaporation;
      if (balanceRow != nullptr) balanceRow[c] = balance;
    }

    double melt = 0.0;
    const double Q = snowcell::RetainMeltWater(M, CWH, solid, liquid, melt);
    outflowRow[c] = Q;
    // Rain that runs through a cover without melt is no melt water.
    if (melt > 0.0) meltRow[c] = Q;
    MeltSnowLayers(r, c, melt);

    // The outflow carries the tracers: an evaporating tracer at the
    // cover's concentration, any other in proportion to the water leaving,
    // at most at max_conc.
    const double W = Q + liquid + solid;
    for (int32_t i = 1; i <= tracerCount; ++i) {
      const TracerSpec& spec = tracers[i];
      TracerState& state = tracerStates[i];
      double& stored = state.storageGrid[r][c];
      if (spec.evaporating != 0) {
        state.fluxGrid[r][c] = stored;
        continue;
      }
      const double share = W > 0.0 ? stored * Q / W : 0.0;
      const double capped = Q * spec.max_conc;
      const double x = capped < share ? capped : share;
      stored -= x;
      state.fluxGrid[r][c] = Q > 0.0 ? x / Q : 0.0;
    }

    const double swe = solid + liquid;
    daysRow[c] = swe > 5.0 ? perStep : 0.0;
    // Fresh snow (cold enough for snowfall, more than 1 mm of input, a
    // cover of more than 5 mm) makes the cover new.
    if (T <= freshSnowLimit && input[c] > 1.0 && swe > 5.0)
      ageRow[c] = 0.0;
    else
      ageRow[c] += perStep;
    albedoRow[c] =
        swe > 5.0 ? snowcell::SnowAlbedo(ALBsnow_min, ALBsnow_max, ageRow[c], T) : bareAlbedo();
    solidRow[c] = solid;
    liquidRow[c] = liquid;
    totalRow[c] = swe;
    CheckSnowDump(r, c);
  }
}
