// The unsaturated zone's column solver and its whole step.
//
// BM_ColumnSolver: hourly internal steps (method 2) of 20-layer columns of
// sand, loam and clay (0.1 m layers) with their tables at 0.5, 1, 1.5 and
// 1.9 m and 1 mm of rain a step, one core. Reports cell-layer updates per
// second (items_per_second; one layer of one cell through one internal step
// with all its iterations; goal at least 1e6) and the mean iteration count.
//
// BM_ClayInfiltration: 100 x 100 columns of 20 clay layers of 0.1 m,
// hydrostatic above a table at 1.9 m, under 0.8 mm/h of rain for 24 hourly
// internal steps (method 2), one core. Reports cell-steps per second
// (items_per_second: one column through one hourly step).
//
// BM_WholeStep: BeginTimeStep, RunStep and ConcentrateRunoff on 1000 x 1000
// cells of 10-layer loam and clay (0.05 to 0.5 m layers), four sub-basins,
// with 1, 2 and 4 threads. Reports cells x sub-steps per second
// (items_per_second, wall-clock; goal at least 1e5 per core) and the share
// of the step outside the parallel column loop (serial_share: the serial
// pass of RunStep, the step's start and the runoff concentration; goal
// under 0.15). Parallel efficiency on t threads = rate(t) / (t * rate(1)).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "benchmain.h"
#include "unsatbenchmodel.h"
#include "unsatzon/cellstep.h"
#include "unsatzon/columnview.h"
#include "unsatzon/initialstate.h"

