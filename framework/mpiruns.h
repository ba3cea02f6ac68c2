// The per-row run table of the domain decomposition ("MPIHelper") that the
// grid exchange walks: writing a row from the owner grid ("MPIRegions") and
// walking it again, as free functions over plain rows of doubles.
//
// A row holds positions 0..RunTableLastPosition(ncols). On process 0
// position 0 counts the cells before the row's first domain cell, then pairs
// (owner, length) follow for every maximal run of equal owner values up to
// column ncols (the missing value stands for cells outside the domain). On
// every other process the pairs are (first column, length) of the runs of
// its own cells, and the list ends at a pair whose first column is below 1
// or at a run that reaches the last column.
#pragma once

#include <cstdint>

// The last position of a row of the run table of a grid of `ncols` columns.
// A row of process 0 may hold a run in every column (a narrow domain whose
// rows are shared by processes, a ragged outline), one pair each after
// position 0; every other process needs fewer. The table is made this wide,
// so that every row the decomposition writes fits.
constexpr int64_t RunTableLastPosition(int32_t ncols) { return 2 * int64_t{ncols}; }

enum class RunTableStatus {
  kComplete,
  kBeyondRow,  // a run leaves the row or goes back, or the pairs pass the
               // table's last position: the table is damaged
};

// Write position 0 and the pairs of the row's runs (and, on a process
// other than 0, the closing first column 0 where the runs end before the
// last column) from the owner row (columns 1..ncols) into `helper`, which
// holds positions 0..RunTableLastPosition(ncols). Positions after those are
// left as they are: a walk never reads them.
void FillRootRunRow(const double* regions, double* helper, int32_t ncols, double missing);
void FillOwnRunRow(const double* regions, double* helper, int32_t ncols, int32_t rank);

// Calls visit(first column, length, owner) for every run of process 0's row
// whose owner is above 0.
template <class Visit>
RunTableStatus WalkRootRuns(const double* helper, int32_t ncols, Visit visit) {
  int64_t column = static_cast<int64_t>(helper[0]) + 1;
  for (int64_t p = 1;; p += 2) {
    if (column > ncols) return RunTableStatus::kComplete;
    if (p + 1 > RunTableLastPosition(ncols)) return RunTableStatus::kBeyondRow;
    const double owner = helper[p];
    const int64_t length = static_cast<int64_t>(helper[p + 1]);
    if (length < 1) return RunTableStatus::kComplete;
    if (column < 1 || column + length - 1 > ncols) return RunTableStatus::kBeyondRow;
    if (owner > 0)
      visit(static_cast<int32_t>(column), static_cast<int32_t>(length),
            static_cast<int32_t>(owner));
    column += length;
  }
}

// Calls visit(first column, length) for every run of a process's own row.
template <class Visit>
RunTableStatus WalkOwnRuns(const double* helper, int32_t ncols, Visit visit) {
  int64_t end = 0;  // last column of the previous run
  for (int64_t p = 1;; p += 2) {
    if (end >= ncols) return RunTableStatus::kComplete;
    if (p > RunTableLastPosition(ncols)) return RunTableStatus::kBeyondRow;
    const int64_t first = static_cast<int64_t>(helper[p]);
    if (first < 1) return RunTableStatus::kComplete;
    if (p + 1 > RunTableLastPosition(ncols)) return RunTableStatus::kBeyondRow;
    const int64_t length = static_cast<int64_t>(helper[p + 1]);
    if (length < 1) return RunTableStatus::kComplete;
    if (first <= end || first + length - 1 > ncols) return RunTableStatus::kBeyondRow;
    visit(static_cast<int32_t>(first), static_cast<int32_t>(length));
    end = first + length - 1;
  }
}
