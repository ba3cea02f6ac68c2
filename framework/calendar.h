// Dates of the model's calendar that a control file names without a year
// (a schedule entry, the day of an annual update).
#pragma once

#include <cstdint>

// The most days month 1..12 has: 29 for February, which has them in leap
// years; 0 for a number that is no month.
constexpr int32_t LongestMonthDays(int64_t month) {
  constexpr int32_t kDays[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month >= 1 && month <= 12 ? kDays[month] : 0;
}

// Whether month and day name a day of the calendar in some year, 29
// February included: an entry that is no date never comes.
constexpr bool IsCalendarDate(int64_t month, int64_t day) {
  return day >= 1 && day <= LongestMonthDays(month);
}
