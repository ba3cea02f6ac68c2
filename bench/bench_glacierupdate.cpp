// The annual dynamic glacier update on 1000 x 1000 cells of 100 m with 500
// glaciers covering 20 % of the cells (round glaciers of rough outline,
// full inside and partly covered at the edge, rough elevations, mass
// balances and snow): the cell pass, process 0's UpdateGlaciers and
// SumGlacierMassBalance, the refresh of the per-sub-basin glacier list and
// all of them together, on one core; and the exchange of the update (the
// gathers of seven grids and the firn stack to process 0, the scatters of
// six grids and the stack back). Run under mpirun for the exchange, e.g.
//   OMP_NUM_THREADS=1 mpirun -np 4 build-rel/bench/bench_glacierupdate
// Every iteration starts from the same grids and records (restored outside
// the timed part) and counts the time of the slowest process; only
// process 0 reports.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "mpibench.h"
#include "snow/glacierupdate.h"

namespace {

constexpr int32_t kSize = 1000;
constexpr int32_t kLevels = 5;
constexpr double kNodata = -9999.0;
constexpr int32_t kSubbasins = 20;

// Grids of the update, in the order of the gathers.
enum GridId {
  kFractionOld, kCodeOld, kBalance, kOldBalance, kFirnGrid, kFraction, kCode,
  kTotal, kSolid, kLiquid, kGlacierTotal, kGlacierSolid, kGlacierLiquid, kGridCount
};

struct Model {
  Model()
      : domain("pluvan_bench_glacierupdate", kSize, 100.0, kNodata,
               [](int32_t, int32_t c) { return 1.0 + (c - 1) / (kSize / kSubbasins); }),
        object(domain.object.get()),
        rank(domain.rank) {
    first = rank == 0 ? 1 : object->firstRow;
    last = rank == 0 ? kSize : object->lastRow;
    for (double**& g : grid) g = object->matrix(first, last, 1, kSize, kSize);
    firn = object->AllocMatrix3D(first, last, 1, kSize, kLevels, kSize);
    ranges.assign(kSize + 1, RowRange{1, kSize});
    if (rank == 0) Fill();
  }
  ~Model() {
    for (double** g : grid) object->FreeMatrix(g, first, last, 1, kSize);
    object->FreeMatrix3D(firn, first, last);
    if (elevation != nullptr) object->FreeMatrix(elevation, 1, kSize, 1, kSize);
    glacierdyn::DeleteGlacierList(list, index);
  }

  // 25 x 20 blocks of 40 x 50 cells, one glacier in each: a disk of about
  // 400 cells with a rough rim.
  void Fill() {
    std::mt19937 random(39);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    elevation = object->matrix(1, kSize, 1, kSize, kSize);
    const double radius = std::sqrt(400.0 / M_PI);
    for (int32_t r = 1; r <= kSize; ++r)
      for (int32_t c = 1; c <= kSize; ++c) {
        elevation[r][c] = 2000.0 + 900.0 * std::sin(r / 83.0) * std::cos(c / 71.0) +
                          60.0 * u(random);
        const int32_t br = (r - 1) / 40, bc = (c - 1) / 50;
        const double dr = r - (br * 40 + 20.5), dc = c - (bc * 50 + 25.5);
        const double d = std::sqrt(dr * dr + dc * dc) / radius + 0.15 * (u(random) - 0.5);
        const double f = d < 0.9 ? 1.0 : d < 1.1 ? 0.05 + 0.9 * u(random) : kNodata;
        // Snow below the limit of 1000 mm, but deep enough for a new
        // glacier on one cell in 200.
        const double total = f == 1.0 ? 0.0 : u(random) < 0.005 ? 1000.0 + 800.0 * u(random)
                                                                : 900.0 * u(random);
        grid[kFraction][r][c] = grid[kFractionOld][r][c] = f;
        grid[kCode][r][c] = grid[kCodeOld][r][c] = f > 0.0 ? 1.0 + br * 20 + bc : kNodata;
        grid[kBalance][r][c] = f > 0.0 ? -1500.0 + 2000.0 * u(random) : 0.0;
        grid[kOldBalance][r][c] = 0.0;
        grid[kTotal][r][c] = total;
        grid[kSolid][r][c] = 0.9 * total;
        grid[kLiquid][r][c] = 0.1 * total;
        grid[kGlacierTotal][r][c] = f > 0.0 ? 800.0 * u(random) : 0.0;
        grid[kGlacierSolid][r][c] = grid[kGlacierTotal][r][c];
        grid[kGlacierLiquid][r][c] = 0.0;
        double* stack = firn[r][c];
        stack[0] = 0.0;
        for (int32_t l = 1; l <= kLevels; ++l) {
          stack[l] = f > 0.0 && elevation[r][c] > 2300.0 ? 200.0 * u(random) : 0.0;
          stack[0] += stack[l];
        }
        grid[kFirnGrid][r][c] = stack[0];
      }
    initial.assign(kGridCount, {});
    for (int g = 0; g < kGridCount; ++g) Save(grid[g], initial[g]);
    for (int32_t r = 1; r <= kSize; ++r)
      for (int32_t c = 1; c <= kSize; ++c)
        initialFirn.insert(initialFirn.end(), firn[r][c], firn[r][c] + kLevels + 1);
    subbasin = object->gridRegistry[1].grid;
    for (int32_t i = 0; i <= kSubbasins; ++i) indexOfCode.push_back(i);
    entries.assign(kSubbasins + 1, SubbasinGlacierEntry{});
  }
  static void Save(double** g, std::vector<double>& to) {
    to.clear();
    for (int32_t r = 1; r <= kSize; ++r) to.insert(to.end(), g[r] + 1, g[r] + kSize + 1);
  }
  // The grids and records as they were before the first update.
  void Restore() {
    if (rank != 0) return;
    for (int g = 0; g < kGridCount; ++g)
      for (int32_t r = 1; r <= kSize; ++r)
        std::copy_n(&initial[g][static_cast<std::size_t>((r - 1) * kSize)], kSize, grid[g][r] + 1);
    std::size_t at = 0;
    for (int32_t r = 1; r <= kSize; ++r)
      for (int32_t c = 1; c <= kSize; ++c, at += kLevels + 1)
        std::copy_n(&initialFirn[at], kLevels + 1, firn[r][c]);
    Work().SetUp();
  }
  glacierdyn::GlacierWork Work() {
    glacierdyn::GlacierGrids g;
    g.fraction = grid[kFraction];
    g.code = grid[kCode];
    g.fractionOld = grid[kFractionOld];
    g.codeOld = grid[kCodeOld];
    g.massBalance = grid[kBalance];
    g.oldMassBalance = grid[kOldBalance];
    g.firnStack = firn;
    g.elevation = elevation;
    g.subbasin = subbasin;
    g.rowRanges = ranges.data();
    g.rows = g.columns = kSize;
    g.cellSize = 100.0;
    g.nodata = kNodata;
    glacierdyn::GlacierSettings s;
    s.numElevBands = 5;
    s.firnLevels = kLevels;
    return glacierdyn::GlacierWork(list, index, g, s, nullptr);
  }

