// The vegetation update on a 2000 x 2000 grid (4 million cells) of two
// land-use layers with dynamic phenology, as the set-up of a run makes it:
// the daily update (7-day mean, phenology, every parameter of every layer
// and cell; items are cell-layers) and the update of the other steps of a
// day (the day's temperature sum and the steps in the vegetation period;
// items are cells), with 1, 2 and 4 OpenMP threads. Divide the items per
// second by the thread count for the figure per core.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "control/defaultini.h"
#include "framework/diagnosticslog.h"
#include "framework/gridregistry.h"
#include "framework/statisticsregistry.h"
#include "tables/landuserecord.h"

namespace {

constexpr int kSize = 2000;
constexpr int kLayers = 2;

std::string Block(int code, const char* name, const char* method, const std::string& items) {
  return std::to_string(code) + " " + name + " method = " + method +
         " {\n RootDist = 1; TReduWet = 0.95; HReduDry = 3.45;\n " + items + "\n}\n";
}

// Trees of the two dynamic phenologies with a start day over grass and
// shrubs that follow the calendar.
const std::string kTables =
    "[multilayer_landuse]\n2\n"
    "10 spruce_grass { Landuse_Layers = 1, 2; }\n"
    "20 beech_shrub { Landuse_Layers = 3, 4; }\n"
    "[landuse_table]\n4\n" +
    Block(1, "spruce", "DynamicPhenology_4",
          "F* = 100; DP1_t1_dorm = 1; DP1_T_Bf = 0; JDReset_TStart = 2; maxStartJDforDP1 = 60; "
          "DP4_t0_dorm = 300; DP4_t1_dorm = 1; DP4_T0 = 3; DP4_T1 = 5; DP4_Par_a = 20; "
          "DP4_Par_b = -2; DP4_T_xylstop = 7; DP4_t_xs1 = 1; DP4_SPSLF = 4; "
          "JulDays = 1 -1 30 280 366; Albedo = 0.2 0.2 0.15 0.15 0.2; rsc = 90 90 60 60 90; "
          "LAI = 0.5 0.5 5 5 0.5; Z0 = 1 1 1.2 1.2 1; VCF = 0.8 0.8 0.9 0.9 0.8; "
          "RootDepth = 1 1 1.1 1.1 1; AltDep = 0 0 0 0.01 0;") +
    Block(2, "grass", "VariableDayCount",
          "StartVegetationPeriodForBalance = 2; StopVegetationPeriodForBalance = 3; "
          "JulDays = 1 100 250 366; Albedo = 0.25 0.2 0.2 0.25; rsc = 80 50 50 80; "
          "LAI = 1 4 4 1; Z0 = 0.02 0.1 0.1 0.02; VCF = 0.6 0.9 0.9 0.6; "
          "RootDepth = 0.2 0.4 0.4 0.2; AltDep = 0.02 0.02 -0.02 0;") +
    Block(3, "beech", "DynamicPhenology_1",
          "F* = 200; DP1_t1_dorm = 1; DP1_T_Bf = 0; JDReset_TStart = 2; maxStartJDforDP1 = 60; "
          "JulDays = 1 -1 30 366; Albedo = 0.2 0.2 0.15 0.2; rsc = 90 90 60 90; "
          "LAI = 0.5 0.5 5 0.5; Z0 = 1 1 1.2 1; VCF = 0.8 0.8 0.9 0.8; "
          "RootDepth = 1 1 1.1 1; AltDep = 0 0 0 0;") +
    Block(4, "shrub", "VariableDayCount",
          "JulDays = 1 120 240 366; Albedo = 0.2 0.18 0.18 0.2; rsc = 70 55 55 70; "
          "LAI = 0.5 3 3 0.5; Z0 = 0.2 0.3 0.3 0.2; VCF = 0.5 0.8 0.8 0.5; "
          "RootDepth = 0.5 0.6 0.6 0.5; AltDep = 0.01 0.01 -0.01 0;") +
    "\n";

struct Setup {
  Setup() {
    directory = (std::filesystem::temp_directory_path() / "pluvan_bench_vegetation").string() + "/";
    std::filesystem::create_directories(directory);
    log = std::make_unique<DiagnosticsLog>(directory + "bench.xml", 0);
    registry.resize(kGridRegistrySize);
    InitialiseGridRegistry(registry.data());
    int32_t error = 0;
    object = std::make_unique<defaultini>(&error, log.get(), "bench", statistics,
                                          kStatisticsRegistryCapacity, 2, registry.data());
    defaultini& o = *object;
    o.ncols = o.nrows = kSize;
    o.nodata = -9999.0;
    o.cellSize = 100.0;
    o.firstRow = 1;
    o.lastRow = kSize;
    o.rowRanges = static_cast<RowRange*>(std::calloc(kSize + 1, sizeof(RowRange)));
    for (int r = 1; r <= kSize; ++r) o.rowRanges[r] = RowRange{1, kSize};
    auto grid = [&](const char* name, int index, auto f) {
      double** g = o.matrix(1, kSize, 1, kSize, kSize);
      for (int r = 1; r <= kSize; ++r)
        for (int c = 1; c <= kSize; ++c) g[r][c] = f(r, c);
      o.RegisterGrid(index, name, g, nullptr, 1, name, 0, 1, kSize);
      return g;
    };
    o.zoneGrid = grid("[zone_grid]", 1, [](int, int) { return 1.0; });
    o.elevationGrid = grid("[elevation_model]", 2, [](int r, int c) {
      return 400.0 + 600.0 * std::fabs(std::sin(r * 0.003) * std::cos(c * 0.002));
    });
    grid("landuse", 3, [](int r, int c) { return ((r / 7 + c / 5) % 2) == 0 ? 10.0 : 20.0; });
    grid("albedo", 4, [](int, int) { return 0.2; });
    o.standardGridCount = 2;
    const std::string control = directory + "tables.txt";
    FILE* file = std::fopen(control.c_str(), "w");
    std::fputs(kTables.c_str(), file);
    std::fclose(file);
    o.controlFile = std::fopen(control.c_str(), "r");
    o.ReadMultilayerLanduseTable(2);
    o.ReadLanduseTable(2);
    std::fclose(o.controlFile);
    o.controlFile = nullptr;
    o.day = o.month = 1;
    o.year = 2004;
    o.daysPerMonth[2] = 29;
    o.endKey = DateKey(2005, 1, 1, 0);
    o.messageInterval = 1;
    o.CheckLanduseCodes(3);
    o.MakeLanduseLayerGrids();
    o.landuseLayerCount = o.multilayerLayerCount;
    o.generateMultiLayerParameterGrids(o.landuseLayerCount);
    int32_t free = 1;
    while (registry[free].fileName != nullptr) ++free;
    temperature = grid("temperature", free, [](int r, int c) { return 4.0 + 8.0 * std::sin(0.01 * r + 0.02 * c); });
  }
  ~Setup() {
    object->FreeMatrix(temperature, 1, kSize, 1, kSize);
    object->ReleaseModule();
    for (int i = 1; i < kGridRegistrySize; ++i)
      if (registry[i].internalName != nullptr) object->UnregisterGrid(i);
    std::filesystem::remove_all(directory);
  }

