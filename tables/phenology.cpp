// Phenology kernels: forcing, chilling and drought factor, the day rules of
// the four dynamic-phenology methods, the per-cell fix-point days and the
// root-zone rescaling of the conceptual soil model.
#include "tables/phenology.h"

#include <cmath>

#include "tables/landuserecord.h"

namespace phenology {

double SigmoidForcing(double t, double base) {
  if (!(t > base)) return 0.0;
  return 28.4 / (1.0 + std::exp(-0.185 * (t - base - 18.4)));
}

double TriangularChilling(double t, double lower, double optimum, double upper) {
  if (t <= lower || t >= upper) return 0.0;
  if (t <= optimum) return (t - lower) / (optimum - lower);
  return (t - upper) / (optimum - upper);
}

double DroughtFactor(bool known, double theta, double hReduDry) {
  if (!known || !(theta >= hReduDry) || hReduDry == 150.0) return 0.0;
  return (theta - hReduDry) / (150.0 - hReduDry);
}

double Stressed(double f, double g, double stressFactor) {
  return stressFactor > 0.0 ? f * (1.0 + g * stressFactor) : f;
}

int StartLevel(const double* days, int n, int day, double missing) {
  int l = 1;
  if (n < 1 || !(day > days[1] && days[1] > 0.0)) return l;
  // Level n is the last: the stack holds no level beyond it.
  while (l < n && days[l + 1] > missing + 1.0) {
    ++l;
    if (!(day > days[l] && days[l] > 0.0)) break;
  }
  return l;
}

void MoveStart(double* days, int n, int day, const int* julDays, double missing) {
  if (n < 1) return;
  const int l = StartLevel(days, n, day, missing);
  days[l] = day;
  // The fix point after the start is given as days after it.
  if (l < n) days[l + 1] = day + julDays[l + 1];
}

void ShiftLeafFall(double* days, int n, int i, int day) {
  if (i < 1 || i > n) return;
  // The last fix point has no follower to carry along.
  if (i < n) days[i + 1] += day - days[i];
  days[i] = day;
  for (int j = 1; j < i; ++j)
    if (days[j] > day || days[j] < 0.0 || days[j] < days[j - 1]) days[j] = day - 1;
}

namespace {

// Fix-point days back to the table's days (a new year of the phenology).
void ResetDays(const LanduseRecord& r, double* days) {
  if (days == nullptr) return;
  for (int i = 1; i <= r.fixPointCount; ++i) days[i] = r.JulDays[i];
}

// DynamicPhenology_1: sigmoid forcing from DP1_t1_dorm on until the sum
// passes F*.
void Rule1(const LanduseRecord& r, int a, double g, double missing, Cell& x) {
  if (x.phenoStart < 0.0 && a >= r.DP1_t1_dorm) {
    x.forcingSum += Stressed(SigmoidForcing(x.temperature, r.DP1_T_Bf), g, r.StressFactorDynPhen);
    if (x.forcingSum > r.FStar) {
      x.phenoStart = a;
      if (r.method == 6 && x.days != nullptr)
        MoveStart(x.days, r.fixPointCount, a, r.JulDays.data(), missing);
    }
  }
  if (a == r.JDReset_TStart) {
    x.forcingSum = 0.0;
    x.phenoStart = -1.0;
    x.leafFall = 0.0;
    ResetDays(r, x.days);
  }
}

// DynamicPhenology_2: the forcing threshold follows the chilling of the
// dormancy (sequential model).
void Rule2(const LanduseRecord& r, int a, double g, Cell& x) {
  if (x.phenoStart < 0.0 && a >= r.DP2_t1_dorm) {
    x.forcingSum += Stressed(SigmoidForcing(x.temperature, r.DP2_T_Bf), g, r.StressFactorDynPhen);
    if (x.forcingSum > x.threshold) x.phenoStart = a;
  }
  if (a >= r.DP2_t0_dorm || a < r.DP2_t1_dorm)
    x.chillingSum +=
        TriangularChilling(x.temperature, r.DP2_Offset_1, r.DP2_T_Bc, r.DP2_Offset_2);
  if (a == r.JDReset_TStart) {
    x.forcingSum = 0.0;
    x.phenoStart = -1.0;
  }
  if (a == r.DP2_t0_dorm - 1) x.chillingSum = 0.0;
  if (a == r.DP2_t1_dorm - 1) x.threshold = r.DP2_Par_a * std::exp(r.DP2_Par_b * x.chillingSum);
}

// DynamicPhenology_3: fix points reached by degree-day sums instead of days.
void Rule3(const LanduseRecord& r, int a, double g, double missing, Cell& x) {
  double* days = x.days;
  const int n = r.fixPointCount;
  if (days == nullptr || n < 1) return;
  const std::vector<double>& ft = r.ForcingThreshold;
  const int l = StartLevel(days, n, a, missing);
  if (a >= r.JulDays[l] && ft[l] > 0.0) {
    days[l] = r.JulDays[l];
    days[0] = ft[l];
  }
  const double f = x.temperature > r.DP1_T_Bf ? x.temperature - r.DP1_T_Bf : 0.0;
  x.forcingSum += Stressed(f, g, r.StressFactorDynPhen);
  if (days[l] < 0.0 && x.forcingSum >= ft[l]) {
    days[l] = a;
    days[0] = ft[l];
  }
  if (a == 1) {
    x.forcingSum = 0.0;
    days[0] = 0.0;
    for (int i = 1; i <= n; ++i) days[i] = (ft[i] < 0.0 || r.JulDays[i] <= 1) ? r.JulDays[i] : -1.0;
  }
}

// DynamicPhenology_4: degree days above DP4_T1 against a threshold that the
// chilling days lower, and the leaf fall after cold spells.
void Rule4(const LanduseRecord& r, int a, double g, double missing, Cell& x) {
  const int n = r.fixPointCount;
  if (x.phenoStart < 0.0 && a >= r.DP4_t1_dorm) {
    const double f = x.temperature >= r.DP4_T1 ? x.temperature - r.DP4_T1 : 0.0;
    x.forcingSum += Stressed(f, g, r.StressFactorDynPhen);
    if (x.forcingSum > x.threshold) {
      x.phenoStart = a;
      if (x.days != nullptr) MoveStart(x.days, n, a, r.JulDays.data(), missing);
    }
  }
  if ((a >= r.DP4_t0_dorm || x.phenoStart < 0.0) && x.temperature <= r.DP4_T0)
    x.chillingSum += 1.0;
  if (a == r.JDReset_TStart) {
    x.forcingSum = 0.0;
    x.phenoStart = -1.0;
    x.leafFall = 0.0;
    ResetDays(r, x.days);
  }
  if (a == r.DP4_t0_dorm - 1) x.chillingSum = 0.0;
  if (a >= r.DP4_t1_dorm - 1 && x.phenoStart < 0.0)
    x.threshold =
        x.chillingSum > 0.0 ? r.DP4_Par_a + r.DP4_Par_b * std::log(x.chillingSum) : r.DP4_Par_a;

  if (!(a >= r.DP4_t_xs1 && x.leafFall <= 0.0 && x.phenoStart > 0.0)) return;
  const int i = r.DP4_SPSLF;
  auto shift = [&] {
    if (x.days != nullptr) ShiftLeafFall(x.days, n, i, a);
    x.leafFall = a;
  };
  if (x.movingAverage < r.DP4_T_xylstop) {
    x.coldDays += 1.0;
    if (x.coldDays >= 5.0) {
      if (n >= i)
        shift();
      else
        x.leafFall = a;
      return;
    }
  } else {
    x.coldDays = 0.0;
  }
  // The leaf-fall fix point is reached on its own day at the latest.
  if (n < i)
    x.leafFall = a;
  else if (a >= r.JulDays[i])
    shift();
}

}  // namespace

void AdvanceDay(const LanduseRecord& record, int day, double drought, double missing, Cell& cell) {
  const int method = record.method;
  if (method < 3 || method > 6) return;
  if (method == 3 || ((method == 4 || method == 6) && record.noChillingHistory)) {
    Rule1(record, day, drought, missing, cell);
  } else if (method == 4) {
    Rule2(record, day, drought, cell);
  } else if (method == 5) {
    Rule3(record, day, drought, missing, cell);
  } else {
    Rule4(record, day, drought, missing, cell);
  }
}

double RescaledCapacity(double x, double oldDepth, double newDepth) {
  return x * oldDepth / newDepth;
}

bool RescaleRootZone(double x, double y, RootZone& z) {
  if (!(x > 0.0) || !(y > 0.0)) return false;
  double& sb = z.soilStorage;
  double& nia = z.inactiveCapacity;
  double& sia = z.inactiveMoisture;
  if (y > x && y <= x + nia) {
    sb = (sb * x + (y - x) * sia) / y;
    nia -= y - x;
  } else if (y > x + nia) {
    // Beyond the inactive pool the new part of the root zone counts as full.
    sb = (nia * (sia - 1.0) + (sb - 1.0) * x + y) / y;
    nia = 0.0;
    sia = 1.0;
  } else if (y < x) {
    sia = (sia * nia + (x - y) * sb) / (nia + x - y);
    nia += x - y;
  }
  z.saturatedPartition = x * (z.saturatedPartition - 1.0) / y + 1.0;
  return true;
}

bool EndsVegetationDay(int64_t hour, double hourShift) {
  const int64_t sum = hour + static_cast<int64_t>(std::trunc(hourShift));
  return sum % 24 == 0;
}

int64_t HoursSinceEpoch(int64_t year, int64_t month, int64_t day, int64_t hour) {
  // Days from civil (proleptic Gregorian), March-based years.
  const int64_t y = month <= 2 ? year - 1 : year;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t mp = (month + 9) % 12;
  const int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = era * 146097 + doe;
  return days * 24 + hour;
}

}  // namespace phenology
