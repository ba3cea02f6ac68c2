// The overland flow run by the model as the time loop runs it: BeginTimeStep,
// per sub-step the soil's hand-over and RunStep, then ConcentrateRunoff.
// Between calls the test plays the soil: on land "directflow" is the surface
// water it got back plus the sub-step's rain, on river cells the rain alone.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include "app/tracerkernels.h"
#include "app/tracerstate.h"
#include "framework/diagnosticslog.h"
#include "surffixture.h"
#include "testutil.h"

namespace {

using surftest::kNodata;
using surftest::Options;
using surftest::Section;
using surftest::SurfModel;
using testutil::TestName;

struct Totals {
  double rain = 0.0, river = 0.0, tracerIn = 0.0, tracerOut = 0.0;
};

class OverlandModel : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::internal::CaptureStdout();
    log = std::make_unique<DiagnosticsLog>("ovl_" + TestName() + ".xml", 4);
  }
  void TearDown() override {
    model.reset();
    log.reset();
    const std::string console = testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cout << console;
  }
  // A 7 x 6 catchment with a ragged outline falling toward row 1, whose
  // cells are river cells in two sub-basins.
  SurfModel& Build(const std::string& method, int subSteps, int tracers) {
    Options o;
    o.zone = [](int r, int c) {
      if ((r == 7 && c >= 5) || (r >= 5 && c == 1)) return kNodata;
      return c <= 3 ? 1.0 : 2.0;
    };
    o.codes = {1, 2};
    o.river = [](int r, int) { return r == 1 ? 1.0 : kNodata; };
    model = std::make_unique<SurfModel>(log.get(), 7, 6, o);
    Section s;
    s.method = method;
    s.minStep = "10";
    s.maxStep = "120";
    EXPECT_EQ(model->Build(s.Text(), "ovl_" + TestName() + ".txt", subSteps, tracers), 0);
    model->Wire(600.0, 600.0);
    return *model;
  }
  // Steps with rain (mm per sub-step) at concentration conc of tracer 1.
  void Run(SurfModel& m, int steps, double rain, double conc, Totals& tot) {
    surfaceroutingclass& sr = *m.model;
    double** d = m.Grid("directflow");
    double** stor = m.Grid("SurfStorSiltingUp");
    for (int n = 0; n < steps; ++n) {
      ++m.stepCount;
      const int64_t hour = m.stepCount % 24, day = 1 + m.stepCount / 24;
      sr.BeginTimeStep(hour, day, 1, 2005);
      for (int s = 0; s < sr.subStepCount; ++s) {
        for (int r = sr.firstRow; r <= sr.lastRow; ++r) {
          for (int c = 1; c <= sr.ncols; ++c) {
            if (!sr.IsProcessedCell(r, c)) continue;
            const double back = sr.IsRiverCell(r, c) ? 0.0 : stor[r][c];
            d[r][c] = back + rain;
            tot.rain += rain;
            tot.tracerIn += rain * conc;
            if (sr.tracerCount > 0) {
              const double held = back * sr.siltingStorageGrids[1][r][c];
              sr.directTracerGrids[1][r][c] = d[r][c] > 0.0 ? (held + rain * conc) / d[r][c] : 0.0;
            }
          }
        }
        sr.RunStep(hour, day, 1, 2005);
        for (int r = sr.firstRow; r <= sr.lastRow; ++r)
          for (int c = 1; c <= sr.ncols; ++c) {
            if (!sr.IsProcessedCell(r, c) || !sr.IsRiverCell(r, c)) continue;
            tot.river += d[r][c];
            if (sr.tracerCount > 0) tot.tracerOut += d[r][c] * sr.directTracerGrids[1][r][c];
          }
      }
      sr.ConcentrateRunoff(hour, day, 1, 2005);
    }
  }
  double Stored(SurfModel& m, bool tracer) {
    surfaceroutingclass& sr = *m.model;
    double** stor = m.Grid("SurfStorSiltingUp");
    double sum = 0.0;
    for (int r = sr.firstRow; r <= sr.lastRow; ++r)
      for (int c = 1; c <= sr.ncols; ++c)
        if (sr.IsProcessedCell(r, c))
          sum += stor[r][c] * (tracer ? sr.siltingStorageGrids[1][r][c] : 1.0);
    return sum;
  }

  std::unique_ptr<DiagnosticsLog> log;
  std::unique_ptr<SurfModel> model;
};

TEST_F(OverlandModel, WaterAndTracerBalanceClose) {
  for (const char* method : {"1", "2", "3", "4", "5"}) {
    for (int subSteps : {1, 3}) {
      SCOPED_TRACE(testing::Message() << "method " << method << ", " << subSteps << " sub-steps");
      SurfModel& m = Build(method, subSteps, 1);
      Totals tot;
      Run(m, 6, 4.0, 2.0, tot);
      Run(m, 4, 0.0, 0.0, tot);
      EXPECT_NEAR((tot.river + Stored(m, false)) / tot.rain, 1.0, 1e-9);
      EXPECT_NEAR((tot.tracerOut + Stored(m, true)) / tot.tracerIn, 1.0, 1e-9);
      EXPECT_GT(tot.river, 0.2 * tot.rain);
      model.reset();
    }
  }
}

