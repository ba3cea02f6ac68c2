/*
 * Maps the codes of a parameter table to their row numbers and rewrites grid values as those rows,
 * going by the whole part of each value.
 */
#include "control/codetable.h"

#include <cmath>

CodeTable::CodeTable(const std::vector<int64_t>& codes) {
  // Starting at 1 skips codes[0]; a repeated code keeps its last row.
  for (std::size_t m = 1; m < codes.size(); ++m) rows_[codes[m]] = static_cast<int32_t>(m);
}

int32_t CodeTable::RowOf(double value) const {
  const double whole = std::trunc(value);
  // Outside this range the conversion to an integer is undefined.
  if (!(whole > -9.0e18 && whole < 9.0e18)) return 0;
  const auto found = rows_.find(static_cast<int64_t>(whole));
  return found != rows_.end() ? found->second : 0;
}

void CodeTable::Renumber(double* cells, int64_t count) const {
  for (int64_t i = 0; i < count; ++i) {
    const int32_t row = RowOf(cells[i]);
    if (row > 0) cells[i] = row;
  }
}
