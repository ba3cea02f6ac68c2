// verdunstungsmodellklasse: the potential evapotranspiration of a step:
// sun geometry of the daylight sub-intervals, the radiation of every cell,
// Penman-Monteith per vegetation layer or the methods of Hamon, Wendling
// and Haude, then the HRU copies, statistics and grid output.
#include <algorithm>
#include <cmath>
#include <iomanip>

#include "evaporation/evapotranspirationkernels.h"
#include "evaporation/rowloop.h"
#include "evaporation/verdunstungsmodellklasse.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/zonalstatistic.h"
#include "tables/multilayerlanduserecord.h"

namespace {

constexpr double kTwoPi = 2.0 * 3.14159265359;

}  // namespace

void verdunstungsmodellklasse::ComputePotentialEvapotranspiration(int64_t h, int64_t d,
                                                                  int64_t m, int64_t y) {
  // A module whose flowControl is 0 returns here, before it writes any grid, statistic or date.
  if (flowControl == 0) return;
  // The record's own hour is the module's date: the shift to the step end
  // is added once, where the step is placed in the day.
  hour = h;
  day = d;
  month = m;
  year = y;
  LogProgress("pot. evaptranspir.", h, d, m, y);
  // A month outside 1..12 is clamped. This keeps the lookups in daysPerMonth and in the 14-entry
  // monthly tables inside their bounds.
  const int64_t mo = std::clamp<int64_t>(m, 1, 12);
  // dayOfYear is the day plus the lengths of all earlier months. For example, d = 5 and m = 3 give
  // 5 + daysPerMonth[1] + daysPerMonth[2].
  dayOfYear = static_cast<int32_t>(d);
  for (int64_t k = 1; k < mo; ++k) dayOfYear += daysPerMonth[k];
  // Every statistic opened here is closed by an EndStep at the end of this method. The two must
  // stay paired.
  for (std::vector<Output>& layer : layerOutputs) {
    layer[kPotTranspiration].statistic->BeginStep();
    layer[kPotInterception].statistic->BeginStep();
  }
  for (int32_t o : {kPotEvaporation, kCorrectedRadiation, kCloudiness})
    singleOutputs[o].statistic->BeginStep();

  DaylightShare();
  int32_t n = 0;
  // With methods 2 and 4, noSun is set, so PotentialCell does no radiation work. It takes the
  // sunshine from the memory grid and sets the cloudiness to 0.5.
  if (method == 2 || method == 4) {
    noSun = 1;
  } else if (noSun == 0 && (inputFlags & 12) != 12) {
    const double stepHours = timeStep / 60.0;
    const double daylight = stepHours * dayShare;
    // Daylight hours are split into n sub-intervals of at most one hour. The 0.001 keeps an
    // integer hour count from rounding up. For example, a 1440-minute step with dayShare 0.5 gives
    // 12 daylight hours, so n = 12 of 1.0 h. A 60-minute step with dayShare 0.5 gives n = 1 of 0.5
    // h.
    n = static_cast<int32_t>(std::ceil(daylight - 0.001));
    if (n < 0) n = 0;
    subIntervalHours = n > 0 ? daylight / n : 0.0;
    // The transmissivity varies as a cosine over the year, with 30.5 * (m - 1) + d standing in for
    // the day of the year.
    transmissivity = transmissivityMean +
                     transmissivityAmplitude *
                         std::cos(kTwoPi * (static_cast<double>(d) + 10.0 + 30.5 * (m - 1)) / 365.0);
    const double logTau = std::log(transmissivity);
    // Steps longer than a day can hold more than 24 daylight sub-intervals.
    cosZenith.assign(static_cast<std::size_t>(n) + 1, 0.0);
    beamExponent.assign(static_cast<std::size_t>(n) + 1, 0.0);
    // Index 0 of both vectors is left unused, so sub-interval i is stored at index i.
    for (int32_t i = 1; i <= n; ++i) {
      // Each sub-interval's sun position is taken at its midpoint. This counts back from the step
      // end by the step length, then forward past the hours before sunrise.
      const double t = static_cast<double>(h) + hourShift - stepHours + hoursBeforeSunrise +
                       (i - 0.5) * subIntervalHours;
      double azimuth = 0.0, elevation = 0.0;
      SunPosition(d, m, &azimuth, &elevation, latitude, longitude, t);
      const double cz = std::cos(pi / 2.0 - elevation);
      cosZenith[static_cast<std::size_t>(i)] = cz;
      // A sub-interval with the sun below the horizon adds no direct beam.
      beamExponent[static_cast<std::size_t>(i)] = cz > 0.0 ? logTau / et::kStandardPressure / cz : 0.0;
    }
  }
  // The memory update runs before the row loop, so a first daylight step starts from a zeroed grid
  // that the cells then add their sunshine to.
  if (timeStep < et::kHalfDayMinutes) UpdateSunshineMemory();
  // Only Penman-Monteith steps longer than half a day split the temperature into day and night.
  // Those steps need the day's amplitude, the annual term and the two adjusted temperature grids,
  // which are bound on the first such step.
  if (timeStep > et::kHalfDayMinutes && method == 1) {
    const double* a = monthlyAmplitude;
    const double length = daysPerMonth[mo];
    const double dd = static_cast<double>(d);
    // The monthly amplitudes are taken to sit at mid-month, with indices 0 and 13 as the
    // neighbouring months. Day 10 interpolates between day -15.5 (previous month) and day 15. Day
    // 20 of a 30-day month interpolates between day 16 and day 45 (next month).
    dailyAmplitude = d <= 15 ? InterpolateLinear(-15.5, a[mo - 1], 15.0, a[mo], dd)
                             : InterpolateLinear(16.0, a[mo], length + 15.0, a[mo + 1], dd);
    annualTerm = annualAmplitude * std::cos(dayOfYear / 365.0 * kTwoPi);
    if (!adjustedTemperature.Bound()) {
      adjustedTemperature.Bind(temperatureGrid, firstRow, lastRow, ncols);
      adjustedNightTemperature.Bind(nightTemperatureGrid, firstRow, lastRow, ncols);
    }
  }
  // The radiation grid is adjusted in place only when it is an input and a correction grid exists.
  if (radiationCorrectionGrid != nullptr && (inputFlags & 4) != 0 && !adjustedRadiation.Bound())
    adjustedRadiation.Bind(radiationGrid, firstRow, lastRow, ncols);
  if (method == 2) {
    // The Hamon coefficient is interpolated between mid-month values in the same way as the
    // amplitude.
    hamonCoefficient =
        d <= 15 ? InterpolateLinear(-15.0, PEC[mo - 1], 15.0, PEC[mo], static_cast<double>(d))
                : InterpolateLinear(16.0, PEC[mo], daysPerMonth[mo] + 16.0, PEC[mo + 1],
                                    static_cast<double>(d));
  }

  // Rows run first, then the stale check, then the HRU copies and statistics. Member cells copy
  // their master's finished values, so the copying must come after every row is done.
  ComputePotentialEvapotranspirationRows(n);
  WarnStaleGrids();
  CompleteHruAndStatistics();

  for (std::vector<Output>& layer : layerOutputs) {
    layer[kPotTranspiration].statistic->EndStep(y, m, d, h, 1);
    layer[kPotInterception].statistic->EndStep(y, m, d, h, 1);
    // Among the single outputs, only the potential evaporation is written out here. The corrected
    // radiation and the cloudiness only close their statistics.
    OutputRegisteredGrid(layer[kPotTranspiration].index, 1, 0);
    OutputRegisteredGrid(layer[kPotInterception].index, 1, 0);
  }
  singleOutputs[kPotEvaporation].statistic->EndStep(y, m, d, h, 1);
  OutputRegisteredGrid(singleOutputs[kPotEvaporation].index, 1, 0);
  singleOutputs[kCorrectedRadiation].statistic->EndStep(y, m, d, h, 1);
  singleOutputs[kCloudiness].statistic->EndStep(y, m, d, h, 1);
}

