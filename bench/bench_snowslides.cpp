// Snow slides on a 2000 x 2000 grid (an elliptic catchment of about 3.1
// million cells in four zones, smooth hills with rough detail): the sweep
// of one step on process 0 (one thread), the gathers of the three storages
// to process 0, the scatters of the storages and the three slide grids
// back, and the whole slide part of a step. Run under mpirun, e.g.
//   mpirun -np 4 build-rel/bench/bench_snowslides --benchmark_repetitions=3
// Every iteration starts together on all processes (barrier) and counts the
// time of the slowest process; only process 0 reports. The sweep reports
// cells per second (items_per_second).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "mpibench.h"
#include "snow/snowslides.h"
#include "snow/snowslidesetup.h"

namespace {

constexpr int32_t kSize = 2000;
constexpr double kNodata = -9999.0;

double ZoneOf(int32_t r, int32_t c) {
  const double x = (c - 0.5 - kSize / 2.0) / (kSize / 2.0);
  const double y = (r - 0.5 - kSize / 2.0) / (kSize / 2.0);
  if (x * x + y * y > 1.0) return kNodata;
  return (r < kSize / 2 ? 1.0 : 3.0) + (c < kSize / 2 ? 0.0 : 1.0);
}

struct Model {
  Model()
      : domain("pluvan_bench_snowslides", kSize, 25.0, kNodata, ZoneOf),
        object(domain.object.get()),
        rank(domain.rank) {
    // Process 0 holds the storages and slide grids over every row, the
    // others their own rows.
    first = rank == 0 ? 1 : object->firstRow;
    last = rank == 0 ? kSize : object->lastRow;
    std::mt19937 random(28);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto grid = [&](int32_t from, int32_t to, auto value) {
      double** g = object->matrix(from, to, 1, kSize, kSize);
      for (int32_t r = from; r <= to; ++r)
        for (int32_t c = 1; c <= kSize; ++c) g[r][c] = ZoneOf(r, c) == kNodata ? kNodata : value(r, c);
      owned.push_back({g, from, to});
      return g;
    };
    storages[0] = grid(first, last, [&](int32_t, int32_t) { return 300.0 * unit(random); });
    storages[1] = grid(first, last, [&](int32_t r, int32_t c) { return 0.05 * storages[0][r][c]; });
    storages[2] = grid(first, last, [&](int32_t r, int32_t c) { return 0.95 * storages[0][r][c]; });
    for (double**& g : results) g = grid(first, last, [](int32_t, int32_t) { return 0.0; });
    if (rank != 0) return;

    double** dem = grid(1, kSize, [&](int32_t r, int32_t c) {
      return 1500.0 + 800.0 * std::sin(r / 310.0) * std::cos(c / 270.0) + 40.0 * unit(random);
    });
    double** slope = grid(1, kSize, [&](int32_t, int32_t) { return 60.0 * unit(random); });
    capacity = grid(1, kSize, [&](int32_t r, int32_t c) {
      return snowslide::MaxDeposition(slope[r][c], 55.0, 1.0);
    });
    snowslide::SweepGeometry geometry;
    for (auto& f : geometry.fraction) f = grid(1, kSize, [&](int32_t, int32_t) { return unit(random); });
    double** orderRow = grid(1, kSize, [](int32_t, int32_t) { return 0.0; });
    double** orderCol = grid(1, kSize, [](int32_t, int32_t) { return 0.0; });
    snowslide::ElevationOrder(object->gridRegistry[1].grid, dem, kSize, kSize, kNodata, orderRow,
                              orderCol);
    geometry.zone = object->gridRegistry[1].grid;
    geometry.orderRow = orderRow;
    geometry.orderColumn = orderCol;
    geometry.slope = slope;
    ranges.assign(kSize + 1, RowRange{});
    for (int32_t r = 1; r <= kSize; ++r)
      for (int32_t c = 1; c <= kSize; ++c)
        if (ZoneOf(r, c) != kNodata) {
          if (ranges[r].first == 0) ranges[r].first = c;
          ranges[r].last = c;
        }
    geometry.ranges = ranges.data();
    geometry.rows = geometry.columns = kSize;
    geometry.nodata = kNodata;
    sweep.Prepare(geometry, 30.0);
  }
  ~Model() {
    for (const Owned& g : owned) object->FreeMatrix(g.grid, g.first, g.last, 1, kSize);
  }

  void Gathers() {
    for (double** g : storages) object->MPIGatherGrid(0, g);
  }
  void Sweep() {
    if (rank != 0) return;
    sweep.Run({storages[0], storages[1], storages[2], capacity, results[0], results[1],
               results[2]},
              0.01);
  }
  void Scatters() {
    for (double** g : storages) object->MPIScatterGrid(0, g);
    for (double** g : results) object->MPIScatterGrid(0, g);
  }

  struct Owned {
    double** grid;
    int32_t first, last;
  };
  mpibench::DecomposedGrid domain;
  defaultini* object;
  int rank;
  int32_t first = 0, last = 0;
  std::vector<Owned> owned;
  std::vector<RowRange> ranges;
  double** storages[3];  // total, liquid, solid
  double** results[3];   // input, mobile, deposition
  double** capacity = nullptr;
  snowslide::SlideSweep sweep;
};

Model* model = nullptr;

using mpibench::TimeTogether;

void BM_SlideSweep(benchmark::State& state) {
  TimeTogether(state, [] { model->Sweep(); });
  state.SetItemsProcessed(state.iterations() * model->sweep.CellCount());
}
void BM_SlideGathers(benchmark::State& state) {
  TimeTogether(state, [] { model->Gathers(); });
}
void BM_SlideScatters(benchmark::State& state) {
  TimeTogether(state, [] { model->Scatters(); });
}
void BM_SlideStep(benchmark::State& state) {
  TimeTogether(state, [] {
    model->Gathers();
    model->Sweep();
    model->Scatters();
  });
}

BENCHMARK(BM_SlideSweep)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SlideGathers)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SlideScatters)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SlideStep)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return mpibench::RunMpiBenchmarks(
      argc, argv, [] { model = new Model(); }, [] { delete model; });
}
