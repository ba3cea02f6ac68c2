// Precipitation gauge correction as free functions over plain doubles: the
// factor by which a measured amount is raised for the losses of the gauge,
// and the correction of an elevation regression of precipitation by that
// factor. The factor is linear in the wind speed, with one pair of
// coefficients for rain and one for snow; the coefficients come from the
// control file (in practice the inverse catch ratios of gauge
// intercomparisons, e.g. Goodison et al. 1998, WMO/TD-No. 872).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "meteo/interpolationkernels.h"

struct GaugeFactors {
  double thresholdTemperature = 0.0;  // rain strictly above it, snow otherwise
  double rainConstant = 1.0, rainSlope = 0.0;
  double snowConstant = 1.0, snowSlope = 0.0;
};

// The correction factor at temperature t (degrees C) and wind speed w (m/s):
// a temperature that is not a number counts as snow.
inline double GaugeFactor(const GaugeFactors& f, double t, double w) {
  return t > f.thresholdTemperature ? f.rainSlope * w + f.rainConstant
                                    : f.snowSlope * w + f.snowConstant;
}

// A precipitation value p corrected; a value below validFloor (-N, the
// missing marks) stays as it is.
inline double CorrectPrecipitation(const GaugeFactors& f, double p, double t, double w,
                                   double validFloor) {
  return p >= validFloor ? p * GaugeFactor(f, t, w) : p;
}

// The least-squares line c = intercept + slope z through n samples. With
// n = 0 both stay as they are; with all z equal the slope is not a number.
void FitLine(int32_t n, const double* z, const double* c, double* intercept, double* slope);

// The sample elevations of a segment: from `start` by repeated addition of
// `step`, while `inside` holds for the elevation. A step that no longer
// moves the elevation ends the list.
void SampleElevations(double start, double step, const std::function<bool(double)>& inside,
                      std::vector<double>* z);

// Temperature t[i] and wind speed w[i] at each sample elevation z[i] of a
// segment (missing values already replaced).
using SampleWeather = std::function<void(const std::vector<double>& z, std::vector<double>* t,
                                         std::vector<double>* w)>;

// Corrects the three-segment regression r (segments 1..3 split at h1 and
// h2, Pk(z) = ak + bk z) of precipitation in place. A refitted segment is
// sampled at steps of a tenth of its span, each sample Pk(z) corrected
// with the factor of its elevation (CorrectPrecipitation), and the
// segment's line replaced by the least-squares line through the samples:
// - segment 1 on 0..h1 when h1 > 0 and b1 is not 0, else segment 2 on
//   0..h2 (not at all when h2 <= 0: the range holds no sample);
// - segment 3 from h2 while z <= 2 h2 or z <= maxElevation, when b3 is not
//   0 and maxElevation > h2.
// Then, with h1 > 0, segment 2 becomes the line joining segment 1 at h1
// and segment 3 at h2 (left as it is when h1 = h2); otherwise h2 moves to
// the crossing of segments 2 and 3 when their gradients differ by more
// than 1e-4. h1 and the trend stay; nothing changes when a1 is below
// validFloor (no regression this step).
void CorrectRegression(RegressionCoefficients* r, double maxElevation, double validFloor,
                       const GaugeFactors& factors, const SampleWeather& weatherAt);
