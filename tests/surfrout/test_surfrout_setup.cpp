// Set-up of the surface routing: the section with its checks, the snapping
// of the sub-step limits, the grids it makes in the registry, the Manning
// coefficients of the land-use layers, and the runs it refuses.
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "framework/gridregistry.h"
#include "surffixture.h"
#include "testutil.h"

namespace {

using surftest::Options;
using surftest::Section;
using surftest::SurfModel;
using testutil::TestName;

// Fixture for the set-up tests: stdout is captured for the whole test and shown only if the test
// failed, and each model built in a test stays alive until TearDown.
class SurfaceSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::internal::CaptureStdout();
    log = std::make_unique<DiagnosticsLog>("surfsetup_" + TestName() + ".xml", 4);
  }
  void TearDown() override {
    // The models are cleared before the log is reset because each one was handed the raw pointer
    // log.get().
    models.clear();
    log.reset();
    const std::string console = testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cout << console;
  }
  // Every model here has 3 rows and 4 columns; only the options differ between tests.
  SurfModel& Model(const Options& o = Options{}) {
    models.push_back(std::make_unique<SurfModel>(log.get(), 3, 4, o));
    return *models.back();
  }
  // Returns the exit code of one build together with the console text written during that build
  // alone. Text captured before the build is flushed first (and echoed to stderr if the test has
  // already failed), and capture restarts afterwards so TearDown still has something to read. The
  // control file name counts the models, so the second model of test X writes "surfsetup_X_2.txt".
  // The build runs with one sub-step, no tracers and the given response-unit mode.
  std::pair<int, std::string> Build(SurfModel& m, const Section& s, int hruMode = 0) {
    const std::string before = testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cerr << before;
    testing::internal::CaptureStdout();
    const std::string file = "surfsetup_" + TestName() + "_" + std::to_string(models.size()) + ".txt";
    const int code = m.Build(s.Text(), file, 1, 0, hruMode);
    std::string console = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    return {code, console};
  }

  std::unique_ptr<DiagnosticsLog> log;
  std::vector<std::unique_ptr<SurfModel>> models;
};

