// modelobject: control-file reading and its errors, accumulator, dates, paths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "framework/diagnosticslog.h"
#include "framework/modelobject.h"
#include "testutil.h"

namespace {

// Runs each test against a modelobject whose diagnostics log sits in a scratch directory, and
// captures stdout from SetUp to TearDown. UseControlFile writes the given text and opens it as the
// object's control file, so FindSection and ReadValue read from it in order. Raised runs a call
// that may throw an int code and returns that code together with only the console text the call
// produced. TearDown closes the control file, releases the module and resets the log before it
// ends the capture.
class ModelObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::internal::CaptureStdout();
    log = std::make_unique<DiagnosticsLog>(dir / "d.xml", 4);
    object = std::make_unique<modelobject>(log.get(), "control.$$$", 0, false, false, nullptr,
                                           nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    // Error messages end with this module name; the tests look for it written directly before "not
    // found!".
    std::strcpy(object->moduleName, "snow_model");
  }
  void TearDown() override {
    if (object->controlFile) std::fclose(object->controlFile);
    object->ReleaseModule();
    log.reset();
    testing::internal::GetCapturedStdout();
  }
  // Any control file opened earlier is replaced here without being closed; only the last one is
  // closed in TearDown.
  void UseControlFile(const std::string& content) {
    testutil::WriteFile(dir / "control.txt", content);
    object->controlFile = std::fopen((dir / "control.txt").c_str(), "r");
  }
  // Runs the call and returns the raised code (0 when none) and the console.
  template <class Call>
  std::pair<int, std::string> Raised(Call call) {
    // Ending the running capture drops the earlier output, so the returned console holds the
    // call's output only.
    std::string before = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    int code = 0;
    try {
      call();
    } catch (int raised) {
      code = raised;
    }
    std::string console = testing::internal::GetCapturedStdout();
    // A new capture is started so that the next Raised, or TearDown, again has one to end.
    testing::internal::CaptureStdout();
    return {code, console};
  }

  testutil::ScratchDir dir{"modelobject"};
  std::unique_ptr<DiagnosticsLog> log;
  std::unique_ptr<modelobject> object;
};

TEST_F(ModelObjectTest, ReadValueKeepsRestOfLine) {
  UseControlFile("[snow_model]\n3   number of layers\n2.5 depth\nname_x rest\n");
  ASSERT_TRUE(object->FindSection("[snow_model]", true));
  int n = 0;
  double depth = 0;
  char name[8];
  // ReadValue parses the line's first token with the format, returns the number of values read (1
  // here) and leaves the rest of the line in object->line.
  EXPECT_EQ(object->ReadValue(object->controlFile, "%d", &n, "layers", object->line), 1);
  EXPECT_EQ(n, 3);
  EXPECT_STREQ(object->line, "   number of layers\n");
  object->ReadValue(object->controlFile, "%lf", &depth, "depth", object->line);
  EXPECT_EQ(depth, 2.5);
  object->ReadValue(object->controlFile, "%s", Word(name), "name", object->line);
  EXPECT_STREQ(name, "name_x");
}

TEST_F(ModelObjectTest, ReadValueErrors) {
  UseControlFile("[snow_model]\nabc  number of layers\n");
  object->FindSection("[snow_model]", true);
  int n = 0;
  // A token that does not match %d raises 17. The message shows the offending line, prefixed with
  // the MPI rank, and then the item's name.
  auto [code, console] = Raised(
      [&] { object->ReadValue(object->controlFile, "%d", &n, "number of layers", object->line); });
  EXPECT_EQ(code, 17);
  EXPECT_NE(console.find("--> In .\n  Next line in Pluvan control file: \n(mpi-rank  0) abc\n"
                         "(mpi-rank  0) error in control file, number of layers; "
                         "snow_modelnot found!\n"),
            std::string::npos)
      << console;

  // A word longer than its buffer is a control-file error, not an overflow.
  UseControlFile("[snow_model]\nfar_too_long_word x\n");
  // The word is longer than the 8-byte buffer, and that is also reported as code 17.
  object->FindSection("[snow_model]", true);
  char small[8];
  auto [code2, console2] = Raised(
      [&] { object->ReadValue(object->controlFile, "%s", Word(small), "name", object->line); });
  EXPECT_EQ(code2, 17);
  EXPECT_NE(console2.find("error in control file, name; snow_modelnot found!"), std::string::npos);

  UseControlFile("[snow_model]\nword\n");
  object->FindSection("[snow_model]", true);
  auto [code3, console3] = Raised([&] {
    // The line holds one word where the pair needs two values, which raises 17.
    object->ReadValuePair(object->controlFile, "%s%d", Word(small), &n, "pair", object->line);
  });
  EXPECT_EQ(code3, 17);
}

TEST_F(ModelObjectTest, FindSection) {
  // Only the first word of a line counts as a section name, though it may follow spaces, so the
  // "[a]" after "x" is never found.
  UseControlFile("x [a]\n\n  [b] rest\n[c]\n[last]");
  // A failed search does not spoil later ones: "[b]" is still found after "[a]" is missed.
  EXPECT_FALSE(object->FindSection("[a]", false));
  EXPECT_TRUE(object->FindSection("[b]", false));
  EXPECT_TRUE(object->FindSection("[c]", true));
  char word[16];
  object->ReadValue(object->controlFile, "%s", Word(word), "next", object->line);
  EXPECT_STREQ(word, "[last]");
  // Searching goes on from the current position, and "[last]" has already been read, so it is not
  // found again. Matching is case-sensitive, so "[C]" also fails.
  EXPECT_FALSE(object->FindSection("[last]", false));
  EXPECT_FALSE(object->FindSection("[C]", false));
  // With the second argument true, a miss raises 17, and the message says the end of the file was
  // reached.
  auto [code, console] = Raised([&] { object->FindSection("[missing]", true); });
  EXPECT_EQ(code, 17);
  EXPECT_NE(console.find("error in control file, [missing]; (EOF)not found!"), std::string::npos);
}

