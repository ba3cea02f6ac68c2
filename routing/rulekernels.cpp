// Rule sections of reservoirs and abstractions: reading and lookups.
#include "routing/rulekernels.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace routing {

namespace {

constexpr int32_t kDaysBefore[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr std::string_view kNumberChars = "0123456789.eE+-";

struct Line {
  std::string text;  // without its newline (and a carriage return before it)
  bool newline = false;
};

// Splits at newlines; a last piece without newline is kept when it holds text.
std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find('\n', pos);
    Line line;
    if (end == std::string_view::npos) {
      line.text = std::string(text.substr(pos));
      pos = text.size();
    } else {
      line.text = std::string(text.substr(pos, end - pos));
      line.newline = true;
      pos = end + 1;
    }
    // Drops a carriage return so lines from files with Windows line ends compare and parse the
    // same.
    if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

// A blank line or any line holding '[' ends the rule section, so the parser stops at the next
// section header. A line of only spaces is not empty and does not end it.
bool EndsSection(const Line& line) {
  return line.text.empty() || line.text.find('[') != std::string::npos;
}

void SkipBlanks(std::string_view* s) {
  while (!s->empty() && (s->front() == ' ' || s->front() == '\t')) s->remove_prefix(1);
}

void SkipChars(std::string_view* s, std::string_view chars) {
  while (!s->empty() && chars.find(s->front()) != std::string_view::npos) s->remove_prefix(1);
}

bool OnlySpace(std::string_view s) {
  return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// A number from the front of `s` (0 when it is no number, which is then not
// consumed, so the rest of the line reads as 0 too); then blanks and the
// characters of `consumed` are removed. False when the line has ended.
template <class T>
bool ReadToken(std::string_view* s, std::string_view consumed, T* value) {
  SkipBlanks(s);
  if (OnlySpace(*s)) return false;
  const std::string token(*s);
  if constexpr (std::is_floating_point_v<T>) {
    *value = std::strtod(token.c_str(), nullptr);
  } else {
    *value = static_cast<T>(std::strtoll(token.c_str(), nullptr, 10));
  }
  SkipBlanks(s);
  SkipChars(s, consumed);
  return true;
}

template <class T>
void ReadKeywordValues(std::string_view line, std::string_view consumed, int32_t count,
                       std::vector<T>* values) {
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return;
  line.remove_prefix(eq + 1);
  for (int32_t i = 1; i <= count; ++i) {
    T v{};
    if (!ReadToken(&line, consumed, &v)) return;  // missing values keep -1
    (*values)[i] = v;
  }
}

}  // namespace

RuleParseOutcome ParseRuleSection(std::string_view text, bool reservoir, RuleTable* table) {
  RuleParseOutcome out;
  RuleTable& r = *table;
  r = RuleTable{};
  const std::vector<Line> lines = SplitLines(text);
  size_t next = 0;
  // An empty section, or one that starts with a blank or header line, is refused before any table
  // is built.
  if (lines.empty() || EndsSection(lines[0])) {
    out.refusal = "the first line must give the number of rows and the days of the columns";
    return out;
  }
  // First line: R, then the days of the columns.
  std::string_view first = lines[next++].text;
  {
    std::string_view s = first;
    int32_t count = 0;
    // Counts the runs of number characters in the first line. Any other character, such as a
    // comma, is refused. For example "3 1 182" gives count 3.
    for (;;) {
      SkipBlanks(&s);
      if (OnlySpace(s)) break;
      const size_t before = s.size();
      SkipChars(&s, kNumberChars);
      if (s.size() == before) {
        out.refusal = "the first line holds something other than numbers";
        return out;
      }
      ++count;
    }
    // R is the leading integer of the first line. Every further number is a column day, so "3 1
    // 182" gives K = 2. A line holding only R gives one column, which is set to day 1 below.
    r.rows = static_cast<int32_t>(std::strtol(std::string(first).c_str(), nullptr, 10));
    r.columns = count > 1 ? count - 1 : count;
  }
  if (r.rows < 1) {
    out.refusal = "the number of rows must be at least 1";
    return out;
  }
  if (r.columns < 1) {
    out.refusal = "at least one day column is needed";
    return out;
  }
  const int32_t R = r.rows;
  const int32_t K = r.columns;
  r.keys.assign(R + 1, 0.0);
  // Cells and slopes are stored column by column, with entry (i, j) at i*(R+1)+j. Row 0 and column
  // 0 stay unused.
  r.cells.assign(static_cast<size_t>(K + 1) * (R + 1), 0.0);
  r.slopes.assign(static_cast<size_t>(K + 1) * (R + 1), 0.0);
  r.days.assign(K + 1, 0);
  r.weekDays.assign(K + 1, -1);
  r.startHour.assign(K + 1, -1);
  r.stopHour.assign(K + 1, -1);
  r.targetCap.assign(K + 1, -1.0);
  if (K == 1) {
    r.days[1] = 1;
  } else {
    std::string_view s = first;
    // Reads past R so that the loop starts at the first column day.
    int64_t skip = 0;
    ReadToken(&s, kNumberChars, &skip);
    for (int32_t i = 1; i <= K; ++i) {
      int32_t d = 0;
      ReadToken(&s, kNumberChars, &d);
      r.days[i] = d;
    }
    for (int32_t i = 2; i <= K; ++i) {
      if (r.days[i] <= r.days[i - 1]) {
        out.refusal = "the days of the columns must increase";
        return out;
      }
    }
  }
  auto cell = [&](int32_t i, int32_t j) -> double& {
    return r.cells[static_cast<size_t>(i) * (R + 1) + j];
  };
  for (int32_t j = 1; j <= R; ++j) {
    if (next >= lines.size() || EndsSection(lines[next])) {
      out.refusal = "fewer row lines than the number of rows";
      return out;
    }
    std::string_view s = lines[next++].text;
    // A row needs its key and all K values. ReadToken turns false once the line runs out.
    bool complete = ReadToken(&s, kNumberChars, &r.keys[j]);
    for (int32_t i = 1; complete && i <= K; ++i) complete = ReadToken(&s, kNumberChars, &cell(i, j));
    if (!complete) {
      out.refusal = "row " + std::to_string(j) + " does not hold its key and a value per column";
      return out;
    }
  }
  for (; next < lines.size() && !EndsSection(lines[next]); ++next) {
    const std::string_view s = lines[next].text;
    std::string keyword;
    // Keywords are matched anywhere in the line, in this order, so a line naming two keywords
    // takes the first one that matches.
    if (s.find("TargetCap") != std::string_view::npos) {
      keyword = "TargetCap";
      ReadKeywordValues(s, kNumberChars, K, &r.targetCap);
    } else if (s.find("WeekDays") != std::string_view::npos) {
      keyword = "WeekDays";
      ReadKeywordValues(s, "1234567", K, &r.weekDays);
    } else if (s.find("start_hour") != std::string_view::npos) {
      keyword = "start_hour";
      ReadKeywordValues(s, "1234567890", K, &r.startHour);
    } else if (s.find("stop_hour") != std::string_view::npos) {
      keyword = "stop_hour";
      ReadKeywordValues(s, "1234567890", K, &r.stopHour);
    } else if (s.find("TableIndex") != std::string_view::npos) {
      keyword = "TableIndex";
      const size_t eq = s.find('=');
      r.flowIndexed = eq != std::string_view::npos &&
                      s.substr(eq + 1).find("Flow") != std::string_view::npos;
    }
    // Reports a keyword line that ends the text without a newline.
    if (!keyword.empty() && !lines[next].newline) out.lastLineKeyword = keyword;
  }
  // A reservoir rule indexed by key extrapolates with the slope of row R-1 above its last key (see
  // ReservoirRuleRelease), so it needs R >= 2.
  if (reservoir && R == 1 && !r.flowIndexed) {
    out.refusal = "a reservoir rule that is not indexed by flow needs at least 2 rows";
    return out;
  }
  for (int32_t i = 1; i <= K; ++i) {
    for (int32_t j = 1; j < R; ++j) {
      const double dk = r.keys[j + 1] - r.keys[j];
      const double dv = cell(i, j + 1) - cell(i, j);
      double slope = 0.0;
      // A flow-indexed table stores the inverse slope, key per value, for LookupByCell. A zero
      // difference stores slope 0 instead of dividing by zero.
      if (r.flowIndexed) {
        if (dv != 0.0) slope = dk / dv;
      } else if (dk != 0.0) {
        slope = dv / dk;
      }
      r.slopes[static_cast<size_t>(i) * (R + 1) + j] = slope;
    }
  }
  return out;
}

// Counts days as in a year without Feb 29. A month outside 1..12 is clamped, so month 0 counts
// like January.
int32_t DayOfYear(int64_t month, int64_t day) {
  const int64_t m = std::clamp<int64_t>(month, 1, 12);
  return static_cast<int32_t>(day + kDaysBefore[m]);
}

int32_t WeekDay(int64_t year, int64_t month, int64_t day, int64_t hour) {
  // Days since 1970-01-01 (Hinnant's days_from_civil), then the hour shift.
  const int64_t y = year - (month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t mp = (month + 9) % 12;
  const int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int64_t days = era * 146097 + doe - 719468;
  // Hours run from 1, so hours 1..24 stay on the given day. Hour 25 moves to the next day, and
  // hour 0 or less moves back by floor division.
  const int64_t h = hour - 1;
  days += (h >= 0 ? h / 24 : -((-h + 23) / 24));
  // 1970-01-01 was a Thursday (4).
  const int64_t w = ((days % 7) + 7 + 3) % 7;  // 0 Monday
  return static_cast<int32_t>(w + 1);
}

RuleColumn ColumnForDay(const RuleTable& table, int32_t d) {
  RuleColumn c;
  const int32_t K = table.columns;
  // With a single column, or a day on or before the first column's day, the default RuleColumn is
  // returned.
  if (K == 1 || d <= table.days[1]) return c;
  int32_t t = K;
  // Picks the first column whose day is not before d, weighted toward it by w. With days 1 and
  // 182, d = 91 gives t = 2 and w = 90/181 ≈ 0.497. A day past the last column keeps t = K.
  for (int32_t i = 2; i <= K; ++i) {
    if (table.days[i] >= d) {
      t = i;
      break;
    }
  }
  c.t = t;
  c.w = static_cast<double>(d - table.days[t - 1]) / (table.days[t] - table.days[t - 1]);
  return c;
}

bool RuleSwitchOn(const RuleTable& table, const RuleColumn& column, int64_t year, int64_t month,
                  int64_t day, int64_t hour) {
  // Steps with month 0 or less never switch the rule on.
  if (month <= 0) return false;
  const int64_t days = table.weekDays[column.t];
  if (days == -1) return true;
  // The week days are the decimal digits of the number.
  const int64_t weekDay = WeekDay(year, month, day, hour);
  bool listed = false;
  // Each decimal digit names an allowed week day, with 1 for Monday. For example 135 allows
  // Monday, Wednesday and Friday. The hour window then applies inclusively at both ends.
  for (int64_t rest = days < 0 ? -days : days; rest > 0 && !listed; rest /= 10)
    listed = rest % 10 == weekDay;
  if (!listed) return false;
  return table.startHour[column.t] <= hour && hour <= table.stopHour[column.t];
}

namespace {

template <class Get>
double Blend(const RuleColumn& c, Get get) {
  if (c.t >= 2) return c.w * get(c.t) + (1.0 - c.w) * get(c.t - 1);
  return get(c.t);
}

}  // namespace

double BlendedCell(const RuleTable& table, const RuleColumn& c, int32_t j) {
  return Blend(c, [&](int32_t i) { return table.Cell(i, j); });
}

double LookupByKey(const RuleTable& table, const RuleColumn& c, double x) {
  // Scans down from the second-to-last row to the first key below x and extends that row linearly
  // by its slope. An x at or below keys[1] gives 0.
  for (int32_t j = table.rows - 1; j >= 1; --j) {
    if (x > table.keys[j]) {
      const double dx = x - table.keys[j];
      return Blend(c, [&](int32_t i) { return table.Cell(i, j) + table.Slope(i, j) * dx; });
    }
  }
  return 0.0;
}

double LookupByCell(const RuleTable& table, const RuleColumn& c, double x) {
  // Works as the inverse lookup: it finds the highest row whose blended value lies below x and
  // returns that row's key plus the blended key-per-value slope times the excess.
  for (int32_t j = table.rows - 1; j >= 1; --j) {
    const double v = BlendedCell(table, c, j);
    if (x > v) {
      const double s = Blend(c, [&](int32_t i) { return table.Slope(i, j); });
      return table.keys[j] + s * (x - v);
    }
  }
  return 0.0;
}

double ReservoirRuleRelease(const RuleTable& table, const RuleColumn& c, bool switchOn,
                            double volume, double qin, AboveLastKey above) {
  const int32_t R = table.rows;
  double q = 0.0;
  if (table.flowIndexed) {
    q = switchOn ? LookupByCell(table, c, volume) : 0.0;
  } else if (volume <= table.keys[R]) {
    q = switchOn ? LookupByKey(table, c, volume) : 0.0;
  } else {
    const double dx = volume - table.keys[R];
    // Above the last key, the release extends row R along the slope of the last segment. The
    // AboveLastKey mode may then replace it with the inflow or take the larger of the two.
    q = Blend(c, [&](int32_t i) { return table.Cell(i, R) + table.Slope(i, R - 1) * dx; });
    if (above == AboveLastKey::kPassInflow) {
      q = qin;
    } else if (above == AboveLastKey::kInflowOrRule) {
      q = std::max(qin, q);
    }
  }
  const double cap = table.targetCap[c.t];
  // The cap applies only when positive, so the -1 that the parser stores for a column without
  // TargetCap leaves q unchanged.
  if (cap > 0.0) q = std::min(q, cap);
  return q;
}

double AbstractionRuleValue(const RuleTable& table, const RuleColumn& c, double x) {
  if (table.flowIndexed) return LookupByCell(table, c, x);
  // Beyond the last key the value holds the last row of column c.t, with no blend between columns.
  if (x > table.keys[table.rows]) return table.Cell(c.t, table.rows);
  return LookupByKey(table, c, x);
}

double CapLinkedAbstraction(const RuleTable& table, const RuleColumn& c, double r, double f) {
  const double cap = table.targetCap[c.t];
  // Trims r so that r + f stays within the cap, never below 0. With cap 10, f = 7 and r = 5 the
  // result is 3.
  if (cap > 0.0 && r + f > cap) return std::max(0.0, cap - f);
  return r;
}

}  // namespace routing
