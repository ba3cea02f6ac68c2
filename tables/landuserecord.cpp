// LanduseRecord: construction and the accessors of the coefficient arrays.
#include "tables/landuserecord.h"

namespace {

// [0] is December of the year before; February is set per converted year.
constexpr int kMonthLengths[13] = {31, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

void ThreeCoefficients(const std::vector<double>& coefficients, double& a, double& b, double& c) {
  a = coefficients.size() > 1 ? coefficients[1] : 0.0;
  b = coefficients.size() > 2 ? coefficients[2] : 0.0;
  c = coefficients.size() > 3 ? coefficients[3] : 0.0;
}

}  // namespace

LanduseRecord::LanduseRecord() {
  for (int m = 0; m <= 12; ++m) monthLengths[m].store(kMonthLengths[m], std::memory_order_relaxed);
}

void LanduseRecord::GetSrRoughCoeff1(double& a, double& b, double& c) const {
  ThreeCoefficients(SR_rough_coeff1, a, b, c);
}

void LanduseRecord::GetSrRoughCoeff2(double& a, double& b, double& c) const {
  ThreeCoefficients(SR_rough_coeff2, a, b, c);
}
