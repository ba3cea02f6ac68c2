// The groundwater flow model's solution on large layers, on one or more
// processes (equal shares in row order, as the decomposition gives them):
//   BM_Method1Sweeps      20 sweeps of method 1 in one sub-step of a
//                         2000 x 2000 layer (the sub-step's other passes
//                         included), per thread count;
//   BM_Method1SubStep     the same sub-step with one sweep: the cost of the
//                         passes around the sweeps;
//   BM_Method1Steady      a confined 1000 x 1000 layer between fixed heads
//                         on its west and east edges, recharged everywhere,
//                         solved to 1e-6 m with a relaxation factor of
//                         2 / (1 + sin(pi / 1000)) in one sub-step;
//   BM_Method2Pass        one sub-step of method 2 (one pass) on 2000 x 2000;
//   BM_SweepExchanges     what every sweep adds on several processes: the
//                         halo exchanges of three grids and the reduction.
// Run under mpirun for several processes, e.g.
//   OMP_NUM_THREADS=2 mpirun -np 2 build-bench/bench/bench_gwflow
// Every iteration starts together on all processes and counts the time of
// the slowest; only process 0 reports.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/modulesettings.h"
#include "control/domaindecomposition.h"
#include "framework/diagnosticslog.h"
#include "framework/gridregistry.h"
#include "framework/parallel.h"
#include "framework/statisticsregistry.h"
#include "groundwater/gwflowclass.h"
#include "modulefixture.h"
#include "mpibench.h"
#include "tables/soilrecord.h"

