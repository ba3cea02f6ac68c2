// unsatzonmodellklasse: soil heat in the column solver. Per cell and soil
// sub-step the solver loads the temperatures and runs a trial step that
// fixes the heat sub-steps (BeginCellHeat), runs them in every internal
// water step before the water iteration (RunHeatSubSteps), and at the end
// derives the thaw depth and writes the temperatures back (EndCellHeat).
// At the set-up it warns when the explicit method's layers are too thin
// for its sub-steps. The physics are the kernels of soilheat.h.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "framework/diagnosticslog.h"
#include "framework/gridregistry.h"
#include "framework/parallel.h"
#include "framework/parallelrows.h"
#include "tables/landuserecord.h"
#include "tables/soilrecord.h"
#include "unsatzon/cellstep.h"
#include "unsatzon/columnkernels.h"
#include "unsatzon/unsatzonmodellklasse.h"

void unsatzonmodellklasse::PrepareSoilHeat() {
  SoilHeatTables& t = soilHeatTables;
  if (t.ready) return;
  const int32_t types = soilTable != nullptr ? soilTable[0].code : 0;
  t.solidSat.assign(static_cast<std::size_t>(types) + 1, {});
  t.waterSat.assign(static_cast<std::size_t>(types) + 1, {});
  t.freezeThreshold.assign(static_cast<std::size_t>(types) + 1, {});
  for (int32_t s = 1; s <= types; ++s) {
    const SoilRecord& soil = soilTable[s];
    auto& solidSat = t.solidSat[static_cast<std::size_t>(s)];
    auto& waterSat = t.waterSat[static_cast<std::size_t>(s)];
    auto& threshold = t.freezeThreshold[static_cast<std::size_t>(s)];
    solidSat.assign(static_cast<std::size_t>(soil.layers) + 1, 1.0);
    waterSat.assign(static_cast<std::size_t>(soil.layers) + 1, 1.0);
    threshold.assign(static_cast<std::size_t>(soil.layers) + 1, 0.0);
    for (int32_t k = 1; k <= soil.layers; ++k) {
      const auto j = static_cast<std::size_t>(k);
      const ThermalPowers p = PowersOf(soil.theta_sat[j], soil.DryThermalConduct[j], dTModLamWat);
      solidSat[j] = p.solidSat;
      waterSat[j] = p.waterSat;
      // The tables span the record's own freezing limit.
      threshold[j] = FreezeThreshold(soil.liquidFractionTable[j].data(), soil.freezingSteps,
                                     soil.freezingLimit, dTModSEForStat);
    }
    if (soil.layers >= 1) threshold[0] = threshold[1];
  }
  t.snowSolidSat.clear();
  t.snowWaterSat.clear();
  if (const SoilRecord* type = SnowRecord(); type != nullptr && LayeredSnowInColumn()) {
    t.snowSolidSat.assign(static_cast<std::size_t>(type->layers) + 1, 1.0);
    t.snowWaterSat.assign(static_cast<std::size_t>(type->layers) + 1, 1.0);
    for (int32_t l = 1; l <= type->layers; ++l) {
      const auto j = static_cast<std::size_t>(l);
      const ThermalPowers p = PowersOf(type->theta_sat[j], type->DryThermalConduct[j], dTModLamWat);
      t.snowSolidSat[j] = p.solidSat;
      t.snowWaterSat[j] = p.waterSat;
    }
  }
  t.ready = true;
}

