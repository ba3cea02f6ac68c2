// The mesh methods on a 2000 x 2000 grid (4 million cells) with a mesh of
// 20 x 20 stations (400): one step of bilinear interpolation through the
// interpolator's row loop (corners chosen at set-up) with 1, 2 and 4
// threads, one spline step of method 7 (column and row splines and the
// mapping onto the cells), the set-up's search of the corner stations
// (items: cells), and
// the value at the 400 station positions, which for methods 5 to 9 one
// process computes and shares: run that one under mpirun with 2 and 3
// processes (it runs a fixed number of iterations, so that all processes
// call it together).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "control/domaindecomposition.h"
#include "framework/diagnosticslog.h"
#include "framework/gridregistry.h"
#include "framework/modelobject.h"
#include "framework/parallel.h"
#include "framework/statisticsregistry.h"
#include "meteo/meteointerpol.h"

namespace {

constexpr int kSize = 2000;
constexpr int kMesh = 20;
constexpr double kCell = 100.0, kX0 = 500000.0, kY0 = 5000000.0;

// A whole grid shared among the processes in row order in equal shares;
// every process holds its own rows (process 0 all rows).
struct Setup {
  explicit Setup(int method) {
    rank = parallel::Rank();
    const int size = parallel::Size();
    directory = (std::filesystem::temp_directory_path() /
                 ("pluvan_bench_mesh_" + std::to_string(method) + "_" + std::to_string(rank)))
                    .string() +
                "/";
    std::filesystem::create_directories(directory);
    log = std::make_unique<DiagnosticsLog>(directory + "bench.xml", 0);
    object = std::make_unique<modelobject>(log.get(), "bench", 0, false, false, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, 0, nullptr);
    registry.resize(kGridRegistrySize);
    InitialiseGridRegistry(registry.data());
    object->gridRegistry = registry.data();
    object->nrows = object->ncols = kSize;

    std::vector<std::vector<double>> zone(kSize + 1, std::vector<double>(kSize + 1, 1.0));
    std::vector<std::vector<double>> owner(kSize + 1, std::vector<double>(kSize + 1, -9999.0));
    std::vector<double*> zoneRows(kSize + 1), ownerRows(kSize + 1);
    for (int r = 1; r <= kSize; ++r) {
      zoneRows[r] = zone[r].data();
      ownerRows[r] = owner[r].data();
    }
    const int64_t cells = int64_t{kSize} * kSize;
    std::vector<int64_t> quotas(size, cells / size);
    quotas[size - 1] += cells - cells / size * size;
    std::vector<int32_t> firsts, lasts;
    AssignCellsInRowOrder(zoneRows.data(), ownerRows.data(), kSize, kSize, -9999.0, quotas, firsts,
                          lasts);
    first = firsts[rank];
    last = lasts[rank];
    const int heldFirst = rank == 0 ? 1 : std::max(first - 1, 1);
    const int heldLast = rank == 0 ? kSize : std::min(last + 1, kSize);
    auto grid = [&](const char* name, int index, int from, int to, auto f) {
      double** g = object->matrix(from, to, 1, kSize, kSize);
      for (int r = from; r <= to; ++r)
        for (int c = 1; c <= kSize; ++c) g[r][c] = f(r, c);
      object->RegisterGrid(index, name, g, nullptr, 1, name, 0, from, to);
      grids.push_back({g, from, to});
    };
    grid("zones", 1, heldFirst, heldLast, [](int, int) { return 1.0; });
    grid("[elevation_model]", 2, heldFirst, heldLast,
         [](int r, int c) { return 300.0 + 0.1 * (r + c); });
    grid("RelCellArea", 3, heldFirst, heldLast, [](int, int) { return 1.0; });
    grid("CoordX", 4, first, last, [](int, int c) { return kX0 + (c - 1) * kCell; });
    grid("CoordY", 5, first, last, [](int r, int) { return kY0 + (kSize - r) * kCell; });
    grid("MPIRegions", 6, heldFirst, heldLast, [&](int r, int c) { return owner[r][c]; });

    // The mesh spans the grid, so that every cell lies in a mesh cell.
    std::string x = "x - - -", y = "y - - -", z = "z - - -", v = "2004 1 1 0";
    char number[64];
    const double spacing = kSize * kCell / (kMesh - 1);
    for (int i = 0; i < kMesh; ++i)
      for (int j = 0; j < kMesh; ++j) {
        const double sx = kX0 + j * spacing, sy = kY0 + i * spacing;
        std::snprintf(number, sizeof number, " %.1f", sx);
        x.append(number);
        std::snprintf(number, sizeof number, " %.1f", sy);
        y.append(number);
        z.append(" 500");
        std::snprintf(number, sizeof number, " %.3f", 5.0 + 3.0 * std::sin(0.7 * i + 1.3 * j));
        v.append(number);
        stations.push_back({sx, sy});
      }
    WriteFile("stations.dat", "head\n" + z + "\n" + x + "\n" + y + "\nnames\n" + v + "\n");
    const std::string files =
        method == 6 || method == 8 ? directory + "stations.dat\n" + directory + "stations.dat\n"
                                   : directory + "stations.dat\n";
    WriteFile("control.txt", "[temperature]\n" + std::to_string(method) + "\n" + files +
                                 "none\n" + directory +
                                 "t.asc\n0\n1.0\nnone 0\n999\n2.0\n0.5\n1e9\n0\n1.0\n-1e9\n-1e9\n"
                                 "1e9\n1e9\n0\n");
    control = directory + "control.txt";

    ranges.assign(kSize + 1, RowRange{0, -1});
    for (int r = rank == 0 ? 1 : first; r <= (rank == 0 ? kSize : last); ++r)
      ranges[r] = RowRange{1, kSize};
    statistics.assign(kStatisticsRegistrySize, StatisticsRegistryEntry{});
    ModuleSettings s;
    s.controlFileName = control.c_str();
    s.minToIntEnd = 60;
    s.cellSize = kCell;
    s.xllcorner = kX0;
    s.yllcorner = kY0;
    s.nodata = -9999.0;
    s.outputCodes = outputCodes;
    s.gridRegistry = registry.data();
    s.zoneCodeMap = zoneCodeMap;
    s.zoneRecords = zoneRecords;
    s.rowRanges = ranges.data();
    s.zoneCount = 1;
    s.highestZoneCode = 1;
    s.ncols = s.nrows = kSize;
    s.firstRow = first;
    s.lastRow = last;
    s.startYear = s.year = 2004;
    s.startMonth = s.month = 1;
    s.startDay = s.day = 1;
    s.outputDirectory = directory.c_str();
    int32_t error = 0;
    interpolator = std::make_unique<meteointerpol>(&error, log.get(), statistics.data(),
                                                   kStatisticsRegistryCapacity, "temperature", s,
                                                   20);
  }
  ~Setup() {
    interpolator->ReleaseModule();
    interpolator.reset();
    for (int i = 1; i <= 6; ++i) object->UnregisterGrid(i);
    for (auto [g, from, to] : grids) object->FreeMatrix(g, from, to, 1, kSize);
    object->ReleaseModule();
    std::filesystem::remove_all(directory);
  }
  void WriteFile(const std::string& name, const std::string& text) {
    std::FILE* f = std::fopen((directory + name).c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }

  int rank = 0;
  int first = 1, last = kSize;
  std::string directory, control;
  std::unique_ptr<DiagnosticsLog> log;
  std::unique_ptr<modelobject> object;
  std::vector<GridRegistryEntry> registry;
  struct Held {
    double** grid;
    int from, to;
  };
  std::vector<Held> grids;
  std::vector<RowRange> ranges;
  std::vector<StatisticsRegistryEntry> statistics;
  std::vector<std::pair<double, double>> stations;
  int32_t outputCodes[2] = {0, 0};
  int32_t zoneCodeMap[2] = {0, 1};
  ZoneRecord zoneRecords[2] = {};
  std::unique_ptr<meteointerpol> interpolator;
};

// The set-up's search of the four corner stations of every cell (the
// nearest station through buckets of stations, then a table per station).
void BM_CornerSearch(benchmark::State& state) {
  static Setup setup(5);
  omp_set_num_threads(static_cast<int>(state.range(0)));
  for (auto _ : state) setup.interpolator->ChooseLookupStations(1);
  state.SetItemsProcessed(state.iterations() * int64_t{kSize} * kSize);
}
BENCHMARK(BM_CornerSearch)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BilinearRows(benchmark::State& state) {
  static Setup setup(5);
  omp_set_num_threads(static_cast<int>(state.range(0)));
  omp_set_schedule(omp_sched_static, 0);
  for (auto _ : state) {
    setup.interpolator->InterpolateRows();
    benchmark::DoNotOptimize(setup.interpolator->resultGrid[kSize / 2][kSize / 2]);
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kSize} * kSize);
}
BENCHMARK(BM_BilinearRows)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SplineStep(benchmark::State& state) {
  static Setup setup(7);
  meteointerpol& m = *setup.interpolator;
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
  static Setup bilinear(5);
  static Setup idw(1);
  Setup& setup = state.range(0) == 5 ? bilinear : idw;
  meteointerpol& m = *setup.interpolator;
  std::vector<double> scratch(m.stationCount[0] + 1);
  std::vector<double> x, y, z, values(setup.stations.size());
  for (const auto& [sx, sy] : setup.stations) {
    x.push_back(sx + 10.0);
    y.push_back(sy + 10.0);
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
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(setup.stations.size()));
}
BENCHMARK(BM_PointValues)
    ->Args({1, 0})
    ->Args({5, 0})
    ->Args({5, 1})
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// What processes other than 0 report: nothing.
class Quiet : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>&) override {}
};

}  // namespace

int main(int argc, char** argv) {
  parallel::Init(&argc, &argv);
  benchmark::Initialize(&argc, argv);
  // Only process 0 reports.
  if (parallel::Rank() == 0) {
    benchmark::RunSpecifiedBenchmarks();
  } else {
    Quiet quiet;
    benchmark::RunSpecifiedBenchmarks(&quiet);
  }
  benchmark::Shutdown();
  parallel::Finalize();
  return 0;
}
