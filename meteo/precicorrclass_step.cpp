// precicorrclass: the corrections of one step, on the station values and
// regression of the precipitation interpolator, or on the grid.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "framework/gridregistry.h"
#include "meteo/meteointerpol.h"
#include "meteo/precicorrclass.h"

// Fills t and w with the defaults, then, for each input with an interpolator that is not marked
// missing, interpolates at the points and replaces any result below the negated nodata value. With
// a threshold of 0, for example, a missing temperature becomes 1.0.
void precicorrclass::WeatherAtPoints(const std::vector<double>& x, const std::vector<double>& y,
                                     const std::vector<double>& z, std::vector<double>* t,
                                     std::vector<double>* w) {
  const auto n = static_cast<int32_t>(z.size());
  // A missing temperature counts as rain, a missing wind speed as calm.
  t->assign(z.size(), thresholdTemperature + 1.0);
  w->assign(z.size(), 0.0);
  const struct {
    meteointerpol* source;
    int32_t missing;
    std::vector<double>* values;
    double replacement;
  } inputs[] = {{TemperatureSource(), temperatureMissing, t, thresholdTemperature + 1.0},
                {WindSource(), windMissing, w, 0.0}};
  for (const auto& input : inputs) {
    if (input.missing != 0 || input.source == nullptr) continue;
    // The interpolator's scratch space is sized from the first station file of the source, plus
    // slot 0.
    std::vector<double> scratch(static_cast<std::size_t>(input.source->stationCount[0]) + 1);
    input.source->InterpolateAtPoints(n, x.data(), y.data(), z.data(), input.values->data(),
                                      scratch.data());
    // With a nodataValue of 999, for example, values below -999 count as missing.
    const double floor = -input.source->nodataValue;
    for (double& v : *input.values)
      if (v < floor) v = input.replacement;
  }
}

// Works on the station path only: it returns when the correction is off or works on the grid.
void precicorrclass::CorrectStationValues() {
  if (do_it == 0 || correctGrid) return;
  meteointerpol& precipitation = *interpolators[precipitationIndex];
  const double floor = -precipitation.nodataValue;
  const GaugeFactors factors = Factors();
  const bool regressionOnly = precipitationMethod == 2 || precipitationMethod == 10;

  if (!regressionOnly && correctedStationCount >= 1) {
    // The pointers are taken again at each call, because the interpolator's station vectors may be
    // reassigned between steps and leave the earlier pointers stale.
    stationX = precipitation.stationX[0].data();
    stationY = precipitation.stationY[0].data();
    stationElevation = precipitation.stationElevation[0].data();
    stationValue = precipitation.stationValue[0].data();
    const auto n = static_cast<std::size_t>(correctedStationCount);
    // Copies the 1-based stations into 0-based vectors: with n=3, elements 1..3 become 0..2.
    const std::vector<double> x(stationX + 1, stationX + 1 + n);
    const std::vector<double> y(stationY + 1, stationY + 1 + n);
    const std::vector<double> z(stationElevation + 1, stationElevation + 1 + n);
    std::vector<double> t, w;
    WeatherAtPoints(x, y, z, &t, &w);
    for (std::size_t i = 1; i <= n; ++i) {
      stationTemperature[i] = t[i - 1];
      stationWind[i] = w[i - 1];
      stationValue[i] = CorrectPrecipitation(factors, stationValue[i], stationTemperature[i],
                                             stationWind[i], floor);
    }
  }

  // The regression is corrected on a copy. Only the three intercepts and gradients and the upper
  // inversion are written back; the lower inversion and the trend of the source stay as they were.
  if (regressionOnly || precipitationMethod == 3 || precipitationMethod == 11) {
    // Region 1 only; the samples take the weather at their elevation
    // alone (a point without x and y).
    RegressionCoefficients& source = precipitation.regression;
    regressionCopy = source;
    CorrectRegression(
        &regressionCopy, maxElevation, floor, factors,
        [&](const std::vector<double>& z, std::vector<double>* t, std::vector<double>* w) {
          // The points get the nodata value as x and y.
          const std::vector<double> nowhere(z.size(), nodata);
          WeatherAtPoints(nowhere, nowhere, z, t, w);
        });
    for (int k = 1; k <= 3; ++k) {
      source.intercept[k] = regressionCopy.intercept[k];
      source.gradient[k] = regressionCopy.gradient[k];
    }
    source.upperInversion = regressionCopy.upperInversion;
  }
}

// With an interpolator, a value below its negated nodata value is missing; without one, only a
// value equal to the grid nodata is missing.
precicorrclass::MissingTest precicorrclass::GridMissingTest(const meteointerpol* interpolator) {
  MissingTest test;
  if (interpolator != nullptr) {
    test.fromInterpolator = true;
    test.floor = -interpolator->nodataValue;
  }
  return test;
}

double precicorrclass::PrecipitationFloor() const {
  // Without any interpolator the grid's nodata value bounds the valid
  // cells: a cell above it is corrected.
  if (precipitationIndex >= 1) return -interpolators[precipitationIndex]->nodataValue;
  // This is the smallest double above nodata, so a cell holding exactly nodata stays uncorrected.
  return std::nextafter(nodata, HUGE_VAL);
}

void precicorrclass::CorrectGrid() {
  if (do_it == 0) return;
  // The flag caches the lookup, so an absent "MPIRegions" grid is not searched for again at every
  // step.
  if (!mpiRegionsLookedUp) {
    const int32_t index = FindGrid("MPIRegions");
    mpiRegionsGrid = index > 0 ? gridRegistry[index].grid : nullptr;
    mpiRegionsLookedUp = true;
  }
  TakeGrids();
  const GaugeFactors factors = Factors();
  const double floor = PrecipitationFloor();
  const double rain = thresholdTemperature + 1.0;
  const bool noTemperature = temperatureMissing != 0 || temperatureGrid == nullptr;
  // Temperature and wind cells that hold a missing mark count as missing,
  // as at the stations: rain, and calm.
  const MissingTest temperatureTest = GridMissingTest(TemperatureSource());
  const MissingTest windTest = GridMissingTest(WindSource());
  const double gridNodata = nodata;
  // A double, so it can be compared directly with the cell values of the regions grid.
  const double rank = mpiRank;
  // Without a decomposition process 0 holds every cell.
  const bool own = mpiRegionsGrid != nullptr || mpiRank == 0;
#pragma omp parallel for schedule(runtime)
  // Rows are split among threads, and each iteration writes only its own row of p, so threads
  // never write the same cell. The schedule is taken from the OpenMP runtime setting.
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    double* p = precipitationGrid[r];
    const double* t = noTemperature ? nullptr : temperatureGrid[r];
    const double* w = windGrid != nullptr ? windGrid[r] : nullptr;
    const double* owner = mpiRegionsGrid != nullptr ? mpiRegionsGrid[r] : nullptr;
    for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
      // With a regions grid, only the cells whose value equals this process's rank are corrected;
      // without one, either all the cells of the row are corrected or none are.
      if (owner != nullptr ? owner[c] != rank : !own) continue;
      double temperature = t != nullptr ? t[c] : rain;
      if (t != nullptr && temperatureTest.IsMissing(temperature, gridNodata)) temperature = rain;
      double wind = w != nullptr ? w[c] : 0.0;
      if (w != nullptr && windTest.IsMissing(wind, gridNodata)) wind = 0.0;
      p[c] = CorrectPrecipitation(factors, p[c], temperature, wind, floor);
    }
  }
}