void unsatzonmodellklasse::WarnOfUnstableExplicitHeat() {
  if (heatTransferSwitch <= 0 || heatMethod > 10) return;
  const int32_t types = soilTable != nullptr ? soilTable[0].code : 0;
  // Only the soils of the catchment's cells matter, and the cells of a soil
  // may all lie on one process: process 0 learns them from all.
  std::vector<double> used(static_cast<std::size_t>(types) + 1, 0.0);
  for (int32_t r = firstRow; r <= lastRow; ++r)
    for (int32_t c = 1; c <= ncols; ++c) {
      const int32_t s = OwnCell(r, c) ? SoilTypeAt(r, c) : 0;
      if (s >= 1 && s <= types) used[static_cast<std::size_t>(s)] = 1.0;
    }
  parallel::ReduceMax(used.data(), types + 1, 0);
  if (mpiRank != 0) return;
  // The check takes the longest sub-step a cell can run: the trial step
  // keeps it whenever the top layer's trial change is small, and a single
  // such step lets the shortest waves of every layer grow.
  const double dt = std::floor(LongestHeatSubStep(timeStep * 60.0, timeStep / subStepCount * 60.0,
                                                  dTModLongestStep, solverMethod == 3));
  if (dt < 1.0) return;  // the explicit step then changes nothing
  const HeatConstants constants = CurrentHeatModel().constants;
  for (int32_t s = 1; s <= types; ++s) {
    if (used[static_cast<std::size_t>(s)] == 0.0) continue;
    const SoilRecord& soil = soilTable[s];
    // The layer's largest diffusivity over water content and phase, not its
    // start state: a layer that is dry or thawed at the start may be wet or
    // frozen through later in the run, and a warning must not hang on that.
    int32_t worst = 0, unstable = 0;
    double worstValue = 0.0;
    LayerDiffusivity worstState;
    for (int32_t k = 1; k <= soil.layers; ++k) {
      const auto j = static_cast<std::size_t>(k);
      const double z = soil.thickness[j];
      if (!(z > 0.0)) continue;
      const LayerDiffusivity d =
          LargestDiffusivity(soil.theta_res[j], soil.theta_sat[j], soil.DryThermalConduct[j],
                             soil.DryDensity[j], soil.DryHeatCapacity[j], soil.freezingLimit,
                             constants);
      const double value = d.kappa * dt / (z * z);
      if (value <= kExplicitHeatLimit) continue;
      ++unstable;
      if (value > worstValue) {
        worst = k;
        worstValue = value;
        worstState = d;
      }
    }
    if (unstable == 0) continue;
    const double z = soil.thickness[static_cast<std::size_t>(worst)];
    // Whole seconds, as the explicit step takes them.
    const double stable = std::floor(kExplicitHeatLimit * z * z / worstState.kappa);
    *log << "WARNING: " << std::string(moduleName) << ": the explicit heat method ("
         << heatMethod << ") is unstable in soil type " << soil.code
         << (soil.name[0] != '\0' ? " (" + std::string(soil.name) + ")" : std::string())
         << ": kappa*dt/dz^2 reaches " << worstValue << " in layer "
         << worst << " (" << z << " m thick; kappa " << worstState.kappa << " m2/s, "
         << (worstState.frozen ? "frozen" : "thawed") << " at water content "
         << worstState.theta << ") with heat sub-steps of " << dt << " s, above the limit "
         << kExplicitHeatLimit << " in " << unstable << " of its " << soil.layers
         << " layers. The implicit method (11)";
    if (stable >= 1.0)
      *log << ", or heat sub-steps of at most " << stable << " s (dTModLongestStep at most "
           << stable * std::max(1, subStepCount) << "; soil sub-steps per model step: "
           << std::max(1, subStepCount) << "),";
    *log << " keeps it at " << kExplicitHeatLimit
         << " or below; else the temperatures swing from layer to layer and are wrong where "
            "the limiter holds them."
         << kEndEntry;
  }
}

HeatModel unsatzonmodellklasse::CurrentHeatModel() const {
  HeatModel m;
  m.constants.lamWat = dTModLamWat;
  m.constants.lamIce = dTModLamIce;
  m.constants.cWater = dTModCWater;
  m.constants.cIce0 = dTModCIce0;
  m.constants.cIce20 = dTModCIce20;
  m.constants.latHeat = dTModLatHeat;
  m.constants.rhoWater = dTModRhoWater;
  m.nfFreezing = dTModNFactorFreezing;
  m.nfThawing = dTModNFactorThawing;
  m.shortest = dTModShortestStep;
  m.longest = dTModLongestStep;
  return m;
}

void unsatzonmodellklasse::BindHeatGrids() {
  if (heatGridsBound) return;
  auto find = [&](const char* name) -> double** {
    const int32_t index = FindGrid(name);
    return index > 0 ? gridRegistry[index].grid : nullptr;
  };
  thawDepthGrid = find("ThawDepthTMod");
  frozenGroundwaterGrid = find("frozenSoilInGroundwater");
  heatGridsBound = true;
}

