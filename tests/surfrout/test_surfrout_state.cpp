// The surface routing on one, two and three processes and across a
// restart: cells shared out so that the strips end inside rows (an
// irregular outline with nodata around it, rough inputs, zones up to 5,
// sub-steps, a tracer) must give Qg, the statistics files, the queues and
// the state section of the same model whose cells all lie on process 0,
// bit for bit, from the first step on; a run split in two halves by the
// state section must continue as the whole run; and the state section's
// refusals and warnings must show on every process count.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "framework/parallel.h"
#include "surffixture.h"
#include "testutil.h"

namespace {

using surftest::Options;
using surftest::Section;
using surftest::SurfModel;
using testutil::TestName;

constexpr int kRows = 7, kCols = 9;

double Rough(int r, int c, int s) {
  const double x = std::sin(12.9898 * r + 78.233 * c + 37.719 * s) * 43758.5453;
  return x - std::floor(x);
}

// The outline, zones up to 5, river cells and weights; the cells of
// process p are a run of the row-major order when `split`, else all on 0.
Options Catchment(bool split, bool flowTimes = true) {
  Options o;
  o.zone = [](int r, int c) {
    if ((r == 1 && c <= 3) || (r == kRows && c >= 7) || (r + 2 * c) % 11 == 0) return surftest::kNodata;
    return c <= 4 ? 3.0 : 8.0;
  };
  o.codes = {3, 8};
  o.river = [](int r, int c) { return (r * 3 + c) % 4 == 0 || c == 5 ? 1.5 : 0.0; };
  if (flowTimes) o.flowTime = [](int r, int c) { return 1.0 + (r + 2 * c) % 5 + 0.6; };
  o.weight = [](int r, int c) { return 0.6 + 0.35 * Rough(r, c, 9); };
  const int size = parallel::Size();
  o.owner = [split, size](int r, int c) {
    if (!split) return 0.0;
    const int index = (r - 1) * kCols + (c - 1);
    return static_cast<double>(index * size / (kRows * kCols));
  };
  return o;
}

class SurfaceProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs on several process counts side by side: each in its own folder.
    home = std::filesystem::current_path();
    const std::filesystem::path dir = "state_np" + std::to_string(parallel::Size());
    if (parallel::Rank() == 0) std::filesystem::create_directories(dir);
    parallel::Barrier();
    std::filesystem::current_path(dir);
    testing::internal::CaptureStdout();
    log = std::make_unique<DiagnosticsLog>(
        "surfstate_" + TestName() + "_" + std::to_string(parallel::Rank()) + ".xml", 4);
  }
  void TearDown() override {
    models.clear();
    log.reset();
    const std::string console = testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cout << console;
    std::filesystem::current_path(home);
  }
  SurfModel& Model(const Options& o) {
    models.push_back(std::make_unique<SurfModel>(log.get(), kRows, kCols, o));
    return *models.back();
  }
  // Builds with `tracers`, sub-steps and the statistics written under
  // `prefix`; wires with the state file.
  std::pair<int, std::string> Build(SurfModel& m, const std::string& prefix, int tracers,
                                    const std::string& state = "", int mode = 0) {
    Section s;
    s.prefix = prefix;
    s.statistic = "1001";
    return testutil::RaisedWithConsole(
        [&] {
          const int code = m.Build(s.Text(), prefix + "control.txt", 3, tracers);
          if (code != 0) throw code;
          m.Wire(120.0, 360.0, state, mode);
          for (int k = 1; k <= 2; ++k) {
            m.baseflowData[0][static_cast<size_t>(k)] = 0.05 * k;
            if (tracers > 0) m.baseflowData[1][static_cast<size_t>(k)] = 1.0;
          }
        },
        HasFailure());
  }
  // Step t of the run: rough inputs while t < inputs, nothing after.
  static void Step(SurfModel& m, int t, int inputs = 1000) {
    const bool on = t < inputs;
    m.Step([t, on](int r, int c, int s) { return on ? 4.0 * Rough(r, c, 3 * t + s) : 0.0; },
           [t, on](int r, int c, int s) { return on ? Rough(c, r, 3 * t + s + 1) : 0.0; },
           [t](int r, int c, int s) { return 0.5 + Rough(r + 7, c, t + s); });
  }
  // Qg of the step on process 0, water and tracer of both sub-basins.
  static std::vector<double> Runoff(SurfModel& m) {
    std::vector<double> q;
    for (int t = 0; t <= m.model->tracerCount; ++t)
      for (int k = 1; k <= 2; ++k) q.push_back(m.Qg(t, k));
    return q;
  }

  std::filesystem::path home;
  std::unique_ptr<DiagnosticsLog> log;
  std::vector<std::unique_ptr<SurfModel>> models;
};

