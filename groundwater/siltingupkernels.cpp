// Silting-up kernels that are not one line.
#include "groundwater/siltingupkernels.h"

namespace silting {

double GrainSizeFactor(double sand, double silt, double clay, double stones1, double stones2,
                       double stones3, double stones4) {
  // log10 of the mean grain size of each fraction.
  constexpr double kSand = 5.100385157531412;
  constexpr double kSilt = 2.1003620619491743;
  constexpr double kClay = -1.0969100130080562;
  constexpr double kStones1 = 7.100370545117563;
  constexpr double kStones2 = 8.100370545117563;
  constexpr double kStones3 = 9.100370545117563;
  constexpr double kStones4 = 10.100370545117563;
  return std::pow(10.0, 0.5 * (sand * kSand + silt * kSilt + clay * kClay + stones1 * kStones1 +
                               stones2 * kStones2 + stones3 * kStones3 + stones4 * kStones4));
}

double TimeSinceTillage(int n, const int* p, int h, double previous) {
  if (!Tilled(p)) return 0.0;
  double d = 0.0;
  if (n >= 1 && h >= p[n]) {
    d = h - p[n];
  } else if (n >= 1 && h < p[1]) {
    // Before the year's first tillage: since the last one of the year before.
    d = h - p[0];
  } else {
    int m = 2;
    while (m <= n && h >= p[m]) ++m;
    if (m > n) return previous;
    d = h - p[m - 1];
  }
  return d > 0.0 ? d : 0.3;
}

}  // namespace silting
