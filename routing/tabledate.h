// The date of a dated table's cursor row as the routing compares it with the
// model time. Observed-discharge and inflow tables may write years with two
// or three digits (95 for 1995): a year of 999 or less counts from 1900.
#pragma once

#include <cstdint>

#include "framework/timeseriestable.h"

namespace routing {

struct TableDate {
  int32_t year = 0;
  int32_t month = 0;
  int32_t day = 0;
  int32_t hour = 0;
  bool Is(int64_t y, int64_t m, int64_t d, int64_t h) const {
    return year == y && month == m && day == d && hour == h;
  }
};

inline TableDate CursorDate(TimeSeriesTable& table) {
  TableDate date;
  table.GetDate(&date.year, &date.month, &date.day, &date.hour);
  if (date.year <= 999) date.year += 1900;
  return date;
}

// True while the table's cursor stands on a row: it has data left to read.
inline bool OnRow(const TimeSeriesTable& table) {
  return table.state == TimeSeriesTable::kMoreData || table.state == TimeSeriesTable::kLastBlock;
}

}  // namespace routing
