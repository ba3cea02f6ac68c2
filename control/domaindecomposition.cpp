// MPI domain decomposition: every process measures its speed (or reads it
// from "MpiSpeedFactor.dat"), process 0 shares the domain cells out in row
// order in proportion to the speeds, and every process builds the owner grid
// "MPIRegions", the run table "MPIHelper", the halo grid "MPIHalo" and the
// lists of halo runs that it exchanges with its neighbours.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "control/defaultini.h"
#include "control/domaindecomposition.h"
#include "framework/diagnosticslog.h"
#include "framework/gridregistry.h"
#include "framework/mpiruns.h"
#include "framework/parallel.h"

namespace {

constexpr int32_t kBenchmarkSize = 1000;
constexpr int kBenchmarkRepetitions = 30;
// Error of a domain that cannot be shared among the processes.
constexpr int kDecompositionError = 121;

}  // namespace

void defaultini::BenchmarkRows(const BenchmarkGrids& grids, int32_t rows, int32_t columns) {
  // Each row writes only its own cells of the three grids.
#pragma omp parallel for schedule(runtime)
  for (int32_t r = 1; r <= rows; ++r)
    for (int32_t k = 1; k <= columns; ++k) {
      const double x = static_cast<double>(r + k);
      grids.a[r][k] = std::cos(x);
      grids.b[r][k] = std::sin(x);
      grids.c[r][k] = std::atan(grids.b[r][k] * grids.a[r][k]);
    }
}

namespace {

// Seconds that this process takes for the benchmark, or the number that
// "MpiSpeedFactor.dat" in the working directory gives in its place.
double ProcessTime(defaultini& self) {
  if (std::FILE* file = std::fopen("MpiSpeedFactor.dat", "r")) {
    double time = 0.0;
    if (std::fscanf(file, "%lf", &time) != 1) time = 0.0;
    std::fclose(file);
    return time;
  }
  BenchmarkGrids grids;
  grids.a = self.matrix(1, kBenchmarkSize, 1, kBenchmarkSize, kBenchmarkSize);
  grids.b = self.matrix(1, kBenchmarkSize, 1, kBenchmarkSize, kBenchmarkSize);
  grids.c = self.matrix(1, kBenchmarkSize, 1, kBenchmarkSize, kBenchmarkSize);
  double time = 0.0;
  for (int i = 0; i < kBenchmarkRepetitions; ++i) {
    const double t0 = parallel::WallTime();
    self.BenchmarkRows(grids, kBenchmarkSize, kBenchmarkSize);
    time += parallel::WallTime() - t0;
  }
  for (double** grid : {grids.a, grids.b, grids.c})
    self.FreeMatrix(grid, 1, kBenchmarkSize, 1, kBenchmarkSize);
  *self.log << "MPI wtime: " << time << "for instance: " << self.mpiRank << kEndEntry;
  return time;
}

// The weights of all processes (used on process 0): the times of the other
// processes travel to process 0, tagged with their ranks.
std::vector<double> ProcessWeights(defaultini& self) {
  const int32_t size = self.mpiSize;
  std::vector<double> times(static_cast<std::size_t>(size), 0.0);
  const double own = ProcessTime(self);
  if (self.mpiRank != 0) {
    parallel::Send(&own, 1, 0, self.mpiRank);
    return {};
  }
  times[0] = own;
  for (int32_t i = 1; i < size; ++i) parallel::Receive(&times[i], 1, i, i);
  for (int32_t i = 0; i < size; ++i)
    *self.log << "received MPI wtime: " << times[i] << " for instance: " << i << kEndEntry;
  std::vector<double> weights = SpeedWeights(times);
  for (int32_t i = 0; i < size; ++i)
    *self.log << "MPI performance weight: " << weights[i] << " for instance: " << i << kEndEntry;
  return weights;
}

// Registers a grid of the decomposition at `index` over rows first..last
// with positions 0..columns per row, every cell of columns 1..ncols preset to
// `fill`.
double** RegisterDecompositionGrid(defaultini& self, int32_t index, const char* name,
                                   int32_t first, int32_t last, double fill, long columns) {
  double** grid = self.matrix(first, last, 1, columns, self.nrows);
  for (int32_t r = first; r <= last; ++r)
    for (int32_t c = 1; c <= self.ncols; ++c) grid[r][c] = fill;
  self.RegisterGrid(index, "", grid, nullptr, 1, name, 0, first, last);
  // Counted among the set-up object's grids, which its release frees.
  ++self.standardGridCount;
  return grid;
}

struct DecompositionGrids {
  double** regions = nullptr;
  double** helper = nullptr;
  double** halo = nullptr;
};

// The three grids take the first free registry entry and the two after it;
// those two must be free as well, or another grid would be overwritten.
// Returns the first of the three entries, or 0 after logging why there is
// none.
int32_t FindDecompositionEntries(defaultini& self) {
  const GridRegistryEntry* registry = self.gridRegistry;
  if (registry == nullptr) return 0;
  int32_t index = 1;
  while (index < kGridRegistryFull && registry[index].fileName != nullptr) ++index;
  int32_t blocked = index >= kGridRegistryFull ? kGridRegistryFull : 0;
  for (int32_t next : {index + 1, index + 2})
    if (blocked == 0 && (next >= kGridRegistryFull || registry[next].fileName != nullptr))
      blocked = next;
  if (blocked == 0) return index;
  *self.log << "FATAL: when trying to create MPI-Regions: no free grid found in memory (at position "
            << blocked << ")" << kEndEntry;
  return 0;
}

DecompositionGrids RegisterDecompositionGrids(defaultini& self, int32_t index, int32_t first,
                                              int32_t last) {
  DecompositionGrids grids;
  const long ncols = self.ncols;
  grids.regions =
      RegisterDecompositionGrid(self, index, "MPIRegions", first, last, self.nodata, ncols);
  // The run table is wider than a grid: the release frees it by its width.
  grids.helper = RegisterDecompositionGrid(self, index + 1, "MPIHelper", first, last, 0.0,
                                           static_cast<long>(RunTableLastPosition(self.ncols)));
  self.runTableGrid = grids.helper;
  grids.halo =
      RegisterDecompositionGrid(self, index + 2, "MPIHalo", first, last, self.nodata, ncols);
  return grids;
}

// Registry entry of a grid of that name that holds a grid, or 0.
int32_t RegisteredGrid(const GridRegistryEntry* registry, const char* name) {
  if (registry == nullptr) return 0;
  for (int32_t i = 1; i < kGridRegistryFull; ++i)
    if (registry[i].internalName != nullptr && registry[i].grid != nullptr &&
        std::strcmp(registry[i].internalName, name) == 0)
      return i;
  return 0;
}

}  // namespace