void verdunstungsmodellklasse::UpdateSunshineMemory() {
  double** memory = singleOutputs[kSsdTemp].grid;
  auto each = [&](auto&& action) {
    for (int32_t r = firstRow; r <= lastRow; ++r)
      for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c)
        if (OwnCell(r, c)) action(memory[r][c]);
  };
  // A step counts as daylight when more than 5% of it is day. While daylight lasts, PotentialCell
  // adds each step's sunshine to the grid and this counts the steps.
  if (dayShare > 0.05) {
    if (!inDaylight) {
      each([](double& v) { v = 0.0; });
      inDaylight = true;
      daylightStepCount = 1;
    } else {
      ++daylightStepCount;
    }
  } else if (inDaylight) {
    const int32_t count = daylightStepCount;
    // At the first night step, the sum becomes its mean, and that mean serves the night steps. For
    // example, sunshine of 0.6, 0.4 and 0.8 over 3 steps gives 1.8 / 3 = 0.6. A count below 1
    // gives 0.5.
    each([count](double& v) { v = count < 1 ? 0.5 : v / count; });
    inDaylight = false;
  }
}

bool verdunstungsmodellklasse::CarriesSunshineMemory() const {
  return flowControl != 0 && method == 1 && timeStep < et::kHalfDayMinutes &&
         singleOutputs[kSsdTemp].grid != nullptr;
}

