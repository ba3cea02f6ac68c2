// Solute transport in the soil columns.
//
// BM_TransportSolutes: one internal step of 100,000 columns of 15 layers
// (0.1 m, rough water contents and fluxes, the table at layer 9) with three
// tracers (evaporating, amount, radioactive amount), one core. Reports
// layer-tracer updates per second (items_per_second; goal at least 1e7).
//
// BM_SolverTracers/N: BeginTimeStep, RunStep and ConcentrateRunoff on
// 200 x 200 cells of 10-layer loam and clay with N = 0 and 3 tracers, one
// thread. The ratio of the two times per step is the cost of the tracers in
// the column solver (goal at most 1.5).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "benchmain.h"
#include "framework/diagnosticslog.h"
#include "framework/statisticsregistry.h"
#include "modulefixture.h"
#include "tables/landuserecord.h"
#include "tables/tracerspec.h"
#include "unsatbenchmodel.h"
#include "unsatzon/modelfixture.h"
#include "unsatzon/solutetransport.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace {

using unsattest::kNodata;

void BM_TransportSolutes(benchmark::State& state) {
  constexpr int kColumns = 100000, kN = 15, kTracers = 3;
  constexpr std::size_t kLevels = kN + 2;
  // Per column: water arrays (10 of kLevels) and the tracer states.
  std::vector<double> water(static_cast<std::size_t>(kColumns) * 10 * kLevels);
  std::vector<double> tracers(static_cast<std::size_t>(kColumns) * kTracers * kLevels);
  for (std::size_t i = 0; i < water.size(); ++i) water[i] = 0.0;
  auto array = [&](int column, int which) {
    return water.data() + (static_cast<std::size_t>(column) * 10 + static_cast<std::size_t>(which)) * kLevels;
  };
  for (int col = 0; col < kColumns; ++col) {
    double* dz = array(col, 0);
    double* th0 = array(col, 1);
    double* th = array(col, 2);
    double* ths = array(col, 3);
    double* q = array(col, 4);
    double* lat = array(col, 5);
    double* ext = array(col, 6);
    for (int k = 0; k <= kN; ++k) {
      dz[k] = 0.1;
      th0[k] = 0.2 + 0.01 * ((col + 3 * k) % 17);
      th[k] = th0[k] * (1.0 - 0.001 * ((col + k) % 5));
      ths[k] = 0.45;
      q[k] = k < 9 ? -1e-6 * (1 + (col + k) % 7) : 0.0;
      lat[k] = k < 9 && k % 3 == 1 ? 2e-7 : 0.0;
      ext[k] = k >= 9 ? 1e-7 : 0.0;
    }
    for (int t = 0; t < kTracers; ++t)
      for (int k = 0; k <= kN; ++k)
        tracers[(static_cast<std::size_t>(col) * kTracers + t) * kLevels + k] = 1.0 + 0.1 * k;
  }
  SoluteProperties props[kTracers];
  props[0].evaporating = true;
  props[1].maxConc = 100.0;
  props[2].maxConc = 100.0;
  props[2].radioactive = true;
  props[2].decayFactor = 0.9999;
  std::vector<double> old(kLevels), scaling(kLevels);
  int64_t updates = 0;
  for (auto _ : state) {
    for (int col = 0; col < kColumns; ++col) {
      SoluteWater w;
      w.n = kN;
      w.g = 9;
      w.dt = 600.0;
      w.tau = 600000.0;
      w.thickness = array(col, 0);
      w.thetaStart = array(col, 1);
      w.theta = array(col, 2);
      w.thetaSat = array(col, 3);
      w.q = array(col, 4);
      w.lateral = array(col, 5);
      w.baseflowExtraction = array(col, 6);
      w.riverIn = w.riverOut = w.groundwaterInflow = array(col, 7);
      w.surfaceWaterRate = 2e-6;
      w.interflowRate = 6e-7;
      w.baseflowRate = 7e-7;
      const int m = SoluteActiveDepth(w);
      SoluteOutflowScaling(w, m, scaling.data());
      for (int t = 0; t < kTracers; ++t) {
        double gw = 0.0;
        double* S = tracers.data() + (static_cast<std::size_t>(col) * kTracers + t) * kLevels;
        const SoluteOutflow out =
            TransportSolute(w, m, scaling.data(), props[t], S, old.data(), 0.0, gw, t + 1, {});
        benchmark::DoNotOptimize(out);
      }
      updates += int64_t{kN} * kTracers;
    }
  }
  state.SetItemsProcessed(updates);
}
BENCHMARK(BM_TransportSolutes)->Unit(benchmark::kMillisecond);

// The benchmark model of the unsaturated zone on a rows x cols grid with
// `count` tracers (input concentration 2) and roots 0.3 m deep.
struct Model {
  Model(int32_t rows, int32_t cols, int32_t count) {
    for (int t = 1; t <= 3; ++t) {
      TracerSpec& s = specs[t];
      std::snprintf(names[t], sizeof names[t], "t%d_", t);
      s.name = names[t];
      s.path = empty;
      s.statext = extension;
      s.gridext = extension;
      s.max_conc = 100.0;
      s.half_time = -9999.0;
      s.soilini = 1.0;
      s.gwini = 3.0;
    }
    specs[1].evaporating = 1;
    specs[3].radioactive = 1;
    specs[3].half_time = 30.0;
    unsatbench::Options options;
    options.rootDepth = 0.3;
    options.vegetation = 0.1;
    options.tracerCount = count;
    options.tracerSpecs = specs;
    base = std::make_unique<unsatbench::Model>(rows, cols, options);
    model = base->model.get();
  }

  char names[4][8] = {};
  char empty[1] = "";
  char extension[4] = "sta";
  TracerSpec specs[4];
  std::unique_ptr<unsatbench::Model> base;
  unsatzonmodellklasse* model = nullptr;
};

std::unique_ptr<Model> models[4];

void BM_SolverTracers(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  if (!models[count]) models[count] = std::make_unique<Model>(200, 200, count);
  unsatzonmodellklasse& model = *models[count]->model;
  omp_set_num_threads(1);
  int64_t hour = 0;
  for (auto _ : state) {
    model.BeginTimeStep(hour % 24, 2, 1, 2004);
    model.RunStep(hour % 24, 2, 1, 2004);
    model.ConcentrateRunoff(hour % 24, 2, 1, 2004);
    ++hour;
  }
  state.SetItemsProcessed(state.iterations() * 200 * 200);
}
BENCHMARK(BM_SolverTracers)->Arg(0)->Arg(3)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarks(argc, argv, [] {
    // The last made first: each returns to the directory the one before left.
    for (int i = 3; i >= 0; --i) models[i].reset();
  });
}
