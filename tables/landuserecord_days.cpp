// LanduseRecord: day of year, fix points corrected for altitude and start
// day, interpolation between fix points with the wrap around the turn of the
// year, the mid-month interpolation of monthly values and the tests of the
// vegetation period used for balances.
//
// These run inside parallel row loops of other modules: the corrected fix
// points live in a buffer of the call, and the log keeps each entry whole by
// its own lock.
#include <cmath>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "tables/landuserecord.h"

namespace {

// Working copy of the corrected fix-point days of one call: on the stack for
// the usual handful of fix points.
class FixPointDays {
 public:
  explicit FixPointDays(int fixPointCount) {
    std::size_t size = static_cast<std::size_t>(fixPointCount < 0 ? 0 : fixPointCount) + 1;
    if (size > kInline) {
      heap_.resize(size);
      data_ = heap_.data();
    }
  }
  FixPointDays(const FixPointDays&) = delete;
  FixPointDays& operator=(const FixPointDays&) = delete;
  int* data() { return data_; }
  int& operator[](int i) { return data_[i]; }

 private:
  static constexpr std::size_t kInline = 48;
  int inline_[kInline];  // filled by the correction before any read
  std::vector<int> heap_;
  int* data_ = inline_;
};

// A day as int; an absurd value (or NaN) is kept far outside the year, so
// that the range check reports it rather than the conversion overflowing.
int ClampedDay(double day) {
  if (!(std::fabs(day) <= 1.0e6)) day = day < 0.0 ? -1.0e6 : 1.0e6;
  return static_cast<int>(day);
}

bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Linear interpolation between (g, lower) and (h, upper) at t; lower when
// both fix points fall on one day.
double Between(double lower, double upper, double g, double h, double t) {
  if (h == g) return lower;
  return lower * (h - t) / (h - g) + upper * (t - g) / (h - g);
}

}  // namespace

int LanduseRecord::DayOfYear(int64_t day, int64_t month, int64_t year) {
  // February is worked out per call and then published for the monthly
  // method; every call for one year stores the same value.
  const int february = IsLeapYear(year) ? 29 : 28;
  monthLengths[2].store(february, std::memory_order_relaxed);
  int64_t julianDay = day;
  for (int64_t m = 1; m < month && m <= 11; ++m)
    julianDay += m == 2 ? february : monthLengths[m].load(std::memory_order_relaxed);
  if (julianDay > 366) throw 150;
  return static_cast<int>(julianDay);
}

void LanduseRecord::CorrectFixPointsForAltitude(DiagnosticsLog* log, int startDay, double elevation,
                                                int* corrected) const {
  const int n = fixPointCount;
  for (int i = 1; i <= n; ++i) {
    // Days per metre above 400 m, truncated toward zero.
    corrected[i] = ClampedDay(JulDays[i] + std::trunc(AltDep[i] * (elevation - 400.0)));
  }
  const int p = dynamicStartIndex;
  if (UsesStartDay() && p >= 1 && p < n) {
    // The fix point after the start is given as days after the start day.
    corrected[p] = startDay;
    corrected[p + 1] = ClampedDay(static_cast<double>(startDay) + JulDays[p + 1]);
  }
  for (int i = 1; i <= n; ++i) {
    // -1 stands for a cell whose start day is not known yet.
    if (corrected[i] >= -1 && corrected[i] <= 366) continue;
    Fatal(log, 152, "\n---ERROR--\naltitude correction resulted in a Julian day of ", corrected[i],
          " for fix point ", i, " (JD should be between 1 and 366)");
  }
  corrected[0] = n >= 1 ? JulDays[n] - 366 : 0;
}

namespace {

// Upper fix point of day t among corrected days c[0..n].
int UpperFixPoint(const int* c, int n, int t) {
  if (n <= 0 || c[1] < 0 || t <= c[1]) return 1;
  for (int i = 2; i <= n; ++i)
    if (c[i] < 0 || c[i] >= t) return i;
  return n + 1;
}

}  // namespace

