// Halo exchange: after an update of its own cells every process sends the
// cells that its neighbours need (the halo send list of the decomposition)
// and receives theirs (the halo receive list). All requests are posted
// before one wait, so the order of the partners does not matter.
#include <algorithm>
#include <vector>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/modelobject.h"
#include "framework/parallel.h"

void modelobject::ExchangeHaloRuns(int32_t width,
                                   const std::function<double*(int32_t, int32_t)>& cell,
                                   bool rowTags) {
  const bool sends = haloSend != nullptr && !haloSend->empty();
  const bool receives = haloReceive != nullptr && !haloReceive->empty();
  if (!sends && !receives) return;
  // Every run must lie in a row that the grid holds before anything is
  // posted: a grid made without halo rows cannot take part.
  auto at = [&](const HaloRun& run) {
    double* first = run.row >= 1 && run.row <= nrows && run.firstColumn >= 1 &&
                            run.length >= 1 && run.firstColumn + run.length - 1 <= ncols
                        ? cell(run.row, run.firstColumn)
                        : nullptr;
    if (first == nullptr)
      Fatal(log, 122, "halo exchange: grid row ", run.row, " (columns ", run.firstColumn,
            " to ", run.firstColumn + run.length - 1, ") is not held by process ", mpiRank);
    return first;
  };
  if (sends)
    for (const HaloRun& run : *haloSend) at(run);
  if (receives)
    for (const HaloRun& run : *haloReceive) at(run);

  // The decomposition merges the partner's halo cells of one row into one
  // run, across cells outside the domain between them. The partner holds
  // nothing meaningful in those cells, while the receiver may (process 0
  // holds whole grids read from files, elevations outside the domain among
  // them): such a run is received aside and only the partner's cells are
  // taken from it.
  ExchangeGridsBound();
  auto spansOtherCells = [&](const HaloRun& run) {
    if (mpiRegions == nullptr || mpiRegions[run.row] == nullptr) return false;
    const double partner = run.rank;
    for (int32_t c = run.firstColumn; c < run.firstColumn + run.length; ++c)
      if (mpiRegions[run.row][c] != partner) return true;
    return false;
  };
  struct Aside {
    const HaloRun* run;
    std::vector<double> values;
  };
  std::vector<Aside> aside;
  if (receives) {
    aside.reserve(haloReceive->size());
    for (const HaloRun& run : *haloReceive)
      if (spansOtherCells(run))
        aside.push_back({&run, std::vector<double>(static_cast<std::size_t>(run.length) *
                                                   static_cast<std::size_t>(width))});
  }

  parallel::RequestSet requests;
  if (sends)
    for (const HaloRun& run : *haloSend)
      requests.Send(at(run), run.length * width, run.rank, rowTags ? run.row : 0);
  if (receives) {
    auto next = aside.begin();
    for (const HaloRun& run : *haloReceive) {
      double* target = at(run);
      if (next != aside.end() && next->run == &run) target = (next++)->values.data();
      requests.Receive(target, run.length * width, run.rank, rowTags ? run.row : 0);
    }
  }
  requests.WaitAll();
  for (const Aside& received : aside) {
    const HaloRun& run = *received.run;
    const double partner = run.rank;
    for (int32_t k = 0; k < run.length; ++k) {
      const int32_t c = run.firstColumn + k;
      if (mpiRegions[run.row][c] != partner) continue;
      std::copy_n(received.values.data() + static_cast<std::size_t>(k) * width, width,
                  cell(run.row, c));
    }
  }
}

void modelobject::MPIExchangeHalo(int32_t index, double** grid) {
  if (index < 0) return;
  grid = GridOrEntry(index, grid);
  if (grid == nullptr) return;
  ExchangeHaloRuns(
      1, [grid](int32_t r, int32_t c) -> double* { return grid[r] != nullptr ? &grid[r][c] : nullptr; },
      true);
}

void modelobject::MPIExchangeStackHalo(int32_t index, double*** stack, int32_t levels) {
  if (index < 0) return;
  stack = StackOrEntry(index, stack);
  if (stack == nullptr) return;
  levels = ExchangeLevels(index, levels, "MPIExchangeStackHalo");
  // Every message of a stack carries tag 0: the runs between two processes
  // are matched by their order in the lists.
  ExchangeHaloRuns(
      levels + 1,
      [stack](int32_t r, int32_t c) -> double* { return stack[r] != nullptr ? stack[r][c] : nullptr; },
      false);
}
