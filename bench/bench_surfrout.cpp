// The runoff concentration of the surface routing.
// - Collect: the collection of every processed cell at the end of a model
//   sub-step, on 2000 x 2000 cells in 100 sub-basins with zones up to 20,
//   no tracers, one process. Cells per second.
// - Concentrate: the end of a model step (the step's sums of all processes
//   folded into the queues, the release through the storages, the
//   statistics), after one collection; with several processes (mpirun -np
//   2, 3) the reduction of the sums is in it. On 2000 x 2000 cells with
//   one process, on 400 x 400 with several (the reduction does not depend
//   on the cells).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "framework/diagnosticslog.h"
#include "framework/parallel.h"
#include "mpibench.h"
#include "surfrout/surffixture.h"

namespace {

constexpr int kSubbasins = 100;

struct Setup {
  std::unique_ptr<DiagnosticsLog> log;
  std::unique_ptr<surftest::SurfModel> model;
};
std::unique_ptr<Setup> setup;

void Make(int size) {
  setup = std::make_unique<Setup>();
  setup->log = std::make_unique<DiagnosticsLog>(
      "bench_surfrout_" + std::to_string(parallel::Rank()) + ".xml", 0);
  surftest::Options o;
  // 10 x 10 blocks of sub-basins, zones 1..20 across each block.
  const int block = size / 10;
  o.zone = [block](int r, int c) {
    return 1.0 + ((r - 1) / block) * 10 + (c - 1) / block;
  };
  o.codes.clear();
  for (int k = 1; k <= kSubbasins; ++k) o.codes.push_back(k);
  o.river = [](int r, int c) { return (r + c) % 5 == 0 ? 1.0 : 0.0; };
  o.flowTime = [block](int, int c) { return 1.0 + ((c - 1) % block) * 20 / block; };
  o.weight = [](int r, int c) { return 0.9 + 0.001 * ((r * 7 + c) % 100); };
  const int processes = parallel::Size();
  const long long cells = static_cast<long long>(size) * size;
  o.owner = [processes, size, cells](int r, int c) {
    const long long index = static_cast<long long>(r - 1) * size + (c - 1);
    return static_cast<double>(index * processes / cells);
  };
  setup->model = std::make_unique<surftest::SurfModel>(setup->log.get(), size, size, o);
  surftest::Section s;
  s.prefix = "bench_sr_";
  if (setup->model->Build(s.Text(), "bench_surfrout_control.txt") != 0) {
    setup->model.reset();
    return;
  }
  setup->model->Wire(120.0, 360.0);
  double** d = setup->model->Grid("directflow");
  double** i = setup->model->Grid("interflow");
  for (int r = 1; r <= size; ++r)
    for (int c = 1; c <= size; ++c) {
      d[r][c] = 0.001 * ((r * 3 + c) % 17);
      i[r][c] = 0.0005 * ((r + c * 5) % 13);
    }
}

void CollectAll(surftest::SurfModel& m) {
  surfaceroutingclass& model = *m.model;
  for (int r = 1; r <= m.gridRows; ++r) {
    const RowRange range = m.ranges[static_cast<std::size_t>(r)];
    for (int c = range.first; c <= range.last; ++c)
      if (model.IsProcessedCell(r, c)) model.CollectCell(r, c, model.collected);
  }
}

void Collect(benchmark::State& state) {
  if (!setup || !setup->model) {
    state.SkipWithError("no model");
    return;
  }
  surftest::SurfModel& m = *setup->model;
  int64_t cells = 0;
  for (int r = 1; r <= m.gridRows; ++r)
    for (int c = 1; c <= m.gridCols; ++c) cells += m.model->IsProcessedCell(r, c) ? 1 : 0;
  m.model->BeginTimeStep(1, 1, 1, 2005);
  for (auto _ : state) CollectAll(m);
  state.SetItemsProcessed(state.iterations() * cells);
  m.model->ConcentrateRunoff(1, 1, 1, 2005);
}

void Concentrate(benchmark::State& state) {
  if (!setup || !setup->model) {
    state.SkipWithError("no model");
    return;
  }
  surftest::SurfModel& m = *setup->model;
  mpibench::TimeTogether(
      state, [&] { m.model->ConcentrateRunoff(1, 1, 1, 2005); },
      [&] {
        m.model->BeginTimeStep(1, 1, 1, 2005);
        CollectAll(m);
      });
}

}  // namespace

BENCHMARK(Collect)->Unit(benchmark::kMillisecond);
BENCHMARK(Concentrate)->Unit(benchmark::kMicrosecond)->UseManualTime();

int main(int argc, char** argv) {
  return mpibench::RunMpiBenchmarks(
      argc, argv, [] { Make(parallel::Size() > 1 ? 400 : 2000); },
      [] {
        if (setup && setup->model) {
          setup->model->model->FinishModel(false);
          setup->model->model.reset();
        }
        setup.reset();
      });
}
