// The expression evaluator and the silting-up step.
// - FormulaPerCell: a formula of 10 operators over 8 variables, one cell at a
//   time as the silting-up loop does it: the list cleared, the 8 variables
//   set by name, the formula evaluated (and "Ans" stored); compiled (the
//   kept program) and evaluating while parsing. Evaluations per second.
// - SiltingStep: one step of the model on 2000 x 2000 cells of rain on
//   tilled and untilled land, statistics included, with method 1 and with
//   method 3 (the five formulas that restate method 1, 18 variables set per
//   cell), on 1, 2 and 4 threads. Cells per second (per wall-clock second).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "benchmain.h"
#include "groundwater/expressionparser.h"
#include "groundwater/siltingfixture.h"

namespace {

constexpr int kSize = 2000;

void FormulaPerCell(benchmark::State& state) {
  // 0: evaluating while parsing; 1: compiled; both after the list is
  // cleared and the variables are set by name, as in the silting-up loop.
  // 2: compiled, the variables kept and their values set in place.
  const int mode = static_cast<int>(state.range(0));
  const char* formula = "A*B+C/D-E*F+G^2-H*A+B";
  const std::string_view names[8] = {"A", "B", "C", "D", "E", "F", "G", "H"};
  std::array<VariableKey, 8> keys;
  std::array<int, 8> at{};
  for (int i = 0; i < 8; ++i) keys[static_cast<std::size_t>(i)] = VariableKey::Of(names[i]);
  VariableList list;
  ExpressionParser parser(&list);
  double cell = 0.0, sum = 0.0;
  Error error;
  for (int i = 0; i < 8; ++i) at[static_cast<std::size_t>(i)] = list.Set(keys[static_cast<std::size_t>(i)], names[i], 1.0);
  for (auto _ : state) {
    if (mode != 2) list.Clear();
    for (int i = 0; i < 8; ++i) {
      const auto k = static_cast<std::size_t>(i);
      list.Set(keys[k], names[i], cell + 0.1 * i + 1.0, mode == 2 ? at[k] : -1);
    }
    double value = 0.0;
    const bool ok = mode == 0 ? parser.Interpret(formula, &value, &error)
                              : parser.Compute(formula, &value, &error);
    if (!ok) state.SkipWithError("the formula failed");
    sum += value;
    cell += 1e-6;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
  const char* labels[3] = {"while parsing, list cleared", "compiled, list cleared",
                           "compiled, values set in place"};
  state.SetLabel(labels[mode]);
}
BENCHMARK(FormulaPerCell)->Arg(0)->Arg(1)->Arg(2);

// Rough rain: a third of the cells dry, the others from drizzle to 40 mm/h.
double Rain(int r, int c) {
  const double x = std::sin(12.9898 * r + 78.233 * c) * 43758.5453;
  const double u = x - std::floor(x);
  return u < 0.3 ? 0.0 : 40.0 * (u - 0.3) * (u - 0.3);
}

struct World {
  World() {
    directory = (std::filesystem::temp_directory_path() / "pluvan_bench_silting").string();
    std::filesystem::create_directories(directory);
    log = std::make_unique<DiagnosticsLog>(directory + "/bench.xml", 0);
  }
  // A model of the method on its own grid; its input refilled with the rain
  // before each step.
  std::unique_ptr<siltingtest::SiltingModel> Make(int method) {
    auto m = std::make_unique<siltingtest::SiltingModel>(
        log.get(), kSize, kSize, [](int r, int c) { return 1.0 + (r > kSize / 2) + 2 * (c > kSize / 2); },
        std::vector<int32_t>{1, 2, 3, 4},
        [](int r, int c) { return (r + 3 * c) % 5 == 0 ? double(siltingtest::kMeadow) : double(siltingtest::kArable); },
        [](int r, int c) { return 0.3 + 0.2 * std::sin(r * 0.05 + c * 0.07); });
    output = directory + "/";
    m->settings.outputDirectory = output.c_str();
    siltingtest::Section s;
    s.table = "1 4\n0.5 0.5\n";
    s.statisticCode = "2001";
    if (method == 3) {
      s.methodLine = "3\n";
      s.tail = siltingtest::kMethodOneFormulas;
    }
    if (m->Build(s.Text(), directory + "/control.txt") != 0) std::abort();
    return m;
  }
  std::string directory, output;
  std::unique_ptr<DiagnosticsLog> log;
};

std::unique_ptr<World> world;

void SiltingStep(benchmark::State& state) {
  if (!world) world = std::make_unique<World>();
  const int method = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  auto m = world->Make(method);
  double** input = m->Grid("precipitation");
  std::vector<double> rain(static_cast<std::size_t>(kSize) * (kSize + 1));
  for (int r = 1; r <= kSize; ++r)
    for (int c = 1; c <= kSize; ++c) rain[static_cast<std::size_t>(r - 1) * (kSize + 1) + c] = Rain(r, c);
  const int before = omp_get_max_threads();
  omp_set_num_threads(threads);
  int64_t hour = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int r = 1; r <= kSize; ++r)
      std::memcpy(input[r], &rain[static_cast<std::size_t>(r - 1) * (kSize + 1)], sizeof(double) * (kSize + 1));
    state.ResumeTiming();
    m->model->RunStep(1 + hour % 23, 19 + hour / 23, 4, 2004);
    ++hour;
  }
  omp_set_num_threads(before);
  state.SetItemsProcessed(state.iterations() * kSize * kSize);
  state.SetLabel("method " + std::to_string(method) + ", " + std::to_string(threads) + " threads");
}
BENCHMARK(SiltingStep)
    ->Args({1, 1})->Args({1, 2})->Args({1, 4})
    ->Args({3, 1})->Args({3, 2})->Args({3, 4})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarks(argc, argv, [] { world.reset(); });
}