// Each case builds a fresh model from one section and checks the exit code, the texts that must
// and must not appear, and on success the snapped sub-step limits.
TEST_F(SurfaceSetup, SectionLimitsAndRefusals) {
  struct Case {
    const char* name;
    Section section;
    int code;
    std::vector<std::string> shown;     // texts the console must hold
    std::vector<std::string> notShown;  // and must not
    double minimum = 0.0, maximum = 0.0;  // the snapped limits (code 0)
  };
  // Starts from the default section and applies a single change, so each case differs from the
  // defaults in only the fields it sets.
  auto with = [](auto change) {
    Section s;
    change(s);
    return s;
  };
  // Neither message may appear when the limits already divide the step. Snapping only the maximum
  // must not trigger the minimum's warning, and the reverse.
  const char* info = "longest allowed subtimestep changed";
  const char* warning = "shortest allowed subtimestep changed";
  // Worked case: with a 3600 s step, a maximum of 700 becomes 720 because 3600 / 720 = 5, while
  // the default 60 and 600 already divide 3600. Code 10 marks an invalid method, and code 17 marks
  // a missing or out-of-range value.
  const Case cases[] = {
      {"limits dividing the step stay", Section{}, 0, {"file surfrout, compiled at"},
       {info, warning}, 60.0, 600.0},
      {"maximum 700 of 3600 s becomes 720",
       with([](Section& s) { s.maxStep = "700"; }), 0,
       {"longest allowed subtimestep changed from 700 to 720. Must be integer fraction of "
        "time step in seconds."},
       {warning}, 60.0, 720.0},
      {"a maximum above the step becomes the step",
       with([](Section& s) { s.maxStep = "5000"; }), 0, {"changed from 5000 to 3600"}, {warning},
       60.0, 3600.0},
      {"minimum snapped with a WARNING",
       with([](Section& s) { s.minStep = "700"; s.maxStep = "720"; }), 0,
       {"shortest allowed subtimestep changed from 700 to 720"}, {info}, 720.0, 720.0},
      {"method 0", with([](Section& s) { s.method = "0"; }), 10,
       {"invalid method (0) read for SurfaceRoutingModel"}, {}},
      {"method 7", with([](Section& s) { s.method = "7"; }), 10, {"invalid method (7)"}, {}},
      {"method missing", with([](Section& s) { s.method = "x"; }), 17,
       {"method for flowpath-calculation"}, {}},
      {"minimum 0", with([](Section& s) { s.minStep = "0"; }), 17,
       {"minimum sub time step [s] in SurfaceRoutingModel: 0 must be greater than 0"}, {}},
      {"maximum negative", with([](Section& s) { s.maxStep = "-5"; }), 17,
       {"maximum sub time step [s] in SurfaceRoutingModel: -5 must be greater than 0"}, {}},
      {"minimum above maximum", with([](Section& s) { s.minStep = "900"; s.maxStep = "600"; }),
       17, {"minimum sub time step [s] in SurfaceRoutingModel: 900 is greater than the maximum"},
       {}},
      {"no velocity iteration", with([](Section& s) { s.velocitySteps = "0"; }), 17,
       {"maximum iteration steps for velocity in SurfaceRoutingModel: 0 must be at least 1"}, {}},
      {"negative velocity iterations", with([](Section& s) { s.velocitySteps = "-3"; }), 17,
       {"maximum iteration steps for velocity in SurfaceRoutingModel: -3 must be at least 1"}, {}},
      {"one velocity iteration is enough", with([](Section& s) { s.velocitySteps = "1"; }), 0,
       {}, {"maximum iteration steps for velocity"}, 60.0, 600.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SurfModel& m = Model();
    const auto [code, console] = Build(m, c.section);
    EXPECT_EQ(code, c.code) << console;
    for (const std::string& text : c.shown) EXPECT_NE(console.find(text), std::string::npos) << console;
    for (const std::string& text : c.notShown) EXPECT_EQ(console.find(text), std::string::npos) << console;
    // The limits exist only on a build that succeeded and kept its model.
    if (c.code != 0 || !m.model) continue;
    EXPECT_EQ(m.model->minSubTimeStep, c.minimum);
    EXPECT_EQ(m.model->maxSubTimeStep, c.maximum);
  }
}

TEST_F(SurfaceSetup, RunsItCannotServe) {
  // Response units switch the model off after its build line: nothing made.
  {
    // Response-unit mode 1 still succeeds and prints the build line, but leaves flow control at 0,
    // registers no routing grid and has no total runoff.
    SurfModel& m = Model();
    const auto [code, console] = Build(m, Section{}, 1);
    EXPECT_EQ(code, 0);
    EXPECT_NE(console.find("file surfrout, compiled at"), std::string::npos);
    ASSERT_TRUE(m.model);
    EXPECT_EQ(m.model->GetFlowControl(), 0);
    EXPECT_EQ(m.registrar.FindGrid("SurfaceRoutingVelocity", true), 0);
    EXPECT_EQ(m.model->GetTotalRunoff(), nullptr);
  }
  // Glacier grids; a grid it needs missing.
  for (const char* grid : {"GlacierizedCells", "GlacierCodes"}) {
    // Registering either glacier grid alone is enough for the build to refuse with code 2.
    SurfModel& m = Model();
    m.Add(grid, [](int, int) { return 0.0; });
    const auto [code, console] = Build(m, Section{});
    EXPECT_EQ(code, 2);
    EXPECT_NE(console.find("error: Surface routing module cannot be used when glacier "
                           "model is active."),
              std::string::npos);
  }
  // Removing any one of these required grids from the registry makes the build return 33.
  for (const char* grid : {"river_links", "CellSizeY", "zonegrid_soilmodel", "SurfStorSiltingUp"}) {
    SCOPED_TRACE(grid);
    SurfModel& m = Model();
    m.registrar.UnregisterGrid(m.registrar.FindGrid(grid, true));
    EXPECT_EQ(Build(m, Section{}).first, 33);
  }
}

// The twelve grids take the free entries in table order, the first one the
// entry a released grid left behind; "Plancurvature" and the three grids of
// the silting-up model are taken when registered.
TEST_F(SurfaceSetup, GridsTakeFreeEntriesInOrder) {
  // Listed in the order of the model's grid table, so names[g] belongs to grids[g] and to the
  // surfaceroutingclass index constants.
  const char* names[] = {"SurfaceRoutingVelocity", "SurfaceRoutingFluxes",
                         "SurfaceRoutingWeights", "SurfaceRoutingHead",
                         "SurfaceRoutingHeadOld", "SurfaceRoutingRoughnessX",
                         "SurfaceRoutingRoughnessY", "SurfaceRoutingManningCoeff",
                         "Plancurvature", "SurfaceRoutingQIn",
                         "SurfaceRoutingQOut", "CriticalShearStress"};
  // In the second pass, Plancurvature and SurfaceRoutingQOut already exist with the value 7, so
  // the model must reuse them instead of making new ones.
  for (bool taken : {false, true}) {
    SCOPED_TRACE(taken);
    SurfModel& m = Model();
    if (taken)
      for (const char* name : {"Plancurvature", "SurfaceRoutingQOut"})
        m.Add(name, [](int, int) { return 7.0; });
    // Registering "released" and "kept" and then dropping "released" leaves one free entry in
    // front of an occupied one. The first grid the model makes must fill that gap.
    m.Add("released", [](int, int) { return 0.0; });
    m.Add("kept", [](int, int) { return 0.0; });
    const int32_t hole = m.registrar.FindGrid("released", true);
    m.registrar.UnregisterGrid(hole);
    ASSERT_EQ(Build(m, Section{}).first, 0);
    int32_t previous = 0;
    for (int g = 0; g < surfaceroutingclass::kGridCount; ++g) {
      SCOPED_TRACE(names[g]);
      // A negative index marks a grid that was found already registered rather than made by the
      // model.
      const int32_t index = m.model->grids[g].index;
      const bool found = taken && (g == surfaceroutingclass::kPlanCurvature ||
                                   g == surfaceroutingclass::kOutflow);
      if (found) {
        EXPECT_LT(index, 0);
        EXPECT_EQ(m.model->grids[g].grid[1][1], 7.0);
        continue;
      }
      // The indices of grids the model makes rise strictly. Every entry between two consecutive
      // ones is occupied, so no free entry is skipped.
      ASSERT_GT(index, previous);
      EXPECT_STREQ(m.registry[index].internalName, names[g]);
      if (previous == 0) {
        EXPECT_EQ(index, hole);
      } else {
        for (int32_t i = previous + 1; i < index; ++i) EXPECT_NE(m.registry[i].internalName, nullptr);
      }
      previous = index;
    }
    // Initial values: roughness 10 inside, critical shear stress 0.9.
    EXPECT_EQ(m.model->grids[surfaceroutingclass::kRoughnessX].grid[2][2], 10.0);
    if (!taken) {
      EXPECT_EQ(m.model->grids[surfaceroutingclass::kCriticalShearStress].grid[2][2], 0.9);
    }
    // Slot 7 of every cell's weight stack starts at zero.
    EXPECT_EQ(m.model->grids[surfaceroutingclass::kWeights].stack[2][2][7], 0.0);
  }
}

// The highest layer with a code decides; -9999 there falls back a layer; a
// cell without any code gets 0 and one WARNING.
TEST_F(SurfaceSetup, ManningOfTheHighestLayerWithACode) {
  // Layer 2 lies on top. In row 3 it is -9999, so layer 1 decides there; layer 1 is -9999 as well
  // in columns 3 and 4.
  Options o;
  o.landuse2 = [](int r, int) { return r == 3 ? -9999.0 : 2.0; };
  o.landuse1 = [](int r, int c) { return r == 3 && c >= 3 ? -9999.0 : 3.0; };
  SurfModel& m = Model(o);
  const auto [code, console] = Build(m, Section{});
  ASSERT_EQ(code, 0);
  double** manning = m.model->grids[surfaceroutingclass::kManning].grid;
  EXPECT_EQ(manning[1][1], 20.0);  // the top layer's code over the one below
  EXPECT_EQ(manning[2][4], 20.0);
  // Row 3, column 2: the top layer gives -9999, so layer 1's code 3 gives 30.
  EXPECT_EQ(manning[3][2], 30.0);  // -9999 on top: the layer below
  // Row 3, columns 3 and 4 have no code in either layer. They get 0, and the single warning counts
  // 2 cells and names the first one.
  EXPECT_EQ(manning[3][3], 0.0);
  EXPECT_NE(console.find("2 cells of the surface routing have no land-use code in any "
                         "layer (the first at row 3, column 3)"),
            std::string::npos)
      << console;
}

}  // namespace