void verdunstungsmodellklasse::WriteSunshineMemory() {
  const Output& memory = singleOutputs[kSsdTemp];
  WriteOutputGrid(memory.index, memory.grid, memory.fileName, false, 1);
}

void verdunstungsmodellklasse::RestoreSunshineMemory(int32_t daylightSteps) {
  Output& memory = singleOutputs[kSsdTemp];
  double** stored = nullptr;
  // The grid is read whole into a temporary. Only the own cells are copied, and the temporary is
  // freed afterwards.
  ReadGrid(memory.fileName, stored, 0, true, true, 0.0, false, false, false, false);
  for (int32_t r = firstRow; r <= lastRow; ++r)
    for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c)
      if (OwnCell(r, c)) memory.grid[r][c] = stored[r][c];
  FreeMatrix(stored, firstRow, lastRow, 1, ncols);
  // This mirrors DaylightStepsSummed: a count above 0 means the restart falls inside a daylight
  // period whose sums are still open.
  inDaylight = daylightSteps > 0;
  daylightStepCount = daylightSteps;
}

void verdunstungsmodellklasse::WarnStaleGrids() {
  // The bitwise | makes all three TakeStale calls run, so each flag is cleared every step, even
  // when an earlier one is already set.
  const bool stale = adjustedTemperature.TakeStale() | adjustedNightTemperature.TakeStale() |
                     adjustedRadiation.TakeStale();
  // The warning is written at most once per run.
  if (!stale || staleWarned) return;
  staleWarned = true;
  *log << "WARNING: " << std::string(moduleName)
       << ": a temperature or radiation grid still holds the value adjusted in an earlier step "
          "(it is not refreshed every step); the adjustment starts from its value before the "
          "earlier adjustment"
       << kEndEntry;
}

void verdunstungsmodellklasse::ComputePotentialEvapotranspirationRows(int32_t subIntervals) {
#pragma omp parallel for schedule(runtime) if (TeamPays(firstRow, lastRow, ncols))
  for (int32_t r = firstRow; r <= lastRow; ++r)
    for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c)
      PotentialCell(r, c, subIntervals);
}

