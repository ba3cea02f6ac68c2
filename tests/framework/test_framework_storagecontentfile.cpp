// The frame of the state file's sections: the read modes, the check of a
// repeated parameter with its report, lines of any length, the states
// carried as pieces behind a label and the values before a first label.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "framework/diagnosticslog.h"
#include "framework/storagecontentfile.h"
#include "testutil.h"

namespace {

// Mode -1 and the odd modes 1, 3 and 5 read the section; 0 and the even modes 2 and 4 do not.
TEST(StorageContentFile, ReadModesThatReadTheSection) {
  for (int32_t mode : {-1, 1, 3, 5}) EXPECT_TRUE(storagefile::ReadsSection(mode)) << mode;
  for (int32_t mode : {0, 2, 4}) EXPECT_FALSE(storagefile::ReadsSection(mode)) << mode;
}

// A difference of up to about 1e-5 of the stored value passes: 1 in 100000 passes and 1.01 fails,
// 0.0004 in 50 passes and 0.001 fails; a stored zero allows no difference at all, not even 1e-300.
TEST(StorageContentFile, StoredValueCheckIsRelativeToTheStoredValue) {
  struct Case {
    double stored, current;
    bool mismatch;
  };
  const Case cases[] = {
      {0.0, 0.0, false},        {0.0, 1e-300, true},      {0.0, -1.0, true},
      {1.0, 0.0, true},         {120.0, 120.0, false},    {100000.0, 100001.0, false},
      {100000.0, 100001.01, true}, {-50.0, -50.0004, false}, {-50.0, -50.001, true}};
  for (const Case& c : cases)
    EXPECT_EQ(storagefile::StoredValueMismatch(c.stored, c.current), c.mismatch)
        << c.stored << " " << c.current;
}

TEST(StorageContentFile, MismatchReport) {
  testutil::ScratchDir dir("storagefile");
  testing::internal::CaptureStdout();
  int code = 0;
  {
    // The log lives in its own scope, so it is destroyed before the captured console text is
    // taken.
    DiagnosticsLog log(dir / "diag.xml", 4);
    code = testutil::RaisedCode([&] {
      // Arguments: log, the code to raise, the parameter's name, the current value, the stored
      // value, and a prefix placed before the report.
      storagefile::ReportMismatch(&log, 71, "number of subbasins", 4, 3, "(snow model) ");
    });
  }
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 71);
  EXPECT_NE(console.find("(snow model) error in storage file content reading number of "
                         "subbasins:\nvalue in actual control is:   4\nbut value in storage file "
                         "is: 3\nPluvan throws..."),
            std::string::npos)
      << console;
}

// Lines of 5000 characters, with the label in the middle of one, check that neither the search nor
// the rest-of-line read is bound to a buffer's length.
TEST(StorageContentFile, LinesOfAnyLength) {
  testutil::ScratchDir dir("storagefile");
  const std::string longLine(5000, 'x');
  testutil::WriteFile(dir / "state.ftz", longLine + "\n\n" + longLine + "[snow_model] " +
                                             longLine + "\n7 " + longLine + " (label)\nlast");
  std::FILE* file = std::fopen((dir / "state.ftz").c_str(), "r");
  ASSERT_NE(file, nullptr);
  // After a match the file stands at the start of the next line, so the scan reads the 7 that
  // opens it.
  ASSERT_TRUE(storagefile::FindLineContaining(file, "snow_model"));
  int value = 0;
  ASSERT_EQ(std::fscanf(file, "%d", &value), 1);
  EXPECT_EQ(value, 7);
  // RestOfLine returns everything up to the newline, without it, and the last line even when it
  // has no newline.
  EXPECT_EQ(storagefile::RestOfLine(file), " " + longLine + " (label)");
  EXPECT_EQ(storagefile::RestOfLine(file), "last");
  // Searching from the end finds nothing, and a label absent from the whole rewound file is not
  // found either.
  EXPECT_FALSE(storagefile::FindLineContaining(file, "snow_model"));
  std::rewind(file);
  EXPECT_FALSE(storagefile::FindLineContaining(file, "routing_model"));
  std::fclose(file);
}