int32_t unsatzonmodellklasse::BeginCellHeat(CellHeatStep& heat, ColumnView& column, int32_t r,
                                            int32_t c, double solidSnow) {
  const int32_t n = column.n;
  const int32_t soilType = SoilTypeAt(r, c);
  const SoilRecord& soil = soilTable[soilType];
  heat.soil = &soil;
  const auto t = static_cast<std::size_t>(soilType);
  LoadHeatLayers(heat.column, soil, soilHeatTables.solidSat[t].data(),
                 soilHeatTables.waterSat[t].data(), dTModLamWat);
  // Soil levels first: with snow layers index 0 is the lowest snow layer.
  const int32_t nSnow = column.nSnow;
  for (int32_t k = nSnow > 0 ? 1 : 0; k <= n; ++k)
    heat.column.temp_start[k] = soilTemperature[r][c][k];
  heat.cell.snowRecord = nullptr;
  heat.cell.snow = nullptr;
  if (nSnow > 0) {
    SetUpSnowColumn(r, c, column, heat.column.temp_start);
    const SoilRecord& type = *SnowRecord();
    heat.cell.snowRecord = &type;
    // The type's powers come from PrepareSoilHeat, as the soil's do.
    const bool prepared = soilHeatTables.snowSolidSat.size() > static_cast<std::size_t>(nSnow);
    for (int32_t l = 1; l <= nSnow; ++l) {
      const int32_t k = l - nSnow;
      const auto j = static_cast<std::size_t>(l);
      const ThermalPowers p =
          prepared ? ThermalPowers{soilHeatTables.snowSolidSat[j], soilHeatTables.snowWaterSat[j]}
                   : PowersOf(type.theta_sat[j], type.DryThermalConduct[j], dTModLamWat);
      heat.column.solid[k] = type.DryThermalConduct[j];
      heat.column.solidSat[k] = p.solidSat;
      heat.column.waterSat[k] = p.waterSat;
    }
    // The snow surface bounds the heat step while the cell has a layer.
    if (snowEnergyBalance != nullptr && column.top_layer < 0) {
      heat.snowSurface.energyBalance = snowEnergyBalance[r][c];
      heat.snowSurface.surfaceKelvin =
          snowSurfaceTemperature != nullptr ? snowSurfaceTemperature[r][c] : 273.16;
      heat.snowSurface.timeStepMinutes = timeStep;
      heat.cell.snow = &heat.snowSurface;
    }
  }
  for (int32_t k = -nSnow; k <= n; ++k) heat.column.temp_new[k] = heat.column.temp_start[k];

  HeatCell& cell = heat.cell;
  cell.method = heatMethod;
  cell.airTemperature = airTemperature[r][c];
  cell.lowerTemperature = lowerBoundaryTemperature[r][c];
  cell.fluxBoundary = heatFluxLowerBoundary == 1 && heatFluxLowerBoundaryGrid != nullptr;
  cell.lowerFlux = cell.fluxBoundary ? heatFluxLowerBoundaryGrid[r][c] : 0.0;
  // Water entering under a solid snow cover is at the melting point.
  cell.Tin = snowStorageSolid != nullptr && solidSnow > 0.0 ? 0.0 : cell.airTemperature;
  double ofDate = -10000.0, landFreezing = -10000.0, landThawing = -10000.0;
  const double code = landuseGrids.size() > 1 && landuseGrids[1] != nullptr
                          ? landuseGrids[1][r][c]
                          : nodata;
  if (landuseTable != nullptr && code >= 1.0 && code < landuseTable[0].code + 1.0) {
    LanduseRecord& use = landuseTable[static_cast<int32_t>(code)];
    ofDate = use.NFactorAt(log, day, month, year, 1, elevation != nullptr ? elevation[r][c] : 0.0,
                           r, c);
    landFreezing = use.GetNfFreezing();
    landThawing = use.GetNfThawing();
  }
  cell.nFactorAir = NFactor(ofDate, cell.airTemperature, landFreezing, landThawing,
                            dTModNFactorFreezing, dTModNFactorThawing);
  heat.model = CurrentHeatModel();
  return TrialHeatSteps(heat.column, column, soil, heat.model, cell, timeStep * 60.0);
}

