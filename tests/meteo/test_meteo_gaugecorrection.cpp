// The gauge correction kernels: the factor rule, the least-squares line and
// the correction of a three-segment elevation regression by sampling it.
// The coefficients are of the kind gauge intercomparisons give (inverse
// catch ratios, Goodison et al. 1998): rain 1.04 + 0.03 u, snow 1.2 + 0.2 u.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "meteo/gaugecorrection.h"

namespace {

constexpr double kGaugecorrectionFloor = -999.0;  // -N of the precipitation interpolator

GaugeFactors Factors() {
  GaugeFactors f;
  f.thresholdTemperature = 0.5;
  f.rainConstant = 1.04;
  f.rainSlope = 0.03;
  f.snowConstant = 1.2;
  f.snowSlope = 0.2;
  return f;
}

TEST(GaugeFactor, RainAboveTheThresholdSnowAtAndBelowIt) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double p, t, w, expected;
  } cases[] = {
      {10.0, 0.5, 4.0, 10.0 * (1.2 + 0.2 * 4.0)},        // at the threshold: snow
      {10.0, 0.5000001, 4.0, 10.0 * (1.04 + 0.03 * 4.0)},  // just above: rain
      {10.0, -12.0, 0.0, 10.0 * 1.2},                     // calm snow: the constant
      {10.0, 25.0, 0.0, 10.0 * 1.04},                     // calm rain: the constant
      {10.0, nan, 2.0, 10.0 * (1.2 + 0.2 * 2.0)},         // no number: snow
      {0.0, 20.0, 5.0, 0.0},                              // nothing stays nothing
      {-999.0, 20.0, 5.0, -999.0 * (1.04 + 0.03 * 5.0)},  // -N is a value
      {-999.5, 20.0, 5.0, -999.5},                        // below -N: left alone
      {-1000.0, 20.0, 5.0, -1000.0},                      // the missing mark
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "p " << c.p << " t " << c.t << " w " << c.w);
    EXPECT_DOUBLE_EQ(CorrectPrecipitation(Factors(), c.p, c.t, c.w, kGaugecorrectionFloor), c.expected);
  }
}

TEST(FitLine, ReproducesAScaledLineAndLeavesAnEmptyFitAlone) {
  std::vector<double> z, c;
  for (int i = 0; i <= 10; ++i) {
    z.push_back(137.0 * i);
    c.push_back(1.16 * (3.7 + 0.0042 * z.back()));
  }
  double a = 0.0, b = 0.0;
  FitLine(static_cast<int32_t>(z.size()), z.data(), c.data(), &a, &b);
  EXPECT_NEAR(a, 1.16 * 3.7, 1e-12);
  EXPECT_NEAR(b, 1.16 * 0.0042, 1e-15);
  a = 5.0;
  b = 6.0;
  FitLine(0, z.data(), c.data(), &a, &b);
  EXPECT_EQ(a, 5.0);
  EXPECT_EQ(b, 6.0);
}

// A continuous regression: 2 + 0.004 z below 500 m, then a gentler rise to
// 1200 m, then 0.001 z above.
RegressionCoefficients Continuous() {
  RegressionCoefficients r;
  r.lowerInversion = 500.0;
  r.upperInversion = 1200.0;
  r.intercept[1] = 2.0;
  r.gradient[1] = 0.004;
  r.gradient[2] = 0.002;
  r.intercept[2] = 2.0 + (0.004 - 0.002) * 500.0;
  r.gradient[3] = 0.001;
  r.intercept[3] = r.intercept[2] + (0.002 - 0.001) * 1200.0;
  r.trend[0] = 7.0;
  return r;
}

// Weather that gives every sample the same factor (no temperature and no
// wind: rain, calm), recording the elevations of each sampled segment.
struct Recorder {
  std::vector<std::vector<double>> segments;
  SampleWeather Weather(double t = 20.0, double w = 0.0) {
    return [this, t, w](const std::vector<double>& z, std::vector<double>* ts,
                        std::vector<double>* ws) {
      segments.push_back(z);
      ts->assign(z.size(), t);
      ws->assign(z.size(), w);
    };
  }
};

TEST(CorrectRegression, TheSameFactorEverywhereScalesEveryLine) {
  const RegressionCoefficients before = Continuous();
  RegressionCoefficients r = before;
  Recorder record;
  CorrectRegression(&r, 2600.0, kGaugecorrectionFloor, Factors(), record.Weather(20.0, 3.0));
  const double f = 1.04 + 0.03 * 3.0;
  for (int k = 1; k <= 3; ++k) {
    EXPECT_NEAR(r.intercept[k], f * before.intercept[k], 1e-12) << k;
    EXPECT_NEAR(r.gradient[k], f * before.gradient[k], 1e-15) << k;
  }
  EXPECT_EQ(r.upperInversion, 1200.0);
  EXPECT_EQ(r.lowerInversion, 500.0);
  EXPECT_EQ(r.trend[0], 7.0);
  // Segment 1 on 0..h1 and segment 3 from h2, in tenths of their spans.
  ASSERT_EQ(record.segments.size(), 2u);
  EXPECT_EQ(record.segments[0].front(), 0.0);
  EXPECT_NEAR(record.segments[0][1], 50.0, 1e-12);
  EXPECT_LE(record.segments[0].back(), 500.0);
  EXPECT_GE(record.segments[0].size(), 10u);
  EXPECT_EQ(record.segments[1].front(), 1200.0);
  EXPECT_NEAR(record.segments[1][1], 1340.0, 1e-9);
  // Up to 2 h2 = 2400 or the maximum elevation, whichever is higher.
  EXPECT_GT(record.segments[1].back(), 2600.0 - 140.0 - 1e-9);
  EXPECT_LE(record.segments[1].back(), 2600.0);
}

