// Output names and period ends of the per-step grid output.
#include "framework/gridoutputnames.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "framework/modelobject.h"

// Splits after the last '/', so "out/et/run.asc" gives "out/et/" and "run.asc". A name without '/'
// keeps all of itself as the base, with an empty directory.
SplitFileName SplitAtLastSlash(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return {"", name};
  return {name.substr(0, slash + 1), name.substr(slash + 1)};
}

// find gives npos when the base has no '.', so substr takes the whole base, still cut to maxChars
// characters: "evaporation.asc" with maxChars 4 gives "evap".
std::string CutAtFirstDot(const std::string& base, std::size_t maxChars) {
  return base.substr(0, std::min(base.find('.'), maxChars));
}

std::string StampedName(const std::string& name, int64_t year, int64_t month, int64_t day,
                        int64_t hour, int64_t repeat, std::size_t maxBaseChars) {
  const SplitFileName parts = SplitAtLastSlash(name);
  char stamp[96];
  // The precision in "%.03" pads repeat to three digits: "out/et.asc" at 2015-07-03 hour 12 with
  // repeat 2 gives "out/et_20150703.012_002"; with repeat 0 the "_NNN" part is left off.
  if (repeat > 0)
    std::snprintf(stamp, sizeof stamp,
                  "_%04" PRId64 "%02" PRId64 "%02" PRId64 ".%03" PRId64 "_%.03" PRId64, year, month,
                  day, hour, repeat);
  else
    std::snprintf(stamp, sizeof stamp, "_%04" PRId64 "%02" PRId64 "%02" PRId64 ".%03" PRId64, year,
                  month, day, hour);
  return parts.directory + CutAtFirstDot(parts.base, maxBaseChars) + stamp;
}

std::string SumMeanName(const std::string& name, StatisticPeriod period, bool mean, int64_t year,
                        int64_t month, int64_t day) {
  const SplitFileName parts = SplitAtLastSlash(name);
  const int64_t yy = year % 100;
  char suffix[96];
  switch (period) {
    case StatisticPeriod::Run:
      std::snprintf(suffix, sizeof suffix, "%s", mean ? ".mit" : ".sum");
      break;
    case StatisticPeriod::Year:
      std::snprintf(suffix, sizeof suffix, "_%02" PRId64 "00.%s", yy, mean ? "mit" : "sum");
      break;
    case StatisticPeriod::Month:
      std::snprintf(suffix, sizeof suffix, "_%02" PRId64 "%02" PRId64 ".%s", yy, month,
                    mean ? "mit" : "sum");
      break;
    case StatisticPeriod::Day:
      // A day mean of "out/et.asc" on 3 July 2015 gives "out/et_1507.03m", and the month sum of
      // that date gives "out/et_1507.sum".
      std::snprintf(suffix, sizeof suffix, "_%02" PRId64 "%02" PRId64 ".%02" PRId64 "%c", yy, month,
                    day, mean ? 'm' : 's');
      break;
  }
  return parts.directory + CutAtFirstDot(parts.base) + suffix;
}

std::string VegetationPeriodName(const std::string& name, bool mean, int64_t year) {
  const SplitFileName parts = SplitAtLastSlash(name);
  char suffix[64];
  // The year modulo 100 is padded to four digits, so 2015 gives "_0015_vegper".
  std::snprintf(suffix, sizeof suffix, "_%04" PRId64 "_vegper.%s", year % 100,
                mean ? "mit" : "sum");
  return parts.directory + CutAtFirstDot(parts.base) + suffix;
}

std::string ExtremeName(const std::string& name, bool maximum) {
  const SplitFileName parts = SplitAtLastSlash(name);
  return parts.directory + CutAtFirstDot(parts.base) + (maximum ? ".max" : ".min");
}

StepEnds EndsOfStep(int64_t hour, int64_t day, int64_t month, int64_t year, double hourShift,
                    const int32_t daysPerMonth[13], int64_t endKey) {
  StepEnds ends;
  // The shift is cut toward zero before it is added: hour 23 with a shift of 1.5 makes 24 and ends
  // the day, while a shift of 0.9 adds nothing.
  ends.day = hour + static_cast<int64_t>(hourShift) == 24;
  // The month is checked to lie in 1..12 before daysPerMonth is indexed; day 30 of month 4 ends
  // the month when entry 4 holds 30.
  ends.month = ends.day && month >= 1 && month <= 12 && day == daysPerMonth[month];
  ends.year = ends.day && day == 31 && month == 12;
  // The run ends at every step whose date key reaches endKey or passes it, not just at the step
  // that equals it.
  ends.run = DateKey(year, month, day, hour) >= endKey;
  return ends;
}
