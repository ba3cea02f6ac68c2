// The set-up kernels of evapotranspiration: the quadratic and the sunshine
// threshold of the radiation-to-sunshine cubic.
#include "evaporation/evapotranspirationkernels.h"

namespace et {

int32_t SolveQuadratic(double* x1, double* x2, double p, double q) {
  const double d = p * p / 4.0 - q;
  if (d > 0.0) {
    *x1 = -p / 2.0 - std::sqrt(d);
    *x2 = -p / 2.0 + std::sqrt(d);
    return 2;
  }
  if (d == 0.0) {
    *x1 = *x2 = -p / 2.0;
    return 1;
  }
  *x1 = *x2 = 0.0;
  return 0;
}

int32_t SunshineThreshold(const double cs[4], double* threshold) {
  auto inUnit = [](double x) { return x >= 0.0 && x <= 1.0; };
  auto pick = [&](int32_t roots, double low, double high) -> int32_t {
    if (roots >= 1 && inUnit(high)) {
      *threshold = high;
      return 0;
    }
    if (roots == 2 && inUnit(low)) {
      *threshold = low;
      return 0;
    }
    return 1;
  };
  double x1 = 0.0, x2 = 0.0;
  if (cs[3] != 0.0) {
    // Stationary points of the cubic: roots of its derivative / (3 CS3).
    const double p = 2.0 * cs[2] / (3.0 * cs[3]);
    const double q = cs[1] / (3.0 * cs[3]);
    const int32_t roots = SolveQuadratic(&x1, &x2, p, q);
    return pick(roots, x1, x2);
  }
  if (cs[2] != 0.0) {
    const int32_t roots = SolveQuadratic(&x1, &x2, cs[1] / cs[2], cs[0] / cs[2]);
    return pick(roots, x1, x2);
  }
  if (cs[1] != 0.0) {
    const double x = -cs[0] / cs[1];
    if (!inUnit(x)) return 1;
    *threshold = x;
    return 0;
  }
  return 2;
}

}  // namespace et