int LanduseRecord::FindFixPoint(DiagnosticsLog* log, int julianDay, int startDay,
                                double elevation) const {
  FixPointDays corrected(fixPointCount);
  CorrectFixPointsForAltitude(log, startDay, elevation, corrected.data());
  return UpperFixPoint(corrected.data(), fixPointCount, julianDay);
}

int LanduseRecord::CellStartDay(int layer, int row, int column) const {
  if (!UsesStartDay() || phenoStartGrids == nullptr) return -1;
  return ClampedDay(std::trunc(phenoStartGrids[layer][row][column]));
}

const double* LanduseRecord::CellFixPointDays(int layer, int row, int column) const {
  if ((method != 5 && method != 6) || startTimeStacks == nullptr) return nullptr;
  return startTimeStacks[layer][row][column];
}

int LanduseRecord::CellFixPoint(const double* q, int t) const {
  const int n = fixPointCount;
  if (n <= 1 || t < q[1] || q[1] <= 0) return 1;
  for (int i = 2; i <= n - 1; ++i)
    if (t < q[i] || q[i] <= 0) return i;
  return n;  // a day after q[n] extends the last interval
}

LanduseRecord::DayPosition LanduseRecord::PositionOnDay(DiagnosticsLog* log, int julianDay,
                                                        int layer, int row, int column,
                                                        double elevation) const {
  const int n = fixPointCount;
  int t = julianDay;
  DayPosition p;
  if (const double* q = CellFixPointDays(layer, row, column)) {
    const int u = CellFixPoint(q, t);
    p.lower = u - 1;
    p.upper = u;
    if (method == 5 && ForcingThreshold[u] > 0.0 && forcingSumGrids != nullptr) {
      // Between the fix points of a forcing threshold the value follows the
      // sum of forcing units instead of the day.
      p.from = q[0];
      p.to = ForcingThreshold[u];
      p.at = forcingSumGrids[layer][row][column];
    } else {
      p.from = q[u - 1];
      p.to = q[u];
      p.at = t;
    }
    return p;
  }
  FixPointDays c(n);
  CorrectFixPointsForAltitude(log, CellStartDay(layer, row, column), elevation, c.data());
  int u = UpperFixPoint(c.data(), n, t);
  if (u == n + 1) {
    t -= 366;
    u = 1;
  }
  p.lower = u - 1;
  p.upper = u;
  // Before the cell's start day the value of the fix point before it holds.
  p.held = UsesStartDay() && u == dynamicStartIndex;
  p.from = c[u - 1];
  p.to = c[u];
  p.at = t;
  return p;
}

double LanduseRecord::ValueAt(const std::vector<double>& list, const DayPosition& p) {
  if (p.held) return list[static_cast<std::size_t>(p.lower)];
  return Between(list[static_cast<std::size_t>(p.lower)], list[static_cast<std::size_t>(p.upper)],
                 p.from, p.to, p.at);
}

double LanduseRecord::ValueOnDay(DiagnosticsLog* log, const std::vector<double>& list,
                                 int julianDay, int layer, int row, int column,
                                 double elevation) const {
  return ValueAt(list, PositionOnDay(log, julianDay, layer, row, column, elevation));
}

double LanduseRecord::MonthlyValue(const std::vector<double>& monthly, int64_t day,
                                   int64_t month) const {
  if (month < 1 || month > 12 || monthly.size() < 14) throw 154;
  // Monthly values stand at the 15th; [0] is December before, [13] January
  // after. The "- 1" in the first half of a month is how calibrated tables
  // behave and is kept.
  const int february = MonthLength(2);
  auto length = [&](int64_t m) { return m == 2 ? february : MonthLength(m); };
  const double l = length(month);
  int64_t k;
  double x;
  if (day >= 15) {
    k = month;
    x = static_cast<double>(day);
  } else {
    k = month - 1;
    x = static_cast<double>(day + length(month - 1) - 1);
  }
  const double lower = monthly[static_cast<std::size_t>(k)];
  const double upper = monthly[static_cast<std::size_t>(k + 1)];
  if (l == 0.0) return lower;
  return lower * (l + 15.0 - x) / l + upper * (x - 15.0) / l;
}