void unsatzonmodellklasse::RunHeatSubSteps(CellStep& cell, ColumnView& column) {
  CellHeatStep* heat = cell.heat;
  if (heat == nullptr) return;
  for (int32_t i = 0; i < heat->perWaterStep; ++i) {
    if (heat->cell.method <= 10) {
      HeatSubStep(heat->column, column, *heat->soil, heat->model, heat->cell, heat->dt);
    } else {
      EvaluateHeatProperties(heat->column, column, *heat->soil, heat->model, heat->cell);
      SolveHeatEquation(cell.row, cell.col, column, heat->column, heat->cell, heat->dt);
    }
  }
}

void unsatzonmodellklasse::EndCellHeat(const CellHeatStep& heat, const ColumnView& column,
                                       int32_t r, int32_t c) {
  const int32_t n = column.n;
  const double* threshold =
      soilHeatTables.freezeThreshold[static_cast<std::size_t>(SoilTypeAt(r, c))].data();
  const double thaw = ThawDepth(n, heat.column.temp_start, column.geodetic_heads, threshold,
                                heat.cell.lowerTemperature);
  if (thawDepthGrid != nullptr) thawDepthGrid[r][c] = thaw;
  if (groundwaterModelOn != 0 && frozenGroundwaterGrid != nullptr)
    frozenGroundwaterGrid[r][c] = FrozenGroundwaterThickness(
        n, heat.column.temp_start, column.geodetic_heads, column.thickness, threshold, thaw,
        static_cast<int>(column.cell.groundwater_level));
  for (int32_t k = 1; k <= n; ++k) soilTemperature[r][c][k] = heat.column.temp_start[k];
  // The snow model sees the energy the top snow layer could take.
  if (heat.cell.snow != nullptr && heat.cell.surface.capped && snowEnergyBalance != nullptr)
    snowEnergyBalance[r][c] = heat.cell.surface.energyBalance;
}

void unsatzonmodellklasse::ComputeThermalConductivity(int32_t soilType, ColumnView& column,
                                                      double* conductivity) {
  const auto t = static_cast<std::size_t>(soilType);
  ColumnConductivity(column.top_layer, column.nSnow, column.n, conductivity, column.theta_sat,
                     column.theta, column.liquid_share, soilTable[soilType].DryThermalConduct.data(),
                     soilHeatTables.solidSat[t].data(), soilHeatTables.waterSat[t].data(),
                     dTModLamWat, dTModLamIce);
}

void unsatzonmodellklasse::ComputeLatentHeatTerm(int32_t, ColumnView& column, double* latent) {
  for (int32_t k = column.top_layer + 1; k <= column.n; ++k)
    latent[k] = LatentHeatTerm(column.theta[k], column.theta_res[k], latent[k], dTModLatHeat,
                               dTModRhoWater);
}

void unsatzonmodellklasse::ComputeHeatFluxes(ColumnView& column, HeatColumn& heat,
                                             double lowerTemperature, double surfaceTemperature) {
  HeatFluxes(column.top_layer, column.n, heat.heat_flux, heat.conductivity, column.thickness,
             heat.temp_start, lowerTemperature, surfaceTemperature);
}

void unsatzonmodellklasse::SolveHeatEquation(int32_t, int32_t, ColumnView& column,
                                             HeatColumn& heat, HeatCell& cell, double dt) {
  ImplicitHeatSubStep(heat, column, cell, dt);
}

void unsatzonmodellklasse::InitSoilTemperatureProfile() {
  const int32_t L = layerCount;
  ParallelRows(firstRow, lastRow, [&](int32_t r) {
    for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
      double* levels = soilTemperature[r][c];
      if (!OwnCell(r, c)) {
        for (int32_t k = 1; k <= L; ++k) levels[k] = nodata;
        continue;
      }
      const int32_t n = soilTable[SoilTypeAt(r, c)].layers;
      StraightProfile(n, geodeticHeads[r][c], airTemperature[r][c],
                      lowerBoundaryTemperature[r][c], levels);
    }
  });
}
