// The groundwater model's outputs: the control-point file (header, rows,
// neighbours outside the grid, buffering and release, a file that cannot be
// appended to), the tracer set-up, and results that do not depend on the
// number of threads.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "framework/gridregistry.h"
#include "gwfixture.h"
#include "tables/tracerspec.h"

namespace {

using namespace gwtest;

std::vector<std::vector<double>> Rows(const std::string& text) {
  std::vector<std::vector<double>> rows;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream values(line);
    std::vector<double> row;
    for (double v; values >> v;) row.push_back(v);
    rows.push_back(row);
  }
  return rows;
}

class GwOutput : public GwModel {
 protected:
  // Two layers on 5 x 6 cells with flow in both.
  void MakeFixture() {
    MakeGrid(5, 6, 100.0);
    AddSoilGrids([](int32_t r, int32_t c) { return 300.0 + 2.0 * r + 0.5 * c; },
                 [](int32_t r, int32_t c) { return -0.5 - 0.1 * ((r + c) % 3); }, 1.5);
    LayerInput top;
    top.kx = Constant(1e-5);
    top.storage = Constant(0.1);
    top.kolmation = Constant(1e-7);
    AddLayer(1, top);
    LayerInput aquifer;
    aquifer.kx = Constant(1e-4);
    aquifer.storage = Constant(1e-3);
    aquifer.fixedHead = [](int32_t r, int32_t c) { return r == 5 && c == 6 ? 299.0 : kNodata; };
    AddLayer(2, aquifer);
  }
  Section PointSection(const std::string& point) {
    Section s;
    s.layers = 2;
    s.controlPoint = point;
    s.maxError = "1e-12";
    return s;
  }
  std::string PointFile() { return testutil::ReadFile(outputDirectory + "control_point.txt"); }
};

// The header, one row per sub-step with the step's date, written at the
// release; the six values per layer from the heads around the control cell
// and the baseflow west of it, -8888 for neighbours outside the grid.
TEST_F(GwOutput, ControlPointRows) {
  MakeFixture();
  struct Case {
    const char* point;
    int32_t r, c;
  } cases[] = {{"3 4", 3, 4}, {"1 1", 1, 1}, {"5 6", 5, 6}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.point);
    subSteps = 2;
    ASSERT_EQ(Start(PointSection(k.point)), 0);
    const std::string header = PointFile();
    EXPECT_EQ(header, "YY\tMM\tDD\tHH\tcontrol_point_fluxes[" + std::to_string(k.r) + "][" +
                          std::to_string(k.c) +
                          "][lr: 1, 1]\t[lr: 1, 2]\t[lr: 1, 3]\t[lr: 1, 4]\t[lr: 1, up]\t[lr: 1, "
                          "down]\t[lr: 2, 1]\t[lr: 2, 2]\t[lr: 2, 3]\t[lr: 2, 4]\t[lr: 2, up]\t[lr: "
                          "2, down]\t\n");
    RunSubSteps(3);  // steps of hour 0 (two sub-steps) and hour 1
    // The rows of the last sub-step, as the grids hold them now.
    std::vector<double> last;
    for (int j = 1; j <= 2; ++j) {
      double** h = Head(j);
      const int32_t r = k.r, c = k.c;
      last.push_back(h[r][c]);
      last.push_back(r > 1 ? h[r - 1][c] : -8888.0);
      last.push_back(c < 6 ? h[r][c + 1] : -8888.0);
      last.push_back(r < 5 ? h[r + 1][c] : -8888.0);
      last.push_back(c > 1 ? h[r][c - 1] : -8888.0);
      last.push_back(c > 1 ? Grid("baseflow")[r][c - 1] : -8888.0);
    }
    EXPECT_EQ(PointFile(), header);  // buffered until the release
    ReleaseModel();
    const auto rows = Rows(PointFile());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][3], 0.0);
    EXPECT_EQ(rows[1][3], 0.0);
    EXPECT_EQ(rows[2][3], 1.0);
    for (const auto& row : rows) {
      ASSERT_EQ(row.size(), 16u);
      EXPECT_EQ(row[0], 2004.0);
      EXPECT_EQ(row[1], 1.0);
      EXPECT_EQ(row[2], 1.0);
    }
    for (int v = 0; v < 12; ++v) {
      char printed[40];
      std::snprintf(printed, sizeof printed, "%g", last[static_cast<std::size_t>(v)]);
      EXPECT_EQ(rows[2][static_cast<std::size_t>(4 + v)], std::stod(printed)) << v;
    }
  }
}