namespace {

constexpr double kNodata = -9999.0;

// One layer (the soil column of 20 m, confined: heads above the ground) on
// a size x size grid of 100 m cells, shared among the processes.
class LayerModel {
 public:
  LayerModel(int32_t size, const std::string& section, bool steady) : size_(size) {
    rank_ = parallel::Rank();
    const int processes = parallel::Size();
    directory_ = std::filesystem::temp_directory_path() /
                 ("pluvan_bench_gwflow_" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory_);
    log_ = std::make_unique<DiagnosticsLog>((directory_ / "bench.xml").string(), 0);

    // The shares: the owner of every cell, the rows and halo runs of this
    // process, computed alike on every process.
    std::vector<double> zone(static_cast<std::size_t>(size + 1) * (size + 1), 1.0);
    std::vector<double*> zoneRows(static_cast<std::size_t>(size) + 1);
    std::vector<double> owner(zone.size(), kNodata);
    std::vector<double*> ownerRows(zoneRows.size());
    for (int32_t r = 0; r <= size; ++r) {
      zoneRows[static_cast<std::size_t>(r)] = zone.data() + static_cast<std::size_t>(r) * (size + 1);
      ownerRows[static_cast<std::size_t>(r)] = owner.data() + static_cast<std::size_t>(r) * (size + 1);
    }
    const std::vector<int64_t> quotas = CellQuotas(
        static_cast<int64_t>(size) * size,
        SpeedWeights(std::vector<double>(static_cast<std::size_t>(processes), 1.0)));
    std::vector<int32_t> firsts, lasts;
    AssignCellsInRowOrder(zoneRows.data(), ownerRows.data(), size, size, kNodata, quotas, firsts,
                          lasts);
    auto receiveRuns = [&](int q) {
      std::vector<double> halo(zone.size(), kNodata);
      std::vector<double*> haloRows(zoneRows.size());
      for (int32_t r = 0; r <= size; ++r)
        haloRows[static_cast<std::size_t>(r)] = halo.data() + static_cast<std::size_t>(r) * (size + 1);
      const int32_t f = firsts[static_cast<std::size_t>(q)], l = lasts[static_cast<std::size_t>(q)];
      MarkHaloCells(ownerRows.data(), haloRows.data(), f, l, size, size, q, kNodata);
      return HaloReceiveRuns(ownerRows.data(), haloRows.data(), f > 1 ? f - 1 : f,
                             l < size ? l + 1 : l, size);
    };
    receive_ = receiveRuns(rank_);
    for (int q = 0; q < processes; ++q)
      if (q != rank_)
        for (HaloRun run : receiveRuns(q))
          if (run.rank == rank_) {
            run.rank = q;
            send_.push_back(run);
          }
    const int32_t first = firsts[static_cast<std::size_t>(rank_)];
    const int32_t last = lasts[static_cast<std::size_t>(rank_)];

    grids_.InitialiseGrids(size, size, first > 1 ? first - 1 : first, last < size ? last + 1 : last);
    grids_.SetZones({1});
    grids_.registrar.cellSize = 100.0;
    grids_.registrar.nodata = kNodata;
    auto constant = [](double v) { return [v](int32_t, int32_t) { return v; }; };
    const std::size_t width = static_cast<std::size_t>(size) + 1;
    grids_.Add("[zone_grid]", constant(1.0));
    grids_.Add("[elevation_model]", constant(0.0));
    grids_.Add("MPIRegions", [&](int32_t r, int32_t c) { return owner[r * width + c]; });
    grids_.Add("MPIHelper", constant(0.0));
    grids_.Add("groundwater_recharge", constant(0.0));
    grids_.Add("groundwater_distance", constant(10.0));
    grids_.Add("soil_types", constant(1.0));
    grids_.Add("baseflow", constant(0.0));
    grids_.Add("aquifer_thickness_1", constant(1.0));
    grids_.Add("gw_k_x_1", [](int32_t r, int32_t c) { return 1e-4 * (1.0 + 0.3 * ((r + c) % 3)); });
    grids_.Add("gw_k_y_1", constant(1e-4));
    grids_.Add("gw_storage_coeff_1", constant(steady ? 1e-9 : 1e-3));
    grids_.Add("gw_boundary_fix_h_1", [size](int32_t, int32_t c) {
      return c == 1 || c == size ? 10.0 : kNodata;
    });
    grids_.Add("gw_boundary_fix_q_1", constant(2e-9));
    soils_[0].code = 1;
    soils_[1].code = 1;
    soils_[1].totalDepth = 20.0;

    const std::string control = (directory_ / "control.txt").string();
    if (std::FILE* f = std::fopen(control.c_str(), "w")) {
      std::fputs(section.c_str(), f);
      std::fclose(f);
    }
    controlName_ = control;
    ModuleSettings s;
    s.controlFileName = controlName_.c_str();
    grids_.FillSettings(s, kNodata, 100.0);
    s.firstRow = first;
    s.lastRow = last;
    s.soilTable = soils_;
    outputDirectory_ = directory_.string() + "/";
    s.outputDirectory = outputDirectory_.c_str();
    s.haloSend = &send_;
    s.haloReceive = &receive_;
    int32_t error = 0;
    model = std::make_unique<gwflowclass>(&error, log_.get(), statistics_,
                                          kStatisticsRegistryCapacity, "groundwater_flow", s,
                                          nullptr, 1);
    if (error == 0) model->SetupTracers(&error, 0, nullptr, statistics_, kStatisticsRegistryCapacity);
    if (error != 0) std::fprintf(stderr, "groundwater model set-up failed with %d\n", error);
    model->BeginTimeStep(1, 1, 1, 2004);
  }
  ~LayerModel() {
    model->ReleaseTracers();
    model->ReleaseModule();
    model.reset();
    grids_.ReleaseGrids();
    std::filesystem::remove_all(directory_);
  }
  // One sub-step from the start heads.
  void SubStep() {
    double** head = model->layers[1].head;
    for (int32_t r = model->firstRow; r <= model->lastRow; ++r)
      for (int32_t c = 1; c <= size_; ++c) head[r][c] = 10.0;
    model->RunStep(1, 1, 1, 2004);
  }
  int64_t OwnCells() const {
    return static_cast<int64_t>(model->lastRow - model->firstRow + 1) * size_;
  }

  std::unique_ptr<gwflowclass> model;

