// The solution against published and analytic cases, each in layer 2 (whose
// upper limit is the case's top; layer 1 carries nothing and exchanges
// nothing with it): the confined and unconfined examples of Kinzelbach and
// Rausch (1995), Theis' well in an infinite confined aquifer (also by
// method 2, which stops rather than runs away when its sub-steps are too
// long for it) and steady flow between two fixed heads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "gwfixture.h"

namespace {

using namespace gwtest;

class GwAnalytic : public GwModel {
 protected:
  // Layer 1: a soil of 1 m without flow, storage s1 (which layer 2 takes
  // below its upper limit), no exchange with layer 2.
  void AddQuietTopLayer(double s1) {
    LayerInput top;
    top.storage = Constant(s1);
    AddLayer(1, top);
  }
  struct Summary {
    double minimum = std::numeric_limits<double>::infinity();
    double maximum = -std::numeric_limits<double>::infinity();
    double mean = 0.0;
  };
  Summary Summarise(int j) {
    Summary s;
    double sum = 0.0;
    int n = 0;
    for (int32_t r = 1; r <= gridRows; ++r)
      for (int32_t c = 1; c <= gridCols; ++c) {
        const double h = Head(j)[r][c];
        s.minimum = std::min(s.minimum, h);
        s.maximum = std::max(s.maximum, h);
        sum += h;
        ++n;
      }
    s.mean = sum / n;
    return s;
  }
};

// Kinzelbach and Rausch (1995), p. 133: 7 x 7 cells of 100 m, T = 0.01 m2/s,
// S = 1e-4, fixed heads of 50 m in the outer columns, a well of 0.1 m3/s in
// the centre; 21 steps of 500 s.
TEST_F(GwAnalytic, ConfinedWellMatchesThePublishedHeads) {
  MakeGrid(7, 7, 100.0);
  AddSoilGrids(Constant(21.0), Constant(50.0 - 21.0), 1.0);
  AddQuietTopLayer(1e-4);
  LayerInput aquifer;
  aquifer.thickness = Constant(20.0);
  aquifer.kx = Constant(0.0005);
  aquifer.storage = Constant(1e-4);
  aquifer.fixedHead = [](int32_t, int32_t c) { return c == 1 || c == 7 ? 50.0 : kNodata; };
  aquifer.fixedFlux = [](int32_t r, int32_t c) { return r == 4 && c == 4 ? -1e-5 : kNodata; };
  AddLayer(2, aquifer);
  Section s;
  s.layers = 2;
  s.maxError = "1e-13";
  s.maxIterations = "100000";
  s.timeStep = "25";
  subSteps = 3;
  ASSERT_EQ(Start(s), 0);
  RunSubSteps(21);
  const Summary result = Summarise(2);
  EXPECT_NEAR(result.minimum, 45.1219899394172, 1e-8);
  EXPECT_NEAR(result.mean, 49.081632669812, 1e-8);
  EXPECT_EQ(Head(2)[4][4], result.minimum);
}

// Steady confined flow between fixed heads of 10 m (column 1) and 5 m (the
// last column): linear heads, and a velocity K dh / dx between every pair.
TEST_F(GwAnalytic, SteadyFlowBetweenFixedHeadsIsLinear) {
  constexpr int32_t kColumns = 11;
  MakeGrid(3, kColumns, 50.0);
  AddSoilGrids(Constant(1.0), Constant(7.0), 1.0);
  AddQuietTopLayer(0.2);
  LayerInput aquifer;
  aquifer.thickness = Constant(3.0);
  aquifer.kx = Constant(2e-4);
  aquifer.storage = Constant(1e-12);
  aquifer.fixedHead = [](int32_t, int32_t c) {
    return c == 1 ? 10.0 : c == kColumns ? 5.0 : kNodata;
  };
  AddLayer(2, aquifer);
  Section s;
  s.layers = 2;
  s.maxError = "1e-14";
  s.maxIterations = "100000";
  s.sor = "1.5";
  ASSERT_EQ(Start(s), 0);
  RunSubSteps(3);
  const double dx = 50.0;
  const double gradient = 5.0 / ((kColumns - 1) * dx);
  for (int32_t r = 1; r <= 3; ++r)
    for (int32_t c = 1; c <= kColumns; ++c) {
      EXPECT_NEAR(Head(2)[r][c], 10.0 - gradient * dx * (c - 1), 1e-9) << r << " " << c;
      if (c < kColumns) {
        EXPECT_NEAR(Grid("gw_flow_x_2")[r][c], 2e-4 * gradient, 1e-15) << r << " " << c;
      }
    }
}

// Kinzelbach and Rausch (1995), p. 167: an unconfined aquifer (K = 1e-3 m/s,
// bottom 0, top 20 m) drained by an excavation (fixed heads of 3 m at rows 13
// and 14 of columns 1 and 2) and a river (5 m in row 19), recharged by
// 6e-9 m/s; steady state. The published heads come from transmissivities
// of the mean thickness; this scheme's harmonic mean of k times thickness
// gives a slightly different steady state.
TEST_F(GwAnalytic, UnconfinedExcavationReachesThePublishedSteadyState) {
  constexpr int32_t kRowsHere = 19, kColumnsHere = 40;
  MakeGrid(kRowsHere, kColumnsHere, 50.0);
  AddSoilGrids(Constant(21.0), Constant(3.0 - 21.0), 1.0);
  AddQuietTopLayer(1e-9);
  auto fixedHead = [](int32_t r, int32_t c) {
    if (r == kRowsHere) return 5.0;
    return (r == 13 || r == 14) && c <= 2 ? 3.0 : kNodata;
  };
  LayerInput aquifer;
  aquifer.thickness = Constant(20.0);
  aquifer.kx = Constant(0.001);
  aquifer.storage = Constant(1e-9);
  aquifer.fixedHead = fixedHead;
  aquifer.fixedFlux = [&](int32_t r, int32_t c) { return fixedHead(r, c) == kNodata ? 6e-9 : kNodata; };
  AddLayer(2, aquifer);
  Section s;
  s.layers = 2;
  s.maxError = "1e-12";
  s.maxIterations = "100000";
  s.sor = "1.9";
  s.timeStep = "1440";
  ASSERT_EQ(Start(s), 0);
  std::vector<double> previous(static_cast<std::size_t>(kRowsHere * kColumnsHere), 3.0);
  double change = 1.0;
  int days = 0;
  for (; change >= 1e-10 && days < 200; ++days) {
    RunSubSteps(1);
    change = 0.0;
    for (int32_t r = 1; r <= kRowsHere; ++r)
      for (int32_t c = 1; c <= kColumnsHere; ++c) {
        double& p = previous[static_cast<std::size_t>((r - 1) * kColumnsHere + c - 1)];
        change = std::max(change, std::fabs(Head(2)[r][c] - p));
        p = Head(2)[r][c];
      }
  }
  const Summary result = Summarise(2);
  EXPECT_LT(change, 1e-10) << days << " days";
  EXPECT_NEAR(result.maximum, 5.39762629, 1e-3);
  EXPECT_NEAR(result.mean, 5.02846951, 1e-3);
  EXPECT_NEAR(result.maximum, 5.3978672, 1e-6);
  EXPECT_NEAR(result.mean, 5.0292062, 1e-6);
}

// Theis (1935): a well of Q = 0.01 m3/s in a confined aquifer of T = 1e-3
// m2/s and S = 1e-4; the drawdown after one day 50 m from the well is
// Q / (4 pi T) W(u), u = r2 S / (4 T t): 5.2959 m. The grid of 25 m cells
// reaches 2 km from the well, where the drawdown of the day is negligible;
// hourly sub-steps. The sanitizer build takes a grid reaching 1.75 km and
// six sub-steps of four hours, which hold the tolerance as well.
TEST_F(GwAnalytic, TheisWellDrawdownAfterOneDay) {
  const bool sanitized = std::getenv("PLUVAN_SANITIZED") != nullptr;
  const int32_t size = sanitized ? 141 : 161;
  const int hours = sanitized ? 4 : 1;
  const int32_t centre = (size + 1) / 2;
  MakeGrid(size, size, 25.0);
  AddSoilGrids(Constant(21.0), Constant(100.0 - 21.0), 1.0);
  AddQuietTopLayer(1e-4);
  LayerInput aquifer;
  aquifer.thickness = Constant(10.0);
  aquifer.kx = Constant(1e-4);
  aquifer.storage = Constant(1e-4);
  aquifer.fixedFlux = [&](int32_t r, int32_t c) {
    return r == centre && c == centre ? -1.6e-5 : kNodata;
  };
  AddLayer(2, aquifer);
  Section s;
  s.layers = 2;
  s.maxError = sanitized ? "1e-6" : "1e-7";
  s.maxIterations = "100000";
  s.sor = "1.95";
  s.timeStep = std::to_string(60 * hours);
  ASSERT_EQ(Start(s), 0);
  RunSubSteps(24 / hours);
  EXPECT_NEAR(100.0 - Head(2)[centre][centre + 2], 5.2959, 0.01 * 5.2959);
}

// Theis (1935): a well of Q = 0.01 m3/s in the confined layer 2 (T = 4.5e-4
// m2/s from k = 4.5e-5 m/s and 10 m, S = 1e-4) of 61 x 61 cells of 50 m; the
// drawdown 200 m from the well after 12 hours is Q / (4 pi T) W(u), u = r2 S
// / (4 T t) = 0.05144: 4.316 m. Method 2's exchange between rows reaches
// T dt / (S dy2) = 1.08 with sub-steps of 600 s: the set-up warns and names
// the 13 sub-steps per hour that keep it at 0.5 or below, and the heads that
// swing from row to row stop the run within hours, long before they could
// grow out of range. With sub-steps of 240 s (0.43) the run is quiet and
// follows Theis.
TEST_F(GwAnalytic, RowExchangeBeyondItsLimitStopsTheRun) {
  constexpr int32_t kSize = 61, kCentre = 31;
  MakeGrid(kSize, kSize, 50.0);
  // The heads (50 m) stand 20 m above the layer's top, under a soil of 30 m
  // (layer 1, which carries and exchanges nothing) and 10 m below the ground.
  AddSoilGrids(Constant(60.0), Constant(-10.0), 30.0);
  AddQuietTopLayer(1e-4);
  LayerInput aquifer;
  aquifer.thickness = Constant(10.0);
  aquifer.kx = Constant(4.5e-5);
  aquifer.storage = Constant(1e-4);
  aquifer.fixedFlux = [](int32_t r, int32_t c) {
    return r == kCentre && c == kCentre ? -0.01 / 2500.0 : kNodata;
  };
  AddLayer(2, aquifer);
  Section s;
  s.layers = 2;
  s.method = "2";
  const std::string warning = "method 2 takes the exchange between the rows of layer 2";

  // 600 s: the WARNING, then the FATAL entry and error 67.
  subSteps = 6;
  ASSERT_EQ(Start(s), 0);
  std::string console = builtConsole;
  EXPECT_NE(console.find(warning + " from the start of each sub-step, which is stable only while "
                                   "T dt / (S dy2) stays at or below 0.5"),
            std::string::npos)
      << console;
  EXPECT_NE(console.find("with sub-steps of 600 s it reaches 1.08. 13 sub-steps per model step "
                         "(now 6, [soil_surface_groundwater_substeps])"),
            std::string::npos)
      << console;
  EXPECT_EQ(console.find("rows of layer 1"), std::string::npos) << console;
  int code = 0, subStepsRun = 0;
  try {
    for (; subStepsRun < 72; ++subStepsRun) RunSubSteps(1);
  } catch (int raised) {
    code = raised;
  }
  console = Console();
  EXPECT_EQ(code, 67);
  EXPECT_LT(subStepsRun, 24);
  const std::size_t fatal =
      console.find("the solution of the groundwater flow diverged at layer 2, row ");
  ASSERT_NE(fatal, std::string::npos) << console;
  EXPECT_NE(console.find(", in the sub-step of 1.1.2004 ", fatal), std::string::npos) << console;
  EXPECT_NE(console.find("m lies more than the layer's thickness there (10 m) ", fatal),
            std::string::npos)
      << console;
  EXPECT_NE(console.find("Method 2 takes the exchange between rows from the start", fatal),
            std::string::npos);
  // What the run held when it stopped is still far from 1e145 m.
  for (int32_t r = 1; r <= kSize; ++r)
    for (int32_t c = 1; c <= kSize; ++c) ASSERT_LT(std::fabs(Head(2)[r][c]), 1e4);
  ReleaseModel();

  // 240 s: quiet, and Theis' drawdown within 1 %.
  subSteps = 15;
  ASSERT_EQ(Start(s), 0);
  RunSubSteps(12 * 15);
  console = builtConsole + Console();
  EXPECT_EQ(console.find(warning), std::string::npos) << console;
  EXPECT_EQ(console.find("diverged"), std::string::npos) << console;
  const double drawdown = 50.0 - Head(2)[kCentre][kCentre + 4];
  EXPECT_NEAR(drawdown, 4.316, 0.01 * 4.316);
}

}  // namespace
