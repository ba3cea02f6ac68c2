// The per-cell loops of the precipitation correction and the regional
// superposition on a 2000 x 2000 grid, with 1, 2, 4 and 8 OpenMP threads:
// precicorrclass::CorrectGrid with temperature and wind grids (cells per
// second), and cSuperposition::Compute with 3 inputs and 3 region layers
// (input-cells per second). Divide by the thread count for the figure per
// core.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <memory>
#include <vector>

#include "interpolatorbench.h"
#include "meteo/precicorrclass.h"
#include "meteo/regionalsuperposition.h"

namespace {

constexpr int kSize = 2000;
constexpr double kCell = 100.0;

// The grids both loops read, and the two modules.
struct Modules {
  Modules()
      : setup("precipitation", kSize, kCell, 0.0, 0.0, {{1000.0, 1000.0, 500.0, 2.0}},
              "precipitation", BenchSection(1, "p.asc", "0\n0\n1e9\n1e9")) {
    // Entries 7.. up to the interpolator's 20 without a gap (a name search
    // ends at the first empty entry).
    int index = 7;
    setup.HeldGrid("temperature", index++,
                   [](int r, int c) { return 2.0 * std::sin(0.01 * r + 0.02 * c); });
    setup.HeldGrid("wind_speed", index++,
                   [](int r, int c) { return 3.0 + std::cos(0.03 * r - 0.01 * c); });
    // Three regions in bands of columns, blended over 50 columns.
    auto own = [](int c) { return c <= 700 ? 10.0 : (c <= 1400 ? 20.0 : 30.0); };
    auto near = [&](int c) { return c <= 700 ? 20.0 : (c <= 1400 ? 30.0 : 20.0); };
    auto w2 = [](int c) {
      const int d = std::min(std::abs(c - 700), std::abs(c - 1400));
      return d < 50 ? 0.5 - 0.01 * d : 0.0;
    };
    setup.HeldGrid("regression_regions", index++, [&](int, int c) { return own(c); });
    setup.HeldGrid("regression_weights1", index++, [&](int, int c) { return 0.9 - w2(c); });
    setup.HeldGrid("regression_regions2", index++, [&](int, int c) { return near(c); });
    setup.HeldGrid("regression_weights2", index++, [&](int, int c) { return w2(c); });
    setup.HeldGrid("regression_regions3", index++, [&](int r, int) { return r % 2 ? 30.0 : 10.0; });
    setup.HeldGrid("regression_weights3", index++, [](int, int) { return 0.1; });
    for (const char* name : {"in_1", "in_2", "in_3"})
      setup.HeldGrid(name, index++, [](int r, int c) { return 0.001 * (r + 2 * c); });
    while (index < 20) setup.HeldGrid("filler", index++, [](int, int) { return 0.0; });
    // Factors of 1: the grid keeps its values from one pass to the next.
    setup.AppendControl(
        "[precipitation_correction]\n1\n0.5\n1.0\n0.0\n1.0\n0.0\n"
        "[RegionalSuperposition]\n1\n60\nNumberOfEntities = 1;\nmix {\n"
        "entityinputgrid = in_1; regions = 10 20 30; weights = 0.2 0.5 0.3;\n"
        "entityinputgrid = in_2; regions = 10 20 30; weights = 0.3 0.25 0.3;\n"
        "entityinputgrid = in_3; regions = 10 20 30; weights = 0.5 0.25 0.4;\n"
        "outputgrid = mix.asc; writecode = 0; outputtable = mix.stat; statcode = 0;\n}\n");
    codes.assign(31, 0);
    codes[10] = 1;
    codes[20] = 2;
    codes[30] = 3;
    int32_t error = 0;
    superposition = std::make_unique<RegionalSuperposition>(
        &error, setup.log.get(), setup.statistics.data(), kStatisticsRegistryCapacity,
        "RegionalSuperposition", setup.settings, 3, codes.data(), 30);
    array[1] = &setup.interpolator();
    correction = std::make_unique<precicorrclass>(&error, setup.log.get(), array, names,
                                                  setup.settings.controlFileName, 1,
                                                  setup.settings);
    // Precipitation in every cell.
    double** p = setup.interpolator().resultGrid;
    for (int r = setup.firstRow; r <= setup.lastRow; ++r)
      for (int c = 1; c <= kSize; ++c) p[r][c] = 0.5 + 0.0001 * c;
  }
  ~Modules() {
    correction->ReleaseModule();
    superposition->ReleaseModule();
  }
  InterpolatorBench setup;
  std::vector<int32_t> codes;
  meteointerpol* array[2] = {nullptr, nullptr};
  char precipitation[14] = "precipitation";
  char* names[2] = {nullptr, precipitation};
  std::unique_ptr<RegionalSuperposition> superposition;
  std::unique_ptr<precicorrclass> correction;
};

std::unique_ptr<Modules> modules;

Modules& Shared() {
  if (!modules) modules = std::make_unique<Modules>();
  return *modules;
}

void BM_CorrectGrid(benchmark::State& state) {
  Modules& m = Shared();
  omp_set_num_threads(static_cast<int>(state.range(0)));
  omp_set_schedule(omp_sched_static, 0);
  for (auto _ : state) {
    m.correction->CorrectGrid();
    benchmark::DoNotOptimize(m.setup.interpolator().resultGrid[kSize / 2][kSize / 2]);
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kSize} * kSize);
}
BENCHMARK(BM_CorrectGrid)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Superposition(benchmark::State& state) {
  Modules& m = Shared();
  omp_set_num_threads(static_cast<int>(state.range(0)));
  omp_set_schedule(omp_sched_static, 0);
  cSuperposition& entity = *m.superposition->entities[0];
  for (auto _ : state) {
    entity.Compute(0, 1, 1, 2004);
    benchmark::DoNotOptimize(entity.outputGrid[kSize / 2][kSize / 2]);
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kSize} * kSize * 3);
}
BENCHMARK(BM_Superposition)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarks(argc, argv, [] { modules.reset(); });
}
