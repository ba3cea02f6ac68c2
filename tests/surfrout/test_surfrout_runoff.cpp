// Runoff concentration of the surface routing: the flow-time zones of the
// sub-basins, the release through the linear storages against the discrete
// linear reservoir, the water balance over many steps with sub-steps and
// zones, the tracers' mixing and the glacier runoff.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "surffixture.h"
#include "testutil.h"

namespace {

using surftest::Options;
using surftest::Section;
using surftest::SurfModel;
using testutil::TestName;

class SurfaceRunoff : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::internal::CaptureStdout();
    log = std::make_unique<DiagnosticsLog>("surf_" + TestName() + ".xml", 4);
  }
  void TearDown() override {
    models.clear();
    log.reset();
    const std::string console = testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cout << console;
  }
  SurfModel& Model(int rows, int cols, const Options& o) {
    models.push_back(std::make_unique<SurfModel>(log.get(), rows, cols, o));
    return *models.back();
  }
  std::string ControlFile() {
    return "surf_" + TestName() + "_" + std::to_string(models.size()) + ".txt";
  }
  // The code and the console text of a set-up.
  std::pair<int, std::string> Build(SurfModel& m, int subSteps = 1, int tracers = 0) {
    const std::string before = testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cerr << before;
    testing::internal::CaptureStdout();
    const int code = m.Build(Section().Text(), ControlFile(), subSteps, tracers);
    std::string console = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    return {code, console};
  }

  std::unique_ptr<DiagnosticsLog> log;
  std::vector<std::unique_ptr<SurfModel>> models;
};

auto Nothing = [](int, int, int) { return 0.0; };