double LanduseRecord::MonthlyValueOnDay(const std::vector<double>& monthly, int julianDay) const {
  int t = julianDay > 365 ? julianDay % 365 : julianDay;
  int lengths[13];
  for (int m = 0; m <= 12; ++m) lengths[m] = MonthLength(m);
  int m = 1;
  while (m <= 12 && t > lengths[m]) {
    t -= lengths[m];
    ++m;
  }
  if (t == 0) t = 1;
  if (t < 0 || m > 12 || t > lengths[m]) throw 153;
  return MonthlyValue(monthly, t, m);
}

double LanduseRecord::MonthlyRscAt(int64_t day, int64_t month) const {
  return MonthlyValue(rsc, day, month);
}

double LanduseRecord::MonthlyRsInterceptionAt(int64_t day, int64_t month) const {
  return MonthlyValue(rs_interception, day, month);
}

double LanduseRecord::MonthlyRsEvaporationAt(int64_t day, int64_t month) const {
  return MonthlyValue(rs_evaporation, day, month);
}

// ---- day functions ----

double LanduseRecord::RscOnDay(DiagnosticsLog* log, int t, int layer, int row, int column,
                               double z) const {
  if (method == 1) return MonthlyValueOnDay(rsc, t);
  return ValueOnDay(log, rsc, t, layer, row, column, z);
}

double LanduseRecord::RsInterceptionOnDay(DiagnosticsLog* log, int t, int layer, int row,
                                          int column, double z) const {
  if (method == 1) return MonthlyValueOnDay(rs_interception, t);
  return ValueOnDay(log, rs_interception, t, layer, row, column, z);
}

double LanduseRecord::RsEvaporationOnDay(DiagnosticsLog* log, int t, int layer, int row, int column,
                                         double z) const {
  if (method == 1) return MonthlyValueOnDay(rs_evaporation, t);
  return ValueOnDay(log, rs_evaporation, t, layer, row, column, z);
}

double LanduseRecord::RoughnessLengthOnDay(DiagnosticsLog* log, int t, int layer, int row,
                                           int column, double z) const {
  return ValueOnDay(log, Z0, t, layer, row, column, z);
}

double LanduseRecord::StemDiameterOnDay(DiagnosticsLog* log, int t, int layer, int row, int column,
                                        double z) const {
  return ValueOnDay(log, SR_StemDiameter, t, layer, row, column, z);
}

double LanduseRecord::ResidueCoverOnDay(DiagnosticsLog* log, int t, int layer, int row, int column,
                                        double z) const {
  return ValueOnDay(log, SR_ResidCovrg, t, layer, row, column, z);
}

double LanduseRecord::LaiOnDay(DiagnosticsLog* log, int t, int layer, int row, int column,
                               double z) const {
  return ValueOnDay(log, LAI, t, layer, row, column, z);
}

double LanduseRecord::VegetationCoverOnDay(DiagnosticsLog* log, int t, int layer, int row,
                                           int column, double z) const {
  return ValueOnDay(log, VCF, t, layer, row, column, z);
}

double LanduseRecord::RootDepthOnDay(DiagnosticsLog* log, int t, int layer, int row, int column,
                                     double z) const {
  try {
    return ValueOnDay(log, RootDepth, t, layer, row, column, z);
  } catch (int error) {
    if (error == 152)
      Fatal(log, error, "Coordinates: i=", row, ", j=", column, "\nLayer=", layer, "\nAltitude=", z,
            "m\nJulday=", t, "\nLanduse Code=", code, "\nTStart=", defaultPhenoStart);
    throw;
  }
}

double LanduseRecord::AlbedoOnDay(DiagnosticsLog* log, int t, int layer, int row, int column,
                                  double z) const {
  return ValueOnDay(log, Albedo, t, layer, row, column, z);
}

double LanduseRecord::NFactorOnDay(DiagnosticsLog*, int t, int, int, int, double) const {
  // The n-factor follows the fix points as read: no elevation, no start day.
  const int n = fixPointCount;
  const std::vector<int>& j = JulDays;
  int u = 0;
  if (n <= 0 || j[1] < 0 || t <= j[1]) {
    u = 1;
  } else {
    for (int i = 2; i <= n && u == 0; ++i)
      if (j[i] < 0 || j[i] >= t) u = i;
    if (u == 0) {
      u = 1;
      t -= 366;
    }
  }
  return Between(nFactor[u - 1], nFactor[u], j[u - 1], j[u], t);
}