TEST(StorageContentFile, CarriedStatesReadBackBehindTheFirstLabel) {
  storagefile::CarriedStates states{.vegetation = true,
                                    .hour = 23,
                                    .day = 31,
                                    .month = 12,
                                    .year = 2003,
                                    .fromUpdate = true,
                                    .sunshine = true,
                                    .daylightSteps = 7};
  // Text: the hour, day, month and year with the update flag behind the vegetation label, then the
  // step count behind the sunshine label, each piece with a leading blank.
  const std::string text = storagefile::CarriedStatesText(states);
  EXPECT_EQ(text,
            " 23 31 12 2003 1 (vegetation day: hour day month year, and 1 when an end-of-day "
            "update set it) 7 (daylight steps summed in the grid SSDTemp)");
  storagefile::CarriedStates read;
  // Set to 99 beforehand, so the check below shows that reading overwrote it.
  read.daylightSteps = 99;
  // The pieces are read behind the line's first label, here the subbasin count that another reader
  // takes.
  ASSERT_TRUE(storagefile::ReadCarriedStates(" (number of subasins)" + text, read));
  EXPECT_TRUE(read.vegetation && read.fromUpdate && read.sunshine);
  EXPECT_EQ(read.hour, 23);
  EXPECT_EQ(read.day, 31);
  EXPECT_EQ(read.month, 12);
  EXPECT_EQ(read.year, 2003);
  EXPECT_EQ(read.daylightSteps, 7);
  // Each alone; the set-up's date; no state at all.
  states.sunshine = false;
  states.fromUpdate = false;
  // Flags left over in `read` from the call above must be cleared by this read.
  ASSERT_TRUE(storagefile::ReadCarriedStates(" (x)" + storagefile::CarriedStatesText(states), read));
  EXPECT_TRUE(read.vegetation && !read.fromUpdate && !read.sunshine);
  states = storagefile::CarriedStates{};
  states.sunshine = true;
  ASSERT_TRUE(storagefile::ReadCarriedStates(" (x)" + storagefile::CarriedStatesText(states), read));
  EXPECT_TRUE(!read.vegetation && read.sunshine && read.daylightSteps == 0);
  // Without any carried state nothing is written, so files keep their old layout.
  EXPECT_EQ(storagefile::CarriedStatesText(storagefile::CarriedStates{}), "");
}

// Valid lines must set neither flag; malformed ones include day 0 or 32, month 13, a negative hour
// and an update flag of 2.
TEST(StorageContentFile, CarriedStatesOfOlderFilesAndMalformedPieces) {
  const std::string vegetation =
      " (vegetation day: hour day month year, and 1 when an end-of-day update set it)";
  const std::string sunshine = " (daylight steps summed in the grid SSDTemp)";
  struct Case {
    std::string rest;
    bool valid;
  };
  const Case cases[] = {
      // The long-standing layout, and pieces that other readers take.
      {"", true},
      {" (number of subasins)", true},
      {" (number of subasins) 12 (lastPosition)", true},
      // Malformed: the wrong count, no whole number, no date, another flag,
      // a negative count, a label twice, a number without its label.
      {" (n) 23 1 1 2004" + vegetation, false},
      {" (n) 23 1 1 2004 1 0" + vegetation, false},
      {" (n) 23 1.5 1 2004 1" + vegetation, false},
      {" (n) 23 0 1 2004 1" + vegetation, false},
      {" (n) 23 32 1 2004 1" + vegetation, false},
      {" (n) 23 1 13 2004 1" + vegetation, false},
      {" (n) -1 1 1 2004 1" + vegetation, false},
      {" (n) 23 1 1 2004 2" + vegetation, false},
      {" (n) -1" + sunshine, false},
      {" (n) 0.5" + sunshine, false},
      {" (n) 1 2" + sunshine, false},
      {" (n) 1" + sunshine + " 2" + sunshine, false},
      {" (n) 1" + sunshine + " 2", false},
      {" (n) x" + sunshine, false}};
  for (const Case& c : cases) {
    storagefile::CarriedStates read;
    EXPECT_EQ(storagefile::ReadCarriedStates(c.rest, read), c.valid) << c.rest;
    if (c.valid) {
      EXPECT_FALSE(read.vegetation || read.sunshine) << c.rest;
    }
  }
}

// The numbers before a line's first label, as a line of per-interval
// values holds them, and the label that says what they are.
TEST(StorageContentFile, ValuesBeforeTheFirstLabel) {
  struct Case {
    std::string rest;
    bool valid;
    std::vector<double> values;
    std::string label;
  };
  // The label runs from its "(" to its ")" or to the end of the text, as "7(open" shows; any word
  // that is neither a number nor a label, like "x", makes the line invalid.
  const Case cases[] = {
      {"", true, {}, ""},
      {" 0.25\t-3e-2 4 (q[1..3]) 12 (lastPosition)", true, {0.25, -0.03, 4}, "(q[1..3])"},
      {" (q[subchannel 1]) 12 (lastPosition)", true, {}, "(q[subchannel 1])"},
      {" 7 8", true, {7, 8}, ""},
      {" 7(open", true, {7}, "(open"},
      {" 7 x (q)", false, {}, ""},
  };
  for (const Case& c : cases) {
    std::vector<double> values;
    std::string label;
    ASSERT_EQ(storagefile::LeadingValues(c.rest, values, label), c.valid) << c.rest;
    if (!c.valid) continue;
    EXPECT_EQ(values, c.values) << c.rest;
    EXPECT_EQ(label, c.label) << c.rest;
  }
}

}  // namespace