void verdunstungsmodellklasse::PotentialCell(int32_t r, int32_t c, int32_t n) {
  // Foreign cells and member cells of a hydrologic response unit get nodata here. Member cells are
  // filled later from their master in CompleteHruAndStatistics.
  if (!OwnCell(r, c) || (hruMasterGrid != nullptr && hruMasterGrid[r][c] == nodata)) {
    for (int32_t k = 0; k <= layerCount; ++k)
      Layer(k, kPotTranspiration)[r][c] = Layer(k, kPotInterception)[r][c] = nodata;
    return;
  }
  double** out[kSingleOutputs];
  for (int32_t o = 0; o < kSingleOutputs; ++o) out[o] = singleOutputs[o].grid;
  const double z = elevationGrid[r][c];
  const double* a = radiationSplit;
  const bool adjustsTemperature = adjustedTemperature.Bound() && timeStep > et::kHalfDayMinutes &&
                                  method == 1;
  // Base returns the value before the previous adjustment when the grid still holds it, so the
  // day/night split does not stack from step to step.
  double tDay = adjustsTemperature ? adjustedTemperature.Base(r, c) : temperatureGrid[r][c];

  // Radiation: the global radiation on the cell's slope, its ratio to the
  // clear sky, the relative sunshine and the cloudiness.
  double ratio = 0.0, sunshine = 0.0, absorbed = 0.0, albedo = 0.0;
  const bool lake = lakeCodesGrid != nullptr && pondingGrid != nullptr &&
                    lakeCodesGrid[r][c] > 0.0 && pondingGrid[r][c] > 0.0;
  if (noSun != 0) {
    out[kCorrectedRadiation][r][c] = 0.0;
    sunshine = out[kSsdTemp][r][c];
    out[kCloudiness][r][c] = 0.5;
  } else {
    double clearSky = 0.0;
    // The clear-sky radiation is summed only when the middle sub-interval is above the threshold.
    // For n = 1 that is index 1, and for n = 4 it is index 3.
    if ((inputFlags & 12) != 12 && n > 0 && cosZenith[static_cast<std::size_t>(n / 2 + 1)] > 0.017) {
      // The air pressure comes from the input grid when flag 1 is set. Otherwise it is derived
      // from the elevation and the day temperature.
      const double p = (inputFlags & 1) != 0 ? airPressureGrid[r][c] : et::AirPressure(z, tDay);
      double sum = 0.0;
      for (int32_t i = 1; i <= n; ++i) {
        const double cz = cosZenith[static_cast<std::size_t>(i)];
        if (cz > 0.0) sum += std::exp(p * beamExponent[static_cast<std::size_t>(i)]) * cz;
      }
      // 1367 is the solar constant. Each sub-interval adds its transmitted beam weighted by the
      // cosine of the zenith angle.
      clearSky = 1367.0 * subIntervalHours * sum;
    }
    const bool adjustsRadiation = adjustedRadiation.Bound();
    const double rg = radiationGrid == nullptr ? 0.0
                      : adjustsRadiation       ? adjustedRadiation.Base(r, c)
                                               : radiationGrid[r][c];
    if ((inputFlags & 8) != 0) {
      sunshine = sunshineGrid[r][c];
      // With a sunshine input, the radiation ratio is a cubic in the sunshine with the
      // radiationSplit coefficients.
      ratio = a[0] + sunshine * (a[1] + sunshine * (a[2] + sunshine * a[3]));
    } else if (clearSky > 0.0) {
      // Otherwise the ratio of the measured to the clear-sky radiation sets the sunshine. For
      // example, 300 over 600 gives 0.5. At or below sunshineThreshold, the sunshine is 0.
      ratio = std::clamp(rg / clearSky, 0.0, 1.0);
      sunshine = ratio <= sunshineThreshold
                     ? 0.0
                     : std::clamp(CS[0] + ratio * (CS[1] + ratio * (CS[2] + ratio * CS[3])), 0.0,
                                  1.0);
    }
    double g;
    const double f = radiationCorrectionGrid != nullptr ? radiationCorrectionGrid[r][c] : 1.0;
    if ((inputFlags & 4) != 0) {
      g = rg;
      if (radiationCorrectionGrid != nullptr) {
        // The correction acts through the sunshine. With a[0] = 0.25, sunshine 0.8 and f = 1.2,
        // the factor is 1 + 0.75 * 0.8 * 0.2 = 1.12. The pair (rg, g) is recorded so the next step
        // corrects rg again instead of g.
        g = rg * (1.0 + (1.0 - a[0]) * sunshine * (f - 1.0));
        if (adjustsRadiation) adjustedRadiation.Write(r, c, rg, g);
      }
    } else if (radiationCorrectionGrid != nullptr) {
      g = clearSky * (a[0] + f * sunshine * (a[1] + a[2] * sunshine + a[3] * sunshine * sunshine));
    } else {
      g = clearSky * ratio;
    }
    out[kSsdTemp][r][c] += sunshine;
    // The radiation is capped in proportion to the step hours and the day share.
    g = std::min(g, 1260.0 * timeStep / 60.0 * dayShare);
    out[kCorrectedRadiation][r][c] = g;
    albedo = lake ? openWaterAlbedo : (albedoGrid != nullptr ? albedoGrid[r][c] : 0.0);
    absorbed = g * (1.0 - albedo);
    out[kCloudiness][r][c] = et::Cloudiness(ratio);
  }
  // The real and snow evaporation of the cell start each step at 0. The potential evaporation is
  // summed over the layers below.
  out[kPotEvaporation][r][c] = out[kRealEvaporation][r][c] = out[kSnowEvaporation][r][c] = 0.0;

  if (method != 1) {
    double e = 0.0;
    // The other methods use the grid temperature directly, because only Penman-Monteith adjusts
    // it.
    const double t = temperatureGrid[r][c];
    if (method == 2) {
      e = et::Hamon(hamonCoefficient, dayShare, t, timeStep);
    } else if (method == 3) {
      e = et::Wendling(out[kCorrectedRadiation][r][c], albedo, t, fk, timeStep);
    } else {
      const double es = et::HaudeSaturation(t);
      double factor;
      if ((inputFlags & 32) != 0) {
        factor = 1.0 - humidityGrid[r][c];
      } else {
        const double share = vapourPressureGrid[r][c] / es;
        // The vapour-pressure share is clamped, so the deficit factor stays within 0..1.
        factor = share < 0.0 ? 1.0 : (share > 1.0 ? 0.0 : 1.0 - share);
      }
      e = et::Haude(es, fh[std::clamp<int64_t>(month, 1, 12)], factor, timeStep);
    }
    e = std::max(e, 0.0);
    // The other methods give a single value, which stands for layer 0 and layer 1 alike.
    Layer(0, kPotTranspiration)[r][c] = Layer(0, kPotInterception)[r][c] = e;
    Layer(0, kRealTranspiration)[r][c] = Layer(1, kRealTranspiration)[r][c] = 0.0;
    Layer(1, kPotTranspiration)[r][c] = Layer(1, kPotInterception)[r][c] = e;
    return;
  }

  // Penman-Monteith: the day and night temperatures, split by the daily
  // amplitude on steps that hold a day and a night.
  double tNight = nightTemperatureGrid[r][c];
  if (adjustsTemperature) {
    // The night base is what the night grid held before this module wrote to it. It may hold the
    // written night value, or a copy of the written day value. If the two differ, the grid was not
    // refreshed, which is flagged.
    double base = tNight;
    // The night grid may still hold what was written, or a copy of the
    // adjusted day temperature.
    if (!adjustedNightTemperature.WasWritten(r, c, tNight, &base) &&
        !adjustedTemperature.WasWritten(r, c, tNight, &base))
      base = tNight;
    if (base != tNight) adjustedNightTemperature.FlagStale();
    // The amplitude scales with the radiation ratio and falls with elevation. For example, ratio
    // 0.5, daily amplitude 10 and z = 0 give 5. With a day fraction of 0.5 and an annual term of
    // 0, the day is then 2.5 degrees warmer.
    const double amplitude = ratio * dailyAmplitude * std::exp(-z / amplitudeScaleHeight);
    const double day = tDay + (amplitude_fraction_day + annualTerm) * amplitude;
    const double night = base - (amplitudeNightFraction - annualTerm) * amplitude;
    adjustedTemperature.Write(r, c, tDay, day);
    adjustedNightTemperature.Write(r, c, base, night);
    tDay = day;
    tNight = night;
  }
  double& pot0 = Layer(0, kPotTranspiration)[r][c];
  double& interception0 = Layer(0, kPotInterception)[r][c];
  pot0 = interception0 = Layer(0, kRealTranspiration)[r][c] = 0.0;
  double raTop = 0.0, laiAbove = 0.0, leftNight = 0.0, leftDay = 0.0;
  int32_t above = 0;  // the present layer above
  for (int32_t k = 1; k <= layerCount; ++k) {
    double& pot = Layer(k, kPotTranspiration)[r][c];
    double& interception = Layer(k, kPotInterception)[r][c];
    if (!Present(k, r, c)) {
      // An absent layer is passed over: the leaf area above, the radiation
      // left and the top resistance go on to the next present layer.
      pot = interception = 0.0;
      continue;
    }
    // laiAbove gains the leaf area of the previous present layer only when the next present layer
    // is reached.
    if (above > 0) laiAbove += leafAreaGrids[static_cast<std::size_t>(above)][r][c];
    above = k;
    double soilNight = 0.0, soilDay = 0.0, intNight = 0.0, intDay = 0.0;
    double trNight = 0.0, trDay = 0.0;
    // Parts shorter than 1% of the step are skipped.
    if (nightShare >= 0.01)
      trNight = ComputePenmanMonteithLayer(k, r, c, 0, &soilNight, tNight, nightShare, &intNight,
                                           &raTop, &leftNight, &leftDay, sunshine, absorbed,
                                           laiAbove);
    if (dayShare >= 0.01)
      trDay = ComputePenmanMonteithLayer(k, r, c, 1, &soilDay, tDay, dayShare, &intDay, &raTop,
                                         &leftNight, &leftDay, sunshine, absorbed, laiAbove);
    pot = std::max(trNight + trDay, 0.0);
    interception = std::max(intNight + intDay, 0.0);
    out[kPotEvaporation][r][c] += soilNight + soilDay;
    Layer(k, kRealTranspiration)[r][c] = 0.0;
    pot0 += pot;
    pot0 += out[kPotEvaporation][r][c];
    interception0 += interception;
  }
}

