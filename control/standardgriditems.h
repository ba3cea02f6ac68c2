// The key items of a standard-grid line in "[standard_grids]" and the period
// counter of periodic grids: plain functions over text and counters, so that
// both can be checked without files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// What the item text after file name and identifier says. A key is looked up
// as a substring; its value is read from after the first "=" behind it, as
// whitespace-separated values: a number stops at the first character that is
// not part of it ("fillcode = 2;" gives 2), a word runs to the next white
// space. A value that cannot be read is 0 (numbers) or empty (words).
struct StandardGridItems {
  bool hasFillCode = false;
  int32_t fillCode = 0;
  int32_t readCode = 1;
  double defaultValue = 0.0;
  int32_t writeCode = 0;
  bool hasOutputName = false;
  std::string outputName;
  bool hasStatisticFile = false;
  std::string statisticFile;
  int32_t statisticCode = 0;
  // "periodicity = n unit m"; without it n = m = -1 and no unit.
  bool periodic = false;
  int32_t periodCount = -1;
  std::string periodUnit;
  int32_t periodStep = -1;
  // "persistent = 0|1 N", looked up only with "periodicity".
  bool persistent = true;
  int32_t restoreCount = 0;
};

StandardGridItems ParseStandardGridItems(std::string_view text);

// The date part that a period unit compares: the first of "H", "D", "M", "Y"
// found in the unit word ("H" and "D" the hour, "M" the day, "Y" the month);
// -1 when the word holds none of them.
int64_t PeriodDatePart(std::string_view unit, int64_t hour, int64_t day, int64_t month);

// Counters of a periodic grid.
struct PeriodCounters {
  int32_t periodsElapsed = 0;
  int32_t stepsInPeriod = 0;
  int32_t lastDatePart = 9999;
};

// Advances the counters by one model step whose compared date part is p: a
// larger p is one more step of the period, a smaller one starts a new period
// (so the first step of a run starts one). True when the grid is due, i.e.
// n periods have passed and this is step m of the period; the counters then
// start again from 0.
bool AdvancePeriod(PeriodCounters& counters, int64_t p, int32_t periodCount, int32_t periodStep);
