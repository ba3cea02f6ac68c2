// The snow of one cell, per snow method: ComputeSnowCell over 2 million
// prepared cells of hourly steps, a third bare, a third under cold snow and
// a third melting, on one thread. Reports calls per second
// (items_per_second).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/modulesettings.h"
#include "benchmain.h"
#include "framework/diagnosticslog.h"
#include "modulefixture.h"
#include "snow/schneemodellklasse.h"

namespace {

constexpr int32_t kRows = 2000;
constexpr int32_t kCols = 1000;

struct Setup : moduletest::ModuleGrids {
  Setup() {
    InitialiseGrids(kRows, kCols);
    directory = (std::filesystem::temp_directory_path() / "pluvan_bench_snowcell").string();
    std::filesystem::create_directories(directory);
    log = std::make_unique<DiagnosticsLog>(directory + "/bench.xml", 0);
    int32_t error = 0;
    snow = std::make_unique<schneemodellklasse>(&error, log.get(), nullptr, 0, "snow_model",
                                                ModuleSettings{});
    snow->timeStep = 60.0;
    snow->stepsPerDay = 24.0;
    snow->seasonalMeltFactor = 1.5;
    snowcell::SnowCellParameters& p = snow->snowParameters;
    p.T0R = 0.5;
    p.transzone = 1.0;
    p.T0 = 0.0;
    p.CRFR = 2.0;
    p.C0 = 3.0;
    p.C1 = 2.0;
    p.C2 = 0.5;

    std::mt19937 random(26);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto grid = [&](auto value) { return NewGrid(value); };
    // Cell kind by column: bare, cold snow, melting snow.
    auto kind = [](int32_t c) { return c % 3; };
    air = grid([&](int32_t, int32_t c) {
      return kind(c) == 2 ? 0.5 + 8.0 * unit(random) : -15.0 + 15.0 * unit(random);
    });
    water = grid([&](int32_t, int32_t) { return unit(random) < 0.3 ? 3.0 * unit(random) : 0.0; });
    snow->inputWaterGrid = grid([&](int32_t r, int32_t c) { return water[r][c]; });
    snow->snowFractionGrid = grid([](int32_t, int32_t) { return 0.0; });
    snow->rainFractionGrid = grid([](int32_t, int32_t) { return 0.0; });
    snow->temperatureGrid = air;
    snow->windSpeedGrid = grid([&](int32_t, int32_t) { return 6.0 * unit(random); });
    snow->vapourPressureGrid = grid([&](int32_t, int32_t) { return 3.0 + 6.0 * unit(random); });
    snow->depositionIndexGrid = grid([&](int32_t, int32_t) { return unit(random) - 0.3; });
    snow->radiationCorrectionGrid = grid([&](int32_t, int32_t) { return unit(random) - 0.5; });
    snow->elevationGrid = grid([&](int32_t, int32_t) { return 3000.0 * unit(random); });
    snow->airHumidityGrid = grid([&](int32_t, int32_t) { return 0.2 + 0.8 * unit(random); });
    snow->cloudinessGrid = grid([&](int32_t, int32_t) { return unit(random); });
    snow->globalRadiationGrid = grid([&](int32_t, int32_t) { return 600.0 * unit(random); });
    snow->albedoGrid = grid([&](int32_t, int32_t) { return 0.5 + 0.4 * unit(random); });
    solid = grid([&](int32_t, int32_t c) { return kind(c) == 0 ? 0.0 : 200.0 * unit(random); });
    liquid = grid([&](int32_t, int32_t c) { return kind(c) == 0 ? 0.0 : 3.0 * unit(random); });
    pack = grid([&](int32_t, int32_t c) {
      return kind(c) == 0 ? -9999.0 : 263.16 + 10.0 * unit(random);
    });
  }
  ~Setup() {
    ReleaseGrids();
    snow.reset();
    log.reset();
    std::filesystem::remove_all(directory);
  }

  std::string directory;
  std::unique_ptr<DiagnosticsLog> log;
  std::unique_ptr<schneemodellklasse> snow;
  double** air = nullptr;
  double** water = nullptr;  // the input of the step, restored before each call
  double** solid = nullptr;
  double** liquid = nullptr;
  double** pack = nullptr;
};

// One pass over all cells with the method of the argument; every call
// starts from the prepared state, as one step of the cell loop would.
std::unique_ptr<Setup> prepared;  // made on first use, released before main returns

void BM_SnowCell(benchmark::State& state) {
  if (!prepared) prepared = std::make_unique<Setup>();
  Setup& setup = *prepared;
  schneemodellklasse& snow = *setup.snow;
  snow.method = static_cast<int32_t>(state.range(0));
  double sum = 0.0;
  for (auto _ : state) {
    for (int32_t r = 1; r <= kRows; ++r) {
      for (int32_t c = 1; c <= kCols; ++c) {
        snow.inputWaterGrid[r][c] = setup.water[r][c];
        double fraction = 0.0, s = setup.solid[r][c], l = setup.liquid[r][c], total = 0.0;
        double tp = setup.pack[r][c], ts = tp, evaporation = 0.0, balance = 0.0;
        sum += snow.ComputeSnowCell(r, c, fraction, s, l, setup.air[r][c], 1.0, total, tp, ts,
                                    evaporation, balance, 0);
        sum += s + tp;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kRows} * kCols);
}
BENCHMARK(BM_SnowCell)->DenseRange(1, 14)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarks(argc, argv, [] { prepared.reset(); });
}