// On a catchment large enough for a team of threads the end of every call
// (the tracers' storages and concentrations, the queues' sums) runs on the
// threads: one and four threads give the same grids and sub-basin tables,
// bit for bit and byte for byte.
TEST_F(OverlandModel, OneAndFourThreadsGiveTheSameResults) {
  const int threadsBefore = omp_get_max_threads();
  std::vector<std::vector<double>> grids;
  std::vector<std::string> tables;
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    Options o;
    o.zone = [](int r, int c) {
      if ((r + 2 * c) % 17 == 0 || c > 60 - r % 5) return kNodata;
      return c <= 20 ? 1.0 : 2.0;
    };
    o.codes = {1, 2};
    o.river = [](int r, int c) { return r == 1 || c == 20 ? 1.0 : kNodata; };
    model = std::make_unique<SurfModel>(log.get(), 70, 60, o);
    Section s;
    s.method = "2";
    s.minStep = "60";
    s.maxStep = "600";
    s.statistic = "2001";
    s.prefix = "thr" + std::to_string(threads) + "_" + TestName() + "_";
    ASSERT_EQ(model->Build(s.Text(), "ovl_" + TestName() + ".txt", 2, 1), 0);
    model->Wire(600.0, 600.0);
    Totals tot;
    Run(*model, 2, 3.0, 2.0, tot);
    Run(*model, 1, 0.0, 0.0, tot);
    std::vector<double> values;
    surfaceroutingclass& sr = *model->model;
    for (double** g : {model->Grid("directflow"), model->Grid("SurfStorSiltingUp"),
                       sr.directTracerGrids[1], sr.siltingStorageGrids[1]})
      for (int r = 1; r <= 70; ++r)
        for (int c = 1; c <= 60; ++c) values.push_back(g[r][c]);
    grids.push_back(values);
    model.reset();  // writes the tables
    for (const char* q : {"qd", "qi", "qg"}) tables.push_back(testutil::ReadFile(s.prefix + q + ".stat"));
  }
  omp_set_num_threads(threadsBefore);
  EXPECT_TRUE(grids[0] == grids[1]);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_GT(tables[k].size(), 100u) << k;
    EXPECT_EQ(tables[k], tables[k + 3]) << k;
  }
}

// A radioactive tracer decays over each model sub-step by that sub-step's
// factor, not by the whole step's.
TEST_F(OverlandModel, TracerDecaysPerSubStep) {
  for (int subSteps : {1, 3}) {
    SurfModel& m = Build("2", subSteps, 1);
    m.model->tracers[1].radioactive = 1;
    m.model->tracers[1].half_time = 0.5;  // days
    m.model->tracers[1].decayFactor = tracer::DecayFactorPerStep(60.0, 0.5);  // a whole step's
    Totals tot;
    // One sub-step of rain at concentration 1 everywhere: the river cells
    // get water of one age only.
    surfaceroutingclass& sr = *m.model;
    sr.BeginTimeStep(1, 1, 1, 2005);
    double** d = m.Grid("directflow");
    for (int r = sr.firstRow; r <= sr.lastRow; ++r)
      for (int c = 1; c <= sr.ncols; ++c)
        if (sr.IsProcessedCell(r, c)) {
          d[r][c] = 3.0;
          sr.directTracerGrids[1][r][c] = 1.0;
        }
    sr.RunStep(1, 1, 1, 2005);
    const double expect = tracer::DecayFactorPerStep(60.0 / subSteps, 0.5);
    EXPECT_NEAR(sr.directTracerGrids[1][1][2], expect, 1e-14) << subSteps;
    (void)tot;
    model.reset();
  }
}

// The implicit method hands each sub-basin's river cells what the sub-basin
// lost; with flow control 3 no water crosses a sub-basin border.
TEST_F(OverlandModel, ImplicitMethodBalanceCloses) {
  SurfModel& m = Build("6", 2, 0);
  m.model->flowControl = 3;
  Totals tot;
  Run(m, 5, 4.0, 0.0, tot);
  EXPECT_NEAR((tot.river + Stored(m, false)) / tot.rain, 1.0, 1e-9);
  EXPECT_GT(tot.river, 0.0);
}

// A floating-point error signalled during a run is reported once, with the
// velocity pass's cell, the marker 99 and the direction, and the flag then
// clears; without a signal nothing is reported.
TEST_F(OverlandModel, SignalledFloatingPointErrorIsReportedOnce) {
  for (const int signalled : {0, 1}) {
    SCOPED_TRACE(signalled);
    SurfModel& m = Build("2", 2, 0);
    m.model->fpeFlag = signalled;
    std::string console = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    Totals tot;
    Run(m, 2, 4.0, 0.0, tot);
    console = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    std::size_t entries = 0;
    for (std::size_t at = console.find("fpe in i1: "); at != std::string::npos;
         at = console.find("fpe in i1: ", at + 1))
      ++entries;
    EXPECT_EQ(entries, signalled == 1 ? 1u : 0u) << console;
    if (signalled == 1) { EXPECT_NE(console.find(", i3: 99, i4: "), std::string::npos) << console; }
    EXPECT_EQ(m.model->fpeFlag, 0);
    model.reset();
  }
}

}  // namespace
