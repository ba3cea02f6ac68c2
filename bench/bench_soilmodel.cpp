// The step of the infiltration model with the conceptual soil model under
// it on 2000 x 2000 cells in 100 sub-basins, method 2, with flow times in 20
// zones and rain on half of the cells, on 1, 2 and 4 threads, with the nine
// statistics tables (and INFEX) written every step or off. Reports cells
// per second (items_per_second, wall-clock).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/modulesettings.h"
#include "benchmain.h"
#include "framework/diagnosticslog.h"
#include "framework/statisticsregistry.h"
#include "modulefixture.h"
#include "soilmodel/infiltrationsmodellklasse.h"
#include "soilmodel/soiltypes.h"

namespace {

constexpr int32_t kSize = 2000;
constexpr int32_t kBlock = 200;  // 10 x 10 sub-basins
constexpr double kNodata = -9999.0;

// Builds the control text: the eight grid outputs each with a 0 after them, then the nine soil
// statistics and the INFEX statistics, all with statisticCode, so "0" or "2001" changes every
// statistics line at once.
std::string Control(const std::string& statisticCode) {
  std::string t = "[soil_model]\n1\n60\n2\n";
  for (const char* g : {"sd", "suz", "sif", "sbia", "nfkia", "ssp", "qd", "qi"})
    t += std::string(g) + ".bin\n0\n";
  t += "peak.bin\n";
  for (const char* s : {"qd", "qi", "qb", "qbb", "qg", "sb", "suz", "sif", "sd"})
    t += std::string(s) + ".stat " + statisticCode + "\n";
  t += "1 100\n0.03 0.03\n0.0005 0.0005\n1 1\n2 2\n10 10\n5 5\n24 24\n0.01 0.01\n0 0\n2 2\n"
       "0.2 0.2\n3 3\n0.3 0.3\n0.3 0.3\n0\nstate.ftz\n\n";
  t += "[infiltration_model]\n1\n60\ninfex.asc\n0\ninfex.stat " + statisticCode +
       "\nsatt.asc\n0\n0.2\n\n[end]\n";
  return t;
}

class Setup : public moduletest::ModuleGrids {
 public:
  // Original() must run before current_path is changed below, so that its static keeps the
  // directory the process started in; the destructor returns there.
  explicit Setup(bool statistics) {
    Original();
    // The suffix is 0 or 1, so the two set-ups get separate directories and control files.
    directory = std::filesystem::temp_directory_path() /
                ("pluvan_bench_soilmodel_" + std::to_string(statistics));
    std::filesystem::create_directories(directory);
    std::filesystem::current_path(directory);
    log = std::make_unique<DiagnosticsLog>((directory / "bench.xml").string(), 0);
    soils = soiltest::TwoSoilTypes();
    InitialiseGrids(kSize, kSize);
    Describe(log.get(), 100.0, kNodata);
    SetZones({1}, 100);
    auto zone = [](int32_t r, int32_t c) {
      // Sub-basin codes 1..100 in row-major blocks: r=1, c=201 gives 0*10+1+1 = 2; r=201, c=1
      // gives 1*10+0+1 = 11.
      return static_cast<double>(((r - 1) / kBlock) * 10 + (c - 1) / kBlock + 1);
    };
    Add("[zone_grid]", zone);
    Add("[elevation_model]", [](int32_t r, int32_t c) { return 500.0 + 0.1 * r + 0.05 * c; });
    Add("zonegrid_soilmodel", zone);
    Add("hydraulic_conductivity", [](int32_t, int32_t c) { return c % 3 == 0 ? 5e-7 : 2e-6; });
    Add("topographic_faktor",
        [](int32_t r, int32_t c) { return 6.0 + 0.7 * ((r * 5 + c * 3) % 7) + 0.001 * r; });
    Add("soil_storage", [](int32_t, int32_t) { return 0.6; });
    Add("available_soil_moisture", [](int32_t r, int32_t) { return 80.0 + (r % 40); });
    Add("root_depth1", [](int32_t r, int32_t) { return 0.4 + 0.001 * (r % 100); });
    Add("soil_types", [](int32_t, int32_t c) { return c % 3 == 0 ? 2.0 : 1.0; });
    Add("fillable_porosity", [](int32_t, int32_t) { return 0.1; });
    // Zones 1..20 of an hour each towards the block's corner.
    Add("flow_times", [](int32_t r, int32_t c) {
      // Integer division by 20 of the in-block distance 0..398 gives 0..19; r=c=1 gives 1.0 and
      // r=c=200 gives 3600*19+1.
      return 3600.0 * (((r - 1) % kBlock + (c - 1) % kBlock) / 20) + 1.0;
    });
    // The pointer is kept so that Rain() can refill this grid before each step.
    rain = Add("precipitation", [](int32_t, int32_t) { return 0.0; });
    const std::string control = (directory / "control.txt").string();
    std::ofstream(control) << Control(statistics ? "2001" : "0");
    controlName = control;
    ModuleSettings s;
    s.controlFileName = controlName.c_str();
    FillSettings(s, kNodata, 100.0, 1000000);
    s.year = 2100;
    s.month = 1;
    s.day = 1;
    s.soilTable = soils;
    s.outputDirectory = "./";
    s.inputDirectory = "./";
    // Starts at -1, so a constructor that leaves error unset is also caught by the check below.
    int32_t error = -1;
    model = std::make_unique<infiltrationsmodellklasse>(&error, log.get(), registry_,
                                                        kStatisticsRegistryCapacity,
                                                        "infiltration_model", s);
    if (error != 0) throw error;
    model->SelectInputGrid(false);
    model->SetupTracers(&error, 0, nullptr, registry_, kStatisticsRegistryCapacity);
    if (error != 0) throw error;
  }
  // The module is released before the grids it reads, and the working directory is restored before
  // its own directory is removed.
  ~Setup() {
    model->ReleaseModule();
    model.reset();
    ReleaseGrids();
    delete[] soils;
    log.reset();
    std::filesystem::current_path(Original());
    std::filesystem::remove_all(directory);
  }
  // Rain on every other cell, above the conductivity and the macropore
  // threshold.
  void Rain() {
    // Runs with the timer paused, so each timed step starts from the same rain over all 2000 x
    // 2000 cells.
    for (int32_t r = 1; r <= kSize; ++r)
      for (int32_t c = 1; c <= kSize; ++c) rain[r][c] = (r + c) % 2 == 0 ? 12.0 : 0.0;
  }