TEST_F(ModelObjectTest, StatisticsAccumulator) {
  double w, mn, mx, sum, mean, sd;
  // The value passed to the reset is the nodata value returned for statistics that cannot be
  // computed.
  object->ResetStatistics(-9999);
  object->AddToStatistics(5, 0.5);
  object->AddToStatistics(7, 0.5);
  object->GetStatistics(&w, &mn, &mx, &sum, &mean, &sd);
  // Weights add up: 0.5 + 0.5 = 1. The sum is weighted, 5 * 0.5 + 7 * 0.5 = 6, and the mean is 6 /
  // 1. With a total weight of 1, the standard deviation is reported as nodata.
  EXPECT_EQ(w, 1);
  EXPECT_EQ(mn, 5);
  EXPECT_EQ(mx, 7);
  EXPECT_EQ(sum, 6);
  EXPECT_EQ(mean, 6);
  EXPECT_EQ(sd, -9999);

  object->ResetStatistics(-9999);
  for (double v : {-9999.0, -9998.0, -9997.0, 1.0, 2.0, 3.0}) object->AddToStatistics(v, 1);
  object->GetStatistics(&w, &mn, &mx, &sum, &mean, &sd);
  // -9999 and -9998 are left out and -9997 is counted, so four values remain, each with weight 1.
  EXPECT_EQ(w, 4);
  EXPECT_EQ(mn, -9997);
  EXPECT_EQ(mx, 3);
  // Sample standard deviation of -9997, 1, 2, 3.
  const double m = (-9997.0 + 6.0) / 4.0;
  const double ss = (-9997 - m) * (-9997 - m) + (1 - m) * (1 - m) + (2 - m) * (2 - m) +
                    (3 - m) * (3 - m);
  EXPECT_NEAR(sd, std::sqrt(ss / 3.0), 1e-9);

  // After a reset, with nothing added, the mean is nodata and the minimum is 0.
  object->ResetStatistics(-9999);
  object->GetStatistics(&w, &mn, &mx, &sum, &mean, &sd);
  EXPECT_EQ(mean, -9999);
  EXPECT_EQ(mn, 0);
}

TEST_F(ModelObjectTest, DatesAndInterpolation) {
  // The key is year * 93000 + month * 7750 + day * 250 + hour, so for 1 January 2000 at hour 24 it
  // is 186000000 + 7750 + 250 + 24. Each unit's weight is larger than the largest total the units
  // below it can reach, so the keys keep calendar order across month and year ends.
  EXPECT_EQ(DateKey(2000, 1, 1, 24), 2000 * 93000 + 7750 + 250 + 24);
  EXPECT_LT(DateKey(1999, 12, 31, 24), DateKey(2000, 1, 1, 24));
  // SetEndDate also fills daysPerMonth for the end year, which gives February 28 days in 2001.
  object->SetEndDate(2001, 2, 3, 4);
  EXPECT_EQ(object->endKey, DateKey(2001, 2, 3, 4));
  EXPECT_EQ(object->daysPerMonth[2], 28);
  // The line through (1, 10) and (3, 30), taken at 2, gives 20. When both x values are equal, the
  // first y comes back. At 4, outside the two points, the line is extended to 40.
  EXPECT_EQ(object->InterpolateLinear(1, 10, 3, 30, 2), 20);
  EXPECT_EQ(object->InterpolateLinear(1, 10, 1, 30, 5), 10);
  EXPECT_EQ(object->InterpolateLinear(1, 10, 3, 30, 4), 40);
}

TEST_F(ModelObjectTest, PrefixPath) {
  char name[kTextBufferSize];
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"in/", "grid.asc", "in/grid.asc"},
      {"in/", "/abs/grid.asc", "/abs/grid.asc"},
      {"in/", "~/grid.asc", "~/grid.asc"},
      {nullptr, "grid.asc", "grid.asc"},
      {"in", "grid.asc", "ingrid.asc"},
  };
  // The directory is prepended as it stands, so "in" with no slash produces "ingrid.asc". Absolute
  // paths, names starting with "~", and a null directory leave the name as it is.
  for (auto [directory, given, expected] : cases) {
    std::strcpy(name, given);
    PrefixPath(directory, name, log.get());
    EXPECT_STREQ(name, expected);
  }
  // When the directory and the name together do not fit in the buffer, the call raises 17 and the
  // name stays unchanged.
  std::string longDirectory(1190, 'd');
  std::strcpy(name, "0123456789x");
  auto [code, console] = Raised([&] { PrefixPath(longDirectory.c_str(), name, log.get()); });
  EXPECT_EQ(code, 17);
  EXPECT_STREQ(name, "0123456789x");
}

TEST_F(ModelObjectTest, ModelLogAndRelease) {
  // The log file is written into the current directory, so the test switches to the scratch
  // directory for the call and switches back afterwards.
  const auto here = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  object->AppendToModelLog(0, "hello");
  std::filesystem::current_path(here);
  std::string text = testutil::ReadFile(dir / "modell_0.log");
  // The file holds a 24-character header followed by "\n: hello\n", 9 characters, for 33 in all.
  ASSERT_EQ(text.size(), 25u + 8u);
  EXPECT_EQ(text.substr(24), "\n: hello\n");
}

}  // namespace
