// The mesh methods on a 2000 x 2000 grid (4 million cells) with a mesh of
// 20 x 20 stations (400): one step of bilinear interpolation through the
// interpolator's row loop (corners chosen at set-up) with 1, 2 and 4
// threads, one spline step of method 7 (column and row splines and the
// mapping onto the cells), the set-up's search of the corner stations
// (items: cells), and the value at the 400 station positions, which for
// methods 5 to 9 one process computes and shares: run that one under
// mpirun with 2 and 3 processes (it runs a fixed number of iterations, so
// that all processes call it together).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "framework/parallel.h"
#include "interpolatorbench.h"
#include "mpibench.h"

namespace {

constexpr int kSize = 2000;
constexpr int kMesh = 20;
constexpr double kCell = 100.0, kX0 = 500000.0, kY0 = 5000000.0;

// The mesh spans the grid, so that every cell lies in a mesh cell.
std::vector<BenchStation> Mesh() {
  std::vector<BenchStation> stations;
  const double spacing = kSize * kCell / (kMesh - 1);
  for (int i = 0; i < kMesh; ++i)
    for (int j = 0; j < kMesh; ++j)
      stations.push_back({kX0 + j * spacing, kY0 + i * spacing, 500.0,
                          5.0 + 3.0 * std::sin(0.7 * i + 1.3 * j)});
  return stations;
}

// The interpolators of methods 1, 5 and 7 on the mesh, made on first use.
std::unique_ptr<InterpolatorBench> onMesh[8];
InterpolatorBench& Setup(int method) {
  std::unique_ptr<InterpolatorBench>& setup = onMesh[method];
  if (!setup)
    setup = std::make_unique<InterpolatorBench>(
        "mesh" + std::to_string(method), kSize, kCell, kX0, kY0, Mesh(), "temperature",
        BenchSection(method, "t.asc", "-1e9\n-1e9\n1e9\n1e9"));
  return *setup;
}

// The set-up's search of the four corner stations of every cell (the
// nearest station through buckets of stations, then a table per station).
void BM_CornerSearch(benchmark::State& state) {
  meteointerpol& m = Setup(5).interpolator();
  omp_set_num_threads(static_cast<int>(state.range(0)));
  for (auto _ : state) m.ChooseLookupStations(1);
  state.SetItemsProcessed(state.iterations() * int64_t{kSize} * kSize);
}
BENCHMARK(BM_CornerSearch)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BilinearRows(benchmark::State& state) {
  meteointerpol& m = Setup(5).interpolator();
  omp_set_num_threads(static_cast<int>(state.range(0)));
  omp_set_schedule(omp_sched_static, 0);
  for (auto _ : state) {
    m.InterpolateRows();
    benchmark::DoNotOptimize(m.resultGrid[kSize / 2][kSize / 2]);
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kSize} * kSize);
}
BENCHMARK(BM_BilinearRows)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SplineStep(benchmark::State& state) {
  meteointerpol& m = Setup(7).interpolator();
  for (int r = 1; r <= m.meshRows; ++r)
    for (int c = 1; c <= m.meshColumns; ++c) m.meshValue[r][c] = 5.0 + std::sin(0.7 * r + 1.3 * c);
  for (auto _ : state) {
    m.splines->ComputeSecondDerivatives2D(m.meshValue, m.meshSecondDerivative);
    m.splines->Evaluate2D(m.meshValue, m.meshSecondDerivative, m.resultGrid);
    benchmark::DoNotOptimize(m.resultGrid[kSize / 2][kSize / 2]);
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kSize} * kSize);
}
BENCHMARK(BM_SplineStep)->Unit(benchmark::kMillisecond)->UseRealTime();

// The values at the 400 stations, one call per station or one call for
// all (second argument 1): every process takes part in each call.
void BM_PointValues(benchmark::State& state) {
  meteointerpol& m = Setup(static_cast<int>(state.range(0))).interpolator();
  std::vector<double> scratch(m.stationCount[0] + 1);
  std::vector<double> x, y, z, values(m.stationCount[0]);
  for (int32_t k = 1; k <= m.stationCount[0]; ++k) {
    x.push_back(m.stationX[0][k] + 10.0);
    y.push_back(m.stationY[0][k] + 10.0);
    z.push_back(500.0);
  }
  parallel::Barrier();
  for (auto _ : state) {
    if (state.range(1) == 1) {
      m.InterpolateAtPoints(static_cast<int32_t>(x.size()), x.data(), y.data(), z.data(),
                            values.data(), scratch.data());
    } else {
      for (std::size_t i = 0; i < x.size(); ++i)
        values[i] = m.InterpolateAtPoint(scratch.data(), x[i], y[i], z[i]);
    }
    benchmark::DoNotOptimize(values.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(x.size()));
}
BENCHMARK(BM_PointValues)
    ->Args({1, 0})
    ->Args({5, 0})
    ->Args({5, 1})
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return mpibench::RunMpiBenchmarks(
      argc, argv, [] {}, [] {
        for (auto& setup : onMesh) setup.reset();
      });
}