double verdunstungsmodellklasse::ComputePenmanMonteithLayer(
    int32_t m, int32_t r, int32_t c, int32_t part, double* soilEvaporation, double t,
    double share, double* interceptionEvaporation, double* raTop, double* nightRadiationLeft,
    double* dayRadiationLeft, double sunshine, double absorbedShortwave, double laiAbove) {
  const auto k = static_cast<std::size_t>(m);
  // A layer's leaf area, cover, resistances and roughness come from its per-layer grids, indexed
  // by m.
  double lai = leafAreaGrids[k][r][c];
  double cover = coverGrids[k][r][c];
  double rsc = canopyResistanceGrids[k][r][c];
  double z0 = roughnessGrids[k][r][c];
  const double ri = interceptionResistanceGrids[k][r][c];
  // The cell's last present layer is its lowest: it alone sees the soil
  // (or the open water).
  bool lowest = true;
  // Only the last present layer, the one with no present layer below it, sees the soil or water.
  for (int32_t below = m + 1; below <= layerCount && lowest; ++below)
    if (Present(below, r, c)) lowest = false;
  const bool water = lowest && lakeCodesGrid != nullptr && pondingGrid != nullptr &&
                     lakeCodesGrid[r][c] > 0.0 && pondingGrid[r][c] > 0.0;
  // On a lake cell with ponding, the lowest layer becomes open water with no leaf area or canopy
  // resistance.
  if (water) {
    lai = cover = rsc = 0.0;
    z0 = openWaterRoughness;
  }
  const double p =
      (inputFlags & 1) != 0 ? airPressureGrid[r][c] : et::AirPressure(elevationGrid[r][c], t);
  const double es = ComputeSaturationVapourPressure(t);
  // The vapour pressure is either given directly (flag 64) or taken as humidity times the
  // saturation pressure.
  const double e = (inputFlags & 64) != 0 ? vapourPressureGrid[r][c] : es * humidityGrid[r][c];
  double extinction = 0.3, laiScale = 10.0;
  // One layer uses fixed extinction and scale values. With several layers, they come from the
  // land-use type of landuse0.
  if (layerCount > 1) {
    const MultilayerLanduseRecord& type = multilayerTable[static_cast<int32_t>(landuse0Grid[r][c])];
    extinction = type.k_extinct;
    laiScale = type.LAI_scale;
  }
  const double latent = et::LatentHeat(t);
  double& left = part == 0 ? *nightRadiationLeft : *dayRadiationLeft;
  // The intercepted share follows Beer's law. For example, cover 1, lai 4 and extinction 0.3 give
  // 1 - exp(-1.2) = 0.70.
  const double intercepted = cover * (1.0 - std::exp(-extinction * lai));
  double absorbed;
  // Only layer 1 builds the net radiation, divided by the latent heat. Each layer keeps its
  // intercepted share and passes the rest down through left.
  if (m == 1) {
    double net;
    if (useNetRadiation == 1) {
      net = radiationGrid[r][c] / latent;
    } else {
      const double tk = t + et::kKelvin;
      const double longwave = radiationConstant * share * tk * tk * tk * tk *
                              (0.48 - 0.065 * std::sqrt(e)) *
                              (radiationSplit[0] + (1.0 - radiationSplit[0]) * sunshine);
      // The day part nets the absorbed shortwave against the longwave. The night part has the
      // longwave loss only.
      net = part == 1 ? 0.9 * (absorbedShortwave - longwave) / latent : -longwave / latent;
    }
    absorbed = net * intercepted;
    left = std::max(net - absorbed, 0.0);
  } else {
    absorbed = left * intercepted;
    left = std::max(left - absorbed, 0.0);
  }
  const double w = et::SaturationSlope(t) / et::Psychrometric(p, t);
  const double deficit = std::max(0.0, es - e);
  double ra;
  // Layer 1 computes the aerodynamic resistance from roughness and wind and keeps it in raTop.
  // Lower layers add laiScale times the leaf area above it. For example, 10 * 3 + 40 gives 70.
  if (m == 1) {
    ra = et::AerodynamicResistance(z0, windGrid[r][c]);
    *raTop = ra;
  } else {
    ra = laiScale * laiAbove + *raTop;
  }
  // Open water and the day part are both passed to the surface resistance as true.
  const double rc = et::SurfaceResistance(lai, cover, rsc, part == 1 || water);
  const double ea = et::AerodynamicTerm(share, timeStep, deficit, t, ra);
  if (water) {
    *soilEvaporation = 0.0;
    *interceptionEvaporation = 0.0;
    // Open water evaporates all radiation that reaches it and reports no soil or interception
    // evaporation.
    return et::Combination(ea, absorbed + left, w, rc, ra);
  }
  *soilEvaporation =
      lowest ? (left * w + ea) / (soilEvaporationResistanceGrid[r][c] / ra + 1.0 + w) : 0.0;
  *interceptionEvaporation = (ea + absorbed * w) / (ri / ra + 1.0 + w);
  return et::Combination(ea, absorbed, w, rc, ra);
}

