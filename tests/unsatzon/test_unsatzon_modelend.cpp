// The model end of the unsaturated zone on one process: a state file that
// cannot be written ends the run with 64 only after the model end has
// written its summary and statistics; after a failed set-up and with the
// module off nothing is written; afterwards the runoff getters fail.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "framework/zonalstatistic.h"
#include "modelfixture.h"
#include "testutil.h"

namespace {

using namespace unsattest;

class UnsatEnd : public UnsatModel {
 protected:
  std::string Out() {
    const std::string out = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    return out;
  }
  // Runs FinishModel; returns the code it raised (0 for none).
  int Finish(bool routingWroteFirst) {
    int code = 0;
    try {
      model->FinishModel(routingWroteFirst);
    } catch (int e) {
      code = e;
    }
    model.reset();
    return code;
  }
  static bool HasModelEnd(const std::string& log) {
    return log.find("at model-end") != std::string::npos;
  }
};

TEST_F(UnsatEnd, UnwritableStateFileEndsWith64AfterTheModelEndIsWritten) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> prepare;  // the state file's path
  } cases[] = {
      // A directory where the file should be: it cannot be opened.
      {"cannot be opened", [](const std::string& p) { std::filesystem::create_directory(p); }},
      // The disk is full: every write fails.
      {"a write fails",
       [](const std::string& p) { std::filesystem::create_symlink("/dev/full", p); }},
  };
  outputDirectory = directory->path().string() + "/";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(*directory / "state_0");
    std::filesystem::remove(*directory / "modell_0.log");
    std::filesystem::remove(*directory / "sb2.stat");
    Section s;
    s.sb2Statistic = "sb2.stat 2001 #";  // one line per step
    auto [error, console] = Build(s);
    ASSERT_EQ(error, 0) << console;
    c.prepare(*directory / "state_0");
    // One statistics line waits in its buffer.
    zonalstatistic* sb2 = model->statistics[unsatzonmodellklasse::kSb2].table;
    ASSERT_NE(sb2, nullptr);
    sb2->BeginStep();
    sb2->AddValue(2, 2, 1, 0.25, 1.0);
    sb2->EndStep(2004, 1, 3, 0, 1);
    const std::size_t headerBytes = testutil::ReadFile(*directory / "sb2.stat").size();
    model->SetInitialised(1);
    EXPECT_EQ(Finish(false), 64);
    const std::string out = Out();
    EXPECT_NE(out.find("error opening storage content file " + (*directory / "state_0")),
              std::string::npos)
        << out;
    // The release went on: the summary and the statistics were written, and
    // the module was released last.
    EXPECT_TRUE(HasModelEnd(testutil::ReadFile(*directory / "modell_0.log")));
    EXPECT_GT(testutil::ReadFile(*directory / "sb2.stat").size(), headerBytes);
    EXPECT_NE(out.find("deleting module unsatzon_model"), std::string::npos);
  }
}

TEST_F(UnsatEnd, CompletedRunWritesStateAndSummaryFailedSetUpAndModuleOffWriteNothing) {
  outputDirectory = directory->path().string() + "/";
  struct Case {
    const char* what;
    bool on;
    int32_t initialised;
    bool writes;
  } cases[] = {{"completed", true, 1, true},
               {"failed set-up", true, 0, false},
               {"module off", false, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(*directory / "state_0");
    std::filesystem::remove(*directory / "modell_0.log");
    std::string text = Section{}.Text();
    if (!c.on) text.replace(text.find("1 on"), 4, "0 on");
    auto [error, console] = BuildFromText(text);
    ASSERT_EQ(error, 0) << console;
    std::filesystem::remove(*directory / "modell_0.log");  // the model-start lines
    model->SetInitialised(c.initialised);
    EXPECT_EQ(Finish(false), 0);
    EXPECT_EQ(std::filesystem::exists(*directory / "state_0"), c.writes);
    EXPECT_EQ(HasModelEnd(testutil::ReadFile(*directory / "modell_0.log")), c.writes);
  }
}

TEST_F(UnsatEnd, RunoffGettersFailAfterTheModelEnd) {
  auto [error, console] = Build(Section{});
  ASSERT_EQ(error, 0) << console;
  int32_t setup = -1;
  model->SetupTracers(&setup, 0, nullptr, statistics, kStatisticsRegistryCapacity);
  ASSERT_EQ(setup, 0);
  ASSERT_NE(model->GetTotalRunoff(), nullptr);
  model->FinishModel(false);
  int code = 0;
  try {
    model->GetTotalRunoff();
  } catch (int e) {
    code = e;
  }
  EXPECT_EQ(code, 57);
  EXPECT_EQ(model->GetRiverflowTable(), nullptr);
  model.reset();
}

}  // namespace

namespace {

TEST_F(UnsatEnd, ClampedWaterIsOneWarningWithCountAndAmount) {
  outputDirectory = directory->path().string() + "/";
  for (const int64_t events : {int64_t{0}, int64_t{3}}) {
    SCOPED_TRACE(events);
    auto [error, console] = Build(Section{});
    ASSERT_EQ(error, 0) << console;
    model->clampEvents = events;
    model->clampWaterTotal.Clear();
    if (events != 0) model->clampWaterTotal.Add(0, -0.125);
    model->SetInitialised(1);
    EXPECT_EQ(Finish(false), 0);
    const std::string out = Out();
    const std::string warning =
        "water contents of the soil columns left [0, 1] and were clamped 3 times in this run, "
        "which added -0.125 mm";
    EXPECT_EQ(out.find(warning) != std::string::npos, events != 0) << out;
    EXPECT_EQ(out.find("were clamped") == out.rfind("were clamped"), true);  // at most once
  }
}

}  // namespace