// A control point 0 0 makes no file; a run whose set-up did not complete
// writes no rows; rows that cannot be appended stop the run with 65 and
// stay buffered.
TEST_F(GwOutput, ControlPointFileLifecycle) {
  MakeFixture();
  ASSERT_EQ(Start(PointSection("0 0")), 0);
  RunSubSteps(2);
  ReleaseModel();
  EXPECT_FALSE(std::filesystem::exists(outputDirectory + "control_point.txt"));

  ASSERT_EQ(Start(PointSection("2 2")), 0);
  RunSubSteps(2);
  model->SetInitialised(0);
  ReleaseModel();
  EXPECT_EQ(Rows(PointFile()).size(), 0u);

  std::filesystem::create_directories(outputDirectory + "points");
  Section s = PointSection("2 2");
  s.controlFile = "points/cp.txt";
  ASSERT_EQ(Start(s), 0);
  RunSubSteps(2);
  std::filesystem::remove_all(outputDirectory + "points");
  Console();
  int code = 0;
  try {
    model->FlushOutputBuffers();
  } catch (int c) {
    code = c;
  }
  EXPECT_EQ(code, 65);
  EXPECT_NE(Console().find("error opening file " + outputDirectory + "points/cp.txt"),
            std::string::npos);
  EXPECT_EQ(model->controlCount, 2);
  std::filesystem::create_directories(outputDirectory + "points");
  model->FlushOutputBuffers();
  EXPECT_EQ(model->controlCount, 0);
  EXPECT_EQ(Rows("header\n" + testutil::ReadFile(outputDirectory + "points/cp.txt")).size(), 2u);
}

// Tracers: a statistic and a storage grid per layer, named and started as
// a concentration (gwini) whatever the tracer; the decay of a sub-step
// stays with the model; the tables hold the sums of every cell.
TEST_F(GwOutput, TracerSetUp) {
  MakeFixture();
  char names[2][8] = {"chl", "tri"};
  char path[] = "./", statext[] = "sta", gridext[] = "asc";
  TracerSpec specs[3];
  for (int t = 1; t <= 2; ++t) {
    specs[t].name = names[t - 1];
    specs[t].path = path;
    specs[t].statext = statext;
    specs[t].gridext = gridext;
    specs[t].statcode = 2001;
    specs[t].gridcode = 0;
    specs[t].gwini = 2.5 * t;
    specs[t].evaporating = t == 1 ? 0 : 1;
  }
  specs[2].radioactive = 1;
  specs[2].half_time = 4500.0;
  specs[2].decayFactor = 0.25;
  subSteps = 4;
  ASSERT_EQ(Start(PointSection("0 0"), "", 2, specs), 0);
  EXPECT_EQ(specs[2].decayFactor, 0.25);
  EXPECT_NEAR(model->gwTracers[1].decayPerSubStep,
              std::exp(-(60.0 / 4 / 1440.0) / (4500.0 * 1.442695041111)), 1e-15);
  for (int t = 1; t <= 2; ++t)
    for (int j = 1; j <= 2; ++j) {
      const std::string name = "concstor_tracer_" + std::to_string(t) + "_layer_" +
                               std::to_string(j) + "_groundwater_flow";
      const int32_t i = registrar.FindGrid(name.c_str(), true);
      ASSERT_GT(i, 0) << name;
      EXPECT_EQ(std::string(registry[i].fileName),
                "./" + std::string(names[t - 1]) + std::to_string(j) + "grou.asc");
      EXPECT_EQ(registry[i].grid[3][3], 2.5 * t);
    }
  EXPECT_GT(registrar.FindGrid("concflux_tracer_1_groundwater_flow", true), 0);
  EXPECT_TRUE(std::filesystem::exists(outputDirectory + "chlgrou1.sta"));
}

