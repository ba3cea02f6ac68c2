// schneemodellklasse: the snow of one cell. Reads the cell's values from the
// model's grids, splits the water input into snow and rain, and hands the
// physics to the kernels of snowcellkernels.h; the layered snow cover gets
// the changes the kernels ask for.
#include <string>

#include "framework/diagnosticslog.h"
#include "snow/schneemodellklasse.h"

double schneemodellklasse::ComputeSnowCell(int32_t row, int32_t col, double& snowFraction,
                                           double& solid, double& liquid, double T,
                                           double share, double& total,
                                           double& packTemperature, double& surfaceTemperature,
                                           double& snowEvaporation, double& energyBalance,
                                           uint8_t glacierPart) {
  const int32_t m = method;
  const snowcell::SnowCellParameters& p = snowParameters;
  // Water on a lake cell does not lie as snow.
  const bool lakeCell =
      lakeModelling != 0 && lakeCodeGrid[row][col] > 0.0 && pondingGrid[row][col] > 0.0;
  snowFraction = lakeCell ? 0.0 : snowcell::SnowFraction(T, p.T0R, p.transzone);
  snowcell::SnowCellInputs in;
  if (glacierPart == 0) {
    const double d = snowcell::IsDepositionMethod(m) ? depositionIndexGrid[row][col] : 0.0;
    const snowcell::InputPartition split =
        snowcell::PartitionInput(snowFraction, inputWaterGrid[row][col], d);
    snowFractionGrid[row][col] = in.snow = split.snow;
    rainFractionGrid[row][col] = in.rain = split.rain;
    // Deposited snow is water that reaches the cell: later calls of the step
    // (the day part, the soil) see it in the input.
    if (d != 0.0) inputWaterGrid[row][col] = split.input;
    in.input = split.input;
  } else {
    in.snow = snowFractionGrid[row][col];
    in.rain = rainFractionGrid[row][col];
    in.input = inputWaterGrid[row][col];
  }
  in.method = m;
  in.timeStep = timeStep;
  in.stepsPerDay = stepsPerDay;
  in.T = T;
  in.share = share;
  in.meltFactor = seasonalMeltFactor;
  in.glacierPart = glacierPart != 0;
  in.heatTransferOn = heatTransferOn;
  in.layeredSnowOn = layeredSnowOn;
  if (snowcell::UsesWind(m)) in.wind = windSpeedGrid[row][col];
  if (m == 3 || m == 4) {
    // e enters only the melt of rain on snow.
    if (T > p.T0 && snowcell::IsRainOnSnow(in.input, stepsPerDay))
      in.vapourPressure =
          m == 3 ? ComputeSaturationVapourPressure(T) : vapourPressureGrid[row][col];
    in.hasRadiationCorrection = radiationCorrectionGrid != nullptr;
    if (in.hasRadiationCorrection) in.radiationCorrection = radiationCorrectionGrid[row][col];
  } else if (snowcell::IsEnergyBalanceMethod(m)) {
    in.elevation = elevationGrid[row][col];
    in.airHumidity = airHumidityGrid[row][col];
    in.cloudiness = cloudinessGrid[row][col];
    in.globalRadiation = globalRadiationGrid[row][col];
    in.albedo = albedoGrid[row][col];
    in.hasSurfaceTemperature = surfaceTemperatureGrid != nullptr;
    if (in.hasSurfaceTemperature) in.surfaceTemperature = surfaceTemperatureGrid[row][col];
  }

  snowcell::SnowCellState state{solid,           liquid,          total,        packTemperature,
                                surfaceTemperature, snowEvaporation, energyBalance};
  snowcell::LayerTransfers layers;
  const double melt = snowcell::SnowCell(p, in, state, layers);
  solid = state.solid;
  liquid = state.liquid;
  total = state.total;
  packTemperature = state.packTemperature;
  surfaceTemperature = state.surfaceTemperature;
  snowEvaporation = state.snowEvaporation;
  energyBalance = state.energyBalance;
  for (int32_t k = 0; k < layers.count; ++k) {
    const snowcell::LayerTransfer& t = layers.entries[k];
    AddToSnowLayers(row, col, glacierPart, t.kind, t.share, t.amount, temperatureGrid[row][col]);
  }
  return melt;
}

double schneemodellklasse::ComputeSaturationVapourPressure(double T) {
  return snowcell::RadiationMethodVapourPressure(T);
}

void schneemodellklasse::LogEnergyBalanceRevision() {
  if (flowControl == 0 || !snowcell::IsEnergyBalanceMethod(method)) return;
  *log << "WARNING: snow model method " << method
       << " (energy balance): the saturation vapour pressure over ice now follows the standard "
          "Magnus form 6.1071 exp(22.4429 T / (272.44 + T)), so cold-pack temperatures, "
          "sublimation and melt differ from earlier versions.";
  if (timeStep > 720.0)
    *log << "\nWith a time step of " << timeStep
         << " minutes each part step (night and day) now takes its share of the step once, so "
            "daily melt can be up to about twice the former value for steps split near half; "
            "an EnBalScaling calibrated on daily steps needs review.";
  *log << kEndEntry;
}
