// The overland flow's passes on one process, 2000 x 2000 cells of 10 m on a
// rough plane falling to a row of river cells, the western half wet (5 mm).
// - ExplicitSubStep/<method>: one routing sub-step of an explicit method (the
//   flux pass with every cell's velocity computed, as in the first routing
//   sub-step of a call, and the inflow pass). Method 5 and method 2 with
//   bare soil (Strickler coefficient only). Cell-updates per second.
// - IterationStep: one red-black pass of method 6 after its set-up.
//   Cell-iterations per second.
// Threads from OMP_NUM_THREADS.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "benchmain.h"
#include "surfrout/overlandfixture.h"

namespace {

constexpr int kSize = 2000;
constexpr double kCell = 10.0;

std::unique_ptr<overlandtest::Domain> domain;
int domainMethod = 0;

overlandtest::Domain& Make(int method) {
  if (domain && domainMethod == method) return *domain;
  domain.reset();
  domain = std::make_unique<overlandtest::Domain>(kSize, kSize, kCell, method);
  domainMethod = method;
  overlandtest::Domain& d = *domain;
  for (int r = 1; r <= kSize; ++r) {
    for (int c = 1; c <= kSize; ++c) {
      d.z[r][c] = 0.01 * kCell * (kSize - r) + 0.05 * std::sin(0.7 * r) * std::cos(1.3 * c);
      const double depth = c <= kSize / 2 ? 0.005 : 0.0;
      d.storage[r][c] = depth * 1000.0;
      d.head[r][c] = method == 6 ? d.z[r][c] + depth : depth;
      d.headOld[r][c] = d.head[r][c];
    }
  }
  for (int c = 1; c <= kSize; ++c) d.SetRiver(kSize, c);
  d.landuse->cultivation = 3;
  d.landuse->k0 = 20.0;
  return d;
}

overland::RoutingSettings Settings() {
  overland::RoutingSettings s;
  s.dsMin = 1.0;
  s.dsMax = 10.0;
  s.tolV = 1e-3;
  s.maxV = 10;
  return s;
}

void ExplicitSubStep(benchmark::State& state) {
  overlandtest::Domain& d = Make(static_cast<int>(state.range(0)));
  const overland::RoutingSettings s = Settings();
  const std::vector<double> none(2, 0.0);
  overland::RoutingPlan plan(d.v);
  for (auto _ : state) {
    overland::ExplicitFluxRows(d.v, plan, s, 0, 0);
    overland::InflowRows(d.v, plan, s.dsMin, s.dsMin, none.data(), none.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kSize) * kSize);
}
BENCHMARK(ExplicitSubStep)->Arg(5)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void IterationStep(benchmark::State& state) {
  overlandtest::Domain& d = Make(6);
  overland::IterationSetupRows(d.v);
  const overland::HeadDumpSettings dump;
  bool close = false;
  int32_t j = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(overland::IterationStep(d.v, ++j, 1.0, {}, dump, &close));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kSize) * kSize);
}
BENCHMARK(IterationStep)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarks(argc, argv, [] { domain.reset(); });
}