namespace {

using unsatbench::Model;
using unsattest::kNodata;

std::unique_ptr<Model> small, large;

// An hourly step of a cell without vegetation that takes `input` mm.
struct BareCell {
  explicit BareCell(double input) {
    cell.veg = veg.data();
    cell.potTranspiration = pot.data();
    cell.realTranspiration = real.data();
    cell.vegCount = 1;
    cell.soilType = 0;
    veg[1].landuseCode = kNodata;
    cell.dt = 3600.0;
    cell.input = input;
  }
  std::vector<VegetationLayer> veg = std::vector<VegetationLayer>(2);
  std::vector<double> pot = std::vector<double>(2, 0.0), real = std::vector<double>(2, 0.0);
  CellStep cell;
};

void BM_ColumnSolver(benchmark::State& state) {
  if (!small) small = std::make_unique<Model>(4, 5);
  unsatzonmodellklasse& model = *small->model;
  constexpr int kN = 20;
  struct Column {
    std::unique_ptr<columntest::TestColumn> t;
    std::vector<double> start;  // theta 0..n
    int table;
  };
  std::vector<Column> columns;
  for (const auto& soil : {columntest::kSand, columntest::kLoam, columntest::kClay})
    for (int table : {5, 10, 15, 19}) {
      Column col{std::make_unique<columntest::TestColumn>(columntest::Uniform(soil, kN, 0.1)),
                 {}, table};
      columntest::TestColumn& t = *col.t;
      std::vector<double> theta(kN + 1);
      HydrostaticColumn(*t.soil, t.c.geodetic_heads, kN, table, 0.0, theta.data());
      for (int k = 1; k <= kN; ++k) t.SetTheta(k, theta[static_cast<std::size_t>(k)]);
      col.start = theta;
      columns.push_back(std::move(col));
    }
  BareCell bare(1.0);
  CellStep& cell = bare.cell;
  SoilRecord* table = model.soilTable;
  constexpr int kSteps = 24;
  int64_t iterations = 0, steps = 0;
  for (auto _ : state) {
    for (Column& col : columns) {
      columntest::TestColumn& t = *col.t;
      for (int k = 1; k <= kN; ++k) t.SetTheta(k, col.start[static_cast<std::size_t>(k)]);
      t.SetHeadsFromTheta();
      t.c.cell.groundwater_level = col.table + 1;
      t.c.cell.groundwater_distance = t.c.geodetic_heads[col.table] - t.c.geodetic_heads[0];
      t.c.cell.Theta_in_GWLEVEL = t.c.theta[col.table + 1];
      t.c.cell.ponding_storage = 0.0;
      model.soilTable = t.soil.get();
      cell.ClearSums();
      for (int s = 0; s < kSteps; ++s) model.RunInternalStep(cell, t.c);
      iterations += cell.iterationSum;
      steps += kSteps;
    }
  }
  model.soilTable = table;
  state.SetItemsProcessed(steps * kN);
  state.counters["iterations_per_step"] =
      static_cast<double>(iterations) / static_cast<double>(steps);
}
BENCHMARK(BM_ColumnSolver)->Unit(benchmark::kMillisecond);

void BM_ClayInfiltration(benchmark::State& state) {
  if (!small) small = std::make_unique<Model>(4, 5);
  unsatzonmodellklasse& model = *small->model;
  constexpr int kN = 20, kColumns = 100 * 100, kSteps = 24, kTable = 19;
  columntest::TestColumn t(columntest::Uniform(columntest::kClay, kN, 0.1));
  std::vector<double> start(kN + 1);
  HydrostaticColumn(*t.soil, t.c.geodetic_heads, kN, kTable, 0.0, start.data());
  BareCell bare(0.8);  // mm per hourly step
  CellStep& cell = bare.cell;
  SoilRecord* table = model.soilTable;
  model.soilTable = t.soil.get();
  int64_t iterations = 0, steps = 0;
  for (auto _ : state) {
    for (int column = 0; column < kColumns; ++column) {
      for (int k = 1; k <= kN; ++k) t.SetTheta(k, start[static_cast<std::size_t>(k)]);
      t.SetHeadsFromTheta();
      for (int k = 0; k <= kN; ++k) t.c.q_down[k] = 0.0;
      t.c.cell.groundwater_level = kTable + 1;
      t.c.cell.groundwater_distance = t.c.geodetic_heads[kTable] - t.c.geodetic_heads[0];
      t.c.cell.Theta_in_GWLEVEL = t.c.theta[kTable + 1];
      t.c.cell.ponding_storage = 0.0;
      cell.ClearSums();
      for (int s = 0; s < kSteps; ++s) model.RunInternalStep(cell, t.c);
      iterations += cell.iterationSum;
      steps += kSteps;
    }
  }
  model.soilTable = table;
  state.SetItemsProcessed(steps);
  state.counters["iterations_per_step"] =
      static_cast<double>(iterations) / static_cast<double>(steps);
}
BENCHMARK(BM_ClayInfiltration)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_WholeStep(benchmark::State& state) {
  constexpr int32_t kSize = 1000;
  if (!large) large = std::make_unique<Model>(kSize, kSize);
  unsatzonmodellklasse& model = *large->model;
  omp_set_num_threads(static_cast<int>(state.range(0)));
  double whole = 0.0, solve = 0.0;
  int64_t hour = 0;
  for (auto _ : state) {
    const double t0 = omp_get_wtime();
    model.BeginTimeStep(hour % 24, 2, 1, 2004);
    model.RunStep(hour % 24, 2, 1, 2004);
    model.ConcentrateRunoff(hour % 24, 2, 1, 2004);
    const double t1 = omp_get_wtime();
    whole += t1 - t0;
    // The column loop alone, outside the timed step (the state moves on).
    state.PauseTiming();
    const double t2 = omp_get_wtime();
    model.SolveColumns(hour % 24, 2, 1, 2004);
    solve += omp_get_wtime() - t2;
    state.ResumeTiming();
    ++hour;
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kSize} * kSize);
  state.counters["serial_share"] = whole > 0.0 ? 1.0 - solve / whole : 0.0;
}
BENCHMARK(BM_WholeStep)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// BM_SnowColumns: SolveColumns on 200 x 200 cells of 10 soil layers, hourly,
// heat method 11, without layered snow (0) and with 5 snow layers of which
// the lowest 3 hold snow (1, 2). Reports cells per second; the snow layers
// may cost no more than their share of layers (time with at most 1.6 times
// the time without). Arms 0 and 1 differ only by the snow layers: the rain
// reaches the column in both (with snow layers as the snow model's
// "rain_fraction") and the frozen water scales the suction of snow layers
// only. Arm 2 adds that scaling in the soil layers too ("dSEeffectivenessSoil"
// 0.5), which changes the soil's flow as well and with it the iterations.
// Each run starts from a fresh model, so that repetitions measure the same
// sub-steps. Second argument: threads (wall-clock time).
std::string HeatAndSnowSections(int arm) {
  std::string t = "[heat_transfer]\n1 switch\n11 method\n0\n0\n";
  for (const char* v : {"12", "-0.007", "800", "1500", "0.58", "1e-10", "0.5562", "2.33", "4187",
                        "1940", "2090", "334000", "1000", "1.22", "0.5", "60", "1800", "1", "1"})
    t += std::string(v) + "\n";
  t += "temper.txt\nthaw.stat 0\ntemper\n0\nthaw.asc\n0\n\n";
  if (arm == 0) return t;
  t += "[LayeredSnowModel]\n1\n1\n0.5\n0.5\n-2\n0.1\n0.1\n0.8\n";
  t += arm == 2 ? "0.5\n" : "0\n";
  for (int i = 0; i < 10; ++i) t += "snowstack" + std::to_string(i) + "\n0\n";
  return t + "[LayeredSnowProperties]\n1\n1 snow {\n method = MultipleHorizons;\n"
             " layers = 1 1 1 1 1;\n thickness = 0.05 0.05 0.05 0.05 0.1;\n ksat = 1e-4;\n"
             " theta_sat = 0.9;\n theta_res = 0.02;\n alpha = 10;\n Par_n = 2;\n"
             " DryDensity = 200;\n}\n\n";
}

