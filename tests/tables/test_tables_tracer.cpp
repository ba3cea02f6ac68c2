// tracer_ini_class: reading "[substance_transport]" into TracerSpec records,
// the three-character names and their collisions, and the failures of the
// items.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/diagnosticslog.h"
#include "tables/tracer_ini_class.h"
#include "testutil.h"

namespace {

const std::string kChloride =
    "Chloride non_radioactive non_evaporating min_conc = 0.5 max_conc = 10 mg/l soilini = 1.5 "
    "gwini = 2.5 statcode = 1 gridcode = 3 path = out/ statext = .sta gridext = .grd\n";

// Each test writes a control file into its own scratch directory, builds a tracer_ini_class from
// it and inspects the error code, the captured console text and the two output variables the
// constructor fills.
class TracerTable : public ::testing::Test {
 protected:
  void SetUp() override { log = std::make_unique<DiagnosticsLog>(dir / "d.xml", 4); }
  // The module is released before the log is destroyed, so the tracer object never outlives the
  // log whose raw pointer it was given.
  void TearDown() override {
    Release();
    log.reset();
  }
  // Build calls this too, so every rebuild within one test starts from a fresh object and the
  // previous one has run ReleaseModule.
  void Release() {
    if (tracerIni) tracerIni->ReleaseModule();
    tracerIni.reset();
  }
  // Builds the object from a control file with the section; returns its
  // error code and what it logged.
  std::pair<int, std::string> Build(const std::string& count, const std::vector<std::string>& lines,
                                    const std::string& fileName = "control.$$$") {
    // The count is passed as text so that tests can feed "010", "-1" or "many"; a [model_time]
    // section comes first and an [end] line closes the file.
    std::string text = "[model_time]\n1\n[substance_transport]\n" + count + "  number of tracers\n";
    for (const std::string& line : lines) text += line;
    // The file is always written as control.$$$ while fileName chooses what is opened, so
    // "missing.$$$" names a file that does not exist and "other.$$$" one written separately.
    testutil::WriteFile(dir / "control.$$$", text + "[end]\n");
    Release();
    // The constructor reports on standard output, so that output is captured and searched for the
    // expected messages.
    testing::internal::CaptureStdout();
    // With -1 as the start value, a result of 0 shows that the constructor itself wrote the code.
    int32_t error = -1;
    tracerIni = std::make_unique<tracer_ini_class>(&error, log.get(), (dir / fileName).c_str(),
                                                   &count_, &tracers_, false, false, nullptr,
                                                   nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    return {error, testing::internal::GetCapturedStdout()};
  }

  testutil::ScratchDir dir{"tracer"};
  std::unique_ptr<DiagnosticsLog> log;
  std::unique_ptr<tracer_ini_class> tracerIni;
  // Both start as values the constructor must overwrite: the tests expect 0 and nullptr after a
  // failure or an empty section.
  int32_t count_ = -1;
  TracerSpec* tracers_ = nullptr;
};

// A count of 0 is a valid run: no array is handed out and the control file is no longer open
// afterwards.
TEST_F(TracerTable, ARunWithoutTracersHasACountZeroSection) {
  auto [error, out] = Build("0", {});
  EXPECT_EQ(error, 0) << out;
  EXPECT_EQ(count_, 0);
  EXPECT_EQ(tracers_, nullptr);
  EXPECT_STREQ(tracerIni->moduleName, "tracer_ini");
  EXPECT_EQ(tracerIni->controlFile, nullptr);  // closed again
}

TEST_F(TracerTable, ItemsStandInAnyOrder) {
  auto [error, out] =
      Build("2", {kChloride,
                  "N evaporating gridext = .asc radioactive half_time = 12.3 d max_conc = 5 g/l "
                  "min_conc = 0 gwini = 0 statext = .txt path = /tmp/x soilini = 0 "
                  "gridcode = 0 statcode = 2\n"});
  ASSERT_EQ(error, 0) << out;
  ASSERT_EQ(count_, 2);
  // The array handed out is the object's own, and it is indexed from 1, as the tests read
  // tracers_[1] and tracers_[2].
  ASSERT_EQ(tracers_, tracerIni->tracers);
  // A non_radioactive tracer gets half_time -9999 and a decay factor of 0; "Chloride" is stored as
  // "chl", its first three letters in lowercase.
  const TracerSpec& cl = tracers_[1];
  EXPECT_STREQ(cl.name, "chl");
  EXPECT_EQ(cl.radioactive, 0);
  EXPECT_EQ(cl.half_time, -9999.0);
  EXPECT_EQ(cl.evaporating, 0);
  EXPECT_EQ(cl.min_conc, 0.5);
  EXPECT_EQ(cl.max_conc, 10.0);
  EXPECT_EQ(cl.soilini, 1.5);
  EXPECT_EQ(cl.gwini, 2.5);
  EXPECT_EQ(cl.statcode, 1);
  EXPECT_EQ(cl.gridcode, 3);
  EXPECT_STREQ(cl.path, "out/");
  EXPECT_STREQ(cl.statext, ".sta");
  EXPECT_STREQ(cl.gridext, ".grd");
  EXPECT_EQ(cl.decayFactor, 0.0);
  // A one-letter name is padded with underscores to three characters, "N" giving "n__".
  const TracerSpec& n = tracers_[2];
  EXPECT_STREQ(n.name, "n__");
  EXPECT_EQ(n.radioactive, 1);
  EXPECT_EQ(n.half_time, 12.3);
  EXPECT_EQ(n.evaporating, 1);
  EXPECT_EQ(n.max_conc, 5.0);
  EXPECT_STREQ(n.path, "/tmp/x");
  EXPECT_EQ(n.statcode, 2);
  EXPECT_NE(out.find("reading parameters for tracer 2 ..."), std::string::npos) << out;
}

// Replacing the first eight characters makes the name CHLorine, which lowercases to the same
// "chl"; the result is error 59, and the outputs are reset to 0 and nullptr.
TEST_F(TracerTable, NamesAlikeInTheirFirstThreeLettersCollide) {
  std::string chlorine = kChloride;
  chlorine.replace(0, 8, "CHLorine");
  auto [error, out] = Build("2", {kChloride, chlorine});
  EXPECT_EQ(error, 59);
  EXPECT_NE(out.find("substance #2 and substance #1 have the same\nfirst 3 chars (lowercase) in "
                     "its name (chl <-> chl)"),
            std::string::npos)
      << out;
  EXPECT_EQ(count_, 0);
  EXPECT_EQ(tracers_, nullptr);
}

// Ten tracers exceed the limit of 9 and give error 58, as does -1. Read as octal, "010" is a count
// of 8, so only the first eight of the ten lines are used and the eighth, "hh", becomes "hh_".
TEST_F(TracerTable, CountsBeyondNineAndCountsInOctal) {
  std::vector<std::string> lines;
  const char* names[] = {"aa", "bb", "cc", "dd", "ee", "ff", "gg", "hh", "ii", "jj"};
  for (const char* name : names) lines.push_back(name + kChloride.substr(8));
  auto [error, out] = Build("10", lines);
  EXPECT_EQ(error, 58);
  EXPECT_NE(out.find("not more than 9 tracer species are allowed"), std::string::npos);
  // "%i" reads 010 as octal 8.
  std::tie(error, out) = Build("010", lines);
  EXPECT_EQ(error, 0) << out;
  EXPECT_EQ(count_, 8);
  EXPECT_STREQ(tracers_[8].name, "hh_");
  std::tie(error, out) = Build("-1", {});
  EXPECT_EQ(error, 58);
}

// Each case breaks one item of the valid line; every such failure gives code 56, and each case
// names the message expected for it.
TEST_F(TracerTable, ItemFailuresAre56) {
  struct Case {
    std::string line, message;
  };
  auto replaced = [](std::string from, const std::string& what, const std::string& with) {
    from.replace(from.find(what), what.size(), with);
    return from;
  };
  const std::string radioactive =
      replaced(kChloride, "non_radioactive", "radioactive half_time = 12.3 d");
  const std::vector<Case> cases = {
      {replaced(kChloride, "non_radioactive", ""), "need a key word \"radioactive\""},
      {replaced(radioactive, "12.3 d", "12.3 h"), ": no \"d\" for measure found!"},
      {replaced(radioactive, "12.3 d", "0 d"), "error in half_time for tracer 1: must be greater"},
      {replaced(radioactive, "half_time = 12.3 d", ""), "need a \"half_time = xxxx d\" sequence"},
      {replaced(kChloride, "non_evaporating", ""), "need a key word \"evaporating\""},
      {replaced(kChloride, "gwini", "gw"), "need a key word \"gwini = xxxx\""},
      {replaced(kChloride, "min_conc = 0.5", "min_conc = x"),
       "error reading min_conc for tracer 1"},
      {replaced(kChloride, "soilini = 1.5", "soilini = ?"), "error reading soilini for tracer 1!"},
      {replaced(kChloride, "10 mg/l", "10 ppm"), "wrong measure"},
      // A value without a unit followed by another item takes the item as
      // its unit.
      {replaced(kChloride, "10 mg/l", "5"), "read here: soilini"},
      {replaced(kChloride, "statcode = 1", "statcode=1"), "need a key word \"statcode = xxxx\""},
      {replaced(kChloride, "gridcode = 3", "gridcode = z"), "error reading gridcode for tracer 1!"},
      // Longer than its 299 characters: refused, not cut.
      {replaced(kChloride, "out/", std::string(300, 'p')), "error reading path for tracer 1!"},
  };
  for (const Case& c : cases) {
    auto [error, out] = Build("1", {c.line});
    EXPECT_EQ(error, 56) << c.line << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.line << out;
  }
  // A unit-less value at the end of the line is in kg/kg.
  std::string unitless = replaced(kChloride, "max_conc = 10 mg/l ", "");
  unitless.replace(unitless.size() - 1, 1, " max_conc = 5\n");
  auto [error, out] = Build("1", {unitless});
  EXPECT_EQ(error, 0) << out;
  EXPECT_EQ(tracers_[1].max_conc, 5.0);
  // With a path of 299 characters the path fits.
  std::tie(error, out) = Build("1", {replaced(kChloride, "out/", std::string(299, 'p'))});
  EXPECT_EQ(error, 0) << out;
}

TEST_F(TracerTable, MissingFileSectionAndLinesAreReported) {
  // The line after the last tracer is read as the next one.
  auto [error, out] = Build("2", {kChloride});
  EXPECT_EQ(error, 56);
  EXPECT_NE(out.find("error reading parameters for tracer 2:\n need a key word \"radioactive\" "
                     "or \"non_radioactive\"\n(may be, the number of tracers (2) is wrong?"),
            std::string::npos)
      << out;
  // A control file that cannot be opened gives error 28.
  std::tie(error, out) = Build("1", {kChloride}, "missing.$$$");
  EXPECT_EQ(error, 28);
  EXPECT_NE(out.find("error opening "), std::string::npos);
  // A control file without the [substance_transport] section gives error 17, as does a count line
  // that is not a number.
  testutil::WriteFile(dir / "other.$$$", "[model_time]\n1\n");
  std::tie(error, out) = Build("1", {kChloride}, "other.$$$");
  EXPECT_EQ(error, 17);
  std::tie(error, out) = Build("many", {});
  EXPECT_EQ(error, 17);
}

}  // namespace
