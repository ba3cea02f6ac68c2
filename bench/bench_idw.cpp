// Inverse distance weighting of one step: 50 scattered stations onto a
// 2000 x 2000 grid (4 million cells) through the interpolator's own row
// loop (cell mask, kernel and post-processing), with 1, 2, 4 and 8 OpenMP
// threads. Reports cell-station pairs per second (items_per_second); divide
// by the thread count for the figure per core.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "framework/diagnosticslog.h"
#include "framework/gridregistry.h"
#include "framework/modelobject.h"
#include "framework/statisticsregistry.h"
#include "meteo/meteointerpol.h"

namespace {

constexpr int kSize = 2000;
constexpr int kStations = 50;
constexpr double kCell = 100.0;

struct Setup {
  Setup() {
    directory = (std::filesystem::temp_directory_path() / "pluvan_bench_idw").string() + "/";
    std::filesystem::create_directories(directory);
    log = std::make_unique<DiagnosticsLog>(directory + "bench.xml", 0);
    object = std::make_unique<modelobject>(log.get(), "bench", 0, false, false, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, 0, nullptr);
    registry.resize(kGridRegistrySize);
    InitialiseGridRegistry(registry.data());
    object->gridRegistry = registry.data();
    object->nrows = object->ncols = kSize;
    auto grid = [&](const char* name, int index, auto f) {
      double** g = object->matrix(1, kSize, 1, kSize, kSize);
      for (int r = 1; r <= kSize; ++r)
        for (int c = 1; c <= kSize; ++c) g[r][c] = f(r, c);
      object->RegisterGrid(index, name, g, nullptr, 1, name, 0, 1, kSize);
      grids.push_back(g);
    };
    grid("zones", 1, [](int, int) { return 1.0; });
    grid("[elevation_model]", 2, [](int r, int c) { return 300.0 + 0.1 * (r + c); });
    grid("RelCellArea", 3, [](int, int) { return 1.0; });
    grid("CoordX", 4, [](int, int c) { return (c - 0.5) * kCell; });
    grid("CoordY", 5, [](int r, int) { return (kSize - r + 0.5) * kCell; });

    // Stations scattered over the grid; one precipitation record.
    std::mt19937 random(50);
    std::uniform_real_distribution<double> where(0.0, kSize * kCell);
    std::string x = "x - - -", y = "y - - -", z = "z - - -", v = "2004 1 1 0";
    char number[64];
    for (int k = 0; k < kStations; ++k) {
      std::snprintf(number, sizeof number, " %.3f", where(random));
      x.append(number);
      std::snprintf(number, sizeof number, " %.3f", where(random));
      y.append(number);
      z.append(" 500");
      std::snprintf(number, sizeof number, " %.1f", 0.1 * (k % 17));
      v.append(number);
    }
    WriteFile("stations.dat", "head\n" + z + "\n" + x + "\n" + y + "\nnames\n" + v + "\n");
    WriteFile("control.txt",
              "[precipitation]\n1\n" + directory + "stations.dat\nnone\n" + directory +
                  "p.asc\n0\n1.0\nnone 0\n999\n2.0\n0.5\n1e9\n0\n1.0\n0\n0\n1e9\n1e9\n0\n");
    control = directory + "control.txt";

    ranges.assign(kSize + 1, RowRange{1, kSize});
    statistics.assign(kStatisticsRegistrySize, StatisticsRegistryEntry{});
    ModuleSettings s;
    s.controlFileName = control.c_str();
    s.minToIntEnd = 60;
    s.cellSize = kCell;
    s.nodata = -9999.0;
    s.outputCodes = outputCodes;
    s.gridRegistry = registry.data();
    s.zoneCodeMap = zoneCodeMap;
    s.zoneRecords = zoneRecords;
    s.rowRanges = ranges.data();
    s.zoneCount = 1;
    s.highestZoneCode = 1;
    s.ncols = s.nrows = kSize;
    s.firstRow = 1;
    s.lastRow = kSize;
    s.startYear = s.year = 2004;
    s.startMonth = s.month = 1;
    s.startDay = s.day = 1;
    s.outputDirectory = directory.c_str();
    int32_t error = 0;
    interpolator = std::make_unique<meteointerpol>(&error, log.get(), statistics.data(),
                                                   kStatisticsRegistryCapacity, "precipitation",
                                                   s, 20);
  }
  ~Setup() {
    interpolator->ReleaseModule();
    interpolator.reset();
    for (int i = 1; i <= 5; ++i) object->UnregisterGrid(i);
    for (double** g : grids) object->FreeMatrix(g, 1, kSize, 1, kSize);
    object->ReleaseModule();
    std::filesystem::remove_all(directory);
  }
  void WriteFile(const std::string& name, const std::string& text) {
    std::FILE* f = std::fopen((directory + name).c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }

  std::string directory, control;
  std::unique_ptr<DiagnosticsLog> log;
  std::unique_ptr<modelobject> object;
  std::vector<GridRegistryEntry> registry;
  std::vector<double**> grids;
  std::vector<RowRange> ranges;
  std::vector<StatisticsRegistryEntry> statistics;
  int32_t outputCodes[2] = {0, 0};
  int32_t zoneCodeMap[2] = {0, 1};
  ZoneRecord zoneRecords[2] = {};
  std::unique_ptr<meteointerpol> interpolator;
};

void BM_IdwRows(benchmark::State& state) {
  static Setup setup;
  omp_set_num_threads(static_cast<int>(state.range(0)));
  omp_set_schedule(omp_sched_static, 0);
  for (auto _ : state) {
    setup.interpolator->InterpolateRows();
    benchmark::DoNotOptimize(setup.interpolator->resultGrid[kSize / 2][kSize / 2]);
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kSize} * kSize * kStations);
}
BENCHMARK(BM_IdwRows)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