  void CellPass() {
    glacierdyn::CellPassGrids g;
    g.fraction = grid[kFraction];
    g.fractionOld = grid[kFractionOld];
    g.code = grid[kCode];
    g.codeOld = grid[kCodeOld];
    g.total = grid[kTotal];
    g.solid = grid[kSolid];
    g.liquid = grid[kLiquid];
    g.glacierTotal = grid[kGlacierTotal];
    g.glacierSolid = grid[kGlacierSolid];
    g.glacierLiquid = grid[kGlacierLiquid];
    g.massBalance = grid[kBalance];
    g.oldMassBalance = grid[kOldBalance];
    g.firnStack = firn;
    g.firnGrid = grid[kFirnGrid];
    glacierdyn::CellPassSettings s;
    s.firnLevels = kLevels;
    for (int32_t r = 1; r <= kSize; ++r)
      for (int32_t c = 1; c <= kSize; ++c) glacierdyn::AgeGlacierCell(g.At(r, c), s);
  }
  void Update() { Work().UpdateGlaciers(); }
  void Sum() { Work().SumGlacierMassBalance(-1); }
  void Refresh() {
    glacierdyn::SumSubbasinGlaciers(grid[kFraction], subbasin, ranges.data(), kSize, kNodata,
                                    indexOfCode.data(), kSubbasins, entries.data(), kSubbasins);
  }
  void Gathers() {
    for (int g = kFractionOld; g <= kCode; ++g) object->MPIGatherGrid(0, grid[g]);
    object->MPIGatherStack(0, firn, kLevels);
  }
  void Scatters() {
    for (int g : {kFraction, kCode, kBalance, kOldBalance, kCodeOld, kFractionOld})
      object->MPIScatterGrid(0, grid[g]);
    object->MPIScatterStack(0, firn, kLevels);
  }

  mpibench::DecomposedGrid domain;
  defaultini* object;
  int rank;
  int32_t first = 0, last = 0;
  double** grid[kGridCount] = {};
  double*** firn = nullptr;
  double** elevation = nullptr;
  double** subbasin = nullptr;
  std::vector<RowRange> ranges;
  std::vector<std::vector<double>> initial;
  std::vector<double> initialFirn;
  std::vector<int32_t> indexOfCode;
  std::vector<SubbasinGlacierEntry> entries;
  glacierdyn::GlacierList list;
  glacierdyn::GlacierIndex index;
};

Model* model = nullptr;

// Every iteration starts from the grids and records before the update.
template <class Op>
void TimeTogether(benchmark::State& state, Op op) {
  mpibench::TimeTogether(state, op, [] { model->Restore(); });
}

// The rank-0 parts run on process 0 only; the other processes wait.
void BM_GlacierCellPass(benchmark::State& state) {
  TimeTogether(state, [] {
    if (model->rank == 0) model->CellPass();
  });
}
void BM_GlacierUpdateGlaciers(benchmark::State& state) {
  TimeTogether(state, [] {
    if (model->rank == 0) model->Update();
  });
}
void BM_GlacierSumMassBalance(benchmark::State& state) {
  TimeTogether(state, [] {
    if (model->rank == 0) model->Sum();
  });
}
void BM_GlacierRefreshList(benchmark::State& state) {
  TimeTogether(state, [] {
    if (model->rank == 0) model->Refresh();
  });
}
void BM_GlacierAnnualUpdate(benchmark::State& state) {
  TimeTogether(state, [] {
    if (model->rank != 0) return;
    model->CellPass();
    model->Update();
    model->Sum();
    model->Refresh();
  });
}
void BM_GlacierGathers(benchmark::State& state) {
  TimeTogether(state, [] { model->Gathers(); });
}
void BM_GlacierScatters(benchmark::State& state) {
  TimeTogether(state, [] { model->Scatters(); });
}

BENCHMARK(BM_GlacierCellPass)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlacierUpdateGlaciers)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlacierSumMassBalance)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlacierRefreshList)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlacierAnnualUpdate)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlacierGathers)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlacierScatters)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return mpibench::RunMpiBenchmarks(
      argc, argv, [] { model = new Model(); }, [] { delete model; });
}
