// Scatter and gather of grids and stacks between process 0 and the owners
// of the cells, one message per run of the decomposition's run table.
//
// Process 0 walks rows 1..nrows and, in each, the runs of every owner above
// 0; every other process walks its own rows and its own runs. Messages are
// blocking and tagged with the row, so the order of the runs on both sides
// (rows ascending, runs in column order) is what matches them.
#include <cstring>
#include <string>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "framework/modelobject.h"
#include "framework/mpiruns.h"
#include "framework/parallel.h"

namespace {

// Registry index of a grid of that internal name, searched like
// RequireGrid (up to the first entry without a name), or 0.
int32_t IndexOfName(const GridRegistryEntry* registry, const char* name) {
  if (registry == nullptr) return 0;
  for (int32_t i = 1; i < kGridRegistryFull; ++i) {
    if (registry[i].internalName == nullptr) return 0;
    if (std::strcmp(registry[i].internalName, name) == 0) return i;
  }
  return 0;
}

}  // namespace

bool modelobject::ExchangeGridsBound() {
  if (mpiRegions == nullptr) {
    const int32_t found = IndexOfName(gridRegistry, "MPIRegions");
    if (found > 0 && gridRegistry[found].grid != nullptr) {
      mpiRegions = gridRegistry[found].grid;
      mpiRegionsExist = true;
    }
  }
  if (mpiHelper == nullptr) {
    const int32_t found = IndexOfName(gridRegistry, "MPIHelper");
    if (found > 0) mpiHelper = gridRegistry[found].grid;
  }
  return mpiRegions != nullptr && mpiHelper != nullptr;
}

double** modelobject::GridOrEntry(int32_t index, double** grid) const {
  if (grid != nullptr) return grid;
  if (gridRegistry == nullptr || index < 1 || index >= kGridRegistryFull) return nullptr;
  return gridRegistry[index].grid;
}

double*** modelobject::StackOrEntry(int32_t index, double*** stack) const {
  if (stack != nullptr) return stack;
  if (gridRegistry == nullptr || index < 1 || index >= kGridRegistryFull) return nullptr;
  return gridRegistry[index].stack;
}

int32_t modelobject::ExchangeLevels(int32_t index, int32_t levels, const char* operation) {
  if (index > 0 && index < kGridRegistryFull && gridRegistry != nullptr)
    return static_cast<int32_t>(gridRegistry[index].levelCount);
  if (levels < 0)
    Fatal(log, 1010, "no level-count given as (optional) parameter to ", operation,
          ". Please report to the author.");
  return levels;
}

void modelobject::TransferRuns(bool toOwners, int32_t width,
                               const std::function<double*(int32_t, int32_t)>& cell,
                               bool stackMessages) {
  // Rows that hold more runs than the table can describe (or a damaged
  // table) stop the run: cells would silently stay behind otherwise.
  auto tableError = [&](RunTableStatus status, int32_t row) {
    if (status == RunTableStatus::kBeyondRow)
      Fatal(log, 120, "MPI-Regions: a run leaves grid row ", row, " of the run table");
    if (stackMessages)
      Fatal(log, 120, "MPI-Regions: to much strips to be stored in a grid row (in row ", row, ")");
    Fatal(log, 120, "MPI-Regions: to much strips to be stored in a grid row in row ", row);
  };
  auto heldCell = [&](int32_t row, int32_t column) {
    double* at = cell(row, column);
    if (at == nullptr)
      Fatal(log, 122, "MPI-Regions: grid row ", row, " is not held by process ", mpiRank);
    return at;
  };

  if (mpiRank == 0) {
    for (int32_t r = 1; r <= nrows; ++r) {
      if (mpiHelper[r] == nullptr) continue;
      const RunTableStatus status =
          WalkRootRuns(mpiHelper[r], ncols, [&](int32_t column, int32_t length, int32_t owner) {
            double* at = heldCell(r, column);
            if (toOwners)
              parallel::Send(at, length * width, owner, r);
            else
              parallel::Receive(at, length * width, owner, r);
          });
      if (status != RunTableStatus::kComplete) tableError(status, r);
    }
    return;
  }
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    if (mpiHelper[r] == nullptr) continue;
    const RunTableStatus status =
        WalkOwnRuns(mpiHelper[r], ncols, [&](int32_t column, int32_t length) {
          double* at = heldCell(r, column);
          if (toOwners)
            parallel::Receive(at, length * width, 0, r);
          else
            parallel::Send(at, length * width, 0, r);
        });
    if (status != RunTableStatus::kComplete) tableError(status, r);
  }
}

namespace {

std::string EntryName(const GridRegistryEntry* registry, int32_t index) {
  const char* name = registry != nullptr ? registry[index].internalName : nullptr;
  return name != nullptr ? name : "";
}

std::function<double*(int32_t, int32_t)> GridCells(double** grid) {
  return [grid](int32_t r, int32_t c) -> double* {
    return grid[r] != nullptr ? &grid[r][c] : nullptr;
  };
}

std::function<double*(int32_t, int32_t)> StackCells(double*** stack) {
  return [stack](int32_t r, int32_t c) -> double* {
    return stack[r] != nullptr ? stack[r][c] : nullptr;
  };
}

}  // namespace

void modelobject::MPIScatterGrid(int32_t index, double** grid) {
  grid = GridOrEntry(index, grid);
  if (mpiSize <= 1 || grid == nullptr || !ExchangeGridsBound()) return;
  TransferRuns(true, 1, GridCells(grid), false);
}

void modelobject::MPIGatherGrid(int32_t index, double** grid) {
  grid = GridOrEntry(index, grid);
  if (mpiSize <= 1 || grid == nullptr || !ExchangeGridsBound()) return;
  TransferRuns(false, 1, GridCells(grid), false);
}

void modelobject::MPIScatterStack(int32_t index, double*** stack, int32_t levels) {
  if (mpiSize <= 1 || !ExchangeGridsBound()) return;
  levels = ExchangeLevels(index, levels, "MPIScatterStack");
  stack = StackOrEntry(index, stack);
  if (index > 0 && log != nullptr)
    *log << "re-distributing stack " << EntryName(gridRegistry, index) << " for mpi-rank "
         << mpiRank << kEndEntry;
  if (stack == nullptr) return;
  TransferRuns(true, levels + 1, StackCells(stack), false);
}

void modelobject::MPIGatherStack(int32_t index, double*** stack, int32_t levels) {
  if (mpiSize <= 1 || !ExchangeGridsBound()) return;
  levels = ExchangeLevels(index, levels, "MPIGatherStack");
  stack = StackOrEntry(index, stack);
  if (index > 0 && log != nullptr)
    *log << "synchronising stack " << EntryName(gridRegistry, index) << " for mpi-rank "
         << mpiRank << kEndEntry;
  if (stack == nullptr) return;
  TransferRuns(false, levels + 1, StackCells(stack), true);
}
