// The sub-step on small rough fixtures: the water balance of two coupled
// layers with wells, recharge, fixed heads and a glacier, and the methods
// and switches of the solution, with the log of sweeps that end short of
// their bound.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "denseelimination.h"
#include "gwfixture.h"

namespace {

using namespace gwtest;

// 7 x 9 cells of 50 m with nodata around an irregular outline, rough
// elevations and water tables: layer 1 (the 1.5 m soil) partly dry, layer 2
// confined in the west and unconfined in the east.
constexpr int32_t kRows = 7, kCols = 9;
constexpr const char* kOutline[kRows] = {"--xxxxx--", "-xxxxxxx-", "xxxxxxxxx", "xxxxxxxxx",
                                         "xxxxxxxx-", "-xxxxxxx-", "---xxx---"};
bool Inside(int32_t r, int32_t c) { return kOutline[r - 1][c - 1] == 'x'; }
double Elevation(int32_t r, int32_t c) { return 30.0 + 0.7 * r - 0.4 * c + 0.3 * ((r * c) % 3); }
double Distance(int32_t r, int32_t c) { return c <= 4 ? -0.4 - 0.05 * r : -1.9 - 0.1 * (r % 2); }
bool GlacierCell(int32_t r, int32_t c) { return r == 2 && c == 5; }

class GwSolution : public GwModel {
 protected:
  // The two-layer fixture: fixed heads in layer 1 (west edge) and layer 2
  // (east edge), recharge on layer 1, a well in layer 2, one glaciated cell.
  void MakeTwoLayers(bool withGlacier = true, bool withFixedHeads = true) {
    MakeGrid(kRows, kCols, 50.0, Inside);
    AddSoilGrids(Elevation, Distance, 1.5);
    if (withGlacier)
      Add("ice_firn", Masked([](int32_t r, int32_t c) { return GlacierCell(r, c) ? 1.0 : 0.0; }));
    LayerInput top;
    top.kx = [](int32_t r, int32_t c) { return 1e-5 * (1.0 + 0.3 * ((r + c) % 3)); };
    top.ky = [](int32_t r, int32_t c) { return 8e-6 * (1.0 + 0.2 * (r % 2)); };
    top.storage = [](int32_t r, int32_t c) { return 0.05 + 0.01 * (c % 3); };
    top.fixedHead = [withFixedHeads](int32_t r, int32_t c) {
      return withFixedHeads && c == 1 && r >= 3 ? Elevation(r, c) - 0.2 : kNodata;
    };
    top.fixedFlux = [](int32_t r, int32_t c) { return r == 4 && c == 3 ? 3e-7 : kNodata; };
    top.kolmation = [](int32_t r, int32_t c) { return 2e-6 * (1.0 + 0.5 * (c % 2)); };
    AddLayer(1, top);
    LayerInput aquifer;
    aquifer.thickness = Constant(8.0);
    aquifer.kx = [](int32_t r, int32_t c) { return 2e-4 * (1.0 + 0.25 * (r % 3)); };
    aquifer.ky = Constant(1.5e-4);
    aquifer.storage = Constant(2e-4);
    aquifer.fixedHead = [withFixedHeads](int32_t r, int32_t c) {
      return withFixedHeads && (c == 9 || (c == 8 && r == 5)) ? 27.5 : kNodata;
    };
    aquifer.fixedFlux = [](int32_t r, int32_t c) {
      return r == 4 && c == 5 ? -4e-6 : r == 6 && c == 3 ? 1e-6 : kNodata;
    };
    AddLayer(2, aquifer);
  }
  Section TwoLayerSection() {
    Section s;
    s.layers = 2;
    s.maxError = "1e-13";
    s.maxIterations = "100000";
    s.timeStep = "60";
    return s;
  }
  // The storage change (m3) that the last sub-step's solution made in the
  // free cells of layer j, with the storage coefficient of the start head;
  // added to *storage, the fixed-flux volume to *fluxes, and the largest
  // cell's change to *largest. True when some cell started below its top.
  bool AddFreeCellWater(int j, double dt, double area, double* storage, double* fluxes,
                        double* largest) {
    const std::string n = std::to_string(j);
    double** h = Grid("gw_head_" + n);
    double** h0 = Grid("gw_head_old_" + n);
    double** top = Grid("aquifer_upper_limit" + n);
    double** s = Grid("gw_storage_coeff_" + n);
    double** s1 = Grid("gw_storage_coeff_1");
    double** fq = Grid("gw_boundary_fix_q_" + n);
    bool unconfined = false;
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kCols; ++c) {
        if (!Free(j, r, c)) continue;
        const bool confined = h0[r][c] >= top[r][c];
        unconfined = unconfined || !confined;
        const double change = (confined ? s[r][c] : s1[r][c]) * (h[r][c] - h0[r][c]) * area;
        *storage += change;
        *largest = std::max(*largest, std::fabs(change));
        if (fq[r][c] != kNodata) *fluxes += fq[r][c] * area * dt;
      }
    return unconfined;
  }
  bool Fixed(int j, int32_t r, int32_t c) { return Grid("gw_boundary_fix_h_" + std::to_string(j))[r][c] != kNodata; }
  bool Free(int j, int32_t r, int32_t c) {
    return Inside(r, c) && !Fixed(j, r, c) && !(Grid("ice_firn") && GlacierCell(r, c));
  }
};