TEST_F(SurfaceProcesses, SplitCellsGiveTheResultsOfOneProcess) {
  SurfModel& split = Model(Catchment(true));
  SurfModel& whole = Model(Catchment(false));
  ASSERT_EQ(Build(split, "split_", 1, "split_state").first, 0);
  ASSERT_EQ(Build(whole, "whole_", 1, "whole_state").first, 0);
  for (int t = 0; t < 14; ++t) {
    Step(split, t, 10);
    Step(whole, t, 10);
    if (parallel::Rank() == 0) { EXPECT_EQ(Runoff(split), Runoff(whole)) << t; }
  }
  split.model->FinishModel(false);
  whole.model->FinishModel(false);
  split.model.reset();
  whole.model.reset();
  parallel::Barrier();
  if (parallel::Rank() != 0) return;
  for (const char* file : {"qd.stat", "qi.stat", "qb.stat", "qg.stat", "state"}) {
    SCOPED_TRACE(file);
    const std::string a = testutil::ReadFile(std::string("split_") + file);
    EXPECT_GT(a.size(), 50u);
    EXPECT_EQ(a, testutil::ReadFile(std::string("whole_") + file));
  }
}

// N steps, the state written and read by a new model, N more: the second
// half of a run of 2N steps, bit for bit.
TEST_F(SurfaceProcesses, RestartContinuesTheRun) {
  const int n = 6;
  SurfModel& whole = Model(Catchment(true));
  ASSERT_EQ(Build(whole, "run_", 1).first, 0);
  std::vector<std::vector<double>> expected;
  for (int t = 0; t < 2 * n; ++t) {
    Step(whole, t);
    expected.push_back(Runoff(whole));
  }
  SurfModel& first = Model(Catchment(true));
  ASSERT_EQ(Build(first, "first_", 1, "halves_0").first, 0);
  for (int t = 0; t < n; ++t) Step(first, t);
  first.model->FinishModel(false);
  first.model.reset();
  parallel::Barrier();
  SurfModel& second = Model(Catchment(true));
  ASSERT_EQ(Build(second, "second_", 1, "halves_0", 1).first, 0);
  for (int t = n; t < 2 * n; ++t) {
    Step(second, t);
    if (parallel::Rank() == 0) { EXPECT_EQ(Runoff(second), expected[static_cast<size_t>(t)]) << t; }
  }
}

