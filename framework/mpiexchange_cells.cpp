// Zone sums reduced to process 0 and broadcast from it, and the values of
// masked cells (the routing's lake cells) moved between their owners and
// process 0.
#include <vector>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "framework/modelobject.h"
#include "framework/parallel.h"

// count is the highest record index, so count + 1 records (including index 0) take part. All
// processes must call this, even a single one, because there is no check on the number of
// processes.
void modelobject::MPIReduceZoneRecords(ZoneRecord* records, int32_t count, bool withWeightSums) {
  if (records == nullptr || count < 0) return;
  std::vector<ZoneRecord> sums(static_cast<std::size_t>(count) + 1);
  // Only weight and weightedSum are copied back in every case. weightSum is overwritten only when
  // withWeightSums is set; otherwise the caller's own value is kept.
  parallel::ReduceZoneRecordsToRoot(records, sums.data(), count + 1);
  for (int32_t i = 0; i <= count; ++i) {
    records[i].weight = sums[i].weight;
    records[i].weightedSum = sums[i].weightedSum;
    if (withWeightSums) records[i].weightSum = sums[i].weightSum;
  }
}

void modelobject::MPIBroadcastZoneRecords(ZoneRecord* records, int32_t count) {
  if (records == nullptr || count < 0 || mpiSize <= 1) return;
  // Three doubles per record let a single broadcast carry everything. For example, count 2 packs 9
  // doubles, in the order weight, weightedSum, weightSum per record.
  std::vector<double> buffer(3 * (static_cast<std::size_t>(count) + 1));
  for (int32_t i = 0; i <= count; ++i) {
    buffer[3 * i] = records[i].weight;
    buffer[3 * i + 1] = records[i].weightedSum;
    buffer[3 * i + 2] = records[i].weightSum;
  }
  parallel::Broadcast(buffer.data(), static_cast<int>(buffer.size()), 0);
  for (int32_t i = 0; i <= count; ++i) {
    records[i].weight = buffer[3 * i];
    records[i].weightedSum = buffer[3 * i + 1];
    records[i].weightSum = buffer[3 * i + 2];
  }
}

namespace {

// Calls visit(row, column) for every masked cell of the rows that the mask
// grid holds, in row order: inside the row's range and above the missing
// value in the mask.
template <class Visit>
void ForEachMaskedCell(const modelobject& o, double** mask, int32_t first, int32_t last,
                       Visit visit) {
  // Rows that the mask does not hold are skipped. Columns are clipped to 1..ncols within the row's
  // range, so a range that starts at 0 or runs past the grid is cut down.
  for (int32_t r = first; r <= last; ++r) {
    if (mask[r] == nullptr) continue;
    const RowRange range = o.rowRanges[r];
    for (int32_t c = std::max(range.first, 1); c <= range.last && c <= o.ncols; ++c)
      if (mask[r][c] > o.nodata) visit(r, c);
  }
}

}  // namespace