// Over free cells, layers and sub-steps the storage change equals the
// fixed-flux volume plus what the fixed-head cells give, and every free
// cell's balance grid is 0.
TEST_F(GwSolution, TwoCoupledLayersKeepTheirWaterBalance) {
  MakeTwoLayers();
  subSteps = 2;
  ASSERT_EQ(Start(TwoLayerSection()), 0);
  const double dt = 1800.0, area = 2500.0;
  double storage = 0.0, fluxes = 0.0, exchange = 0.0, largest = 0.0;
  bool sawUnconfined = false;
  for (int step = 0; step < 6; ++step) {
    RunSubSteps(1);
    for (int j = 1; j <= 2; ++j) {
      const std::string n = std::to_string(j);
      const bool unconfined = AddFreeCellWater(j, dt, area, &storage, &fluxes, &largest);
      sawUnconfined = sawUnconfined || (j == 2 && unconfined);
      double** h = Grid("gw_head_" + n);
      double** tx = Grid("gw_transmissivity_x_" + n);
      double** ty = Grid("gw_transmissivity_y_" + n);
      double** balance = Grid("gw_balance" + n);
      double** leakage = Grid("gw_leakage_1");
      for (int32_t r = 1; r <= kRows; ++r)
        for (int32_t c = 1; c <= kCols; ++c) {
          if (Free(j, r, c)) { EXPECT_NEAR(balance[r][c], 0.0, 1e-9) << j << " " << r << " " << c; }
          if (!Fixed(j, r, c) || !Inside(r, c)) continue;
          // What the fixed cell gives its free neighbours in the layer ...
          auto give = [&](int32_t rn, int32_t cn, double t, double d, double width) {
            if (rn < 1 || rn > kRows || cn < 1 || cn > kCols || !Free(j, rn, cn)) return;
            const double v = t * (h[r][c] - h[rn][cn]) / d * width * dt;
            exchange += v;
            largest = std::max(largest, std::fabs(v));
          };
          give(r, c + 1, tx[r][c], 50.0, 50.0);
          if (c > 1) give(r, c - 1, tx[r][c - 1], 50.0, 50.0);
          give(r + 1, c, ty[r][c], 50.0, 50.0);
          if (r > 1) give(r - 1, c, ty[r - 1][c], 50.0, 50.0);
          // ... and the other layer by leakage (positive upward into layer 1).
          const int other = 3 - j;
          if (Free(other, r, c)) exchange += (j == 1 ? -1.0 : 1.0) * leakage[r][c] * area * dt;
        }
    }
  }
  EXPECT_TRUE(sawUnconfined);
  EXPECT_GT(std::fabs(exchange), 0.0);
  EXPECT_NEAR(storage, fluxes + exchange, 1e-9 * largest)
      << "storage " << storage << " fluxes " << fluxes << " exchange " << exchange;
}

