// Grid exchange between MPI processes on a 4000 x 4000 grid (an elliptic
// domain of about 12.6 million cells) decomposed in equal shares: one halo
// exchange, one pass of a simple per-cell update over the process's own
// cells (the work that a halo exchange follows), and a scatter from process
// 0 followed by a gather into a new grid. Run under mpirun, e.g.
//   mpirun -np 4 build-bench/bench/bench_mpiexchange --benchmark_repetitions=5
// Every iteration starts together on all processes (barrier) and counts the
// time of the slowest process; only process 0 reports.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "control/defaultini.h"
#include "framework/diagnosticslog.h"
#include "framework/gridregistry.h"
#include "framework/parallel.h"
#include "framework/statisticsregistry.h"
#include "silentreporter.h"

namespace {

constexpr int32_t kSize = 4000;

bool InDomain(int32_t r, int32_t c) {
  const double x = (c - 0.5 - kSize / 2.0) / (kSize / 2.0);
  const double y = (r - 0.5 - kSize / 2.0) / (kSize / 2.0);
  return x * x + y * y <= 1.0;
}

struct Model {
  Model() {
    rank = parallel::Rank();
    // Equal shares instead of the timed benchmark: every process reads the
    // same speed from a directory of its own.
    const std::filesystem::path here = std::filesystem::current_path();
    directory = std::filesystem::temp_directory_path() /
                ("pluvan_bench_mpiexchange_" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    std::filesystem::current_path(directory);
    WriteText("MpiSpeedFactor.dat", "1\n");
    log = std::make_unique<DiagnosticsLog>((directory / "bench.xml").string(), 0);
    InitialiseGridRegistry(registry.data());
    int32_t error = 0;
    object = std::make_unique<defaultini>(&error, log.get(), "bench.txt", statistics.data(),
                                          kStatisticsRegistryCapacity, 2, registry.data());
    object->ncols = kSize;
    object->nrows = kSize;
    object->cellSize = 100.0;
    object->nodata = -9999.0;
    double** zone = nullptr;
    if (rank == 0) {
      zone = object->matrix(1, kSize, 1, kSize, kSize);
      for (int32_t r = 1; r <= kSize; ++r)
        for (int32_t c = 1; c <= kSize; ++c) zone[r][c] = InDomain(r, c) ? 1.0 : -9999.0;
    }
    object->RegisterGrid(1, "zones.asc", zone, nullptr, 1, "[zone_grid]", 0, 1, kSize);
    object->DecomposeDomain(&object->cellCounts, &object->haloSendList, &object->haloReceiveList,
                            &object->firstRow, &object->lastRow);
    object->haloSend = object->haloSendList;
    object->haloReceive = object->haloReceiveList;
    std::filesystem::current_path(here);
    std::filesystem::remove_all(directory);

    first = rank == 0 ? 1 : std::max(object->firstRow - 1, 1);
    last = rank == 0 ? kSize : std::min(object->lastRow + 1, kSize);
    state = object->matrix(first, last, 1, kSize, kSize);
    input = object->matrix(first, last, 1, kSize, kSize);
    for (int32_t r = first; r <= last; ++r)
      for (int32_t c = 1; c <= kSize; ++c) {
        state[r][c] = InDomain(r, c) ? r + 0.001 * c : -9999.0;
        input[r][c] = 1.0;
      }
  }
  ~Model() {
    object->FreeMatrix(state, first, last, 1, kSize);
    object->FreeMatrix(input, first, last, 1, kSize);
    object->ReleaseModule();
    for (int i = 1; i < kGridRegistrySize; ++i)
      if (registry[i].internalName != nullptr) object->UnregisterGrid(i);
  }
  static void WriteText(const std::string& name, const std::string& text) {
    std::FILE* file = std::fopen(name.c_str(), "w");
    std::fputs(text.c_str(), file);
    std::fclose(file);
  }

  int rank = 0;
  std::filesystem::path directory;
  std::unique_ptr<DiagnosticsLog> log;
  std::vector<GridRegistryEntry> registry = std::vector<GridRegistryEntry>(kGridRegistrySize);
  std::vector<StatisticsRegistryEntry> statistics =
      std::vector<StatisticsRegistryEntry>(kStatisticsRegistrySize);
  std::unique_ptr<defaultini> object;
  int32_t first = 0, last = 0;
  double** state = nullptr;
  double** input = nullptr;
};

Model* model = nullptr;

// Runs op on every process together; the iteration takes the time of the
// slowest process.
template <class Op>
void TimeTogether(benchmark::State& state, Op op) {
  for (auto _ : state) {
    parallel::Barrier();
    const double t0 = parallel::WallTime();
    op();
    const int64_t nanoseconds = static_cast<int64_t>((parallel::WallTime() - t0) * 1e9);
    std::vector<int64_t> all(static_cast<std::size_t>(parallel::Size()));
    parallel::AllGather(nanoseconds, all.data());
    state.SetIterationTime(*std::max_element(all.begin(), all.end()) * 1e-9);
  }
  state.counters["processes"] = parallel::Size();
  state.counters["own_cells"] = static_cast<double>(model->object->cellCounts[model->rank]);
}

void BM_HaloExchange(benchmark::State& state) {
  TimeTogether(state, [] { model->object->MPIExchangeHalo(0, model->state); });
}

// A simple per-cell update of every own cell, as a module's cell loop does
// it (one thread, the owner test of every cell).
void BM_OwnCellPass(benchmark::State& state) {
  defaultini& o = *model->object;
  TimeTogether(state, [&o] {
    const double own = o.mpiRank;
    for (int32_t r = o.firstRow; r <= o.lastRow; ++r) {
      double* value = model->state[r];
      const double* added = model->input[r];
      const double* owner = o.mpiRegions[r];
      for (int32_t c = 1; c <= o.ncols; ++c)
        if (owner[c] == own) value[c] = 0.99 * value[c] + 0.01 * added[c];
    }
    benchmark::ClobberMemory();
  });
}

void BM_ScatterAndGather(benchmark::State& state) {
  defaultini& o = *model->object;
  TimeTogether(state, [&o] {
    o.MPIScatterGrid(0, model->state);
    double** whole = o.MPIGatherGridToNew(0, model->state);
    if (whole != nullptr) o.FreeMatrix(whole, 1, o.nrows, 1, o.ncols);
  });
}

void BM_Scatter(benchmark::State& state) {
  TimeTogether(state, [] { model->object->MPIScatterGrid(0, model->state); });
}

void BM_Gather(benchmark::State& state) {
  TimeTogether(state, [] { model->object->MPIGatherGrid(0, model->state); });
}

void BM_GatherToNew(benchmark::State& state) {
  defaultini& o = *model->object;
  TimeTogether(state, [&o] {
    double** whole = o.MPIGatherGridToNew(0, model->state);
    if (whole != nullptr) o.FreeMatrix(whole, 1, o.nrows, 1, o.ncols);
  });
}

BENCHMARK(BM_HaloExchange)->Iterations(200)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OwnCellPass)->Iterations(20)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScatterAndGather)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scatter)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gather)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GatherToNew)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  parallel::Init(&argc, &argv);
  benchmark::Initialize(&argc, argv);
  model = new Model();
  if (parallel::Rank() == 0) {
    benchmark::RunSpecifiedBenchmarks();
  } else {
    SilentReporter silent;
    benchmark::RunSpecifiedBenchmarks(&silent);
  }
  delete model;
  benchmark::Shutdown();
  parallel::Finalize();
  return 0;
}