  std::unique_ptr<infiltrationsmodellklasse> model;
  int64_t step = 0;

 private:
  // The working directory before the first set-up moved into its own.
  static const std::filesystem::path& Original() {
    static const std::filesystem::path original = std::filesystem::current_path();
    return original;
  }
  std::filesystem::path directory;
  std::unique_ptr<DiagnosticsLog> log;
  std::string controlName;
  SoilRecord* soils = nullptr;
  double** rain = nullptr;
  StatisticsRegistryEntry registry_[kStatisticsRegistrySize] = {};
};

// Index 1 holds the set-up with statistics, index 0 the one without.
std::unique_ptr<Setup> prepared[2];  // made on first use, released before main returns

// One model step: statistics on (1) or off (0), threads.
void BM_SoilModelStep(benchmark::State& state) {
  const bool statistics = state.range(0) != 0;
  std::unique_ptr<Setup>& setup = prepared[statistics ? 1 : 0];
  // Built lazily, so only set-ups whose runs are selected create their directory and model.
  if (!setup) setup = std::make_unique<Setup>(statistics);
  // Each run sets its own thread count, because the model stays the same for the thread counts 1,
  // 2 and 4.
  omp_set_num_threads(static_cast<int>(state.range(1)));
  for (auto _ : state) {
    state.PauseTiming();
    setup->Rain();
    // The counter lives in the set-up, so it keeps counting across runs and repetitions that share
    // that set-up.
    const int64_t k = setup->step++;
    state.ResumeTiming();
    // k cycles the first argument through 0..23 and the second through 1..28, one step per 24
    // values of k: k=25 gives 1 and 2.
    setup->model->RunStep(k % 24, 1 + (k / 24) % 28, 1, 2004);
  }
  // Counts every cell of the grid per step, 4,000,000, whether or not the model treats it.
  state.SetItemsProcessed(state.iterations() * int64_t{kSize} * kSize);
}
BENCHMARK(BM_SoilModelStep)
    ->ArgsProduct({{0, 1}, {1, 2, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Releases both set-ups from the callback, which runs each Setup destructor, restoring the
  // directory and removing the files.
  return RunBenchmarks(argc, argv, [] {
    for (auto& p : prepared) p.reset();
  });
}
