// modelobject::OutputRegisteredGrid: the per-step output of a registered grid
// under the name and at the time its write code selects.
#include <string>

#include "framework/fatal.h"
#include "framework/gridoutputnames.h"
#include "framework/gridregistry.h"
#include "framework/modelobject.h"

void modelobject::OutputRegisteredGrid(int32_t index, int distributed, int /*skipStatistics*/) {
  if (index < 1 || index > kGridRegistryFull || gridRegistry == nullptr) return;
  GridRegistryEntry& entry = gridRegistry[index];
  if ((entry.writeCode == 0 && entry.sumMeanCode == 0 && entry.minimumFlag == 0 &&
       entry.maximumFlag == 0 && entry.vegPeriodCode == 0) ||
      entry.grid == nullptr)
    return;
  entry.callCounter += 1.0;
  WriteRegisteredGridByCode(entry, distributed);
}

void modelobject::WriteRegisteredGridByCode(GridRegistryEntry& entry, int distributed) {
  const StepEnds ends = EndsOfStep(hour, day, month, year, GetHourShift(), daysPerMonth, endKey);
  // When and under which name each write code writes; codes that also write
  // the plain name at the end of the run say so.
  enum class When { Never, Always, RunEnd, DayEnd, MonthEnd, YearEnd };
  enum class Name { Plain, Stamped, Filled };
  struct Rule {
    When when;
    Name name;
    bool plainAtEnd;
  };
  static constexpr Rule kRules[9] = {
      {When::Never, Name::Plain, false},     {When::Always, Name::Plain, false},
      {When::Always, Name::Stamped, true},   {When::RunEnd, Name::Plain, false},
      {When::DayEnd, Name::Plain, false},    {When::DayEnd, Name::Stamped, true},
      {When::MonthEnd, Name::Stamped, true}, {When::YearEnd, Name::Stamped, true},
      {When::Always, Name::Filled, true},
  };
  const Rule rule =
      entry.writeCode >= 0 && entry.writeCode <= 8 ? kRules[entry.writeCode] : kRules[0];
  const bool due = rule.when == When::Always || (rule.when == When::RunEnd && ends.run) ||
                   (rule.when == When::DayEnd && ends.day) ||
                   (rule.when == When::MonthEnd && ends.month) ||
                   (rule.when == When::YearEnd && ends.year);
  if (!due) return;

  const std::string plain = entry.outputBaseName != nullptr
                                ? entry.outputBaseName
                                : (entry.fileName != nullptr ? entry.fileName : "");
  std::string target = plain;
  if (rule.name == Name::Filled) {
    target = plain + ".filled";
  } else if (rule.name == Name::Stamped) {
    // The repeat counter numbers further writes with the same stamp.
    if (entry.stampYear == year && entry.stampMonth == month && entry.stampDay == day &&
        entry.stampHour == hour)
      ++entry.repeatCounter;
    else
      entry.repeatCounter = 0;
    entry.stampYear = year;
    entry.stampMonth = month;
    entry.stampDay = day;
    entry.stampHour = hour;
    target = StampedName(plain, year, month, day, hour, entry.repeatCounter);
  }

  // A grid split over several processes is gathered to process 0 first;
  // while process 0 owns every row there is nothing to gather.
  if (distributed != 0 && mpiSize > 1 && (firstRow > 1 || lastRow < nrows))
    SeveralProcessesUnsupported(18, "writing grid", target.c_str());
  if (mpiRank != 0) return;
  WriteGrid(target.c_str(), entry.grid, writeAscii, writeDouble);
  if (rule.plainAtEnd && ends.run) WriteGrid(plain.c_str(), entry.grid, writeAscii, writeDouble);
}