 private:
  int32_t size_;
  int rank_ = 0;
  std::filesystem::path directory_;
  std::unique_ptr<DiagnosticsLog> log_;
  moduletest::ModuleGrids grids_;
  SoilRecord soils_[2];
  StatisticsRegistryEntry statistics_[kStatisticsRegistrySize] = {};
  std::string controlName_, outputDirectory_;
  std::vector<HaloRun> send_, receive_;
};

std::string Section(const char* method, int maxIterations, const char* maxError, double sor) {
  char text[600];
  std::snprintf(text, sizeof text,
                "[groundwater_flow]\n1\n1440\n%s\n%d\n%s\n1.0\n%.17g\n0\n1\n0 0\ncp.txt\n"
                "h.asc\n0\nfx.asc\n0\nfy.asc\n0\nb.asc\n0\n\n[end]\n",
                method, maxIterations, maxError, sor);
  return text;
}

// One model at a time (a 2000 x 2000 layer holds about a gigabyte): the
// one of the benchmark running, made on its first use.
enum class Kind { None, Sweeps20, Sweep1, Steady, Method2 };
Kind current = Kind::None;
std::unique_ptr<LayerModel> model;

LayerModel& Use(Kind kind) {
  if (kind == current) return *model;
  model.reset();
  const double factor = 2.0 / (1.0 + std::sin(M_PI / 1000.0));
  switch (kind) {
    case Kind::Sweeps20:
      model = std::make_unique<LayerModel>(2000, Section("1", 20, "-1", 1.8), false);
      break;
    case Kind::Sweep1:
      model = std::make_unique<LayerModel>(2000, Section("1", 1, "-1", 1.8), false);
      break;
    case Kind::Steady:
      model = std::make_unique<LayerModel>(1000, Section("1", 100000, "1e-6", factor), true);
      break;
    default:
      model = std::make_unique<LayerModel>(2000, Section("2", 1, "-1", 1.0), false);
  }
  current = kind;
  model->SubStep();  // the coefficients' memory is made in the first sub-step
  return *model;
}

void Threads(benchmark::State& state) { omp_set_num_threads(static_cast<int>(state.range(0))); }

void Report(benchmark::State& state, const LayerModel& m, double passes) {
  state.counters["threads"] = static_cast<double>(state.range(0));
  state.counters["cells_per_s_all_passes"] = benchmark::Counter(
      passes * static_cast<double>(m.OwnCells()) * parallel::Size(), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Method1Sweeps(benchmark::State& state) {
  Threads(state);
  LayerModel& m = Use(Kind::Sweeps20);
  mpibench::TimeTogether(state, [&] { m.SubStep(); });
  Report(state, m, 20.0);
}

void BM_Method1SubStep(benchmark::State& state) {
  Threads(state);
  LayerModel& m = Use(Kind::Sweep1);
  mpibench::TimeTogether(state, [&] { m.SubStep(); });
  Report(state, m, 1.0);
}

void BM_SweepExchanges(benchmark::State& state) {
  gwflowclass& m = *Use(Kind::Sweep1).model;
  const gwflowclass::Layer& l = m.layers[1];
  mpibench::TimeTogether(state, [&] {
    m.MPIExchangeHalo(l.headIndex, l.head);
    m.MPIExchangeHalo(l.oldHeadIndex, l.oldHead);
    m.MPIExchangeHalo(l.oldOldIndex, l.oldOldHead);
    benchmark::DoNotOptimize(parallel::Maximum(m.largestChange));
  });
}

void BM_Method1Steady(benchmark::State& state) {
  Threads(state);
  LayerModel& m = Use(Kind::Steady);
  mpibench::TimeTogether(state, [&] { m.SubStep(); });
  state.counters["sweeps"] = m.model->iterationCount;
  state.counters["threads"] = static_cast<double>(state.range(0));
}

void BM_Method2Pass(benchmark::State& state) {
  Threads(state);
  LayerModel& m = Use(Kind::Method2);
  mpibench::TimeTogether(state, [&] { m.SubStep(); });
  Report(state, m, 1.0);
}

}  // namespace

BENCHMARK(BM_Method1Sweeps)->Arg(1)->Arg(2)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Method1SubStep)->Arg(1)->Arg(2)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SweepExchanges)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Method2Pass)->Arg(1)->Arg(2)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Method1Steady)->Arg(1)->Arg(2)->Arg(4)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char** argv) {
  return mpibench::RunMpiBenchmarks(
      argc, argv,
      [] {}, [] { model.reset(); });
}