// ---- date functions ----

double LanduseRecord::RscAt(DiagnosticsLog* log, int64_t d, int64_t m, int64_t y, int layer,
                            double z, int row, int column) {
  if (method == 1) return MonthlyValue(rsc, d, m);
  return RscOnDay(log, DayOfYear(d, m, y), layer, row, column, z);
}

double LanduseRecord::RsInterceptionAt(DiagnosticsLog* log, int64_t d, int64_t m, int64_t y,
                                       int layer, double z, int row, int column) {
  if (method == 1) return MonthlyValue(rs_interception, d, m);
  return RsInterceptionOnDay(log, DayOfYear(d, m, y), layer, row, column, z);
}

double LanduseRecord::RsEvaporationAt(DiagnosticsLog* log, int64_t d, int64_t m, int64_t y,
                                      int layer, double z, int row, int column) {
  if (method == 1) return MonthlyValue(rs_evaporation, d, m);
  return RsEvaporationOnDay(log, DayOfYear(d, m, y), layer, row, column, z);
}

double LanduseRecord::StemDiameterAt(DiagnosticsLog* log, int64_t d, int64_t m, int64_t y,
                                     int layer, double z, int row, int column) {
  return StemDiameterOnDay(log, DayOfYear(d, m, y), layer, row, column, z);
}

double LanduseRecord::ResidueCoverAt(DiagnosticsLog* log, int64_t d, int64_t m, int64_t y,
                                     int layer, double z, int row, int column) {
  return ResidueCoverOnDay(log, DayOfYear(d, m, y), layer, row, column, z);
}

double LanduseRecord::AlbedoAt(DiagnosticsLog* log, int64_t d, int64_t m, int64_t y, int layer,
                               double z, int row, int column) {
  return AlbedoOnDay(log, DayOfYear(d, m, y), layer, row, column, z);
}

double LanduseRecord::NFactorAt(DiagnosticsLog* log, int64_t d, int64_t m, int64_t y, int layer,
                                double z, int row, int column) {
  return NFactorOnDay(log, DayOfYear(d, m, y), layer, row, column, z);
}

// ---- vegetation period used for balances ----

double LanduseRecord::VegetationPeriodDay(DiagnosticsLog* log, int julianDay, int layer, int row,
                                          int column, double elevation) const {
  const int s = StartVegetationPeriodForBalance;
  const int e = StopVegetationPeriodForBalance;
  if (s == 0) return 0.0;
  int t = julianDay;
  if (const double* q = CellFixPointDays(layer, row, column)) {
    const int k = CellFixPoint(q, t) - 1;
    return (k >= s && (k < e || e < s) && t >= q[k]) ? t : -1.0;
  }
  const int n = fixPointCount;
  FixPointDays c(n);
  CorrectFixPointsForAltitude(log, CellStartDay(layer, row, column), elevation, c.data());
  int u = UpperFixPoint(c.data(), n, t);
  if (u == n + 1) {
    u = 1;
    t -= 366;
  }
  return (u >= s && (u < e || e < s) && c[u] > 0 && t >= c[u]) ? t : -1.0;
}

double LanduseRecord::VegetationPeriodEndDay(DiagnosticsLog* log, int julianDay, int layer, int row,
                                             int column, double elevation) const {
  const int e = StopVegetationPeriodForBalance;
  if (e == 0) return 0.0;
  int t = julianDay;
  const int n = fixPointCount;
  if (const double* q = CellFixPointDays(layer, row, column)) {
    if (n <= 1 || t < q[1] || q[1] <= 0) return -1.0;
    const int u = CellFixPoint(q, t);
    return (u - 1 == e && t == q[e]) ? t : -1.0;
  }
  FixPointDays c(n);
  CorrectFixPointsForAltitude(log, CellStartDay(layer, row, column), elevation, c.data());
  int u = UpperFixPoint(c.data(), n, t);
  if (u == n + 1) {
    u = 1;
    t -= 366;
  }
  return (u == e && t == c[u]) ? t : -1.0;
}
