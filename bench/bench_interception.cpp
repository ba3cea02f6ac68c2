// Interception of one and of three vegetation layers on a 2000 x 2000 grid
// (4 million cells, one thread as in a run), with its statistics; the snow
// evaporation and the step totals of real evapotranspiration on the same
// grid. Reports cells per second (items_per_second).
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/modulesettings.h"
#include "benchmain.h"
#include "evaporation/interzeptionsmodellklasse.h"
#include "evaporation/verdunstungsmodellklasse.h"
#include "framework/diagnosticslog.h"
#include "framework/gridregistry.h"
#include "framework/statisticsregistry.h"
#include "modulefixture.h"
#include "tables/landuserecord.h"
#include "tables/multilayerlanduserecord.h"

namespace {

constexpr int kSize = 2000;
constexpr int kLayers = 3;

// Only the method number varies; the rest of the section is fixed text.
std::string InterceptionSection(int method) {
  return "[interception_model]\n1\n1440\n" + std::to_string(method) +
         "\ntf\n0\ntf.stat 1001\nie\n0\nie.stat 1001\nis\n0\nis.stat 1001\n0.25\n0\n";
}

// The grids, settings and statistics shared by every module a benchmark makes. The modules read
// the grids registered here through s.
struct World : moduletest::ModuleGrids {
  World() {
    directory = (std::filesystem::temp_directory_path() / "pluvan_bench_interception").string();
    std::filesystem::create_directories(directory);
    log = std::make_unique<DiagnosticsLog>(directory + "/bench.xml", 0);
    // The statistics tables go there too.
    outputDirectory = directory + "/";
    s.outputDirectory = outputDirectory.c_str();
    // Must come before SetZones, FillSettings and Add, which work on the grids it sets up.
    InitialiseGrids(kSize, kSize);
    SetZones({1, 2, 3, 4});
    FillSettings(s, -9999.0, 25.0, 1000000);
    // Three land-use records: index 0 gets code 2 and index 2 gets IntercepCap 0.2; index 1 keeps
    // its defaults.
    landuse = std::make_unique<LanduseRecord[]>(3);
    landuse[0].code = 2;
    landuse[2].IntercepCap = 0.2;
    // Two records: index 0 gets code 1 and index 1 gets kLayers layers. Make passes them only when
    // more than one layer is asked for.
    multilayer.assign(2, MultilayerLanduseRecord{});
    multilayer[0].code = 1;
    multilayer[1].numLayers = kLayers;
    s.landuseTable = landuse.get();
    s.year = 2004;
    s.month = 12;
    s.day = 31;
    s.hour = 24;
    // Four sub-basins in quarters; rough vegetation and water.
    Add("[zone_grid]", [](int r, int c) { return 1.0 + (r > kSize / 2) + 2 * (c > kSize / 2); });
    Add("[elevation_model]", [](int r, int c) { return 800.0 + 0.1 * r - 0.05 * c; });
    Add("temperature", [](int r, int c) { return 12.0 + 0.001 * r - 0.002 * c; });
    Add("precipitation", [](int r, int c) { return 3.0 + 2.0 * std::sin(r * 0.37 + c * 0.11); });
    for (int k = 1; k <= kLayers; ++k) {
      const std::string n = std::to_string(k);
      Add("landuse" + n, [k](int r, int c) {
        // Layer 2 is nodata where (r + c) % 7 == 0. Elsewhere the codes alternate 1 and 2 in a
        // checkerboard.
        return k == 2 && (r + c) % 7 == 0 ? -9999.0 : 1.0 + (r + c) % 2;
      });
      Add("leaf_area_index" + n, [k](int r, int c) { return 1.0 + k + std::sin(r * 0.21 - c * 0.3); });
      Add("vegetation_coverage_degree" + n,
          [](int r, int c) { return 0.5 + 0.4 * std::cos(r * 0.13 + c * 0.29); });
    }
    // Index 0 as well as 1 to kLayers: twelve grids, e.g. pot_transpiration0 to
    // pot_transpiration3.
    for (int k = 0; k <= kLayers; ++k)
      for (const char* base :
           {"pot_transpiration", "potential_InterceptionEvap", "real_transpiration"})
        Add(base + std::to_string(k),
            [](int r, int c) { return 0.3 + 0.2 * std::sin(r * 0.05 + c * 0.07); });
  }
  // s is shared, so each call overwrites the control file, controlFileName and multilayerTable for
  // the module it makes.
  template <class Module>
  std::unique_ptr<Module> Make(const std::string& section, const char* name, int layers) {
    const std::string path = directory + "/control.txt";
    std::ofstream(path) << section;
    s.controlFileName = path.c_str();
    s.multilayerTable = layers > 1 ? multilayer.data() : nullptr;
    int32_t error = 0;
    auto m = std::make_unique<Module>(&error, log.get(), statistics, kStatisticsRegistryCapacity,
                                      name, s);
    // Any construction error stops the whole run rather than timing a half-made module.
    if (error != 0) std::abort();
    return m;
  }

