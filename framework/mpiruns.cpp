// Writing the rows of the run table of the domain decomposition.
#include "framework/mpiruns.h"

void FillRootRunRow(const double* regions, double* helper, int32_t ncols, double missing) {
  int32_t c = 1;
  while (c <= ncols && regions[c] == missing) ++c;
  helper[0] = c - 1;
  // Every change of value opens a pair; the runs cover the row to its end,
  // at most one per column.
  int64_t p = 1;
  while (c <= ncols) {
    const double value = regions[c];
    // Each run takes at least its first cell, even one that equals nothing.
    int32_t length = 0;
    do {
      ++c;
      ++length;
    } while (c <= ncols && regions[c] == value);
    helper[p] = value;
    helper[p + 1] = length;
    p += 2;
  }
}

void FillOwnRunRow(const double* regions, double* helper, int32_t ncols, int32_t rank) {
  const double own = rank;
  helper[0] = 0.0;
  int64_t p = 1;
  int32_t end = 0;
  for (int32_t c = 1; c <= ncols;) {
    if (regions[c] != own) {
      ++c;
      continue;
    }
    const int32_t first = c;
    while (c <= ncols && regions[c] == own) ++c;
    helper[p] = first;
    helper[p + 1] = c - first;
    end = c - 1;
    p += 2;
  }
  // A list that ends before the last column is closed by a first column 0.
  // Own runs are separated by at least one other cell, so the closing
  // position lies at most at ncols + 1, within the table.
  if (end < ncols) helper[p] = 0.0;
}