// The gather of masked cells over cell accessors: held(r) tells whether a
// row of the source is held, value(r, c) reads the source and store(r, c, v)
// writes process 0's copy of another process's cell; own(r, c, v) takes
// process 0's own cells (it may do nothing).
template <class Held, class Value, class Store, class Own>
void modelobject::GatherMasked(int32_t what, double** mask, const int64_t* countPerRank,
                               Held held, Value value, Store store, Own own) {
  // Every count mismatch stops the run, because otherwise the values would land in the wrong
  // cells.
  auto fail = [&](const char* problem, int32_t rank) {
    Fatal(log, 122, "masked cells of grid ", what, ": ", problem, " of process ", rank);
  };
  auto rowsHeld = [&](int32_t r) {
    if (!held(r)) fail("a row is not held for the cells", mpiRank);
  };
  // With one process every masked cell is this process's own.
  if (mpiSize <= 1) {
    // With a single process, all rows 1..nrows are walked and ownership is never looked up.
    ForEachMaskedCell(*this, mask, 1, nrows, [&](int32_t r, int32_t c) {
      rowsHeld(r);
      own(r, c, value(r, c));
    });
    return;
  }
  if (!ExchangeGridsBound() || countPerRank == nullptr) return;
  auto ownerOf = [&](int32_t r, int32_t c) {
    // A row without region data gives owner -1, which no process matches, so the cells of that row
    // are skipped on every side.
    return mpiRegions[r] != nullptr ? static_cast<int32_t>(mpiRegions[r][c]) : -1;
  };

  if (mpiRank != 0) {
    // The values are matched by position alone. Each process and process 0 walk the same cells
    // rows ascending, columns ascending, so the k-th value sent is the k-th cell of that owner
    // that process 0 visits.
    const int64_t count = countPerRank[mpiRank];
    std::vector<double> values(static_cast<std::size_t>(count > 0 ? count : 0));
    int64_t taken = 0;
    ForEachMaskedCell(*this, mask, firstRow, lastRow, [&](int32_t r, int32_t c) {
      if (ownerOf(r, c) != mpiRank) return;
      if (taken >= count) fail("more masked cells than counted", mpiRank);
      rowsHeld(r);
      values[static_cast<std::size_t>(taken++)] = value(r, c);
    });
    if (taken != count) fail("fewer masked cells than counted", mpiRank);
    // The tag is the sender's rank, and it matches process 0's receive for that rank.
    parallel::Send(values.data(), static_cast<int>(count), 0, mpiRank);
    return;
  }

  std::vector<std::vector<double>> values(static_cast<std::size_t>(mpiSize));
  // Process 0 receives from one process at a time in rank order. A negative count is treated as
  // zero on both sides.
  for (int32_t p = 1; p < mpiSize; ++p) {
    values[p].resize(static_cast<std::size_t>(countPerRank[p] > 0 ? countPerRank[p] : 0));
    parallel::Receive(values[p].data(), static_cast<int>(values[p].size()), p, p);
  }
  std::vector<int64_t> next(static_cast<std::size_t>(mpiSize), 0);
  ForEachMaskedCell(*this, mask, 1, nrows, [&](int32_t r, int32_t c) {
    const int32_t owner = ownerOf(r, c);
    // Cells that process 0 owns do not come through the buffers; they go to own.
    if (owner == 0) {
      rowsHeld(r);
      own(r, c, value(r, c));
      return;
    }
    if (owner < 1 || owner >= mpiSize) return;
    if (next[owner] >= static_cast<int64_t>(values[owner].size()))
      fail("more masked cells than counted", owner);
    store(r, c, values[owner][static_cast<std::size_t>(next[owner]++)]);
  });
  // Each value received must have been placed. Leftover values mean process 0 saw fewer of that
  // owner's cells than the owner sent.
  for (int32_t p = 1; p < mpiSize; ++p)
    if (next[p] != static_cast<int64_t>(values[p].size()))
      fail("fewer masked cells than counted", p);
}

void modelobject::MPIGatherMaskedCells(int32_t sourceIndex, int32_t maskIndex,
                                       const int64_t* countPerRank, double** target) {
  double** source = GridOrEntry(sourceIndex, nullptr);
  double** mask = GridOrEntry(maskIndex, nullptr);
  if (source == nullptr || mask == nullptr || rowRanges == nullptr) return;
  // Process 0's own cells are copied into a given target; the others'
  // values land in the target, or the source when there is none.
  double** into = target != nullptr ? target : source;
  auto held = [&](int32_t r) { return source[r] != nullptr; };
  auto store = [&](int32_t r, int32_t c, double v) {
    if (into[r] == nullptr)
      Fatal(log, 122, "masked cells of grid ", sourceIndex,
            ": a row is not held for the cells of process ", mpiRank);
    into[r][c] = v;
  };
  auto own = [&](int32_t r, int32_t c, double v) {
    // Without a target, process 0's own cells already sit in the source, so there is nothing to
    // copy.
    if (target != nullptr) store(r, c, v);
  };
  GatherMasked(sourceIndex, mask, countPerRank, held,
               [&](int32_t r, int32_t c) { return source[r][c]; }, store, own);
}

