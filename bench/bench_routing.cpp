// The routing step of a network of 1000 elements, each with one "OL"
// channel, one time sub-interval, no tracers and delays of up to 10 steps,
// with the routed-discharge statistic writing a line every step: the whole
// RunStep, and the elements' routing alone (the rest of RunStep is the
// statistics). Goal: well under 1 ms per step on one core. A second network
// of 100 elements gives each a reservoir that releases by its rule in
// sub-steps of 60 s (60 rule lookups per hourly step) and an extern
// abstraction, with the same goal.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/sharedrun.h"
#include "framework/diagnosticslog.h"
#include "framework/statisticsregistry.h"
#include "routing/abflussmodellklasse.h"
#include "tests/routing/routingzones.h"

namespace {

constexpr int kElements = 1000;
constexpr int kReservoirElements = 100;

// Sub-basins 1..n+1 on a n+1 x 1 grid of 1 km2 cells: element k routes
// sub-basin k + 1 into k, so that 1 is the outlet of a chain.
struct Network {
  Network(int elements, bool reservoirs) : count(elements), columns(elements + 1) {
    directory = std::filesystem::temp_directory_path() /
                ("pluvan_bench_routing_" + std::to_string(elements));
    std::filesystem::create_directories(directory);
    here = std::filesystem::current_path();
    std::filesystem::current_path(directory);
    log = std::make_unique<DiagnosticsLog>("bench.xml", 0);
    std::vector<double> codes(columns);
    for (int c = 1; c <= columns; ++c) codes[c - 1] = c;
    zones = std::make_unique<routingtest::SubbasinZones>(log.get(), 1, columns, codes.data());
    const int32_t zoneCount = zones->zoneCount;

    // Channel lengths from 2 to 20 km and tables from 10 to 50 l/s/km2
    // give delays of up to 10 steps in one or two sub-channels.
    std::string text =
        "[routing_model]\n1\n60\n10.0 50.0 20 1\nrouted.stat 2001\nnone\n0\n0\n";
    for (int k = count; k >= 1; --k) {
      const int length = 2000 * (1 + k % 10);
      text += "TG " + std::to_string(k) + " (AE=" + std::to_string(columns - k + 1) +
              ", AF=1.0)\n OL " + std::to_string(k + 1) +
              " (kh=3, kv=10, b=5, bv=50, d=2, M=30, Mv=10, I=0.002, L=" +
              std::to_string(length) + ", A=100)\n";
      if (reservoirs)
        text += " SP " + std::to_string(k) + " (file = sp" + std::to_string(k) +
                ".txt V0 = 200000 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 60)\n AL " +
                std::to_string(k) + " (modus = extern al" + std::to_string(k) +
                ".txt 0.1 0.2 5 mm)\n";
    }
    text += "END\n\n[output_interval]\n24\n0\n1\n60\n";
    // Rules of five rows and three day columns, on every day from 6 to 22 h.
    for (int k = 1; reservoirs && k <= count; ++k)
      text += "\n[abstraction_rule_reservoir_" + std::to_string(k) +
              "]\n5 1 120 240\n0 0 0 0\n50000 1 2 1\n150000 3 5 2\n300000 6 9 4\n"
              "600000 10 20 8\nTargetCap = 15 15 15\nWeekDays = 1234567 1234567 1234567\n"
              "start_hour = 6 6 6\nstop_hour = 22 22 22\n\n";
    std::FILE* control = std::fopen("control.txt", "w");
    std::fputs(text.c_str(), control);
    std::fclose(control);
    int32_t error = 0;
    routing = std::make_unique<abflussmodellklasse>(&error, log.get(), statistics,
                                                    kStatisticsRegistryCapacity, "routing_model",
                                                    zones->settings, 0, nullptr, 0);
    if (error != 0) std::abort();
    runoff.assign(static_cast<std::size_t>(zoneCount) + 1, 0.0);
    for (int i = 1; i <= zoneCount; ++i) runoff[i] = 0.05 + 0.01 * (i % 13);
    rows[0] = runoff.data();
    RoutingBindings bindings;
    bindings.runoff = rows;
    BindRouting(*routing, bindings);
  }
  ~Network() {
    routing->ReleaseModule();
    routing.reset();
    zones.reset();
    log.reset();
    std::filesystem::current_path(here);
    std::filesystem::remove_all(directory);
  }

  std::filesystem::path directory, here;
  std::unique_ptr<DiagnosticsLog> log;
  std::unique_ptr<routingtest::SubbasinZones> zones;
  StatisticsRegistryEntry statistics[kStatisticsRegistrySize] = {};
  std::vector<double> runoff;
  double* rows[1] = {};
  std::unique_ptr<abflussmodellklasse> routing;
  const int count;    // elements
  const int columns;  // sub-basins
};

// Steps through January hour by hour, over and over.
void NextDate(int64_t& hour, int64_t& day) {
  if (++hour == 24) {
    hour = 0;
    if (++day > 31) day = 1;
  }
}

// Built once: the start-up routes the initial discharges through the whole
// chain many times. Released before main returns, while their logs can
// still be written to.
std::unique_ptr<Network> chain, reservoirChain;
Network& TheNetwork() {
  if (chain == nullptr) chain = std::make_unique<Network>(kElements, false);
  return *chain;
}
Network& TheReservoirNetwork() {
  if (reservoirChain == nullptr)
    reservoirChain = std::make_unique<Network>(kReservoirElements, true);
  return *reservoirChain;
}

void BM_RunStep(benchmark::State& state) {
  Network& network = TheNetwork();
  int64_t hour = 0, day = 1;
  for (auto _ : state) {
    network.routing->RunStep(hour, day, 1, 2004);
    NextDate(hour, day);
  }
  int longest = 0, subChannels = 0;
  for (int32_t e = 1; e <= network.routing->elementCount; ++e) {
    const WqTable& table = network.routing->elements[e]->wqtab[1];
    subChannels = std::max(subChannels, static_cast<int>(table.subChannelCount));
    for (int i = 1; i <= table.rowCount; ++i) longest = std::max(longest, table.delay[i]);
  }
  state.SetLabel(std::to_string(kElements) + " elements, up to " + std::to_string(subChannels) +
                 " sub-channels with delays up to " + std::to_string(longest) +
                 ", statistics line every step");
}
BENCHMARK(BM_RunStep)->Unit(benchmark::kMicrosecond);

void BM_RouteElementsOnly(benchmark::State& state) {
  Network& network = TheNetwork();
  abflussmodellklasse& routing = *network.routing;
  for (auto _ : state)
    for (int32_t e = 1; e <= routing.elementCount; ++e)
      routing.elements[e]->RouteStep(2004, 1, 1, 0);
  state.SetLabel("the elements' RouteStep of one step");
}
BENCHMARK(BM_RouteElementsOnly)->Unit(benchmark::kMicrosecond);

void BM_RunStepWithReservoirs(benchmark::State& state) {
  Network& network = TheReservoirNetwork();
  int64_t hour = 0, day = 1;
  for (auto _ : state) {
    network.routing->RunStep(hour, day, 1, 2004);
    NextDate(hour, day);
  }
  state.SetLabel(std::to_string(kReservoirElements) +
                 " elements with a reservoir (60 sub-steps of 60 s) and an abstraction each");
}
BENCHMARK(BM_RunStepWithReservoirs)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The later one first: it works in the directory the first one chose.
  reservoirChain.reset();
  chain.reset();
  return 0;
}
