// The key items of standard-grid lines and the period counter.
#include "control/standardgriditems.h"

#include <sstream>

namespace {

// The text after the first "=" that follows the key's first occurrence, or
// nothing when the key is absent (found = false).
std::string ValueText(std::string_view text, std::string_view key, bool& found) {
  const std::size_t at = text.find(key);
  found = at != std::string_view::npos;
  if (!found) return {};
  const std::size_t equals = text.find('=', at + key.size());
  if (equals == std::string_view::npos) return {};
  return std::string(text.substr(equals + 1));
}

}  // namespace

StandardGridItems ParseStandardGridItems(std::string_view text) {
  StandardGridItems items;
  bool found = false;
  // A failed extraction of a number leaves 0 (the stream's rule), which is
  // what a key with an unreadable value means.
  auto number = [&](std::string_view key, auto& target) {
    std::istringstream in(ValueText(text, key, found));
    if (found) in >> target;
    return found;
  };
  auto word = [&](std::string_view key, std::string& target) {
    std::istringstream in(ValueText(text, key, found));
    if (found) in >> target;
    return found;
  };
  items.hasFillCode = number("fillcode", items.fillCode);
  number("readcode", items.readCode);
  number("defaultValue", items.defaultValue);
  number("writecode", items.writeCode);
  items.hasOutputName = word("outname", items.outputName);
  items.hasStatisticFile = word("statfile", items.statisticFile);
  number("statcode", items.statisticCode);

  std::istringstream period(ValueText(text, "periodicity", found));
  if (found) {
    items.periodic = true;
    items.periodCount = 0;
    items.periodStep = 0;
    period >> items.periodCount >> items.periodUnit >> items.periodStep;
    std::istringstream persistence(ValueText(text, "persistent", found));
    if (found) {
      int32_t flag = 0;
      persistence >> flag >> items.restoreCount;
      items.persistent = flag != 0;
    }
  }
  return items;
}

int64_t PeriodDatePart(std::string_view unit, int64_t hour, int64_t day, int64_t month) {
  if (unit.find('H') != std::string_view::npos) return hour;
  if (unit.find('D') != std::string_view::npos) return hour;
  if (unit.find('M') != std::string_view::npos) return day;
  if (unit.find('Y') != std::string_view::npos) return month;
  return -1;
}

bool AdvancePeriod(PeriodCounters& counters, int64_t p, int32_t periodCount, int32_t periodStep) {
  if (p > counters.lastDatePart) {
    ++counters.stepsInPeriod;
  } else if (p < counters.lastDatePart) {
    counters.stepsInPeriod = 1;
    ++counters.periodsElapsed;
  }
  counters.lastDatePart = static_cast<int32_t>(p);
  if (counters.periodsElapsed != periodCount || counters.stepsInPeriod != periodStep) return false;
  counters.periodsElapsed = 0;
  counters.stepsInPeriod = 0;
  return true;
}
