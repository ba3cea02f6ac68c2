// Grid exchange between MPI processes on a 4000 x 4000 grid (an elliptic
// domain of about 12.6 million cells) decomposed in equal shares: one halo
// exchange, one pass of a simple per-cell update over the process's own
// cells (the work that a halo exchange follows), a scatter from process 0
// followed by a gather into a new grid, and the gathers and scatters of one
// irrigation step. Run under mpirun, e.g.
//   mpirun -np 4 build-bench/bench/bench_mpiexchange --benchmark_repetitions=5
// Every iteration starts together on all processes (barrier) and counts the
// time of the slowest process; only process 0 reports.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>

#include "mpibench.h"

namespace {

constexpr int32_t kSize = 4000;

bool InDomain(int32_t r, int32_t c) {
  const double x = (c - 0.5 - kSize / 2.0) / (kSize / 2.0);
  const double y = (r - 0.5 - kSize / 2.0) / (kSize / 2.0);
  return x * x + y * y <= 1.0;
}

struct Model {
  Model()
      : domain("pluvan_bench_mpiexchange", kSize, 100.0, -9999.0,
               [](int32_t r, int32_t c) { return InDomain(r, c) ? 1.0 : -9999.0; }),
        object(domain.object.get()) {
    object->haloSend = object->haloSendList;
    object->haloReceive = object->haloReceiveList;
    first = domain.rank == 0 ? 1 : std::max(object->firstRow - 1, 1);
    last = domain.rank == 0 ? kSize : std::min(object->lastRow + 1, kSize);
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
  }

  mpibench::DecomposedGrid domain;
  defaultini* object;
  int32_t first = 0, last = 0;
  double** state = nullptr;
  double** input = nullptr;
};

Model* model = nullptr;

// Runs op on every process together, with the count of the own cells.
template <class Op>
void TimeTogether(benchmark::State& state, Op op) {
  mpibench::TimeTogether(state, op);
  state.counters["own_cells"] = static_cast<double>(model->object->cellCounts[model->domain.rank]);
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

// The exchanges of one irrigation step: process 0 computes every cell, so
// it gathers the eight grids the rules read (precipitation, amounts, soil
// moisture and its two thresholds, the pumping limit, the ratio of real to
// potential evapotranspiration, the root depth) and scatters the two it
// changes (precipitation and amounts).
void BM_IrrigationExchanges(benchmark::State& state) {
  defaultini& o = *model->object;
  TimeTogether(state, [&o] {
    for (int k = 0; k < 8; ++k) o.MPIGatherGrid(0, model->state);
    for (int k = 0; k < 2; ++k) o.MPIScatterGrid(0, model->state);
  });
}

BENCHMARK(BM_HaloExchange)->Iterations(200)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OwnCellPass)->Iterations(20)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScatterAndGather)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scatter)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gather)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GatherToNew)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IrrigationExchanges)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return mpibench::RunMpiBenchmarks(
      argc, argv, [] { model = new Model(); }, [] { delete model; });
}
