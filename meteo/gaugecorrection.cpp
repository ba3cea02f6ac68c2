// Gauge correction kernels: the least-squares line and the correction of
// an elevation regression by sampling it.
#include "meteo/gaugecorrection.h"

#include <cmath>

void FitLine(int32_t n, const double* z, const double* c, double* intercept, double* slope) {
  if (n <= 0) return;
  double sz = 0.0, sc = 0.0, szz = 0.0, szc = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    sz += z[i];
    sc += c[i];
    szz += z[i] * z[i];
    szc += z[i] * c[i];
  }
  *slope = (n * szc - sz * sc) / (n * szz - sz * sz);
  *intercept = (sc - *slope * sz) / n;
}

void SampleElevations(double start, double step, const std::function<bool(double)>& inside,
                      std::vector<double>* z) {
  z->clear();
  for (double e = start; inside(e);) {
    z->push_back(e);
    const double next = e + step;
    if (!(next > e)) break;
    e = next;
  }
}

namespace {

// Refits segment k of r through the samples at elevations z.
void RefitSegment(RegressionCoefficients* r, int k, const std::vector<double>& z,
                  double validFloor, const GaugeFactors& factors, const SampleWeather& weatherAt) {
  std::vector<double> t, w;
  weatherAt(z, &t, &w);
  std::vector<double> c(z.size());
  for (std::size_t i = 0; i < z.size(); ++i)
    c[i] = CorrectPrecipitation(factors, r->intercept[k] + r->gradient[k] * z[i], t[i], w[i],
                                validFloor);
  FitLine(static_cast<int32_t>(z.size()), z.data(), c.data(), &r->intercept[k], &r->gradient[k]);
}

}  // namespace

void CorrectRegression(RegressionCoefficients* r, double maxElevation, double validFloor,
                       const GaugeFactors& factors, const SampleWeather& weatherAt) {
  double* a = r->intercept;
  double* b = r->gradient;
  const double h1 = r->lowerInversion;
  double& h2 = r->upperInversion;
  if (a[1] < validFloor) return;
  std::vector<double> z;
  if (h1 > 0.0 && b[1] != 0.0) {
    SampleElevations(0.0, h1 / 10.0, [&](double e) { return e <= h1; }, &z);
    RefitSegment(r, 1, z, validFloor, factors, weatherAt);
  } else if (h2 > 0.0) {
    // With h2 <= 0 the range holds no sample: segment 2 keeps its line.
    SampleElevations(0.0, h2 / 10.0, [&](double e) { return e <= h2; }, &z);
    RefitSegment(r, 2, z, validFloor, factors, weatherAt);
  }
  if (b[3] != 0.0 && maxElevation > h2) {
    const double top = h2;
    SampleElevations(top, (maxElevation - top) / 10.0,
                     [&](double e) { return e <= 2.0 * top || e <= maxElevation; }, &z);
    RefitSegment(r, 3, z, validFloor, factors, weatherAt);
  }
  if (h1 > 0.0) {
    // h1 = h2 leaves no span to join over: segment 2 stays as it is.
    if (h2 != h1) {
      const double upper = a[3] + b[3] * h2;
      const double lower = a[1] + b[1] * h1;
      b[2] = (upper - lower) / (h2 - h1);
      a[2] = a[1] + (b[1] - b[2]) * h1;
    }
  } else if (std::fabs(b[3] - b[2]) > 1e-4) {
    h2 = (a[2] - a[3]) / (b[3] - b[2]);
  }
}
