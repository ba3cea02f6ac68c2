// What the MPI benchmarks share: a model object over a square zone grid of
// its own, decomposed among the processes in equal shares; the timing of an
// operation that every process runs together; and the main function, in
// which only process 0 reports.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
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

namespace mpibench {

struct DecomposedGrid {
  // A size x size grid of cells of `cellSize` m whose zone grid process 0
  // fills with zone(r, c), registered in entry 1 and decomposed. The
  // scratch directory (named after the benchmark and the process) holds
  // equal speed factors for the decomposition, instead of its timed
  // benchmark, and is gone again when the constructor returns.
  template <class Zone>
  DecomposedGrid(const std::string& name, int32_t size, double cellSize, double nodata,
                 Zone zone) {
    rank = parallel::Rank();
    const std::filesystem::path here = std::filesystem::current_path();
    const std::filesystem::path directory =
        std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    std::filesystem::current_path(directory);
    if (std::FILE* f = std::fopen("MpiSpeedFactor.dat", "w")) {
      std::fputs("1\n", f);
      std::fclose(f);
    }
    log = std::make_unique<DiagnosticsLog>((directory / "bench.xml").string(), 0);
    InitialiseGridRegistry(registry.data());
    int32_t error = 0;
    object = std::make_unique<defaultini>(&error, log.get(), "bench.txt", statistics.data(),
                                          kStatisticsRegistryCapacity, 2, registry.data());
    object->ncols = size;
    object->nrows = size;
    object->cellSize = cellSize;
    object->nodata = nodata;
    double** zones = nullptr;
    if (rank == 0) {
      zones = object->matrix(1, size, 1, size, size);
      for (int32_t r = 1; r <= size; ++r)
        for (int32_t c = 1; c <= size; ++c) zones[r][c] = zone(r, c);
    }
    object->RegisterGrid(1, "zones.asc", zones, nullptr, 1, "[zone_grid]", 0, 1, size);
    object->DecomposeDomain(&object->cellCounts, &object->haloSendList, &object->haloReceiveList,
                            &object->firstRow, &object->lastRow);
    std::filesystem::current_path(here);
    std::filesystem::remove_all(directory);
  }
  DecomposedGrid(const DecomposedGrid&) = delete;
  DecomposedGrid& operator=(const DecomposedGrid&) = delete;
  ~DecomposedGrid() {
    object->ReleaseModule();
    for (int i = 1; i < kGridRegistrySize; ++i)
      if (registry[i].internalName != nullptr) object->UnregisterGrid(i);
  }

  int rank = 0;
  std::unique_ptr<DiagnosticsLog> log;
  std::vector<GridRegistryEntry> registry = std::vector<GridRegistryEntry>(kGridRegistrySize);
  std::vector<StatisticsRegistryEntry> statistics =
      std::vector<StatisticsRegistryEntry>(kStatisticsRegistrySize);
  std::unique_ptr<defaultini> object;
};

// Runs `op` on every process together (after `prepare`, untimed, and a
// barrier); the iteration takes the time of the slowest process.
template <class Op, class Prepare>
void TimeTogether(benchmark::State& state, Op op, Prepare prepare) {
  for (auto _ : state) {
    prepare();
    parallel::Barrier();
    const double t0 = parallel::WallTime();
    op();
    const int64_t nanoseconds = static_cast<int64_t>((parallel::WallTime() - t0) * 1e9);
    std::vector<int64_t> all(static_cast<std::size_t>(parallel::Size()));
    parallel::AllGather(nanoseconds, all.data());
    state.SetIterationTime(*std::max_element(all.begin(), all.end()) * 1e-9);
  }
  state.counters["processes"] = parallel::Size();
}
template <class Op>
void TimeTogether(benchmark::State& state, Op op) {
  TimeTogether(state, op, [] {});
}

// The main function: `make` builds the set-ups after the command line is
// read, every process runs the benchmarks (process 0 reports), `release`
// frees the set-ups while MPI is still up.
template <class Make, class Release>
int RunMpiBenchmarks(int argc, char** argv, Make make, Release release) {
  parallel::Init(&argc, &argv);
  benchmark::Initialize(&argc, argv);
  make();
  if (parallel::Rank() == 0) {
    benchmark::RunSpecifiedBenchmarks();
  } else {
    SilentReporter silent;
    benchmark::RunSpecifiedBenchmarks(&silent);
  }
  release();
  benchmark::Shutdown();
  parallel::Finalize();
  return 0;
}

}  // namespace mpibench
