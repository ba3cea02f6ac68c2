// Scatter and gather of grids and stacks between process 0 and the owners
// of the cells, by the runs of the decomposition's run table.
//
// Process 0 walks rows 1..nrows and, in each, the runs of every owner above
// 0; every other process walks its own rows and its own runs. The runs of
// one owner in a group of rows go packed in one message tagged with the
// group's first row, so the order of the runs on both sides (rows
// ascending, runs in column order) is what matches them.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "framework/diagnosticslog.h"
#include "framework/exchangecells.h"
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
                               const std::function<double*(int32_t, int32_t)>& cell) {
  // A damaged table stops the run: cells would silently stay behind
  // otherwise.
  auto tableError = [&](int32_t row) {
    Fatal(log, 120, "MPI-Regions: a run leaves grid row ", row, " of the run table");
  };
  auto heldCell = [&](int32_t row, int32_t column) {
    double* at = cell(row, column);
    if (at == nullptr)
      Fatal(log, 122, "MPI-Regions: grid row ", row, " is not held by process ", mpiRank);
    return at;
  };

  // The runs of one partner in a group of rows travel as one message: a
  // message per run would make process 0 wait a round trip per row and
  // partner. The groups bound the buffers of process 0 (kGroupDoubles per
  // group whatever the number of partners); both sides cut the rows alike.
  constexpr int64_t kGroupDoubles = int64_t{1} << 20;
  const int64_t rowDoubles = std::max<int64_t>(1, static_cast<int64_t>(ncols) * width);
  const auto groupRows =
      static_cast<int32_t>(std::clamp<int64_t>(kGroupDoubles / rowDoubles, 1, nrows > 0 ? nrows : 1));
  struct Piece {
    double* at;
    int32_t count;
  };
  std::vector<std::vector<Piece>> pieces(static_cast<std::size_t>(std::max(mpiSize, 1)));
  std::vector<std::vector<double>> buffers(pieces.size());
  auto piecesOf = [&](int32_t owner) -> std::vector<Piece>& {
    const auto q = static_cast<std::size_t>(owner);
    if (q >= pieces.size()) {
      pieces.resize(q + 1);
      buffers.resize(q + 1);
    }
    return pieces[q];
  };
  // Moves the collected pieces of the group that starts at row `tag`.
  auto transfer = [&](int32_t tag) {
    parallel::RequestSet requests;
    for (std::size_t q = 0; q < pieces.size(); ++q) {
      if (pieces[q].empty()) continue;
      std::size_t count = 0;
      for (const Piece& piece : pieces[q]) count += static_cast<std::size_t>(piece.count);
      std::vector<double>& buffer = buffers[q];
      buffer.resize(count);
      const int partner = mpiRank == 0 ? static_cast<int>(q) : 0;
      const bool sending = (mpiRank == 0) == toOwners;
      if (sending) {
        double* to = buffer.data();
        for (const Piece& piece : pieces[q]) to = std::copy_n(piece.at, piece.count, to);
        requests.Send(buffer.data(), static_cast<int>(count), partner, tag);
      } else {
        requests.Receive(buffer.data(), static_cast<int>(count), partner, tag);
      }
    }
    requests.WaitAll();
    for (std::size_t q = 0; q < pieces.size(); ++q) {
      if (!pieces[q].empty() && (mpiRank == 0) != toOwners) {
        const double* from = buffers[q].data();
        for (const Piece& piece : pieces[q]) {
          std::copy_n(from, piece.count, piece.at);
          from += piece.count;
        }
      }
      pieces[q].clear();
    }
  };

  if (mpiRank == 0) {
    for (int32_t group = 1; group <= nrows; group += groupRows) {
      const int32_t groupEnd = std::min(nrows, group + groupRows - 1);
      for (int32_t r = group; r <= groupEnd; ++r) {
        if (mpiHelper[r] == nullptr) continue;
        const RunTableStatus status =
            WalkRootRuns(mpiHelper[r], ncols, [&](int32_t column, int32_t length, int32_t owner) {
              piecesOf(owner).push_back(Piece{heldCell(r, column), length * width});
            });
        if (status != RunTableStatus::kComplete) tableError(r);
      }
      transfer(group);
    }
    return;
  }
  if (firstRow > lastRow) return;
  for (int32_t group = (firstRow - 1) / groupRows * groupRows + 1; group <= lastRow;
       group += groupRows) {
    bool any = false;
    for (int32_t r = std::max(group, firstRow); r <= std::min(lastRow, group + groupRows - 1); ++r) {
      if (mpiHelper[r] == nullptr) continue;
      const RunTableStatus status =
          WalkOwnRuns(mpiHelper[r], ncols, [&](int32_t column, int32_t length) {
            piecesOf(0).push_back(Piece{heldCell(r, column), length * width});
            any = true;
          });
      if (status != RunTableStatus::kComplete) tableError(r);
    }
    if (any) transfer(group);
  }
}

namespace {

std::string EntryName(const GridRegistryEntry* registry, int32_t index) {
  const char* name = registry != nullptr ? registry[index].internalName : nullptr;
  return name != nullptr ? name : "";
}

}  // namespace

void modelobject::MPIScatterGrid(int32_t index, double** grid) {
  grid = GridOrEntry(index, grid);
  if (mpiSize <= 1 || grid == nullptr || !ExchangeGridsBound()) return;
  TransferRuns(true, 1, GridCells(grid));
}

void modelobject::MPIGatherGrid(int32_t index, double** grid) {
  grid = GridOrEntry(index, grid);
  if (mpiSize <= 1 || grid == nullptr || !ExchangeGridsBound()) return;
  TransferRuns(false, 1, GridCells(grid));
}

void modelobject::MPIScatterStack(int32_t index, double*** stack, int32_t levels) {
  if (mpiSize <= 1 || !ExchangeGridsBound()) return;
  levels = ExchangeLevels(index, levels, "MPIScatterStack");
  stack = StackOrEntry(index, stack);
  if (index > 0 && log != nullptr)
    *log << "re-distributing stack " << EntryName(gridRegistry, index) << " for mpi-rank "
         << mpiRank << kEndEntry;
  if (stack == nullptr) return;
  TransferRuns(true, levels + 1, StackCells(stack));
}

void modelobject::MPIGatherStack(int32_t index, double*** stack, int32_t levels) {
  if (mpiSize <= 1 || !ExchangeGridsBound()) return;
  levels = ExchangeLevels(index, levels, "MPIGatherStack");
  stack = StackOrEntry(index, stack);
  if (index > 0 && log != nullptr)
    *log << "synchronising stack " << EntryName(gridRegistry, index) << " for mpi-rank "
         << mpiRank << kEndEntry;
  if (stack == nullptr) return;
  TransferRuns(false, levels + 1, StackCells(stack));
}