// Sweeps that stop before the heads settle (after a few sweeps, over-relaxed,
// adaptive or half implicit) leave every cell's storage change apart from
// what flowed in. The soil gives that water with the baseflow, as it gives
// what layer 1 releases, so that what layer 2 stores and the soil gives
// still sum to the wells' water (the fixture without fixed heads: no other
// water comes in or goes out, and the leakage leaves one layer for the
// other).
TEST_F(GwSolution, SweepsStoppedEarlyKeepTheWater) {
  MakeTwoLayers(true, false);
  subSteps = 2;
  const double dt = 1800.0, area = 2500.0;
  struct Case {
    const char* sweeps;
    const char* sor;
    const char* alpha;
  };
  for (const Case& k : {Case{"2", "1.0", "1.0"}, Case{"3", "1.5", "1.0"}, Case{"3", "0", "1.0"},
                        Case{"2", "1.0", "0.5"}}) {
    SCOPED_TRACE(std::string("sweeps ") + k.sweeps + ", sor " + k.sor + ", alpha " + k.alpha);
    Section s = TwoLayerSection();
    s.maxIterations = k.sweeps;
    s.sor = k.sor;
    s.alpha = k.alpha;
    ASSERT_EQ(Start(s), 0);
    double stored = 0.0, given = 0.0, fluxes = 0.0, largest = 0.0, layerOne = 0.0;
    for (int step = 0; step < 4; ++step) {
      RunSubSteps(1);
      AddFreeCellWater(1, dt, area, &layerOne, &fluxes, &largest);
      AddFreeCellWater(2, dt, area, &stored, &fluxes, &largest);
      for (int32_t r = 1; r <= kRows; ++r)
        for (int32_t c = 1; c <= kCols; ++c)
          if (Inside(r, c)) given += model->baseflowAsked[r][c] * area;
    }
    EXPECT_NEAR(stored - given, fluxes, 1e-9 * largest)
        << "layer 2 " << stored << " soil " << given << " wells " << fluxes;
    ReleaseModel();
  }
}

// One free cell per layer: the glaciated cell of the fixture carries
// nothing, whatever the method. Sub-steps of 200 s keep method 2's
// exchange between the rows of layer 2 stable.
TEST_F(GwSolution, GlaciatedCellCarriesNothing) {
  MakeTwoLayers();
  Grid("gw_boundary_fix_q_2")[2][5] = -2e-6;
  Grid("gw_storage_coeff_2")[2][5] = 1e-3;
  subSteps = 18;
  for (const char* method : {"1", "2"}) {
    SCOPED_TRACE(method);
    Section s = TwoLayerSection();
    s.method = method;
    ASSERT_EQ(Start(s), 0);
    const double dt = model->SubStepSeconds();
    const double before = Head(2)[2][5];
    RunSubSteps(2);
    for (int j = 1; j <= 2; ++j) {
      const std::string n = std::to_string(j);
      EXPECT_EQ(Grid("gw_transmissivity_x_" + n)[2][5], 0.0);
      EXPECT_EQ(Grid("gw_transmissivity_y_" + n)[2][5], 0.0);
      EXPECT_EQ(Grid("gw_transmissivity_x_" + n)[2][4], 0.0);
      EXPECT_EQ(Grid("gw_transmissivity_y_" + n)[1][5], 0.0);
      EXPECT_EQ(Grid("gw_flow_x_" + n)[2][5], 0.0);
      EXPECT_EQ(Grid("gw_flow_y_" + n)[2][5], 0.0);
      EXPECT_EQ(Grid("gw_balance" + n)[2][5], 0.0);
    }
    EXPECT_EQ(Grid("gw_leakage_1")[2][5], 0.0);
    EXPECT_EQ(Grid("baseflow")[2][5], 0.0);
    // Method 2 lets its fixed flux act alone; method 1 leaves it.
    const double expected = std::string(method) == "2" ? before - 2.0 * 2e-6 * dt / 1e-3 : before;
    EXPECT_NEAR(Head(2)[2][5], expected, 1e-9);
    ReleaseModel();
  }
}