  std::string directory;
  std::unique_ptr<DiagnosticsLog> log;
  std::vector<GridRegistryEntry> registry;
  StatisticsRegistryEntry statistics[kStatisticsRegistrySize] = {};
  std::unique_ptr<defaultini> object;
  double** temperature = nullptr;
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

// Daily data stamped at hour 0 (min_to_int_end 1440): every step is a day.
void BM_DailyUpdate(benchmark::State& state) {
  omp_set_num_threads(static_cast<int>(state.range(0)));
  Setup& s = TheSetup();
  s.object->minToIntEnd = 1440.0;
  s.object->hourShift = 24.0;
  int day = 2;
  for (auto _ : state) {
    s.object->UpdateVegetationParameters(0, day, 1, 2004, 1440);
    day = day % 28 + 2;
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kSize} * kSize * kLayers);
}

// Hourly data stamped at the start of the hour: an hour that ends no day.
void BM_StepUpdate(benchmark::State& state) {
  omp_set_num_threads(static_cast<int>(state.range(0)));
  Setup& s = TheSetup();
  s.object->minToIntEnd = 60.0;
  s.object->hourShift = 1.0;
  for (auto _ : state) s.object->UpdateVegetationParameters(5, 3, 2, 2004, 60);
  state.SetItemsProcessed(state.iterations() * int64_t{kSize} * kSize);
}

}  // namespace

BENCHMARK(BM_DailyUpdate)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StepUpdate)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