  std::string directory;
  std::string outputDirectory;
  std::unique_ptr<DiagnosticsLog> log;
  StatisticsRegistryEntry statistics[kStatisticsRegistrySize] = {};
  std::unique_ptr<LanduseRecord[]> landuse;
  std::vector<MultilayerLanduseRecord> multilayer;
  ModuleSettings s;
};

// Made on first use, released before main returns.
std::unique_ptr<World> world;

// Made on first use; main's cleanup resets it before exit.
World& TheWorld() {
  if (!world) world = std::make_unique<World>();
  return *world;
}

// One step of interception of method 11 over 1 or 3 layers (the middle
// one absent on every seventh diagonal), statistics included.
void InterceptionStep(benchmark::State& state) {
  World& w = TheWorld();
  const int layers = static_cast<int>(state.range(0));
  // A fresh module per argument, built outside the timed loop.
  auto m = w.Make<interzeptionsmodellklasse>(InterceptionSection(11), "interception_model", layers);
  int64_t day = 1;
  // day++ % 28 + 1 cycles 2, 3, …, 28, 1, so every step gets a valid June day.
  for (auto _ : state) m->RunStep(24, day++ % 28 + 1, 6, 2004);
  // Counts cells per step whatever the layer count, so the three-layer rate includes all three
  // layers' work.
  state.SetItemsProcessed(state.iterations() * kSize * kSize);
  m->ReleaseModule();
}
BENCHMARK(InterceptionStep)->Arg(1)->Arg(kLayers)->Unit(benchmark::kMillisecond);

std::string EtSection() {
  return "[evapotranspiration]\n1\n1440\n2\n1 1 1 1 1 1 1 1 1 1 1 1\n0.26 0.26 0.26 0.26 0.26 "
         "0.26 0.26 0.26 0.26 0.26 0.26 0.26\n0.6\npt\n0\npt.stat 1001\nrt\n0\nrt.stat 1001\n"
         "pe\n0\npe.stat 1001\nre\n0\nre.stat 1001\nse\n0\nse.stat 1001\npi\n0\npi.stat 1001\n"
         "rg.stat 0\n0.23 0.15 0.38 0.24\n0.072 -0.808 1.749 -0.239\n0.7 0.05\n1000\n"
         "5 6 7 8 9 9 10 10 9 8 6 5\n0.5 0.0\n\n";
}

// Snow evaporation of one step with snow on every other cell (refilled
// before each step, outside the timing), and the step totals with the
// interception evaporation linked.
void SnowEvaporationStep(benchmark::State& state) {
  World& w = TheWorld();
  auto et = w.Make<verdunstungsmodellklasse>(EtSection(), "evapotranspiration", 1);
  // (kSize + 1) squared for 1-based indexing. snow and rows must outlive et, which holds the row
  // pointers.
  std::vector<std::vector<double>> snow(kSize + 1, std::vector<double>(kSize + 1, 0.0));
  std::vector<double*> rows;
  for (auto& row : snow) rows.push_back(row.data());
  et->SetSolidSnowStorageGrid(rows.data());
  et->SetSnowMethod(1);
  for (auto _ : state) {
    // Refilled untimed, so each step starts from the same snow and only the evaporation is
    // measured.
    state.PauseTiming();
    for (int r = 1; r <= kSize; ++r)
      for (int c = 1; c <= kSize; ++c) snow[r][c] = (r + c) % 2 == 0 ? 0.4 : 0.0;
    state.ResumeTiming();
    et->ComputeSnowEvaporation(24, 1, 3, 2004);
  }
  state.SetItemsProcessed(state.iterations() * kSize * kSize);
  et->ReleaseModule();
}
BENCHMARK(SnowEvaporationStep)->Unit(benchmark::kMillisecond);

void StepTotals(benchmark::State& state) {
  World& w = TheWorld();
  auto et = w.Make<verdunstungsmodellklasse>(EtSection(), "evapotranspiration", 1);
  auto m = w.Make<interzeptionsmodellklasse>(InterceptionSection(11), "interception_model", 1);
  for (auto _ : state) {
    // Each iteration runs the begin and finish calls in this order, forming one step's totals.
    et->BeginRealEvapotranspiration(24, 1, 6, 2004);
    et->FinishEvapotranspirationStep(24, 1, 6, 2004);
  }
  state.SetItemsProcessed(state.iterations() * kSize * kSize);
  // Aborts if the evaporation module is not linked to interception, so the figure never comes from
  // an unlinked run.
  if (!et->interceptionLinked) std::abort();
  m->ReleaseModule();
  et->ReleaseModule();
}
BENCHMARK(StepTotals)->Unit(benchmark::kMillisecond);

}  // namespace

// The cleanup releases the shared world before main returns.
int main(int argc, char** argv) {
  return RunBenchmarks(argc, argv, [] { world.reset(); });
}
