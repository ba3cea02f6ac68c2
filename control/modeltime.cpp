// "[model_time]": start and end of the model run, with two-digit years,
// months and days brought into range and February set from the end year.
#include <utility>

#include "control/defaultini.h"
#include "framework/fatal.h"

namespace {

// Years written with up to three digits count from 1900 ("84" is 1984).
int64_t FullYear(int64_t year) { return year <= 999 ? year + 1900 : year; }

int64_t Clamp(int64_t value, int64_t low, int64_t high) {
  return value < low ? low : (value > high ? high : value);
}

}  // namespace

void defaultini::ReadModelTime() {
  FindSection("[model_time]", true);
  ReadValue(controlFile, "%ld", &hour, "starting hour in ", line);
  ReadValue(controlFile, "%ld", &day, "starting day in ", line);
  ReadValue(controlFile, "%ld", &month, "starting month in ", line);
  ReadValue(controlFile, "%ld", &year, "starting year in ", line);
  ReadValue(controlFile, "%ld", &endHour, "end hour in ", line);
  ReadValue(controlFile, "%ld", &endDay, "and day in ", line);
  ReadValue(controlFile, "%ld", &endMonth, "end month in ", line);
  ReadValue(controlFile, "%ld", &endYear, "end year in ", line);

  // Both dates become date keys, and every step's date is counted from
  // them: a year or hour beyond what the keys hold stops the set-up here,
  // naming the value as written (months and days are brought into range
  // below).
  for (const auto& [what, value] : {std::pair{"start year", year}, {"end year", endYear}}) {
    if (!YearInRange(FullYear(value)))
      Fatal(log, 17, "error in control file, [model_time]: the ", what, " ", value,
            " lies outside the years ", kFirstYear, " to ", kLastYear,
            " (years up to 999 count from 1900)");
  }
  for (const auto& [what, value] : {std::pair{"start hour", hour}, {"end hour", endHour}}) {
    if (!DatePartInRange(value))
      Fatal(log, 17, "error in control file, [model_time]: the ", what, " ", value,
            " has more than nine digits");
  }

  year = FullYear(year);
  endYear = FullYear(endYear);
  month = Clamp(month, 1, 12);
  endMonth = Clamp(endMonth, 1, 12);
  // One February for the whole run, taken from the end year: the day-of-year
  // counting of the vegetation update uses the same table.
  daysPerMonth[2] = IsLeapYear(endYear) ? 29 : 28;
  endDay = Clamp(endDay, 1, daysPerMonth[endMonth]);
  day = Clamp(day, 1, daysPerMonth[month]);
  // Hours are taken as written.
}
