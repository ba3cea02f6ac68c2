// Halo exchange: after an update of its own cells every process sends the
// cells that its neighbours need (the halo send list of the decomposition)
// and receives theirs (the halo receive list). All requests are posted
// before one wait, so the order of the partners does not matter.
#include <algorithm>
#include <vector>

#include "framework/diagnosticslog.h"
#include "framework/exchangecells.h"
#include "framework/fatal.h"
#include "framework/modelobject.h"
#include "framework/parallel.h"

void modelobject::ExchangeHaloRuns(const std::vector<HaloCells>& fields) {
  const bool sends = haloSend != nullptr && !haloSend->empty();
  const bool receives = haloReceive != nullptr && !haloReceive->empty();
  if ((!sends && !receives) || fields.empty()) return;
  // Every run must lie in a row that the grid holds before anything is
  // posted: a grid made without halo rows cannot take part.
  auto at = [&](const HaloCells& field, const HaloRun& run) {
    double* first = run.row >= 1 && run.row <= nrows && run.firstColumn >= 1 &&
                            run.length >= 1 && run.firstColumn + run.length - 1 <= ncols
                        ? field.cell(run.row, run.firstColumn)
                        : nullptr;
    if (first == nullptr)
      Fatal(log, 122, "halo exchange: grid row ", run.row, " (columns ", run.firstColumn,
            " to ", run.firstColumn + run.length - 1, ") is not held by process ", mpiRank);
    return first;
  };
  for (const HaloCells& field : fields) {
    if (sends)
      for (const HaloRun& run : *haloSend) at(field, run);
    if (receives)
      for (const HaloRun& run : *haloReceive) at(field, run);
  }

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
  std::vector<const HaloRun*> spanning;
  if (receives)
    for (const HaloRun& run : *haloReceive)
      if (spansOtherCells(run)) spanning.push_back(&run);
  struct Aside {
    const HaloCells* field;
    const HaloRun* run;
    std::vector<double> values;
  };
  std::vector<Aside> aside;
  aside.reserve(spanning.size() * fields.size());

  // The fields go one after the other in the same order on both sides, so
  // messages of one tag between two processes pair up in that order.
  parallel::RequestSet requests;
  for (const HaloCells& field : fields) {
    const int32_t width = field.width;
    if (sends)
      for (const HaloRun& run : *haloSend)
        requests.Send(at(field, run), run.length * width, run.rank, field.rowTags ? run.row : 0);
    if (!receives) continue;
    auto next = spanning.begin();
    for (const HaloRun& run : *haloReceive) {
      double* target = at(field, run);
      if (next != spanning.end() && *next == &run) {
        ++next;
        aside.push_back({&field, &run,
                         std::vector<double>(static_cast<std::size_t>(run.length) *
                                             static_cast<std::size_t>(width))});
        target = aside.back().values.data();
      }
      requests.Receive(target, run.length * width, run.rank, field.rowTags ? run.row : 0);
    }
  }
  requests.WaitAll();
  for (const Aside& received : aside) {
    const HaloRun& run = *received.run;
    const int32_t width = received.field->width;
    const double partner = run.rank;
    for (int32_t k = 0; k < run.length; ++k) {
      const int32_t c = run.firstColumn + k;
      if (mpiRegions[run.row][c] != partner) continue;
      std::copy_n(received.values.data() + static_cast<std::size_t>(k) * width, width,
                  received.field->cell(run.row, c));
    }
  }
}

void modelobject::MPIExchangeHalo(int32_t index, double** grid) {
  if (index < 0) return;
  grid = GridOrEntry(index, grid);
  if (grid == nullptr) return;
  ExchangeHaloRuns({HaloCells{1, GridCells(grid), true}});
}

void modelobject::MPIExchangeStackHalo(int32_t index, double*** stack, int32_t levels) {
  if (index < 0) return;
  stack = StackOrEntry(index, stack);
  if (stack == nullptr) return;
  levels = ExchangeLevels(index, levels, "MPIExchangeStackHalo");
  // Every message of a stack carries tag 0: the runs between two processes
  // are matched by their order in the lists.
  ExchangeHaloRuns({HaloCells{levels + 1, StackCells(stack), false}});
}

void modelobject::MPIExchangeHalos(const std::vector<HaloField>& fields) {
  std::vector<HaloCells> cells;
  cells.reserve(fields.size());
  for (const HaloField& field : fields) {
    if (field.index < 0) continue;
    if (field.stack) {
      double*** stack = StackOrEntry(field.index, nullptr);
      if (stack == nullptr) continue;
      const int32_t levels = ExchangeLevels(field.index, -1, "MPIExchangeHalos");
      cells.push_back(HaloCells{levels + 1, StackCells(stack), false});
    } else {
      double** grid = GridOrEntry(field.index, field.grid);
      if (grid == nullptr) continue;
      cells.push_back(HaloCells{1, GridCells(grid), true});
    }
  }
  ExchangeHaloRuns(cells);
}
