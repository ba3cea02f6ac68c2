// Gathers of grids and stacks into new full copies on process 0, for
// writing: process 0 contributes its own cells, the other owners send theirs,
// and every cell that no process owns holds the missing value.
#include <string>

#include "framework/diagnosticslog.h"
#include "framework/gridregistry.h"
#include "framework/modelobject.h"

// Only process 0 gets a result, a new grid that the caller then owns; any other process, a run of
// one process, an unresolved grid or a failing ExchangeGridsBound gives nullptr.
double** modelobject::MPIGatherGridToNew(int32_t index, double** grid) {
  grid = GridOrEntry(index, grid);
  if (mpiSize <= 1 || grid == nullptr || !ExchangeGridsBound()) return nullptr;
  if (mpiRank != 0) {
    // A row this process does not hold yields nullptr for its cells; each cell is one value.
    TransferRuns(false, 1, [grid](int32_t r, int32_t c) -> double* {
      return grid[r] != nullptr ? &grid[r][c] : nullptr;
    });
    return nullptr;
  }
  double** whole = matrix(1, nrows, 1, ncols, nrows);
  // A failed transfer must not leave the new grid behind.
  struct Guard {
    modelobject* owner;
    double** grid;
    ~Guard() {
      if (grid != nullptr) owner->FreeMatrix(grid, 1, owner->nrows, 1, owner->ncols);
    }
  } guard{this, whole};
  // Cells whose owner value is 0 are copied from process 0's own grid; every other cell starts as
  // nodata, including rows without an owner row or own row, and the transfer then writes through
  // the same cell addresses.
  for (int32_t r = 1; r <= nrows; ++r) {
    const double* owners = mpiRegions[r];
    const double* own = grid[r];
    for (int32_t c = 1; c <= ncols; ++c)
      whole[r][c] = owners != nullptr && own != nullptr && owners[c] == 0.0 ? own[c] : nodata;
  }
  TransferRuns(false, 1, [whole](int32_t r, int32_t c) { return &whole[r][c]; });
  // Clearing the guard keeps the grid alive and hands it to the caller, to be freed with
  // FreeMatrix.
  guard.grid = nullptr;
  return whole;
}

double*** modelobject::MPIGatherStackToNew(int32_t index, double*** stack, int32_t levels) {
  if (mpiSize <= 1 || !ExchangeGridsBound()) return nullptr;
  // The levels are settled, and the log entry is written, before the null check of the stack, so
  // both happen on every process even when no stack is found.
  levels = ExchangeLevels(index, levels, "MPIGatherStackToNew");
  stack = StackOrEntry(index, stack);
  if (index > 0 && log != nullptr) {
    const char* name = gridRegistry[index].internalName;
    *log << "synchronising stack " << (name != nullptr ? name : "") << " for mpi-rank "
         << mpiRank << kEndEntry;
  }
  if (stack == nullptr) return nullptr;
  if (mpiRank != 0) {
    // Each cell carries levels + 1 values, indices 0 to levels.
    TransferRuns(false, levels + 1, [stack](int32_t r, int32_t c) -> double* {
      return stack[r] != nullptr ? stack[r][c] : nullptr;
    });
    return nullptr;
  }
  double*** whole = AllocMatrix3D(1, nrows, 1, ncols, levels, nrows);
  struct Guard {
    modelobject* owner;
    double*** stack;
    ~Guard() {
      if (stack != nullptr) owner->FreeMatrix3D(stack, 1, owner->nrows);
    }
  } guard{this, whole};
  for (int32_t r = 1; r <= nrows; ++r) {
    const double* owners = mpiRegions[r];
    double** own = stack[r];
    for (int32_t c = 1; c <= ncols; ++c) {
      const bool mine = owners != nullptr && own != nullptr && owners[c] == 0.0;
      // Every level of a cell that process 0 does not own starts as nodata.
      for (int32_t k = 0; k <= levels; ++k) whole[r][c][k] = mine ? own[c][k] : nodata;
    }
  }
  TransferRuns(false, levels + 1, [whole](int32_t r, int32_t c) { return whole[r][c]; });
  // From here the caller owns the stack and frees it with FreeMatrix3D.
  guard.stack = nullptr;
  return whole;
}
