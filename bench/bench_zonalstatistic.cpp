// Zone-statistics accumulation: one step of a 2000 x 2000 grid (4 million
// cells) in 100 zones of 200 x 200 cells, as the standard-grid statistics
// run it every step: the zone code of each cell mapped to its zone index,
// the value added with the relative cell area as weight. Reports cells per
// second (items_per_second).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "framework/diagnosticslog.h"
#include "framework/memory_handling.h"
#include "framework/modelobject.h"
#include "framework/statisticsregistry.h"
#include "framework/zonalstatistic.h"

namespace {

constexpr int kSize = 2000;
constexpr int kZonesPerSide = 10;
constexpr int kZoneCount = kZonesPerSide * kZonesPerSide;

struct Setup {
  Setup() {
    directory = (std::filesystem::temp_directory_path() / "pluvan_bench_zonalstatistic").string();
    std::filesystem::create_directories(directory);
    directory += "/";
    log = std::make_unique<DiagnosticsLog>(directory + "bench.xml", 0);
    object = std::make_unique<modelobject>(log.get(), "bench", 0, false, false, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, 0, nullptr);
    zoneGrid = object->matrix(1, kSize, 1, kSize, kSize);
    values = object->matrix(1, kSize, 1, kSize, kSize);
    weights = object->matrix(1, kSize, 1, kSize, kSize);
    for (int r = 1; r <= kSize; ++r)
      for (int c = 1; c <= kSize; ++c) {
        const int block =
            ((r - 1) / (kSize / kZonesPerSide)) * kZonesPerSide + (c - 1) / (kSize / kZonesPerSide);
        zoneGrid[r][c] = 101 + block;  // zone codes 101..200
        values[r][c] = 10.0 + std::sin(r * 0.01) * std::cos(c * 0.013);
        weights[r][c] = 1.0 + 1e-4 * (r % 7);
      }
    codeMap.assign(201, 0);
    zones.assign(kZoneCount + 1, ZoneRecord{});
    for (int z = 1; z <= kZoneCount; ++z) {
      codeMap[100 + z] = z;
      zones[z].code = 100 + z;
      zones[z].share = 1.0 / kZoneCount;
    }
    ranges.assign(kSize + 1, RowRange{1, kSize});
  }
  ~Setup() {
    object->FreeMatrix(zoneGrid, 1, kSize, 1, kSize);
    object->FreeMatrix(values, 1, kSize, 1, kSize);
    object->FreeMatrix(weights, 1, kSize, 1, kSize);
    object->ReleaseModule();
    std::filesystem::remove_all(directory);
  }
  // A statistic with a daily line of hourly steps, as the sub-models use.
  std::unique_ptr<zonalstatistic> Make(double** weightGrid) {
    int32_t error = 0;
    std::strcpy(name, "bench.txt");
    ZoneRecord* records = zones.data();
    auto s = std::make_unique<zonalstatistic>(
        &error, log.get(), registry, kStatisticsRegistryCapacity, weightGrid, kSize, kSize,
        &records, kZoneCount, 2024, 5, name, directory.c_str(), 0, nullptr);
    s->WriteHeader("bench", "bench", registry, kStatisticsRegistryCapacity);
    return s;
  }

  std::string directory;
  std::unique_ptr<DiagnosticsLog> log;
  std::unique_ptr<modelobject> object;
  double** zoneGrid = nullptr;
  double** values = nullptr;
  double** weights = nullptr;
  std::vector<int32_t> codeMap;
  std::vector<ZoneRecord> zones;
  std::vector<RowRange> ranges;
  StatisticsRegistryEntry registry[kStatisticsRegistrySize] = {};
  char name[kTextBufferSize] = {};
};

Setup& Shared() {
  static Setup setup;
  return setup;
}

// How the cells reach the statistic.
enum class Path { Cell, VirtualCell, Run };

// One model step: BeginStep, every cell, EndStep, as the standard-grid
// statistics run it: cell by cell through the non-virtual AddCell or the
// virtual AddValue, or in runs of cells of one zone through AddRun.
void Step(benchmark::State& state, Path path, bool weighted) {
  Setup& s = Shared();
  auto statistic = s.Make(weighted ? s.weights : nullptr);
  zonalstatistic& z = *statistic;
  int64_t hour = 0;
  for (auto _ : state) {
    z.BeginStep();
    for (int32_t r = 1; r <= kSize; ++r) {
      const double* zoneRow = s.zoneGrid[r];
      const double* valueRow = s.values[r];
      auto zoneOf = [&](int32_t c) { return s.codeMap[static_cast<int32_t>(zoneRow[c])]; };
      const int32_t last = s.ranges[r].last;
      if (path == Path::Run) {
        for (int32_t c = s.ranges[r].first; c <= last;) {
          if (zoneRow[c] == -9999.0) {
            ++c;
            continue;
          }
          const int32_t zone = zoneOf(c);
          int32_t end = c;
          while (end < last && zoneRow[end + 1] != -9999.0 && zoneOf(end + 1) == zone) ++end;
          z.AddRun(r, c, end, zone, valueRow, 1.0);
          c = end + 1;
        }
      } else {
        for (int32_t c = s.ranges[r].first; c <= last; ++c) {
          if (zoneRow[c] == -9999.0) continue;
          if (path == Path::VirtualCell)
            z.AddValue(r, c, zoneOf(c), valueRow[c], 1.0);
          else
            z.AddCell(r, c, zoneOf(c), valueRow[c], 1.0);
        }
      }
    }
    hour = hour % 24 + 1;
    z.EndStep(2005, 3, 7, hour, 1);
    benchmark::DoNotOptimize(s.zones[1].weightedSum);
  }
  z.Finish();
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kSize) * kSize);
}

BENCHMARK_CAPTURE(Step, runs_weighted, Path::Run, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Step, runs_unweighted, Path::Run, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Step, cells_weighted, Path::Cell, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Step, cells_virtual_weighted, Path::VirtualCell, true)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
