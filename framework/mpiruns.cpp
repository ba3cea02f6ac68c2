// Writing the rows of the run table of the domain decomposition.
#include "framework/mpiruns.h"

#include <algorithm>

RunTableStatus FillRootRunRow(const double* regions, double* helper, int32_t ncols,
                              double missing) {
  std::fill(helper, helper + ncols + 1, 0.0);
  int32_t c = 1;
  while (c <= ncols && regions[c] == missing) ++c;
  helper[0] = c - 1;
  // Every change of value opens a pair; the runs cover the row to its end.
  int32_t p = 1;
  while (c <= ncols) {
    const double value = regions[c];
    int32_t length = 0;
    while (c <= ncols && regions[c] == value) {
      ++c;
      ++length;
    }
    if (p + 1 > ncols) return RunTableStatus::kTooManyRuns;
    helper[p] = value;
    helper[p + 1] = length;
    p += 2;
  }
  return RunTableStatus::kComplete;
}

RunTableStatus FillOwnRunRow(const double* regions, double* helper, int32_t ncols, int32_t rank) {
  std::fill(helper, helper + ncols + 1, 0.0);
  const double own = rank;
  int32_t p = 1;
  int32_t end = 0;
  for (int32_t c = 1; c <= ncols;) {
    if (regions[c] != own) {
      ++c;
      continue;
    }
    const int32_t first = c;
    while (c <= ncols && regions[c] == own) ++c;
    if (p + 1 > ncols) return RunTableStatus::kTooManyRuns;
    helper[p] = first;
    helper[p + 1] = c - first;
    end = c - 1;
    p += 2;
  }
  // A list that ends before the last column needs room for the first column
  // 0 that closes it.
  if (end < ncols && p > ncols) return RunTableStatus::kTooManyRuns;
  return RunTableStatus::kComplete;
}
