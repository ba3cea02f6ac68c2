// Operating rules of reservoirs and rule-driven abstractions: a table whose
// columns belong to days of the year and whose rows belong to key values (a
// reservoir volume in m3 or a river flow in m3/s); the cells hold a release or
// an abstraction in m3/s. Between days and between rows values are linear;
// after the last day the last two columns extrapolate. "TableIndex = Flow"
// inverts the table: the cells are searched and the keys returned.
//
// The table is read once at set-up and is read-only afterwards; the lookups
// allocate nothing. Days per month ignore leap days (February has 28), as
// stored rule files expect.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace routing {

struct RuleTable {
  int32_t rows = 0;     // R
  int32_t columns = 0;  // K
  std::vector<int64_t> weekDays;   // [K+1], digits name week days 1..7; -1 not given
  std::vector<int32_t> days;       // [K+1], day of the year of each column
  std::vector<int32_t> startHour;  // [K+1], -1 not given
  std::vector<int32_t> stopHour;   // [K+1], -1 not given
  std::vector<double> keys;        // [R+1]
  std::vector<double> cells;       // [(K+1)*(R+1)], column-major: column i, row j
  std::vector<double> slopes;      // like cells; the last row's slope is 0
  std::vector<double> targetCap;   // [K+1], -1 not given
  bool flowIndexed = false;

  double Cell(int32_t i, int32_t j) const { return cells[static_cast<size_t>(i) * (rows + 1) + j]; }
  double Slope(int32_t i, int32_t j) const {
    return slopes[static_cast<size_t>(i) * (rows + 1) + j];
  }
};

// What reading a section found besides the table. `refusal` is not empty when
// the section leaves a lookup undefined; `lastLineKeyword` names a keyword
// read from a last line of the file that has no newline (files written for
// readers that dropped such a line now get its value, so callers warn).
struct RuleParseOutcome {
  std::string refusal;
  std::string lastLineKeyword;
};

// Reads a rule section from `text`, everything after the section's header
// line. `reservoir` refuses a one-row table that is not indexed by flow,
// whose release above the key would read a slope that does not exist.
RuleParseOutcome ParseRuleSection(std::string_view text, bool reservoir, RuleTable* table);

// Day of the year without leap days (month 1..12).
int32_t DayOfYear(int64_t month, int64_t day);

// ISO week day (1 Monday .. 7 Sunday) of the date at hour - 1, so that hour 0
// belongs to the previous day. Pure arithmetic on the proleptic Gregorian
// calendar: no time zone, no daylight saving.
int32_t WeekDay(int64_t year, int64_t month, int64_t day, int64_t hour);

// Column t and weight w of a date: X = w*X[t] + (1-w)*X[t-1] for t >= 2.
struct RuleColumn {
  int32_t t = 1;
  double w = 1.0;
};
RuleColumn ColumnForDay(const RuleTable& table, int32_t dayOfYear);

// Whether the table applies at this date and hour (column t's week days and
// hours). Off in the initial routing passes (month <= 0). A column without
// week days applies always.
bool RuleSwitchOn(const RuleTable& table, const RuleColumn& column, int64_t year, int64_t month,
                  int64_t day, int64_t hour);

// Blended cell value of row j.
double BlendedCell(const RuleTable& table, const RuleColumn& column, int32_t j);

// Value for a key x: linear within the rows, 0 at or below the first key.
// Above the last key the callers decide.
double LookupByKey(const RuleTable& table, const RuleColumn& column, double x);

// Key for a cell value x (tables indexed by flow): 0 at or below the first
// cell, along the last segment above the last cell.
double LookupByCell(const RuleTable& table, const RuleColumn& column, double x);

// What a reservoir releases above its last key (tables not indexed by flow).
enum class AboveLastKey {
  kPassInflow,      // a reservoir that is not a lake
  kRule,            // a lake not more than 0.5 m above its reference level
  kInflowOrRule,    // a lake above that: max(inflow, rule)
};

// Release of a reservoir in m3/s for the available volume F and inflow qin.
// `above` matters only when F lies above the last key.
double ReservoirRuleRelease(const RuleTable& table, const RuleColumn& column, bool switchOn,
                            double volume, double qin, AboveLastKey above);

// Value of an abstraction rule in m3/s for the index quantity x (a flow or
// a volume): above the last key the last row of column t, unblended.
double AbstractionRuleValue(const RuleTable& table, const RuleColumn& column, double x);

// The target cap of a linked abstraction limits abstraction plus the flow f
// (m3/s) at its reference; a column without a positive cap leaves it.
double CapLinkedAbstraction(const RuleTable& table, const RuleColumn& column, double r, double f);

}  // namespace routing