void modelobject::MPIGatherMaskedStackLevel(int32_t stackIndex, int32_t level, int32_t maskIndex,
                                            const int64_t* countPerRank) {
  double*** stack = StackOrEntry(stackIndex, nullptr);
  double** mask = GridOrEntry(maskIndex, nullptr);
  if (stack == nullptr || mask == nullptr || rowRanges == nullptr) return;
  auto held = [&](int32_t r) { return stack[r] != nullptr; };
  auto store = [&](int32_t r, int32_t c, double v) {
    if (stack[r] == nullptr)
      Fatal(log, 122, "masked cells of grid ", stackIndex,
            ": a row is not held for the cells of process ", mpiRank);
    stack[r][c][level] = v;
  };
  // The stack is both source and destination here, so process 0's own cells need no copy and own
  // does nothing.
  GatherMasked(stackIndex, mask, countPerRank, held,
               [&](int32_t r, int32_t c) { return stack[r][c][level]; }, store,
               [](int32_t, int32_t, double) {});
}

void modelobject::MPIScatterMaskedCells(int32_t gridIndex, int32_t maskIndex,
                                        const int64_t* countPerRank) {
  double** grid = GridOrEntry(gridIndex, nullptr);
  double** mask = GridOrEntry(maskIndex, nullptr);
  // Unlike the gathers, this returns at once with a single process, because then no cell belongs
  // to another owner.
  if (mpiSize <= 1 || grid == nullptr || mask == nullptr || rowRanges == nullptr ||
      countPerRank == nullptr || !ExchangeGridsBound())
    return;
  auto fail = [&](const char* what, int32_t rank) {
    Fatal(log, 122, "masked cells of grid ", gridIndex, ": ", what, " of process ", rank);
  };
  auto ownerOf = [&](int32_t r, int32_t c) {
    return mpiRegions[r] != nullptr ? static_cast<int32_t>(mpiRegions[r][c]) : -1;
  };

  if (mpiRank != 0) {
    const int64_t count = countPerRank[mpiRank];
    std::vector<double> values(static_cast<std::size_t>(count > 0 ? count : 0));
    // The values are received before the walk, then consumed in the same row-and-column order that
    // process 0 used to pack them.
    parallel::Receive(values.data(), static_cast<int>(values.size()), 0, mpiRank);
    int64_t used = 0;
    ForEachMaskedCell(*this, mask, firstRow, lastRow, [&](int32_t r, int32_t c) {
      if (ownerOf(r, c) != mpiRank) return;
      if (used >= static_cast<int64_t>(values.size()))
        fail("more masked cells than counted", mpiRank);
      if (grid[r] == nullptr) fail("a row is not held for the cells", mpiRank);
      grid[r][c] = values[static_cast<std::size_t>(used++)];
    });
    if (used != static_cast<int64_t>(values.size()))
      fail("fewer masked cells than counted", mpiRank);
    return;
  }

  std::vector<std::vector<double>> values(static_cast<std::size_t>(mpiSize));
  for (int32_t p = 1; p < mpiSize; ++p)
    values[p].reserve(static_cast<std::size_t>(countPerRank[p] > 0 ? countPerRank[p] : 0));
  ForEachMaskedCell(*this, mask, 1, nrows, [&](int32_t r, int32_t c) {
    const int32_t owner = ownerOf(r, c);
    if (owner < 1 || owner >= mpiSize) return;
    // The count is checked before the push, so a buffer never grows past what the receiving
    // process expects.
    if (static_cast<int64_t>(values[owner].size()) >= countPerRank[owner])
      fail("more masked cells than counted", owner);
    if (grid[r] == nullptr) fail("a row is not held for the cells", 0);
    values[owner].push_back(grid[r][c]);
  });
  for (int32_t p = 1; p < mpiSize; ++p) {
    if (static_cast<int64_t>(values[p].size()) != countPerRank[p])
      fail("fewer masked cells than counted", p);
    // A message is sent to each process even when it is empty, because each process posts a
    // receive whatever its count.
    parallel::Send(values[p].data(), static_cast<int>(values[p].size()), p, p);
  }
}
