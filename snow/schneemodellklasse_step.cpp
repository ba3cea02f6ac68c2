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
  // The tables exist as the method, the glaciers and permafrost ask.
  for (SnowStatistic& s : statistics)
    if (s.table != nullptr) s.table->BeginStep();
  for (SnowStatistic& s : glacierStatistics)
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
  const double* input = inputWaterGrid[r];
  double* solidRow = grids[kSolid].grid[r];
  double* liquidRow = grids[kLiquid].grid[r];
  double* totalRow = grids[kTotal].grid[r];
  double* daysRow = grids[kDays].grid[r];
  double* ageRow = grids[kAge].grid[r];
  double* outflowRow = grids[kOutflow].grid[r];
  double* meltRow = grids[kMeltOnly].grid[r];
  double* albedoRow = albedoGrid[r];
  const double* glacierRow = glacierFractionGrid != nullptr ? glacierFractionGrid[r] : nullptr;
  double* glacierMeltRow =
      glacierGrids[kSnowMeltOnGlacier].grid != nullptr ? glacierGrids[kSnowMeltOnGlacier].grid[r]
                                                        : nullptr;
  const bool glacierPartGrids = HasGlacierPartGrids();
  const bool permafrost = glacierGrids[kSnowFreeDays].grid != nullptr;
  const double perStep = 1.0 / stepsPerDay;
  const double freshSnowLimit = snowParameters.T0R + snowParameters.transzone;

  for (int32_t c = range.first; c <= range.last; ++c) {
    if (zone[c] == nodata || (owner != nullptr && owner[c] != rank) ||
        (master != nullptr && master[c] == nodata))
      continue;
    const double T = temperature[c];
    double solid = solidRow[c];
    double liquid = liquidRow[c];
    BeginCellSnowLayers(r, c);
    const double g = glacierRow != nullptr ? glacier::GlacierShare(glacierRow[c]) : 0.0;
    outflowRow[c] = 0.0;
    if (glacierMeltRow != nullptr) glacierMeltRow[c] = 0.0;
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

    if (glacierRow != nullptr) {
      glacierGrids[kMeltFirn].grid[r][c] = 0.0;
      glacierGrids[kMeltIce].grid[r][c] = 0.0;
      if (glacierGrids[kGlacierizedOld].grid != nullptr)
        glacierGrids[kGlacierizedOld].grid[r][c] = glacierRow[c];
    }

    if (g > 0.0) {
      // Glacier cells carry no tracers.
      GlacierCell(r, c, g, solid, liquid);
    } else {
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

      CoverStep(r, c, solid, liquid);
      const double Q = outflowRow[c];
      if (glacierPartGrids) {
        glacierGrids[kSolidOnGlacier].grid[r][c] = 0.0;
        glacierGrids[kLiquidOnGlacier].grid[r][c] = 0.0;
        glacierGrids[kTotalOnGlacier].grid[r][c] = 0.0;
      }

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
    if (glacierPartGrids)
      glacierGrids[kTotalOnGlacier].grid[r][c] =
          glacierGrids[kSolidOnGlacier].grid[r][c] + glacierGrids[kLiquidOnGlacier].grid[r][c];
    if (permafrost) PermafrostCell(r, c, swe);
  }
}

void schneemodellklasse::CoverStep(int32_t r, int32_t c, double& solid, double& liquid) {
  const bool energy = snowcell::IsEnergyBalanceMethod(method);
  double* pack = energy ? &grids[kPackTemp].grid[r][c] : nullptr;
  double* surface = energy ? &grids[kSurfTemp].grid[r][c] : nullptr;
  double* balanceCell = energy && heatTransferOn ? &grids[kEnergyBalance].grid[r][c] : nullptr;
  // Registered only while the evapotranspiration model runs: without it the
  // balance starts from no evaporation and nothing is stored.
  double* evaporationCell =
      energy && snowEvaporationGrid != nullptr ? &snowEvaporationGrid[r][c] : nullptr;
  const double M = CoverPhysics(r, c, solid, liquid, grids[kTotal].grid[r][c], pack, surface,
                                evaporationCell, balanceCell, 0);
  double melt = 0.0;
  const double Q = snowcell::RetainMeltWater(M, CWH, solid, liquid, melt);
  grids[kOutflow].grid[r][c] = Q;
  // Rain that runs through a cover without melt is no melt water.
  if (melt > 0.0) grids[kMeltOnly].grid[r][c] = Q;
  MeltSnowLayers(r, c, melt);
}

double schneemodellklasse::CoverPhysics(int32_t r, int32_t c, double& solid, double& liquid,
                                        double& totalCell, double* packCell,
                                        double* surfaceCell, double* evaporationCell,
                                        double* balanceCell, uint8_t glacierPart) {
  double pack = 0.0, surface = 0.0, evaporation = 0.0, balance = 0.0;
  if (packCell != nullptr) pack = *packCell;
  if (surfaceCell != nullptr) surface = *surfaceCell;
  if (evaporationCell != nullptr) evaporation = *evaporationCell;
  if (balanceCell != nullptr) balance = *balanceCell;
  double total = totalCell;
  double fraction = 0.0;
  double M;
  const double T = temperatureGrid[r][c];
  if (!(timeStep > 720.0)) {
    M = ComputeSnowCell(r, c, fraction, solid, liquid, T, 1.0, total, pack, surface, evaporation,
                        balance, glacierPart);
  } else {
    // A step of more than half a day: the night part first.
    M = ComputeSnowCell(r, c, fraction, solid, liquid, nightTemperatureGrid[r][c], nightShare,
                        total, pack, surface, evaporation, balance, glacierPart);
    M += ComputeSnowCell(r, c, fraction, solid, liquid, T, dayShare, total, pack, surface,
                         evaporation, balance, glacierPart);
  }
  totalCell = total;
  if (packCell != nullptr) *packCell = pack;
  if (surfaceCell != nullptr) *surfaceCell = surface;
  if (evaporationCell != nullptr) *evaporationCell = evaporation;
  if (balanceCell != nullptr) *balanceCell = balance;
  return M;
}
