// Model time and output settings: key lines, clamps, the output list and the
// errors of the sections that every run needs.
#include <gtest/gtest.h>

#include "setup_fixture.h"

namespace {

// The output sections of a run, with one part replaced by the test.
std::string OutputSections(const std::string& interval, const std::string& list = "0\n",
                           const std::string& names = "temperature\nprecipitation\n") {
  // Section order: interval lines and keys, the output list, coordinates (latitude, longitude,
  // meridian, time shift), a meteorological count of 2, then the names.
  return "[output_interval]\n" + interval + "[output_list]\n" + list +
         "[coordinates]\n47.5 lat\n8.5 lon\n15 meridian\n1 shift\n[meteo_data_count]\n2\n"
         "[meteo_names]\n" +
         names;
}

class OutputSettingsTest : public SetupFixture {
 protected:
  // A new set-up object: every object reads its output sections once.
  void Fresh() {
    // Releases the current set-up object and builds a new defaultini on the same log and control
    // path. The constructor's error value is not checked.
    object->ReleaseModule();
    int32_t error = 0;
    object = std::make_unique<defaultini>(&error, log.get(), Path("control.txt").c_str(), nullptr,
                                          200, 2, nullptr);
  }
  // Writes the text to copy.txt and reads the output sections from it. Returns the raised code and
  // the console text.
  std::pair<int, std::string> Read(const std::string& text) {
    testutil::WriteFile(Path("copy.txt"), text);
    return Raised([&] { object->ReadOutputSections(Path("copy.txt").c_str()); });
  }
};

TEST_F(OutputSettingsTest, ReadsEverySetting) {
  auto [code, console] =
      Read(OutputSections("24 hours\n5 radius\n7 unused\n60 minutes\n \tWriteAsciiGrids = 1\n"
                          "x WriteDoubleGrids=2 y\nInitialStateDirectory = /in/ trailing\n"
                          "DefaultOutputDirectory=out/\n\nWriteAsciiGrids = 0\n",
                          "3 \n4\n9\n12\n", "temperature  t\n\nprecipitation\nwind_speed\n"));
  ASSERT_EQ(code, 0) << console;
  EXPECT_EQ(object->outputMessageInterval, 24);
  EXPECT_EQ(object->radiusWarning, 1);
  EXPECT_EQ(object->unusedSwitch, 0);
  EXPECT_EQ(object->minToIntEnd, 60.0);
  // The key after the empty line is not read.
  EXPECT_TRUE(object->writeAscii);
  EXPECT_TRUE(object->writeDouble);
  EXPECT_STREQ(object->inputDirectory, "/in/");
  EXPECT_STREQ(object->outputDirectory, "out/");
  ASSERT_EQ(object->outputListCount, 3);
  EXPECT_EQ(object->outputListCodes[1], 4);
  EXPECT_EQ(object->outputListCodes[3], 12);
  EXPECT_EQ(object->latitude, 47.5);
  EXPECT_EQ(object->timeShift, 1.0);
  ASSERT_EQ(object->meteoCount, 2);
  EXPECT_STREQ(object->meteoNames[1], "temperature");
  // After an empty line; a name beyond the count is not taken.
  EXPECT_STREQ(object->meteoNames[2], "precipitation");
  // After reading, the control file is closed and its pointer cleared.
  EXPECT_EQ(object->controlFile, nullptr);
}

// The cases trace the clamps. Radius -1 or 1 becomes 1, and 0 or unreadable "x" becomes 0. A time
// shift of -30 becomes 0, while 1440 is kept. WriteAsciiGrids is true only as "=3". With no value,
// or without "=", it becomes false.
TEST_F(OutputSettingsTest, ClampsUncheckedValues) {
  struct Case {
    const char* interval;
    int radius;
    double shift;
    bool ascii;
  } cases[] = {
      {"1\n-1\n0\n-30\nWriteAsciiGrids = 0\n", 1, 0.0, false},
      {"1\n0\n1\n1440\nWriteAsciiGrids\n", 0, 1440.0, false},
      {"1\nx\n0\n0\nWriteAsciiGrids 3\n", 0, 0.0, false},
      {"1\n1\n0\n0\nWriteAsciiGrids=3\n", 1, 0.0, true},
  };
  for (const Case& c : cases) {
    Fresh();
    // The flag is preset to the opposite of the expected value, so each case proves the reader set
    // it.
    object->writeAscii = !c.ascii;
    auto [code, console] = Read(OutputSections(c.interval));
    ASSERT_EQ(code, 0) << c.interval << console;
    EXPECT_EQ(object->radiusWarning, c.radius) << c.interval;
    EXPECT_EQ(object->minToIntEnd, c.shift) << c.interval;
    EXPECT_EQ(object->writeAscii, c.ascii) << c.interval;
  }
}

// A count of zero or below gives no codes: the count is 0 and the code array stays null.
TEST_F(OutputSettingsTest, OutputListWithoutCodesHandsNone) {
  for (const char* list : {"0\n", "-2\n"}) {
    Fresh();
    auto [code, console] = Read(OutputSections("1\n0\n0\n0\n", list));
    ASSERT_EQ(code, 0) << console;
    EXPECT_EQ(object->outputListCount, 0) << list;
    EXPECT_EQ(object->outputListCodes, nullptr) << list;
  }
}

// Non-ascending codes (3 then 5, 5, with 5 repeated) raise 97, and every other broken section
// raises 17. A missing file raises 28 with "Error opening", capitalised unlike the pre-processor's
// message.
TEST_F(OutputSettingsTest, RefusesBrokenSections) {
  const std::string interval = "1\n0\n0\n0\n";
  struct Case {
    const char* what;
    std::string text;
    int code;
    const char* message;
  } cases[] = {
      {"codes not ascending", OutputSections(interval, "3\n3\n5\n5\n"), 97,
       "order of subbasin codes in output_list"},
      {"count followed by a description", OutputSections(interval, "2 codes\n3\n5\n"), 17,
       "codes in output-list"},
      {"no count", OutputSections(interval, "none\n"), 17, "number of subbasins in output list"},
      {"progress interval 0", OutputSections("0\n0\n0\n0\n"), 17,
       "interval of progress messages"},
      {"progress interval unreadable", OutputSections("x\n0\n0\n0\n"), 17, "output control"},
      {"variable name longer than 200 characters",
       OutputSections(interval, "0\n", std::string(201, 'n') + "\nprecipitation\n"), 17,
       "name of a meteorological variable"},
      {"directory key without =", OutputSections(interval + "DefaultOutputDirectory out/\n"),
       17, "DefaultOutputDirectory needs"},
      {"missing [coordinates]", "[output_interval]\n1\n0\n0\n0\n[output_list]\n0\n", 17,
       "[coordinates]; (EOF)not found!"},
      {"unreadable latitude", OutputSections(interval).replace(
                                  OutputSections(interval).find("47.5"), 4, "north"),
       17, "geographic latitude"},
      {"missing [output_interval]", "[output_list]\n0\n", 17, "[output_interval]"},
      // Counts above what their sections hold stop at once: nothing is
      // reserved for the entries declared but missing.
      {"more codes declared than listed", OutputSections(interval, "40000000\n3\n5\n"), 17,
       "codes in output-list"},
      {"more variables declared than named, at the end of the file",
       OutputSections(interval, "0\n", "temperature\n"), 17,
       "[meteo_data_count] declares 2 meteorological variables, but [meteo_names] holds 1 "
       "names"},
      {"more variables declared than named, before the next section",
       OutputSections(interval, "0\n", "temperature\n\n[zone_grid]\nzones.asc\n"), 17,
       "[meteo_data_count] declares 2 meteorological variables, but [meteo_names] holds 1 "
       "names"},
      {"forty million variables declared, two named",
       OutputSections(interval).replace(OutputSections(interval).find("]\n2\n"), 4,
                                        "]\n40000000\n") +
           "[zone_grid]\nzones.asc\n",
       17,
       "[meteo_data_count] declares 40000000 meteorological variables, but [meteo_names] "
       "holds 2 names"},
  };
  for (const Case& c : cases) {
    auto [code, console] = Read(c.text);
    EXPECT_EQ(code, c.code) << c.what;
    EXPECT_NE(console.find(c.message), std::string::npos) << c.what << "\n" << console;
    // A new object after each case, since each object reads its output sections once.
    Fresh();
  }
  auto [code, console] = Raised([&] { object->ReadOutputSections(Path("none").c_str()); });
  EXPECT_EQ(code, 28);
  EXPECT_NE(console.find("Error opening " + Path("none")), std::string::npos);
}

class ModelTimeTest : public SetupFixture {};

// Traced: start year 84 becomes 1984. February gets 29 days when the end year 2000 or 2004 is a
// leap year, and 28 for 1900 or 2005. Month 13 and day 40 become 12 and 31. Day and month 0 become
// 1. End day 99 in February 2001 becomes 28. End hour 30 is not clamped.
TEST_F(ModelTimeTest, ClampsMonthsAndDaysAndSetsFebruary) {
  struct Case {
    const char* what;
    const char* values;  // start h d m y, end h d m y
    int64_t start[4];    // hour, day, month, year after reading
    int64_t end[4];
    int february;
  } cases[] = {
      {"two-digit start year", "0 1 1 84 24 31 12 2000", {0, 1, 1, 1984}, {24, 31, 12, 2000}, 29},
      {"end year 1900", "0 1 1 1900 0 1 3 1900", {0, 1, 1, 1900}, {0, 1, 3, 1900}, 28},
      {"end year 2004", "0 1 1 2003 0 1 3 2004", {0, 1, 1, 2003}, {0, 1, 3, 2004}, 29},
      {"29 February stays when the end year is a leap year", "0 29 2 2003 0 1 3 2004",
       {0, 29, 2, 2003}, {0, 1, 3, 2004}, 29},
      {"29 February becomes 28 otherwise", "0 29 2 2004 0 1 3 2005", {0, 28, 2, 2004},
       {0, 1, 3, 2005}, 28},
      {"month 13 and day 40", "0 40 13 2000 0 0 0 2000", {0, 31, 12, 2000}, {0, 1, 1, 2000}, 29},
      {"end day past the end of February", "7 0 2 2001 30 99 2 2001", {7, 1, 2, 2001},
       {30, 28, 2, 2001}, 28},
  };
  for (const Case& c : cases) {
    // One value per line, each followed by a description.
    std::string text = "[model_time]\n";
    // Each space becomes " value\n", so "0 1 1 84" turns into lines "0 value", "1 value" and so
    // on. The last value gets its line end from the added "\n".
    for (char ch : std::string(c.values)) text += ch == ' ' ? std::string(" value\n") : std::string(1, ch);
    UseControlFile(text + "\n");
    auto [code, console] = Raised([&] { object->ReadModelTime(); });
    ASSERT_EQ(code, 0) << c.what << console;
    EXPECT_EQ(object->hour, c.start[0]) << c.what;
    EXPECT_EQ(object->day, c.start[1]) << c.what;
    EXPECT_EQ(object->month, c.start[2]) << c.what;
    EXPECT_EQ(object->year, c.start[3]) << c.what;
    EXPECT_EQ(object->endHour, c.end[0]) << c.what;
    EXPECT_EQ(object->endDay, c.end[1]) << c.what;
    EXPECT_EQ(object->endMonth, c.end[2]) << c.what;
    EXPECT_EQ(object->endYear, c.end[3]) << c.what;
    EXPECT_EQ(object->daysPerMonth[2], c.february) << c.what;
    // Closes and clears the control file, so the next case starts with none open.
    std::fclose(object->controlFile);
    object->controlFile = nullptr;
  }
}

// Years and hours that a date key cannot hold stop the set-up, naming the
// value as written; the limits themselves are taken.
TEST_F(ModelTimeTest, DatesBeyondTheDateKeyStopTheSetUp) {
  // Year limits are 1 to 9999 after reading. Traced: start year -1899 is accepted and read as year
  // 1, consistent with 84 becoming 1984, while -1900 is refused. Hours of up to nine digits, such
  // as ±999999999, are accepted.
  struct Case {
    const char* values;  // start h d m y, end h d m y
    const char* message;  // empty: accepted
  } cases[] = {
      {"0 1 1 2000 0 1 1 9223372036854775807",
       "the end year 9223372036854775807 lies outside the years 1 to 9999"},
      {"0 1 1 -9223372036854775808 0 1 1 2000",
       "the start year -9223372036854775808 lies outside the years 1 to 9999"},
      {"0 1 1 2000 0 1 1 10000", "the end year 10000 lies outside"},
      {"0 1 1 -1900 0 1 1 2000", "the start year -1900 lies outside"},
      {"0 1 1 2000 9223372036854775807 1 1 2000",
       "the end hour 9223372036854775807 has more than nine digits"},
      {"-1000000000 1 1 2000 0 1 1 2000", "the start hour -1000000000 has more than nine digits"},
      {"-999999999 1 1 -1899 999999999 1 1 9999", ""},
  };
  for (const Case& c : cases) {
    std::string text = "[model_time]\n";
    for (char ch : std::string(c.values)) text += ch == ' ' ? std::string(" value\n") : std::string(1, ch);
    UseControlFile(text + "\n");
    auto [code, console] = Raised([&] { object->ReadModelTime(); });
    // An empty message marks the one accepted case. It must yield start year 1 and end year 9999.
    if (*c.message == '\0') {
      EXPECT_EQ(code, 0) << c.values << console;
      EXPECT_EQ(object->year, 1);
      EXPECT_EQ(object->endYear, 9999);
    } else {
      EXPECT_EQ(code, 17) << c.values;
      EXPECT_NE(console.find(std::string("error in control file, [model_time]: ") + c.message),
                std::string::npos)
          << c.values << "\n" << console;
    }
    std::fclose(object->controlFile);
    object->controlFile = nullptr;
  }
}

// The sixth value, the end day, is the word "last". Reading stops with 17, and the console shows
// the next control-file line along with the "not found" message.
TEST_F(ModelTimeTest, MissingValueNamesIt) {
  UseControlFile("[model_time]\n0\n1\n1\n2000\n24\nlast\n");
  auto [code, console] = Raised([&] { object->ReadModelTime(); });
  EXPECT_EQ(code, 17);
  EXPECT_NE(console.find("Next line in Pluvan control file: "), std::string::npos);
  EXPECT_NE(console.find("error in control file, and day in ; defaultsnot found!"),
            std::string::npos)
      << console;
}

}  // namespace
