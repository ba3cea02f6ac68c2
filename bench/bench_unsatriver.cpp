// The unsaturated zone's exchange with the rivers and its adaptation to an
// external groundwater table, on 1000 x 1000 cells.
//
// BM_RiverExchange: the column loop (SolveColumns, one hourly sub-step of
// method 2, the fixture's ten loam and clay layers) with the groundwater
// model on, once without river cells and once with a river through 5 % of
// the cells (diagonal reaches linked to their quadrant's sub-basin), the
// beds of every other river cell above the table (infiltration, which
// books into the shared riverflow record inside the critical section) and
// of the others below it (exfiltration, no critical section). The two
// passes alternate in every iteration, so that a drift of the machine's
// load or of the state hits both alike. Reports the cells per second of
// both and `slowdown` = t(river) / t(no river) - 1 (goal at most 0.10 on
// 1 and 4 threads), and how many cells infiltrated and exfiltrated in the
// last river pass: only the infiltrating ones enter the critical section.
//
// BM_AdaptToTable: AdaptToGroundwaterTable on 1000 x 1000 cells of 20
// layers of 0.1 m, the external table moved by -0.35 .. +0.35 m (within a
// layer and across up to four), alternately falling and rising, on 1 and
// 4 threads. Reports the time per call (goal under 0.2 s) and how many
// columns the last call filled or drained.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "benchmain.h"
#include "unsatbenchmodel.h"
#include "unsatzon/riverflowrecord.h"

namespace {

using unsatbench::Model;
using unsattest::kNodata;

constexpr int32_t kSize = 1000;
std::unique_ptr<Model> rivers, deep;

// A cell of a river: diagonal reaches 20 cells apart, 5 % of the cells.
bool RiverCell(int32_t r, int32_t c) { return (r + 3 * c) % 20 == 0; }

Model& RiverModel() {
  deep.reset();
  if (rivers) return *rivers;
  unsatbench::Options options;
  options.groundwater = true;
  options.surfaceInteraction = "2";
  rivers = std::make_unique<Model>(kSize, kSize, options);
  Model& m = *rivers;
  double** distance = m.Grid("groundwater_distance");
  double** depth = m.Grid("river_depth");
  double** links = m.Grid("river_links");
  double** leakage = m.Grid("kolmation");
  double** zone = m.Grid("[zone_grid]");
  int64_t n = 0;
  for (int32_t r = 1; r <= kSize; ++r)
    for (int32_t c = 1; c <= kSize; ++c) {
      if (!RiverCell(r, c)) continue;
      // Bed halfway between the surface and the table, or 0.3 m below the
      // table (distance < 0: the table lies below the surface).
      depth[r][c] = n++ % 2 == 0 ? -distance[r][c] / 2.0 : -distance[r][c] + 0.3;
      links[r][c] = zone[r][c];
      leakage[r][c] = 1e-6;
    }
  return m;
}

void BM_RiverExchange(benchmark::State& state) {
  Model& m = RiverModel();
  unsatzonmodellklasse& model = *m.model;
  omp_set_num_threads(static_cast<int>(state.range(0)));
  double** width = m.Grid("river_width");
  double** in = m.Grid("river_infiltration");
  double** out = m.Grid("river_exfiltration");
  RiverflowRecord* table = model.GetRiverflowTable();
  auto setRivers = [&](bool on) {
    for (int32_t r = 1; r <= kSize; ++r)
      for (int32_t c = 1; c <= kSize; ++c)
        if (RiverCell(r, c)) width[r][c] = on ? 2.0 + (r + c) % 4 : 0.0;
    // As the routing leaves the table each step: the rivers carry far more
    // than their cells take, so the limit never binds.
    for (int32_t z = 1; z <= 4; ++z) {
      table[z] = RiverflowRecord{};
      table[z].flowm3s = 100.0;
      table[z].speed = 0.5;
      table[z].area = 250.0;
    }
  };
  double seconds[2] = {0.0, 0.0};  // without, with the river
  int64_t hour = 0;
  for (auto _ : state) {
    for (int pass = 0; pass < 2; ++pass) {
      const bool on = (pass + hour) % 2 == 1;
      setRivers(on);
      model.BeginTimeStep(hour % 24, 2, 1, 2004);
      const double t0 = omp_get_wtime();
      model.SolveColumns(hour % 24, 2, 1, 2004);
      seconds[on ? 1 : 0] += omp_get_wtime() - t0;
    }
    ++hour;
  }
  // The last pass of the last iteration ran with the river when hour - 1
  // is even; count its cells.
  if ((hour - 1) % 2 != 0) {
    setRivers(true);
    model.BeginTimeStep(hour % 24, 2, 1, 2004);
    model.SolveColumns(hour % 24, 2, 1, 2004);
  }
  int64_t infiltrating = 0, exfiltrating = 0, riverCells = 0;
  for (int32_t r = 1; r <= kSize; ++r)
    for (int32_t c = 1; c <= kSize; ++c) {
      riverCells += RiverCell(r, c) ? 1 : 0;
      infiltrating += in[r][c] > 0.0 ? 1 : 0;
      exfiltrating += out[r][c] > 0.0 ? 1 : 0;
    }
  const double cells = static_cast<double>(state.iterations()) * kSize * kSize;
  state.counters["cells_per_s_without"] = cells / seconds[0];
  state.counters["cells_per_s_with"] = cells / seconds[1];
  state.counters["slowdown"] = seconds[1] / seconds[0] - 1.0;
  state.counters["river_cells"] = static_cast<double>(riverCells);
  state.counters["infiltrating"] = static_cast<double>(infiltrating);
  state.counters["exfiltrating"] = static_cast<double>(exfiltrating);
}
BENCHMARK(BM_RiverExchange)->Arg(1)->Arg(4)->Iterations(4)->UseRealTime()->Unit(benchmark::kSecond);

void BM_AdaptToTable(benchmark::State& state) {
  rivers.reset();
  if (!deep) {
    unsatbench::Options options;
    options.layers = 20;
    deep = std::make_unique<Model>(kSize, kSize, options);
  }
  Model& m = *deep;
  unsatzonmodellklasse& model = *m.model;
  omp_set_num_threads(static_cast<int>(state.range(0)));
  double** external = m.Grid("GWTableExtern");
  double** distance = m.Grid("groundwater_distance");
  double*** z = m.registry[m.registrar.FindGrid("geodetic_heads", true)].stack;
  double sign = -1.0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int32_t r = 1; r <= kSize; ++r)
      for (int32_t c = 1; c <= kSize; ++c) {
        const double move = 0.05 * ((r * 7 + c * 13) % 15 - 7);  // -0.35 .. 0.35 m
        external[r][c] = z[r][c][0] + distance[r][c] + sign * move;
      }
    sign = -sign;
    state.ResumeTiming();
    model.AdaptToGroundwaterTable(1);
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kSize} * kSize);
  // The last call moved the water of (nearly) every column.
  double** balance = m.Grid("Balance");
  int64_t moved = 0;
  for (int32_t r = 1; r <= kSize; ++r)
    for (int32_t c = 1; c <= kSize; ++c) moved += balance[r][c] != 0.0 ? 1 : 0;
  state.counters["moved_columns"] = static_cast<double>(moved);
  state.counters["layers"] = model.layerCount;
}
BENCHMARK(BM_AdaptToTable)->Arg(1)->Arg(4)->Iterations(6)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarks(argc, argv, [] {
    rivers.reset();
    deep.reset();
  });
}
