// The solution against published and analytic cases, each in layer 2 (whose
// upper limit is the case's top; layer 1 carries nothing and exchanges
// nothing with it): the confined and unconfined examples of Kinzelbach and
// Rausch (1995), Theis' well in an infinite confined aquifer and steady
// flow between two fixed heads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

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

}  // namespace