TEST(CorrectRegression, TheUpperSegmentIsSampledUpToTwiceH2AboveTheMaximum) {
  RegressionCoefficients r = Continuous();
  Recorder record;
  CorrectRegression(&r, 1300.0, kGaugecorrectionFloor, Factors(), record.Weather());
  ASSERT_EQ(record.segments.size(), 2u);
  EXPECT_GT(record.segments[1].back(), 2400.0 - 10.0 - 1e-9);
  EXPECT_LE(record.segments[1].back(), 2400.0);
}

TEST(CorrectRegression, WithoutAGradientBelowH1SegmentTwoIsRefittedThenJoined) {
  RegressionCoefficients before = Continuous();
  before.gradient[1] = 0.0;
  before.intercept[2] = 2.0 - 0.002 * 500.0;  // still continuous at h1
  before.intercept[3] = before.intercept[2] + (0.002 - 0.001) * 1200.0;
  RegressionCoefficients r = before;
  Recorder record;
  CorrectRegression(&r, 2600.0, kGaugecorrectionFloor, Factors(), record.Weather());
  const double f = 1.04;
  // Segment 2 was sampled on 0..h2 first.
  ASSERT_EQ(record.segments.size(), 2u);
  EXPECT_EQ(record.segments[0].front(), 0.0);
  EXPECT_NEAR(record.segments[0][1], 120.0, 1e-12);
  EXPECT_LE(record.segments[0].back(), 1200.0);
  // Segment 1 keeps its line; segment 2 joins it at h1 to the scaled
  // segment 3 at h2.
  EXPECT_EQ(r.intercept[1], 2.0);
  EXPECT_EQ(r.gradient[1], 0.0);
  const double upper = f * (before.intercept[3] + before.gradient[3] * 1200.0);
  EXPECT_NEAR(r.gradient[2], (upper - 2.0) / 700.0, 1e-15);
  EXPECT_NEAR(r.intercept[2] + r.gradient[2] * 500.0, 2.0, 1e-12);
  EXPECT_NEAR(r.intercept[3], f * before.intercept[3], 1e-12);
}

TEST(CorrectRegression, CasesThatLeaveSegmentsAsTheyAre) {
  struct Case {
    const char* what;
    double h1, h2, b3, maxElevation, a1;
    int samples;       // segments sampled
    bool keepsSecond;  // segment 2 unchanged
    bool keepsThird;   // segment 3 unchanged
  } cases[] = {
      {"maximum at h2", 500.0, 1200.0, 0.001, 1200.0, 2.0, 1, false, true},
      {"maximum below h2", 500.0, 1200.0, 0.001, 900.0, 2.0, 1, false, true},
      {"no gradient above h2", 500.0, 1200.0, 0.0, 2600.0, 2.0, 1, false, true},
      // No h1 and h2 <= 0: the range of segment 2 holds no sample.
      {"h2 at 0", 0.0, 0.0, 0.0, 2600.0, 2.0, 0, true, true},
      {"h2 below 0", -50.0, -100.0, 0.0, 2600.0, 2.0, 0, true, true},
      // h1 = h2: no span to join over.
      {"h1 = h2", 800.0, 800.0, 0.0, 700.0, 2.0, 1, true, true},
      {"no regression this step", 500.0, 1200.0, 0.001, 2600.0, -1000.0, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegressionCoefficients before = Continuous();
    before.lowerInversion = c.h1;
    before.upperInversion = c.h2;
    before.gradient[3] = c.b3;
    before.intercept[1] = c.a1;
    RegressionCoefficients r = before;
    Recorder record;
    CorrectRegression(&r, c.maxElevation, kGaugecorrectionFloor, Factors(), record.Weather());
    EXPECT_EQ(static_cast<int>(record.segments.size()), c.samples);
    if (c.keepsSecond) {
      EXPECT_EQ(r.intercept[2], before.intercept[2]);
      EXPECT_EQ(r.gradient[2], before.gradient[2]);
    }
    if (c.keepsThird) {
      EXPECT_EQ(r.intercept[3], before.intercept[3]);
      EXPECT_EQ(r.gradient[3], before.gradient[3]);
    }
  }
}

TEST(CorrectRegression, WithoutH1TheUpperBreakMovesToTheCrossing) {
  RegressionCoefficients r = Continuous();
  r.lowerInversion = 0.0;
  RegressionCoefficients before = r;
  Recorder record;
  CorrectRegression(&r, 2600.0, kGaugecorrectionFloor, Factors(), record.Weather());
  const double f = 1.04;
  // Segments 2 and 3 scaled; their crossing stays at the old h2.
  EXPECT_NEAR(r.intercept[2], f * before.intercept[2], 1e-12);
  EXPECT_NEAR(r.gradient[3], f * before.gradient[3], 1e-15);
  EXPECT_NEAR(r.upperInversion, 1200.0, 1e-6);
}

// Repeated addition: ten steps of a tenth (or eleven, as rounding falls),
// and a step too small to move the elevation ends the list instead of
// looping for ever.
TEST(SampleElevations, TenthsOfTheSpanAndNoEndlessLoop) {
  std::vector<double> z;
  SampleElevations(0.0, 0.1, [](double e) { return e <= 1.0; }, &z);
  EXPECT_GE(z.size(), 10u);
  EXPECT_LE(z.size(), 11u);
  EXPECT_NEAR(z[3], 0.3, 1e-15);
  SampleElevations(1e17, 1.6, [](double e) { return e <= 2e17; }, &z);
  EXPECT_EQ(z.size(), 1u);
}

}  // namespace