// A layer 2 of rough rows (no fixed heads, no glacier): one run per row.
class GwSwitches : public GwModel {
 protected:
  void MakeRows(int32_t rows, int32_t cols, CellFunction zone = nullptr,
                std::function<bool(int32_t, int32_t)> inside = nullptr) {
    MakeGrid(rows, cols, 40.0, inside, zone);
    AddSoilGrids([](int32_t r, int32_t c) { return 60.0 + 0.5 * r + 0.3 * c; },
                 [](int32_t r, int32_t c) { return -0.3 - 0.4 * ((r * 3 + c) % 5); }, 1.0);
    LayerInput top;
    top.storage = Constant(0.08);
    AddLayer(1, top);
    LayerInput aquifer;
    aquifer.thickness = Constant(6.0);
    aquifer.kx = [](int32_t r, int32_t c) { return 5e-5 * (1.0 + 0.4 * ((r + c) % 3)); };
    aquifer.ky = [](int32_t r, int32_t c) { return 3e-5 * (1.0 + 0.2 * (c % 2)); };
    aquifer.storage = [](int32_t r, int32_t c) { return 2e-3 * (1.0 + 0.1 * (r % 2)); };
    aquifer.fixedFlux = [](int32_t r, int32_t c) { return r == 2 && c == 3 ? -3e-6 : kNodata; };
    AddLayer(2, aquifer);
  }
  Section Layers2(const char* method) {
    Section s;
    s.layers = 2;
    s.method = method;
    s.maxError = "1e-13";
    s.maxIterations = "10000";
    return s;
  }
};

// Method 2 solves each row of layer 2 as the system of its run: the heads
// equal a dense Gaussian elimination of that system.
TEST_F(GwSwitches, RowSweepSolvesTheRowSystem) {
  MakeRows(4, 7);
  ASSERT_EQ(Start(Layers2("2")), 0);
  RunSubSteps(1);
  EXPECT_EQ(model->iterationCount, 1);
  const double dt = 3600.0, d = 40.0;
  double** h0 = Grid("gw_head_old_2");
  double** tx = Grid("gw_transmissivity_x_2");
  double** ty = Grid("gw_transmissivity_y_2");
  double** s = Grid("gw_storage_coeff_2");
  double** fq = Grid("gw_boundary_fix_q_2");
  for (int32_t r = 1; r <= 4; ++r) {
    const int n = 7;
    std::vector<std::vector<double>> a(n, std::vector<double>(n + 1, 0.0));
    for (int32_t c = 1; c <= n; ++c) {
      const int k = c - 1;
      const double aW = c > 1 ? tx[r][c - 1] / d : 0.0;
      const double aE = c < n ? tx[r][c] / d : 0.0;
      const double qN = r > 1 ? (h0[r][c] - h0[r - 1][c]) * ty[r - 1][c] / (d * d) : 0.0;
      const double rS = r < 4 ? (h0[r + 1][c] - h0[r][c]) * ty[r][c] / (d * d) : 0.0;
      if (c > 1) a[k][k - 1] = aW;
      if (c < n) a[k][k + 1] = aE;
      a[k][k] = -d * s[r][c] / dt - aW - aE;
      a[k][n] = d * (-s[r][c] * h0[r][c] / dt - rS + qN - (fq[r][c] != kNodata ? fq[r][c] : 0.0));
    }
    const std::vector<double> x = DenseSolve(a);
    for (int32_t c = 1; c <= n; ++c) EXPECT_NEAR(Head(2)[r][c], x[c - 1], 1e-12) << r << " " << c;
  }
}