// Heads, flows, baseflow, balances, tracer storages and the control-point
// rows are the same on 1 and 4 threads, for both methods, on a grid large
// enough for the teams of every loop (and the sweep's chunks of columns).
TEST_F(GwOutput, ResultsDoNotDependOnTheThreads) {
  constexpr int32_t kRowsHere = 70, kColumnsHere = 160;
  MakeGrid(kRowsHere, kColumnsHere, 50.0,
           [](int32_t r, int32_t c) { return (r * 7 + c * 3) % 53 != 0 && c != 70; });
  AddSoilGrids([](int32_t r, int32_t c) { return 300.0 + 0.05 * r + 0.02 * c + 0.3 * ((r * c) % 5); },
               [](int32_t r, int32_t c) { return -0.5 - 0.3 * ((r + c) % 4); }, 1.5);
  LayerInput top;
  top.kx = Constant(1e-5);
  top.kolmation = Constant(1e-7);
  AddLayer(1, top);
  LayerInput aquifer;
  aquifer.kx = [](int32_t r, int32_t c) { return 1e-4 * (1.0 + 0.5 * ((r + 2 * c) % 3)); };
  aquifer.storage = Constant(1e-3);
  aquifer.fixedFlux = [](int32_t r, int32_t c) { return r == 33 && c == 40 ? -1e-5 : kNodata; };
  AddLayer(2, aquifer);
  char name[] = "chl", path[] = "./", ext[] = "sta", gridext[] = "asc";
  TracerSpec specs[2];
  specs[1].name = name;
  specs[1].path = path;
  specs[1].statext = ext;
  specs[1].gridext = gridext;
  specs[1].statcode = 0;
  specs[1].gwini = 1.0;
  const char* grids[] = {"gw_head_1", "gw_head_2", "gw_flow_x_2", "gw_flow_y_2", "gw_balance1",
                         "gw_balance2", "baseflow", "concstor_tracer_1_layer_2_groundwater_flow"};
  for (const char* method : {"1", "2"}) {
    SCOPED_TRACE(method);
    // Method 2's exchange between rows of layer 2 is stable with sub-steps
    // of 600 s.
    subSteps = std::string(method) == "2" ? 6 : 1;
    std::vector<std::vector<double>> results;
    std::vector<std::string> points;
    for (int threads : {1, 4}) {
      omp_set_num_threads(threads);
      Section s = PointSection("30 31");
      s.method = method;
      s.maxIterations = "12";
      s.sor = "1.7";
      // Every run starts from a soil that gave no baseflow yet.
      for (int32_t r = 1; r <= kRowsHere; ++r)
        for (int32_t c = 1; c <= kColumnsHere; ++c)
          if (inCatchment(r, c)) Grid("baseflow")[r][c] = 0.0;
      ASSERT_EQ(Start(s, "", 1, specs), 0);
      model->sorTeamCells = 0;  // the pipeline of the sweep on this small grid too
      model->sorTimedChoice = false;
      RunSubSteps(2);
      std::vector<double> values;
      for (const char* g : grids) {
        double** grid = Grid(g);
        for (int32_t r = 1; r <= kRowsHere; ++r)
          for (int32_t c = 1; c <= kColumnsHere; ++c) values.push_back(grid[r][c]);
      }
      results.push_back(values);
      ReleaseModel();
      points.push_back(PointFile());
    }
    omp_set_num_threads(2);
    EXPECT_TRUE(results[0] == results[1]);
    EXPECT_EQ(points[0], points[1]);
  }
}

}  // namespace
