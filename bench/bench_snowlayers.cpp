// The layered snow kernels on one thread.
//
// BM_TransferSnowLayerMass: snowfall, then melt, of 1 million cells of 5
// levels of which 3 hold snow; reports transfers per second
// (items_per_second; goal at least 2e7).
// BM_UpdateSnowLayers: the layer update of 1 million such cells with wet
// snow that drains; reports cells per second (items_per_second; goal at
// least 1e7).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "snow/snowlayers.h"
#include "tables/soilrecord.h"
#include "unsatzon/snowlayers.h"

namespace {

constexpr int kLevels = 5;
constexpr int kCells = 1 << 20;
constexpr int kStride = kLevels + 1;

// Levels of kCells cells, levels 3..5 holding snow.
struct Cells {
  std::vector<double> S, L, D, rho, T, upper;
  Cells() : S(kCells * kStride), L(S.size()), D(S.size()), rho(S.size()), T(S.size()),
            upper(kCells, 3.0) {
    for (int c = 0; c < kCells; ++c)
      for (int l = 0; l < kStride; ++l) {
        const std::size_t i = static_cast<std::size_t>(c * kStride + l);
        const bool snow = l >= 3;
        S[i] = snow ? 10.0 + (c % 7) : 0.0;
        L[i] = snow ? 0.5 : 0.0;
        D[i] = snow ? S[i] / 200.0 : -9999.0;
        rho[i] = snow ? 0.2 : -9999.0;
        T[i] = snow ? -2.0 : -9999.0;
      }
  }
};

void BM_TransferSnowLayerMass(benchmark::State& state) {
  Cells cells;
  const std::vector<double> thickness(kStride, 0.1), density(kStride, 200.0);
  snowlayers::TypeLayers type;
  type.n = kLevels;
  type.thickness = thickness.data();
  type.dryDensity = density.data();
  type.freshSnowOffset = -2.0;
  int64_t calls = 0;
  for (auto _ : state) {
    for (int c = 0; c < kCells; ++c) {
      const std::size_t o = static_cast<std::size_t>(c * kStride);
      const snowlayers::CellLevels cell{&cells.S[o], &cells.L[o], &cells.D[o], &cells.rho[o],
                                        &cells.T[o], &cells.upper[static_cast<std::size_t>(c)]};
      snowlayers::TransferSnowLayerMass(type, cell, 1.0, 2.0, -4.0);
      snowlayers::TransferSnowLayerMass(type, cell, 1.0, -2.0, -4.0);
    }
    calls += 2 * kCells;
  }
  state.SetItemsProcessed(calls);
}
BENCHMARK(BM_TransferSnowLayerMass)->Unit(benchmark::kMillisecond);

void BM_UpdateSnowLayers(benchmark::State& state) {
  SoilRecord type;
  type.AllocateLayers(kLevels);
  for (int l = 0; l <= kLevels; ++l) {
    const auto j = static_cast<std::size_t>(l);
    type.thickness[j] = 0.1;
    type.DryDensity[j] = 200.0;
    type.alpha[j] = 10.0;
    type.Par_n[j] = 2.0;
    type.Par_m[j] = 0.5;
  }
  SnowLayerSettings s;
  s.nSnow = kLevels;
  s.type = &type;
  Cells cells;
  // The column arrays of every cell (levels 1..5 at indices 0..4 + nSnow).
  std::vector<double> theta(cells.S.size()), thetaSat(cells.S.size(), 0.9), dz(cells.S.size()),
      f(cells.S.size(), 0.05), T(cells.S.size());
  auto reset = [&] {
    for (std::size_t i = 0; i < theta.size(); ++i) {
      const bool snow = i % kStride >= 3;
      dz[i] = snow ? 0.06 : -9999.0;
      theta[i] = snow ? 0.2 : -9999.0;
      T[i] = snow ? -0.1 : -9999.0;
    }
  };
  reset();
  int64_t updates = 0;
  for (auto _ : state) {
    for (int c = 0; c < kCells; ++c) {
      const std::size_t o = static_cast<std::size_t>(c * kStride);
      const SnowLevels levels{&cells.S[o], &cells.L[o], &cells.rho[o]};
      // Column index k = l - nSnow: the level-0 slot of the cell is index -nSnow.
      const SnowColumnArrays column{&theta[o + kLevels], &thetaSat[o + kLevels], &dz[o + kLevels],
                                    &f[o + kLevels], &T[o + kLevels]};
      benchmark::DoNotOptimize(UpdateSnowLayers(s, levels, column));
    }
    updates += kCells;
    state.PauseTiming();
    reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(updates);
}
BENCHMARK(BM_UpdateSnowLayers)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