TEST_F(SurfaceProcesses, StateSectionChecksAndWarnings) {
  // A state with zones and one tracer.
  {
    SurfModel& m = Model(Catchment(true));
    ASSERT_EQ(Build(m, "base_", 1, "written_0").first, 0);
    for (int t = 0; t < 3; ++t) Step(m, t);
    m.model->FinishModel(false);
    m.model.reset();
  }
  parallel::Barrier();
  if (parallel::Rank() == 0) {
    testutil::WriteFile("nosection_0", "[routing_model]\n1\n\n[unsatzon_model]\n2\n");
    std::filesystem::remove("missing_0");
  }
  parallel::Barrier();
  struct Case {
    const char* name;
    bool flowTimes;
    int tracers;
    const char* file;
    int mode;
    int code;
    const char* text;
  } cases[] = {
      {"read without flow times", false, 1, "written_0", 1, 71,
       "error in storage file content reading maxzeit of actual subbasin"},
      {"one tracer less in this run", true, 0, "written_0", 1, 71,
       "error in storage file content reading number of tracers"},
      {"no file", true, 1, "missing_0", 1, 0,
       "error opening storage content file missing_0. This means that the actual model run "
       "will not initialize the flow travel time zones"},
      {"no section", true, 1, "nosection_0", 3, 0,
       "error locking for the section [SurfaceRoutingModel] in nosection_0"},
      {"mode 2 reads nothing", false, 1, "written_0", 2, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SurfModel& m = Model(Catchment(true, c.flowTimes));
    const auto [code, console] = Build(m, std::string("case_"), c.tracers, c.file, c.mode);
    EXPECT_EQ(code, c.code);
    if (parallel::Rank() == 0) { EXPECT_NE(console.find(c.text), std::string::npos) << console; }
    if (code != 0) {
      // The other processes stop too, without a hang.
      models.back()->model.reset();
      continue;
    }
    // Queues as built: zone 1 of process 0 holds the start-up weight.
    if (parallel::Rank() == 0 && c.flowTimes) {
      EXPECT_GT(m.model->zoneFZT_QI[0][1][1].weightSum, 0.0);
    }
    EXPECT_EQ(m.model->storageFileName, c.file);
    m.model->FinishModel(false);
    m.model.reset();
  }
  // The section goes behind those of the routing and the soil; a file that
  // cannot be written leaves a WARNING.
  parallel::Barrier();
  if (parallel::Rank() == 0)
    testutil::WriteFile("nosection_0", "[routing_model]\n1\n\n[unsatzon_model]\n2\n");
  parallel::Barrier();
  {
    SurfModel& m = Model(Catchment(true));
    ASSERT_EQ(Build(m, "append_", 1, "nosection_0", 2).first, 0);
    Step(m, 0);
    m.model->FinishModel(true);
    m.model.reset();
  }
  parallel::Barrier();
  if (parallel::Rank() == 0) {
    const std::string text = testutil::ReadFile("nosection_0");
    EXPECT_EQ(text.rfind("[routing_model]\n1\n\n[unsatzon_model]\n2\n[SurfaceRoutingModel]\n"
                         "2 (number of subasins)\n1 (number of tracers)\n"
                         "0 (0=runoff, 1...9 = tracers)\n1 ",
                         0),
              0u)
        << text;
  }
  SurfModel& m = Model(Catchment(true));
  const auto built = Build(m, "unwritable_", 0, "no_such_folder/state_0");
  ASSERT_EQ(built.first, 0) << built.second;
  const auto [code, console] = testutil::RaisedWithConsole(
      [&] {
        m.model->FinishModel(false);
        m.model.reset();
      },
      HasFailure());
  EXPECT_EQ(code, 0);
  if (parallel::Rank() == 0) {
    EXPECT_NE(console.find("no_such_folder/state_0: the state of the surface routing was not saved"),
              std::string::npos)
        << console;
  }
}

// Methods 1 and 2 keep the water of a cell without a lower neighbour: one
// WARNING counts such cells over all processes and names the first, the
// same on every process count; the other methods route by the water
// surface and say nothing.
TEST_F(SurfaceProcesses, ClosedDepressionsAreCountedOverAllProcesses) {
  Options o = Catchment(true);
  // A valley falling to the south-west, with pits dug in; the catchment
  // ends at nodata cells and at the grid's border.
  o.elevation = [](int r, int c) {
    const bool pit = (r == 2 && c == 7) || (r == 4 && c == 2) || (r == 5 && c == 8) ||
                     (r == 6 && c == 4);
    return 500.0 - 4.0 * r + 3.0 * c - (pit ? 20.0 : 0.0);
  };
  // The cells of the catchment that are no river cell and have no lower
  // neighbour inside it, over the whole grid.
  int expected = 0, firstRow = 0, firstColumn = 0;
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) {
      if (o.zone(r, c) == surftest::kNodata || o.river(r, c) > 0.0) continue;
      bool lower = false;
      for (int i = r - 1; i <= r + 1; ++i)
        for (int j = c - 1; j <= c + 1; ++j)
          if (i >= 1 && i <= kRows && j >= 1 && j <= kCols && o.zone(i, j) != surftest::kNodata &&
              o.elevation(i, j) < o.elevation(r, c))
            lower = true;
      if (lower) continue;
      if (expected++ == 0) {
        firstRow = r;
        firstColumn = c;
      }
    }
  ASSERT_GE(expected, 3);  // the pits off the river and the catchment's lowest corner
  const std::string warning = std::to_string(expected) +
                              " cells of the surface routing are no river cells and have no "
                              "lower neighbour (the first at row " +
                              std::to_string(firstRow) + ", column " +
                              std::to_string(firstColumn) + "): method ";
  for (const char* method : {"1", "2", "3", "6"}) {
    SCOPED_TRACE(method);
    SurfModel& m = Model(o);
    Section s;
    s.method = method;
    const auto [code, console] = testutil::RaisedWithConsole(
        [&] {
          const int built = m.Build(s.Text(), std::string("pits_") + method + "_control.txt");
          if (built != 0) throw built;
        },
        HasFailure());
    ASSERT_EQ(code, 0) << console;
    if (parallel::Rank() != 0) continue;
    const std::size_t at =
        console.find(warning + method + " routes by the ground surface");
    if (std::string(method) == "1" || std::string(method) == "2") {
      EXPECT_NE(at, std::string::npos) << console;
      EXPECT_EQ(console.find("no lower neighbour"), console.rfind("no lower neighbour"));  // once
      EXPECT_NE(console.find("Fill the closed depressions of the elevation model, or choose one "
                             "of the methods 3 to 5, which route by the water surface"),
                std::string::npos);
    } else {
      EXPECT_EQ(console.find("no lower neighbour"), std::string::npos) << console;
    }
  }
}

}  // namespace