// The switches of the solution, case by case.
TEST_F(GwSwitches, SweepsAndMethods) {
  MakeRows(5, 6);
  struct Case {
    const char* what;
    const char* method;
    const char* maxIterations;
    const char* sor;
    std::function<void()> check;
  } cases[] = {
      {"one sweep with maxiter 1", "1", "1", "1.0",
       [this] { EXPECT_EQ(model->iterationCount, 1); }},
      {"many sweeps to the bound", "1", "10000", "1.0",
       [this] { EXPECT_GT(model->iterationCount, 5); }},
      {"one pass of method 2", "2", "10000", "1.0",
       [this] { EXPECT_EQ(model->iterationCount, 1); }},
      {"method 3 keeps the heads of the sub-step's start", "3", "10000", "1.0",
       [this] {
         EXPECT_EQ(model->iterationCount, 1);
         for (int32_t r = 1; r <= 5; ++r)
           for (int32_t c = 1; c <= 6; ++c) {
             EXPECT_EQ(Head(2)[r][c], Grid("gw_head_old_2")[r][c]);
             EXPECT_EQ(Head(1)[r][c], Grid("[elevation_model]")[r][c] +
                                            Grid("groundwater_distance")[r][c]);
           }
       }},
      {"adaptive relaxation: factor 1 in the first sweep", "1", "1", "0",
       [this] {
         EXPECT_GT(model->relaxationCount, 0.0);
         EXPECT_EQ(model->relaxationSum, model->relaxationCount);
       }},
      {"adaptive relaxation: factors above 1, never above 2", "1", "3", "0",
       [this] {
         const double mean = model->relaxationSum / model->relaxationCount;
         EXPECT_GT(mean, 1.0);
         EXPECT_LE(mean, 2.0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Section s = Layers2(c.method);
    s.maxIterations = c.maxIterations;
    s.sor = c.sor;
    ASSERT_EQ(Start(s), 0);
    RunSubSteps(2);
    c.check();
    ReleaseModel();
  }
}

// A fixed head holds in the head, start-head and previous-start-head grids
// after every sweep of method 1; one sweep of factor 1 is a Gauss-Seidel
// sweep: on a line of fixed 10 m, two free cells and fixed 4 m without
// storage, the first cell takes the mean of 10 and its east neighbour's
// old head, the second the mean of the first's new head and 4.
TEST_F(GwSwitches, FixedHeadsAndGaussSeidel) {
  MakeGrid(1, 4, 40.0);
  AddSoilGrids(Constant(20.0), Constant(-3.0), 4.0);  // layer 2 confined below 16 m
  LayerInput top;
  AddLayer(1, top);
  LayerInput aquifer;
  aquifer.thickness = Constant(5.0);
  aquifer.kx = Constant(1e-4);
  aquifer.storage = Constant(0.0);
  aquifer.fixedHead = [](int32_t, int32_t c) { return c == 1 ? 10.0 : c == 4 ? 4.0 : kNodata; };
  AddLayer(2, aquifer);
  Section s = Layers2("1");
  s.maxIterations = "1";
  ASSERT_EQ(Start(s), 0);
  RunSubSteps(1);
  const double start = 17.0;
  const double first = (10.0 + start) / 2.0;
  EXPECT_DOUBLE_EQ(Head(2)[1][2], first);
  EXPECT_DOUBLE_EQ(Head(2)[1][3], (first + 4.0) / 2.0);
  for (const char* g : {"gw_head_2", "gw_head_old_2", "gw_head_old_old_2"}) {
    EXPECT_EQ(Grid(g)[1][1], 10.0) << g;
    EXPECT_EQ(Grid(g)[1][4], 4.0) << g;
  }
}

// One sweep of method 1 with a fixed factor equals Gauss-Seidel written
// plainly (cells in row order, each from the new heads north and west and
// the old ones south and east) to the last bit, however the model cuts the
// rows into blocks and chunks, sweeps rows of a block in step and spreads
// the blocks over threads (one thread sweeps whole blocks, a team chunk by
// chunk). The outline has holes and ragged ends, so that rows in step hold
// cells at different columns; 23 rows leave a last block and a last group
// of rows in step that are short.
TEST_F(GwSwitches, OverRelaxationSweepEqualsPlainGaussSeidel) {
  const auto inside = [](int32_t r, int32_t c) {
    return (r * 5 + c * 3) % 11 != 0 && c >= 1 + r % 4 && c <= 19 - (r * 7) % 5;
  };
  MakeRows(23, 19, nullptr, inside);
  const int threadsBefore = omp_get_max_threads();
  struct Case {
    const char* sor;
    int32_t blockRows, chunkColumns;
    int threads;
  } cases[] = {{"1.0", 16, 64, 1}, {"1.6", 5, 4, 1}, {"1.6", 3, 7, 3}, {"1.9", 6, 5, 4}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.sor) + " " + std::to_string(k.blockRows) + " rows, " +
                 std::to_string(k.chunkColumns) + " columns, " + std::to_string(k.threads) +
                 " threads");
    omp_set_num_threads(k.threads);
    Section s = Layers2("1");
    s.maxIterations = "3";
    s.sor = k.sor;
    ASSERT_EQ(Start(s), 0);
    RunSubSteps(1);  // the plan of layer 2 and heads off the start values
    model->sorTeamCells = 0;
    model->sorTimedChoice = false;
    model->sorBlockRows = k.blockRows;
    model->sorChunkColumns = k.chunkColumns;
    model->PrepareSorBlocks();
    double** h = Head(2);
    std::vector<std::vector<double>> plain(24, std::vector<double>(20, 0.0));
    for (int32_t r = 1; r <= 23; ++r)
      for (int32_t c = 0; c <= 19; ++c) plain[r][c] = h[r][c];
    const double w = std::stod(k.sor);
    double largest = -INFINITY;
    for (int32_t r = 1; r <= 23; ++r)
      for (int64_t i = model->sorRowStart[r - 1]; i < model->sorRowEnd[r - 1]; ++i) {
        const auto& cell = model->sorPlan[static_cast<std::size_t>(i)];
        const int32_t c = cell.column;
        const double north = r > 1 ? plain[r - 1][c] : 0.0;
        const double south = r < 23 ? plain[r + 1][c] : 0.0;
        const double east = c < 19 ? cell.cE * plain[r][c + 1] : 0.0;
        const double sum = cell.cN * north + cell.cS * south + east + cell.cW * plain[r][c - 1];
        const double target = (model->alpha * sum + cell.constant) / cell.denominator;
        const double delta = target - plain[r][c];
        largest = std::max(largest, std::fabs(delta) * cell.measure);
        plain[r][c] = w == 1.0 ? target : plain[r][c] + w * delta;
      }
    EXPECT_GT(model->sorRowEnd.back(), 250);
    EXPECT_EQ(model->SorSweep(2), largest);
    int differing = 0;
    for (int32_t r = 1; r <= 23; ++r)
      for (int32_t c = 1; c <= 19; ++c) differing += h[r][c] != plain[r][c] ? 1 : 0;
    EXPECT_EQ(differing, 0);
    ReleaseModel();
  }
  omp_set_num_threads(threadsBefore);
}

// The cells whose head turned back by more than the tolerance, found row
// by row on the threads: their count, the sum of their changes (added in
// row order) and the largest change equal those of a plain loop.
TEST_F(GwSwitches, OscillationsOnThreadsAsInAPlainLoop) {
  MakeRows(70, 60);  // enough cells for a team
  ASSERT_EQ(Start(Layers2("1")), 0);
  double** h00 = Grid("gw_head_old_old_2");
  double** h0 = Grid("gw_head_old_2");
  double** h = Grid("gw_head_2");
  int64_t count = 0;
  double sum = 0.0, largest = 0.0;
  for (int32_t r = 1; r <= 70; ++r)
    for (int32_t c = 1; c <= 60; ++c) {
      h00[r][c] = 5.0;
      h0[r][c] = 5.0 + ((r + c) % 2 == 0 ? 1.0 : -1.0) * 1e-3 * (1 + (r * c) % 7);
      // Going on, turning back by less than the tolerance, or turning back.
      const int kind = (r * 3 + c) % 4;
      const double back = (h00[r][c] - h0[r][c]) * (0.1 + 1e-4 * ((r * 31 + c * 17) % 97));
      h[r][c] = kind == 0 ? h0[r][c] - back : kind == 1 ? h0[r][c] + 1e-15 : h0[r][c] + back;
      if (kind >= 2) {
        ++count;
        sum += std::fabs(h[r][c] - h0[r][c]);
        largest = std::max(largest, std::fabs(h[r][c] - h0[r][c]));
      }
    }
  const int threadsBefore = omp_get_max_threads();
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    EXPECT_EQ(model->CountOscillations(h, h0, h00), static_cast<double>(count)) << threads;
    EXPECT_EQ(model->oscillationSum, sum) << threads;
    EXPECT_EQ(model->oscillationMax, largest) << threads;
  }
  omp_set_num_threads(threadsBefore);
}