void verdunstungsmodellklasse::CompleteHruAndStatistics() {
  const bool hru = hruMasterGrid != nullptr && hruGrid != nullptr;
  const auto layers = static_cast<std::size_t>(layerCount) + 1;
  constexpr SingleOutput singles[] = {kPotEvaporation, kCorrectedRadiation, kCloudiness};
  // The slots are laid out as 2k for the transpiration of layer k, 2k+1 for its interception, then
  // the three single outputs.
  potentialTables.assign(2 * layers + 3, nullptr);
  for (std::size_t k = 0; k < layers; ++k) {
    potentialTables[2 * k] = layerOutputs[k][kPotTranspiration].statistic;
    potentialTables[2 * k + 1] = layerOutputs[k][kPotInterception].statistic;
  }
  for (std::size_t i = 0; i < 3; ++i)
    potentialTables[2 * layers + i] = singleOutputs[singles[i]].statistic;
  potentialRows.Run(potentialTables, firstRow, lastRow, true,
                    [&](int32_t r, const StatisticRows::Cells& cells) {
    for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
      if (!OwnCell(r, c)) continue;
      // A member cell copies every potential grid from its master. The master is never written in
      // this pass, so the copy is the same on every thread.
      if (hru && hruMasterGrid[r][c] == nodata) {
        const HruRecord* master = &HruMaster(r, c);
        auto copy = [&](double** g) { g[r][c] = g[master->row][master->column]; };
        for (int32_t k = 0; k <= layerCount; ++k) {
          copy(Layer(k, kPotTranspiration));
          copy(Layer(k, kPotInterception));
        }
        for (SingleOutput o : singles) copy(singleOutputs[o].grid);
      }
      const int32_t zone = zoneCodeMap[static_cast<int32_t>(zoneGridCells[r][c])];
      auto add = [&](std::size_t slot, double value) {
        cells.AddCell(slot, r, c, zone, value, 1.0);
      };
      // Per-layer statistics are filled only for Penman-Monteith. An absent layer counts as 0.
      if (method == 1)
        for (int32_t k = 1; k <= layerCount; ++k) {
          const auto slot = 2 * static_cast<std::size_t>(k);
          const bool present = Present(k, r, c);
          add(slot, present ? Layer(k, kPotTranspiration)[r][c] : 0.0);
          add(slot + 1, present ? Layer(k, kPotInterception)[r][c] : 0.0);
        }
      add(0, Layer(0, kPotTranspiration)[r][c]);
      add(1, Layer(0, kPotInterception)[r][c]);
      for (std::size_t i = 0; i < 3; ++i) add(2 * layers + i, singleOutputs[singles[i]].grid[r][c]);
    }
  });
}

void verdunstungsmodellklasse::LogProgress(const char* what, int64_t h, int64_t d, int64_t m,
                                           int64_t y) {
  // Messages are written at hours that, shifted to the interval end, are a multiple of the
  // interval. For example, an interval of 24, minToIntEnd of 60 and h = 23 give 24 % 24 = 0.
  if (messageInterval <= 1 || (h + static_cast<int64_t>(minToIntEnd / 60.0)) % messageInterval == 0)
    *log << what << " " << d << "." << m << "." << y << " " << h << ". h "
         << "(time of meteo data)" << kEndEntry;
}

const HruRecord& verdunstungsmodellklasse::HruMaster(int32_t r, int32_t c) {
  // The master is looked up by the unit code among this process's rows. When none is found,
  // MissingHruMaster is called.
  const HruRecord* master = FindHruMaster(hruGrid[r][c], firstRow, lastRow);
  if (master == nullptr) MissingHruMaster(moduleName, r, c, hruGrid[r][c]);
  return *master;
}