void BM_SnowColumns(benchmark::State& state) {
  constexpr int32_t kSize = 200;
  const auto arm = static_cast<int>(state.range(0));
  omp_set_num_threads(static_cast<int>(state.range(1)));
  auto m = std::make_unique<Model>(kSize, kSize,
                                   unsatbench::Options{.extra = HeatAndSnowSections(arm)});
  if (arm > 0) {
    // 20 mm of snow in each of levels 3..5, 0.1 m thick; the rain of the
    // precipitation grid comes as the snow model's rain.
    double*** S = m->registry[m->registrar.FindGrid("SnowWaterEquivalentSolid", true)].stack;
    double** precipitation = m->registry[m->registrar.FindGrid("precipitation", true)].grid;
    double** rain = m->registry[m->registrar.FindGrid("rain_fraction", true)].grid;
    for (int32_t r = 1; r <= kSize; ++r)
      for (int32_t c = 1; c <= kSize; ++c) {
        for (int l = 3; l <= 5; ++l) S[r][c][l] = 20.0;
        rain[r][c] = precipitation[r][c];
      }
  }
  unsatzonmodellklasse& model = *m->model;
  model.BeginTimeStep(0, 2, 1, 2004);
  const int64_t steps = model.internalStepTotal, iterations = model.iterationTotal;
  for (auto _ : state) model.SolveColumns(0, 2, 1, 2004);
  const auto cells = static_cast<double>(state.iterations() * int64_t{kSize} * kSize);
  state.SetItemsProcessed(state.iterations() * int64_t{kSize} * kSize);
  // Work per cell: internal steps and iterations (the heat of thin snow
  // layers asks for more internal steps).
  state.counters["internal_steps_per_cell"] =
      static_cast<double>(model.internalStepTotal - steps) / cells;
  state.counters["iterations_per_cell"] =
      static_cast<double>(model.iterationTotal - iterations) / cells;
  // Released here, before another arm makes its model (each model returns
  // to the directory it was made in).
  m.reset();
}
BENCHMARK(BM_SnowColumns)
    ->ArgsProduct({{0, 1, 2}, {1, 4}})
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarks(argc, argv, [] {
    // Last made first: each model returns to the directory it was made in.
    large.reset();
    small.reset();
  });
}
