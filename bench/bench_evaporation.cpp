// The row loops of the radiation correction and the potential
// evapotranspiration on a 1000 x 1000 grid (1 million cells) of rough
// terrain, with 1, 2, 4 and 8 OpenMP threads, and the terrain-shadow trace
// (one thread) on a 2000 x 2000 elevation model at azimuths that make columns (100 degrees) and rows (170
// degrees) the major axis. Reports cells per second (items_per_second);
// divide by the thread count for the figure per core. The trace reports
// its time; a trace visits about every cell once or twice.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/modulesettings.h"
#include "benchmain.h"
#include "evaporation/exposurekernels.h"
#include "evaporation/expokorrklasse.h"
#include "evaporation/verdunstungsmodellklasse.h"
#include "framework/diagnosticslog.h"
#include "framework/gridregistry.h"
#include "framework/statisticsregistry.h"
#include "modulefixture.h"

namespace {

// Grid side of the module benchmarks: each iteration counts kSize * kSize = 1,000,000 cells as
// items.
constexpr int kSize = 1000;
// Side of the separate square elevation model of ShadowTrace, sampled from the same terrain
// function as the world grid.
constexpr int kTraceSize = 2000;
// Cell size given both to the module settings and to the shadow-trace grids.
constexpr double kCell = 25.0;

// Builds the evapotranspiration control section with the step length on the second line after the
// header and the method on the third; every other line is the same for all PotentialStep runs.
std::string EtSection(int method, int step) {
  return "[evapotranspiration]\n1\n" + std::to_string(step) + "\n" + std::to_string(method) +
         "\n1 1 1 1 1 1 1 1 1 1 1 1\n0.26 0.26 0.26 0.26 0.26 0.26 0.26 0.26 0.26 0.26 0.26 "
         "0.26\n0.6\npt\n0\npt.stat 0\nrt\n0\nrt.stat 0\npe\n0\npe.stat 0\nre\n0\nre.stat 0\n"
         "se\n0\nse.stat 0\npi\n0\npi.stat 0\nrg.stat 0\n0.23 0.15 0.38 0.24\n0.072 -0.808 "
         "1.749 -0.239\n0.7 0.05\n1000\n5 6 7 8 9 9 10 10 9 8 6 5\n0.5 0.0\n\n";
}

// One set of input grids, a diagnostics log in a temporary directory and the settings that every
// module here is made from; built once through TheWorld.
struct World : moduletest::ModuleGrids {
  World() {
    directory = (std::filesystem::temp_directory_path() / "pluvan_bench_evaporation").string();
    std::filesystem::create_directories(directory);
    log = std::make_unique<DiagnosticsLog>(directory + "/bench.xml", 0);
    InitialiseGrids(kSize, kSize);
    SetZones({1});
    FillSettings(s, -9999.0, kCell, 1000000);
    s.latitude = 47.5;
    s.longitude = 8.5;
    s.referenceMeridian = 15.0;
    s.year = 2004;
    s.month = 12;
    s.day = 31;
    s.hour = 24;
    // Rough terrain: ridges of several wave lengths.
    z = [](int r, int c) {
      return 800.0 + 300.0 * std::sin(r * 0.011) * std::cos(c * 0.007) +
             60.0 * std::sin(r * 0.13 + c * 0.05) + 15.0 * std::cos(r * 0.7 - c * 0.9);
    };
    Add("[zone_grid]", [](int, int) { return 1.0; });
    Add("[elevation_model]", z);
    // fmod keeps the aspect within 0..360: r = 10, c = 30 gives 70 + 390 = 460, stored as 100.
    Add("slope_aspect", [](int r, int c) { return std::fmod(r * 7.0 + c * 13.0, 360.0); });
    // Angles stay within 0..45: r = 10, c = 30 gives 60, stored as 15.
    Add("slope_angle", [](int r, int c) { return std::fmod(r * 3.0 + c, 45.0); });
    for (const char* t : {"temperature", "temperature_14", "temperature_night"})
      Add(t, [](int r, int c) { return 12.0 + 0.001 * r - 0.002 * c; });
    Add("wind_speed", [](int, int c) { return 1.0 + 0.001 * c; });
    for (const char* h : {"air_humidity", "air_humidity_14"})
      Add(h, [](int r, int) { return 0.5 + 0.0001 * r; });
    Add("global_radiation", [](int r, int c) { return 300.0 + 0.01 * (r + c); });
    Add("albedo", [](int, int) { return 0.2; });
    Add("SurfaceEvaporationResistance", [](int, int) { return 250.0; });
    Add("landuse1", [](int, int) { return 1.0; });
    Add("leaf_area_index1", [](int r, int) { return 1.0 + 0.001 * r; });
    Add("root_depth1", [](int, int) { return 0.5; });
    Add("vegetation_coverage_degree1", [](int, int) { return 0.8; });
    Add("SurfaceCanopyResistance1", [](int, int) { return 70.0; });
    Add("SurfaceIntercepResistance1", [](int, int) { return 20.0; });
    Add("RoughnessLength1", [](int, int c) { return 0.05 + 0.0001 * c; });
  }
  template <class Module>
  std::unique_ptr<Module> Make(const std::string& section, const char* name) {
    const std::string path = directory + "/control.txt";
    std::ofstream(path) << section;
    s.controlFileName = path.c_str();
    int32_t error = 0;
    auto m = std::make_unique<Module>(&error, log.get(), statistics, kStatisticsRegistryCapacity,
                                      name, s);
    if (error != 0) std::abort();
    return m;
  }