// A unit of runoff once leaves a linear storage with constant k over steps
// dt as (1 - f) f^t, f = exp(-dt / k); the other storage stays empty and Qg
// is their sum with the baseflow.
TEST_F(SurfaceRunoff, StoragesReleaseAsTheDiscreteLinearReservoir) {
  struct Case {
    const char* name;
    bool direct;
    double k;  // minutes, the step is 60
  } cases[] = {{"direct runoff", true, 150.0}, {"interflow", false, 45.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SurfModel& m = Model(2, 3, Options{});
    ASSERT_EQ(Build(m).first, 0);
    m.Wire(c.direct ? c.k : 30.0, c.direct ? 30.0 : c.k);
    m.baseflowData[0][1] = 0.25;
    const double f = std::exp(-60.0 / c.k);
    for (int t = 0; t < 12; ++t) {
      const surftest::SubStepFunction once = [t](int, int, int) { return t == 0 ? 1.0 : 0.0; };
      const surftest::SubStepFunction none = Nothing;
      m.Step(c.direct ? once : none, c.direct ? none : once);
      const double expected = (1.0 - f) * std::pow(f, t);
      const double storage = c.direct ? m.model->QDd[0][1] : m.model->QIi[0][1];
      const double other = c.direct ? m.model->QIi[0][1] : m.model->QDd[0][1];
      EXPECT_NEAR(storage, expected, 1e-12) << t;
      EXPECT_EQ(other, 0.0);
      EXPECT_EQ(m.Qg(0, 1), m.model->QDd[0][1] + m.model->QIi[0][1] + 0.25);
    }
  }
  // The limits: a storage far slower than the step barely moves, one far
  // faster passes its input on.
  for (double k : {60.0 * 1e4, 0.6}) {
    SurfModel& m = Model(1, 1, Options{});
    ASSERT_EQ(Build(m).first, 0);
    m.Wire(k, k);
    m.Step([](int, int, int) { return 1.0; }, Nothing);
    if (k > 60.0) {
      EXPECT_NEAR(m.model->QDd[0][1], 1e-4, 1e-8);
    } else {
      EXPECT_NEAR(m.model->QDd[0][1], 1.0, 1e-40);
      m.Step(Nothing, Nothing);
      EXPECT_LT(m.model->QDd[0][1], 1e-40);
    }
  }
}

// Cells of zone j deliver j - 1 steps after the step they collected in,
// as the mean over the sub-basin's cells.
TEST_F(SurfaceRunoff, ZonesDeliverOneStepLaterEach) {
  Options o;
  o.flowTime = [](int, int c) { return c + 0.5; };  // columns 1..4: zones 1..4
  for (int zone = 1; zone <= 4; ++zone) {
    SCOPED_TRACE(zone);
    SurfModel& m = Model(2, 4, o);
    ASSERT_EQ(Build(m).first, 0);
    m.Wire(0.6, 0.6);  // the storages pass their input on
    std::vector<double> out;
    for (int t = 0; t < 6; ++t) {
      m.Step([&](int r, int c, int) { return t == 0 && r == 1 && c == zone ? 8.0 : 0.0; },
             Nothing);
      out.push_back(m.Qg(0, 1));
    }
    for (int t = 0; t < 6; ++t)
      EXPECT_NEAR(out[static_cast<size_t>(t)], t == zone - 1 ? 1.0 : 0.0, 1e-12) << t;
  }
}

TEST_F(SurfaceRunoff, ZonesFromFlowTimes) {
  // Without flow times: one zone of share 1 per sub-basin, released in the
  // step it was collected in.
  {
    Options o;
    o.zone = [](int, int c) { return c <= 2 ? 4.0 : 9.0; };
    o.codes = {4, 9};
    SurfModel& m = Model(2, 4, o);
    ASSERT_EQ(Build(m).first, 0);
    for (int k = 1; k <= 2; ++k) {
      EXPECT_EQ(m.model->Zones(k), 1);
      EXPECT_EQ(m.model->zoneFZT_QD[0][static_cast<size_t>(k)][1].share, 1.0);
    }
  }
  // Flow times 1, 1, 2, 3.7: three zones with shares 0.5, 0.25, 0.25.
  {
    const double times[] = {1.0, 1.0, 2.0, 3.7};
    Options o;
    o.flowTime = [&](int, int c) { return times[c - 1]; };
    SurfModel& m = Model(1, 4, o);
    ASSERT_EQ(Build(m).first, 0);
    ASSERT_EQ(m.model->Zones(1), 3);
    const double shares[] = {0.5, 0.25, 0.25};
    for (int j = 1; j <= 3; ++j) {
      EXPECT_EQ(m.model->zoneFZT_QD[0][1][static_cast<size_t>(j)].share, shares[j - 1]);
      EXPECT_EQ(m.model->zoneFZT_QI[0][1][static_cast<size_t>(j)].code, j);
    }
    const std::string distribution = testutil::ReadFile("modell_0.log");
    EXPECT_NE(distribution.find("TG\t   1\t(  3\tZonen):\t0.500\t0.250\t0.250\n"),
              std::string::npos);
  }
  // Travel times outside the queues: below one step drains in zone 1 (one
  // WARNING), negative or missing stops naming the cell; a sub-basin whose
  // cells all lie beyond zone 1 or that has no cell stops.
  struct Case {
    const char* name;
    Options options;
    int code;
    const char* text;
  };
  Options below, negative, missing, farOnly, empty;
  below.flowTime = [](int, int c) { return c == 2 ? 0.4 : 1.0; };
  negative.flowTime = [](int r, int c) { return r == 2 && c == 3 ? -1.0 : 1.0; };
  missing.flowTime = [](int r, int c) { return r == 1 && c == 1 ? surftest::kNodata : 2.0; };
  farOnly.flowTime = [](int, int) { return 3.0; };
  empty.flowTime = [](int, int) { return 1.0; };
  empty.codes = {1, 2};
  const Case cases[] = {
      {"below one", below, 0, "2 cells of flow_times.asc have a flow travel time below one"},
      {"negative", negative, 6, "row 2, column 3, subbasin 1: -1"},
      {"missing", missing, 6, "row 1, column 1, subbasin 1: -9999"},
      {"all in zone 3", farOnly, 61, "the first time zone of subbasin 1 has no cells!"},
      {"sub-basin without cells", empty, 6, "all cells in flow_times.asc, subbasin 2 are NODATA!"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SurfModel& m = Model(2, 3, c.options);
    const auto [code, console] = Build(m);
    EXPECT_EQ(code, c.code);
    EXPECT_NE(console.find(c.text), std::string::npos) << console;
    if (c.code == 0) { EXPECT_EQ(m.model->Zones(1), 1); }
  }
}

// Whatever enters the queues leaves through the storages: over N steps of
// random input, then steps without input until the queues are empty, the
// input equals the outflow plus what the storages still hold
// (f / (1 - f) of their last outflow), from the first step on.
TEST_F(SurfaceRunoff, WaterBalanceClosesWithZonesAndSubSteps) {
  for (int subSteps : {1, 3}) {
    SCOPED_TRACE(subSteps);
    Options o;
    o.zone = [](int r, int c) { return (r + c) % 7 == 0 ? surftest::kNodata : r <= 3 ? 1.0 : 2.0; };
    o.codes = {1, 2};
    o.river = [](int r, int c) { return (r * 3 + c) % 4 == 0 ? 1.0 : 0.0; };
    o.flowTime = [](int r, int c) { return 1.0 + (r * 5 + c * 3) % 5 + 0.3; };
    o.weight = [](int r, int c) { return 0.5 + 0.1 * ((r * c) % 6); };
    SurfModel& m = Model(6, 7, o);
    ASSERT_EQ(Build(m, subSteps, 1).first, 0);
    m.Wire(150.0, 400.0);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> amount(0.0, 3.0);
    double** weights = m.Grid("RelCellArea");
    const int n = 40, after = 8;
    std::vector<double> input(3, 0.0), output(3, 0.0);
    for (int t = 0; t < n + after; ++t) {
      using Cells = std::vector<std::vector<double>>;
      std::vector<Cells> d(static_cast<size_t>(subSteps), Cells(7, std::vector<double>(8)));
      std::vector<Cells> i = d;
      for (int s = 0; s < subSteps; ++s)
        for (int r = 1; r <= 6; ++r)
          for (int c = 1; c <= 7; ++c) {
            d[s][r][c] = t < n ? amount(random) : 0.0;
            i[s][r][c] = t < n ? amount(random) / 4 : 0.0;
          }
      std::vector<double> stepIn(3, 0.0), weightSum(3, 0.0);
      for (int r = 1; r <= 6; ++r)
        for (int c = 1; c <= 7; ++c) {
          if (!m.model->IsProcessedCell(r, c)) continue;
          const int k = m.model->SubbasinOf(r, c);
          weightSum[k] += weights[r][c];
          for (int s = 0; s < subSteps; ++s)
            stepIn[k] += (m.model->IsRiverCell(r, c) ? d[s][r][c] : 0.0) * weights[r][c] +
                         i[s][r][c] * weights[r][c];
        }
      m.Step([&](int r, int c, int s) { return d[s][r][c]; },
             [&](int r, int c, int s) { return i[s][r][c]; },
             [](int, int, int) { return 2.0; });
      for (int k = 1; k <= 2; ++k) {
        input[k] += stepIn[k] / weightSum[k];
        output[k] += m.model->QDd[0][k] + m.model->QIi[0][k];
      }
    }
    const double f = std::exp(-60.0 / 150.0), b = std::exp(-60.0 / 400.0);
    for (int k = 1; k <= 2; ++k) {
      const double held =
          f / (1.0 - f) * m.model->QDd[0][k] + b / (1.0 - b) * m.model->QIi[0][k];
      EXPECT_NEAR(output[k] + held, input[k], 1e-9 * input[k]) << k;
    }
  }
}

TEST_F(SurfaceRunoff, TracersMixAndGlacierRunoffJoins) {
  Options o;
  o.zone = [](int, int c) { return c <= 2 ? 1.0 : 2.0; };
  o.codes = {1, 2};
  o.flowTime = [](int r, int c) { return 1.0 + (r + c) % 3; };
  SurfModel& m = Model(3, 4, o);
  ASSERT_EQ(Build(m, 1, 2).first, 0);
  m.Wire(90.0, 200.0);
  // Tracer 2 evaporates: at 3.5 in every input and in the baseflow it
  // leaves at 3.5. Sub-basin 2 has no water: its tracer is 0.
  m.baseflowData[0][1] = 0.2;
  m.baseflowData[2][1] = 3.5;
  m.glacier[1] = 0.125;
  for (int t = 0; t < 6; ++t) {
    m.Step([](int, int c, int) { return c <= 2 ? 1.5 : 0.0; },
           [](int, int c, int) { return c <= 2 ? 0.5 : 0.0; },
           [](int, int, int) { return 3.5; });
    EXPECT_NEAR(m.Qg(2, 1), 3.5, 1e-12) << t;
    EXPECT_EQ(m.Qg(2, 2), 0.0);
    EXPECT_EQ(m.Qg(0, 2), 0.0);
    EXPECT_EQ(m.Qg(0, 1), m.model->QDd[0][1] + m.model->QIi[0][1] + 0.2 + 0.125);
  }
}

}  // namespace
