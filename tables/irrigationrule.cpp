// IrrigationRule: the schedule entries and the expansion of the schedule
// rules of method 2 into dates and amounts.
#include "tables/irrigationrule.h"

#include <charconv>
#include <string>

#include "framework/diagnosticslog.h"

namespace {

[[noreturn]] void RuleFails() { throw kIrrigationRuleUnreadable; }

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The text from `offset` on; past its end the rule cannot be read.
std::string_view From(std::string_view text, std::size_t offset) {
  if (offset > text.size()) RuleFails();
  return text.substr(offset);
}

// Reads a decimal integer after white space, as formatted input does, and
// moves past it; throws when none stands there.
long ScanLong(std::string_view& text) {
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  long value = 0;
  auto result = std::from_chars(text.data() + i, text.data() + text.size(), value);
  if (result.ec != std::errc()) RuleFails();
  text.remove_prefix(static_cast<std::size_t>(result.ptr - text.data()));
  return value;
}

double ScanDouble(std::string_view& text) {
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  double value = 0.0;
  auto result = std::from_chars(text.data() + i, text.data() + text.size(), value);
  if (result.ec != std::errc()) RuleFails();
  text.remove_prefix(static_cast<std::size_t>(result.ptr - text.data()));
  return value;
}

// Cuts the text to begin `skip` characters after the next `word`.
void CutAfter(std::string_view& text, std::string_view word, std::size_t skip) {
  std::size_t at = text.find(word);
  if (at == std::string_view::npos) RuleFails();
  text = From(text, at + skip);
}

long MonthLength(const int32_t* monthLengths, long month) { return monthLengths[month]; }

// A date given in the rule: month to 1..12, day to 1..the month's length.
void ClampDate(const int32_t* monthLengths, long& month, long& day) {
  month = month < 1 ? 1 : (month > 12 ? 12 : month);
  long length = MonthLength(monthLengths, month);
  day = day < 1 ? 1 : (day > length ? length : day);
}

// Moves the date `interval` days on. False when it passes the end date
// (endMonth, endDay) on the way, which is never the case without one
// (endMonth 0). Month lengths are subtracted as often as needed, so that
// intervals longer than a month give real dates.
bool Advance(const int32_t* monthLengths, long& month, long& day, long interval, long endMonth,
             long endDay) {
  // A whole year on comes back to the same date, having passed every date
  // of the year, the end date included.
  long year = 0;
  for (long m = 1; m <= 12; ++m) year += MonthLength(monthLengths, m);
  if (interval >= year) {
    if (endMonth != 0) return false;
    interval %= year;
  }
  long next = day + interval;
  if (month == endMonth && next > endDay) return false;
  while (next > MonthLength(monthLengths, month)) {
    next -= MonthLength(monthLengths, month);
    month = month == 12 ? 1 : month + 1;
    if (month == endMonth && next > endDay) return false;
  }
  day = next;
  return true;
}

// An interval below one day would never leave the start date.
long ReadInterval(std::string_view& text) {
  long interval = ScanLong(text);
  if (interval < 1) RuleFails();
  return interval;
}

}  // namespace

void IrrigationRule::AddEntry(long entryMonth, long entryDay, double entryAmount) {
  if (month.empty()) {
    month.assign(1, 0);
    day.assign(1, 0);
    amount.assign(1, 0.0);
  }
  month.push_back(entryMonth);
  day.push_back(entryDay);
  amount.push_back(entryAmount);
  tabcnt = static_cast<int>(month.size()) - 1;
}

void IrrigationRule::ExpandScheduleRules(DiagnosticsLog* log, std::string_view text,
                                         const int32_t* monthLengths) {
  constexpr std::string_view kStart = "starting from";
  tabcnt = 0;
  month.assign(1, 0);
  day.assign(1, 0);
  amount.assign(1, 0.0);
  std::size_t start = text.find(kStart);
  if (start == std::string_view::npos) RuleFails();
  std::string_view rest = text;
  while (start != std::string_view::npos) {
    rest = rest.substr(start);
    if (rest.find("to") == std::string_view::npos && rest.find("times") == std::string_view::npos)
      RuleFails();
    std::string_view cursor = From(rest, kStart.size() + 1);
    long firstMonth = ScanLong(cursor);
    long firstDay = ScanLong(cursor);
    ClampDate(monthLengths, firstMonth, firstDay);
    CutAfter(rest, "with", 0);
    cursor = From(rest, 5);
    const double firstAmount = ScanDouble(cursor);
    const int first = tabcnt + 1;

    if (rest.find("to") != std::string_view::npos) {
      CutAfter(rest, "to", 0);
      cursor = From(rest, 3);
      long endMonth = ScanLong(cursor);
      long endDay = ScanLong(cursor);
      ClampDate(monthLengths, endMonth, endDay);
      CutAfter(rest, "with", 5);
      const double lastAmount = ScanDouble(rest);
      CutAfter(rest, "every", 6);
      const long interval = ReadInterval(rest);
      long m = firstMonth;
      long d = firstDay;
      AddEntry(m, d, firstAmount);
      while (Advance(monthLengths, m, d, interval, endMonth, endDay)) AddEntry(m, d, 0.0);
      // Amounts change linearly from the first to the last entry.
      const int last = tabcnt;
      for (int k = first + 1; k < last; ++k)
        amount[static_cast<std::size_t>(k)] =
            firstAmount + (lastAmount - firstAmount) * (k - first) / (last - first);
      amount[static_cast<std::size_t>(last)] = lastAmount;
    } else if (rest.find("times") != std::string_view::npos) {
      CutAfter(rest, "mm", 3);
      const long repeats = ScanLong(rest);
      if (repeats < 1) RuleFails();
      CutAfter(rest, "every", 6);
      const long interval = ReadInterval(rest);
      long m = firstMonth;
      long d = firstDay;
      AddEntry(m, d, firstAmount);
      for (long r = 2; r <= repeats; ++r) {
        Advance(monthLengths, m, d, interval, 0, 0);
        AddEntry(m, d, firstAmount);
      }
    } else {
      if (log != nullptr)
        *log << "FATAL: none of the keywords \"to\" or \"times\" could be found!\n" << kEndEntry;
      RuleFails();
    }
    start = rest.find(kStart);
  }
}