// With flow control 3 no water crosses the border of two zones: no face
// across it, and each zone keeps its own balance.
TEST_F(GwSwitches, ZoneBordersStopTheFlowWithFlowControlThree) {
  MakeRows(5, 6, [](int32_t r, int32_t c) { return c + r <= 6 ? 1.0 : 2.0; });
  for (const char* method : {"1", "2"}) {
    SCOPED_TRACE(method);
    Section s = Layers2(method);
    s.flowControl = "3";
    ASSERT_EQ(Start(s), 0);
    double storage[3] = {0.0, 0.0, 0.0};
    for (int step = 0; step < 2; ++step) {
      RunSubSteps(1);
      for (int32_t r = 1; r <= 5; ++r)
        for (int32_t c = 1; c <= 6; ++c) {
          const int z = c + r <= 6 ? 1 : 2;
          if (c < 6 && (c + 1 + r <= 6 ? 1 : 2) != z) {
            EXPECT_EQ(Grid("gw_transmissivity_x_2")[r][c], 0.0);
          }
          if (r < 5 && (c + r + 1 <= 6 ? 1 : 2) != z) {
            EXPECT_EQ(Grid("gw_transmissivity_y_2")[r][c], 0.0);
          }
          // The storage coefficient each method uses.
          const double h0 = Grid("gw_head_old_2")[r][c];
          const bool confined = h0 >= Grid("aquifer_upper_limit2")[r][c];
          const double sUsed = std::string(method) == "2" || confined
                                   ? Grid("gw_storage_coeff_2")[r][c]
                                   : Grid("gw_storage_coeff_1")[r][c];
          storage[z] += sUsed * (Head(2)[r][c] - h0) * 1600.0;
        }
      // The well at (2, 3) lies in zone 1; zone 2 has no source.
      storage[1] -= -3e-6 * 1600.0 * 3600.0;
    }
    EXPECT_NEAR(storage[2], 0.0, 1e-9);
    EXPECT_NEAR(storage[1], 0.0, 1e-9);
    ReleaseModel();
  }
}

