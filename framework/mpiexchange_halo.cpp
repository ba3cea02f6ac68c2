// Halo exchange: after an update of its own cells every process sends the
// cells that its neighbours need (the halo send list of the decomposition)
// and receives theirs (the halo receive list). All requests are posted
// before one wait, so the order of the partners does not matter.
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

  parallel::RequestSet requests;
  if (sends)
    for (const HaloRun& run : *haloSend)
      requests.Send(at(run), run.length * width, run.rank, rowTags ? run.row : 0);
  if (receives)
    for (const HaloRun& run : *haloReceive)
      requests.Receive(at(run), run.length * width, run.rank, rowTags ? run.row : 0);
  requests.WaitAll();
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