void defaultini::DecomposeDomain(int64_t** countsOut, std::vector<HaloRun>** sendOut,
                                 std::vector<HaloRun>** receiveOut, int32_t* first,
                                 int32_t* last) {
  const int32_t size = mpiSize;
  const int32_t rank = mpiRank;
  *first = 1;
  *last = nrows;
  // The caller owns the results from here on, also when a step below fails.
  *countsOut = static_cast<int64_t*>(
      CheckedCalloc((static_cast<std::size_t>(size) + 1) * sizeof(int64_t), 1));
  *sendOut = new std::vector<HaloRun>();
  *receiveOut = new std::vector<HaloRun>();
  int64_t* counts = *countsOut;
  std::vector<HaloRun>& sendList = **sendOut;
  std::vector<HaloRun>& receiveList = **receiveOut;
  if (ncols < 1 || nrows < 1) {
    *log << "DEBUG: DecomposeDomain: no model grid, nothing to decompose" << kEndEntry;
    return;
  }

  // Every process registers the grids at the same entries; all stop
  // together when any has none free.
  const int32_t entry = FindDecompositionEntries(*this);
  if (parallel::Maximum(entry == 0 ? 1 : 0) != 0) {
    if (entry != 0)
      *log << "FATAL: when trying to create MPI-Regions: no free grid found in memory of "
              "another process"
           << kEndEntry;
    throw 12;
  }
  DecompositionGrids grids;
  if (rank == 0) grids = RegisterDecompositionGrids(*this, entry, 1, nrows);

  // Shares: process 0 counts the domain cells and gives each process its
  // quota. Every process learns whether the domain can be shared at all
  // before anyone goes on, so that all stop together with one message.
  std::vector<int32_t> firstRows(static_cast<std::size_t>(size) + 1, -1);
  std::vector<int32_t> lastRows(static_cast<std::size_t>(size) + 1, -1);
  const std::vector<double> weights =
      parallel::kMpiBuild ? ProcessWeights(*this) : std::vector<double>{1.0};
  int status = 0;
  if (rank == 0) {
    double** zone = gridRegistry[1].grid;
    int64_t cells = 0;
    int64_t riverCells = 0;
    const int32_t rivers = parallel::kMpiBuild ? 0 : RegisteredGrid(gridRegistry, "river_links");
    for (int32_t r = 1; zone != nullptr && r <= nrows; ++r) {
      if (zone[r] == nullptr) {
        zone = nullptr;
        break;
      }
      for (int32_t c = 1; c <= ncols; ++c) {
        if (!(zone[r][c] > nodata)) continue;
        ++cells;
        const double* riverRow = rivers > 0 ? gridRegistry[rivers].grid[r] : nullptr;
        if (riverRow != nullptr && riverRow[c] > 0.0) ++riverCells;
      }
    }
    *log << "MPI regular cells: " << static_cast<long long>(cells - riverCells)
         << "\nMPI river cells: " << static_cast<long long>(riverCells) << kEndEntry;
    const std::vector<int64_t> quotas = CellQuotas(cells, weights);
    for (int32_t i = 0; i < size; ++i)
      *log << "MPI num cells: " << static_cast<long long>(quotas[i]) << " for instance: " << i
           << kEndEntry;
    if (zone == nullptr) {
      *log << "FATAL: MPI domain decomposition: the zone grid is not held with all its rows"
           << kEndEntry;
      status = kDecompositionError;
    } else {
      // A process without cells would be left with rows -1; a quota of 0 or
      // less also stops the assignment at that process.
      for (int32_t i = 0; i < size && status == 0; ++i)
        if (quotas[i] < 1) {
          *log << "FATAL: MPI domain decomposition: " << static_cast<long long>(cells)
               << " domain cells cannot be shared among " << size
               << " processes (process " << i << " would get " << static_cast<long long>(quotas[i])
               << " cells); run with fewer processes" << kEndEntry;
          status = kDecompositionError;
        }
    }
    if (status == 0) {
      std::vector<int32_t> firsts, lasts;
      AssignCellsInRowOrder(zone, grids.regions, nrows, ncols, nodata, quotas, firsts, lasts);
      std::copy(firsts.begin(), firsts.end(), firstRows.begin());
      std::copy(lasts.begin(), lasts.end(), lastRows.begin());
    }
  }
  parallel::Broadcast(&status, 1, 0);
  if (status != 0) throw status;

  parallel::Broadcast(firstRows.data(), size, 0);
  parallel::Broadcast(lastRows.data(), size, 0);
  *first = firstRows[rank];
  *last = lastRows[rank];
  auto upperHalo = [&](int32_t i) { return firstRows[i] > 1 ? firstRows[i] - 1 : firstRows[i]; };
  auto lowerHalo = [&](int32_t i) { return lastRows[i] < nrows ? lastRows[i] + 1 : lastRows[i]; };
  const int32_t upper = upperHalo(rank);
  const int32_t lower = lowerHalo(rank);

  // The owners of the rows that each process holds come from process 0.
  if (rank != 0) {
    grids = RegisterDecompositionGrids(*this, entry, upper, lower);
    for (int32_t r = upper; r <= lower; ++r) parallel::Receive(&grids.regions[r][1], ncols, 0, r);
  } else {
    for (int32_t i = 1; i < size; ++i)
      for (int32_t r = upperHalo(i); r <= lowerHalo(i); ++r)
        parallel::Send(&grids.regions[r][1], ncols, i, r);
  }

  // The run table: all rows on process 0, the own rows elsewhere. Its rows
  // have room for a run in every column, so every row fits, however narrow
  // the domain and however many processes share a row.
  const int32_t scanFirst = rank == 0 ? 1 : *first;
  const int32_t scanLast = rank == 0 ? nrows : *last;
  for (int32_t r = scanFirst; r <= scanLast; ++r) {
    if (rank == 0)
      FillRootRunRow(grids.regions[r], grids.helper[r], ncols, nodata);
    else
      FillOwnRunRow(grids.regions[r], grids.helper[r], ncols, rank);
  }

  MarkHaloCells(grids.regions, grids.halo, scanFirst, scanLast, nrows, ncols, rank, nodata);

  if (rank == 0)
    for (int32_t r = 1; r <= nrows; ++r)
      for (int32_t c = 1; c <= ncols; ++c)
        if (grids.regions[r][c] > nodata) ++counts[static_cast<int32_t>(grids.regions[r][c])];
  parallel::Broadcast(counts, size, 0);

  receiveList = HaloReceiveRuns(grids.regions, grids.halo, upper, lower, ncols);
  // Each neighbour learns how many runs this process needs from it, and
  // tells how many it needs in turn; the neighbourhood is symmetric.
  std::map<int32_t, int32_t> needed;
  for (const HaloRun& run : receiveList) ++needed[run.rank];
  std::vector<int32_t> announced(2 * needed.size());
  std::vector<int32_t> replies(2 * needed.size());
  {
    parallel::RequestSet requests;
    std::size_t k = 0;
    for (const auto& [neighbour, count] : needed) {
      announced[2 * k] = neighbour;
      announced[2 * k + 1] = count;
      requests.Send(&announced[2 * k], 2, neighbour, 0);
      requests.Receive(&replies[2 * k], 2, neighbour, 0);
      ++k;
    }
    requests.WaitAll();
  }
  // Every run of the receive list goes to its owner, who keeps it in its
  // send list with this process as the receiver.
  std::vector<HaloRun> outgoing = receiveList;
  for (HaloRun& run : outgoing) run.rank = rank;
  std::size_t incoming = 0;
  for (std::size_t k = 0; k < needed.size(); ++k) incoming += static_cast<std::size_t>(replies[2 * k + 1]);
  std::vector<HaloRun> received(incoming);
  {
    static_assert(sizeof(HaloRun) == 4 * sizeof(int32_t), "a halo run travels as 4 integers");
    parallel::RequestSet requests;
    for (std::size_t i = 0; i < outgoing.size(); ++i)
      requests.Send(&outgoing[i].row, 4, receiveList[i].rank, 0);
    std::size_t slot = 0;
    std::size_t k = 0;
    for (const auto& entry : needed) {
      for (int32_t n = 0; n < replies[2 * k + 1]; ++n)
        requests.Receive(&received[slot++].row, 4, entry.first, 0);
      ++k;
    }
    requests.WaitAll();
  }
  sendList = std::move(received);

  // The exchange services of this object use the grids from now on.
  mpiRegionsGrid = grids.regions;
  mpiRegions = grids.regions;
  mpiHelper = grids.helper;
  mpiRegionsExist = true;
}