// maxiter 2 cannot bring layer 2's sweeps to 1e-12: one WARNING per step
// with its date, the sweeps and the change reached, and at the end the count
// of all six sub-steps; with room to converge there is neither.
TEST_F(GwSwitches, SweepsThatEndAtMaxiterAreLoggedOncePerStep) {
  MakeRows(5, 6);
  subSteps = 3;
  const std::string perStep = "groundwater_flow: the over-relaxation of layer ";
  const std::string atEnd = "groundwater_flow: the over-relaxation did not converge within maxiter";
  for (const char* maxIterations : {"2", "10000"}) {
    SCOPED_TRACE(maxIterations);
    const bool short_ = std::string(maxIterations) == "2";
    Section s = Layers2("1");
    s.maxError = "1e-12";
    s.maxIterations = maxIterations;
    ASSERT_EQ(Start(s), 0);
    RunSubSteps(6);
    std::string console = Console();
    int entries = 0;
    for (std::size_t at = console.find(perStep); at != std::string::npos;
         at = console.find(perStep, at + 1))
      ++entries;
    EXPECT_EQ(entries, short_ ? 2 : 0) << console;
    for (const char* hour : {"0", "1"}) {
      const std::string entry = perStep + "2 did not converge in the sub-step of 1.1.2004 " +
                                hour + " h: after 2 sweeps (maxiter) the largest change was ";
      EXPECT_EQ(console.find(entry) != std::string::npos, short_) << console;
    }
    if (short_) {
      EXPECT_NE(console.find(" m, above maxerror_allowed (1e-12 m); the heads of the last sweep "
                             "are kept"),
                std::string::npos)
          << console;
    }
    ReleaseModel();
    console = Console();
    EXPECT_EQ(console.find(atEnd) != std::string::npos, short_) << console;
    if (short_) {
      EXPECT_NE(console.find(atEnd + " (2 sweeps) to maxerror_allowed (1e-12 m) in 6 sub-steps of "
                                     "this run (layer 2: 6)"),
                std::string::npos)
          << console;
    }
  }
}

}  // namespace