  double (*z)(int, int) = nullptr;
  std::string directory;
  std::unique_ptr<DiagnosticsLog> log;
  StatisticsRegistryEntry statistics[kStatisticsRegistrySize] = {};
  ModuleSettings s;
};

// Made on first use, released before main returns.
std::unique_ptr<World> world;

// Lazy construction means the grids are built only when a benchmark runs; main's cleanup resets
// the pointer.
World& TheWorld() {
  if (!world) world = std::make_unique<World>();
  return *world;
}

// Made on the first AccumulateCorrection run and reused for every thread count; main releases it
// before the world.
std::unique_ptr<expokorrklasse> expo;

void AccumulateCorrection(benchmark::State& state) {
  World& w = TheWorld();
  omp_set_num_threads(static_cast<int>(state.range(0)));
  if (!expo)
    expo = w.Make<expokorrklasse>("[radiation_correction]\n1\n60\n3\nct\n0\n1\nrc\n0\nsh\n0\n1\n1\n",
                                  "radiation_correction");
  // The sun state is set directly, so each iteration times only the row loop with the sun up;
  // cosZenith = cos(pi/2 - 0.7) = sin(0.7), about 0.644.
  expo->noSun = 0;
  expo->sunAzimuth = 2.6;
  expo->sunElevation = 0.7;
  expo->cosZenith = std::cos(expo->pi / 2.0 - 0.7);
  expo->beamRadiation = 600.0;
  for (auto _ : state) expo->AccumulateCorrectionRows();
  state.SetItemsProcessed(state.iterations() * kSize * kSize);
}
// UseRealTime reports wall-clock time, so the thread counts compare by elapsed time rather than by
// summed CPU time.
BENCHMARK(AccumulateCorrection)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void ShadowTrace(benchmark::State& state) {
  World& w = TheWorld();
  // Rows 0..kTraceSize of the elevation model, zone and shadow.
  static std::vector<std::vector<double>> z, zone, shadow;
  static std::vector<const double*> zRows, zoneRows;
  static std::vector<double*> shadowRows;
  // Built on the first run and shared by both azimuths; row 0 and column 0 stay zero, and the
  // loops fill rows and columns 1..kTraceSize.
  if (z.empty()) {
    z.assign(kTraceSize + 1, std::vector<double>(kTraceSize + 1, 0.0));
    // zone and shadow copy z while it is still all zero, giving them the same shape.
    zone = shadow = z;
    for (int r = 1; r <= kTraceSize; ++r)
      for (int c = 1; c <= kTraceSize; ++c) {
        z[r][c] = w.z(r, c);
        zone[r][c] = 1.0;
      }
    // The row-pointer arrays include row 0, so rows 1..kTraceSize are indexed by their own
    // numbers.
    for (int r = 0; r <= kTraceSize; ++r) {
      zRows.push_back(z[r].data());
      zoneRows.push_back(zone[r].data());
      shadowRows.push_back(shadow[r].data());
    }
  }
  exposure::ShadowTraceGrids g;
  g.elevation = zRows.data();
  g.zone = zoneRows.data();
  g.shadow = shadowRows.data();
  g.rows = g.columns = kTraceSize;
  g.cellSize = kCell;
  // Degrees to radians: the argument 100 gives about 1.745.
  const double azimuth = static_cast<double>(state.range(0)) * 3.14159265 / 180.0;
  for (auto _ : state) exposure::TraceShadow(g, azimuth, 0.25);
}
BENCHMARK(ShadowTrace)->Arg(100)->Arg(170)->Unit(benchmark::kMillisecond);

// One step of a method: hourly at noon (one daylight sub-interval) or daily
// (about 15); the whole step with its statistics and HRU pass.
void PotentialStep(benchmark::State& state) {
  World& w = TheWorld();
  const int method = static_cast<int>(state.range(0));
  const int step = static_cast<int>(state.range(1));
  omp_set_num_threads(static_cast<int>(state.range(2)));
  // The module is made per argument set, outside the timed loop, and released after it.
  auto et = w.Make<verdunstungsmodellklasse>(EtSection(method, step), "evapotranspiration");
  // A 60-minute step is timed at hour 12, any other step at hour 24.
  const int64_t hour = step == 60 ? 12 : 24;
  for (auto _ : state) et->ComputePotentialEvapotranspiration(hour, 21, 6, 2004);
  state.SetItemsProcessed(state.iterations() * kSize * kSize);
  et->ReleaseModule();
}
BENCHMARK(PotentialStep)
    ->Args({1, 60, 1})->Args({1, 1440, 1})->Args({2, 1440, 1})->Args({3, 1440, 1})
    ->Args({4, 1440, 1})->Args({1, 60, 2})->Args({1, 60, 4})->Args({1, 60, 8})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The cleanup releases the radiation module and resets expo before the world goes.
  return RunBenchmarks(argc, argv, [] {
    if (expo) expo->ReleaseModule();
    expo.reset();
    world.reset();
  });
}
