// The interpolator on a small grid: its control section, stepping through
// station and regression files in blocks, the end of the data and the
// rewind, the date checks, and one step of inverse distance weighting,
// Thiessen and the post-processing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "interpolator_fixture.h"

namespace {

constexpr int kInterpolatorRows = 4, kInterpolatorCols = 5;
constexpr double kCell = 1000.0;
constexpr int kResultIndex = meteotest::kResultIndex;
using meteotest::Record;
using meteotest::Section;

// Hourly records from a start, each station's value = 10 x station + the
// record number.
std::vector<Record> Hourly(int firstDay, int firstHour, int count, int stations) {
  std::vector<Record> list;
  int day = firstDay, hour = firstHour;
  for (int i = 0; i < count; ++i) {
    Record r{2004, 1, day, hour, {}};
    for (int s = 1; s <= stations; ++s) r.values.push_back(10.0 * s + i);
    list.push_back(r);
    if (++hour == 24) {
      hour = 0;
      ++day;
    }
  }
  return list;
}

class InterpolatorTest : public meteotest::InterpolatorFixture {
 protected:
  void SetUp() override {
    meteotest::Geometry g;
    g.rows = kInterpolatorRows;
    g.cols = kInterpolatorCols;
    g.cell = kCell;
    // Zone grid: every cell but the upper left corner; elevation 100 x row.
    g.zone = [](int r, int c) { return r == 1 && c == 1 ? -9999.0 : 1.0; };
    g.elevation = [](int r, int) { return 100.0 * r; };
    g.coordX = [](int, int c) { return (c - 0.5) * kCell; };
    g.coordY = [](int r, int) { return (kInterpolatorRows - r + 0.5) * kCell; };
    Build(g);
  }
};

const std::vector<std::array<double, 3>> kThree = {
    {{500, 3500, 100}}, {{4500, 500, 200}}, {{2500, 2500, 300}}};

std::array<int64_t, 4> Date(meteointerpol& m) {
  int64_t h, d, mo, y;
  m.GetDataDate(&h, &d, &mo, &y);
  return {y, mo, d, h};
}

TEST_F(InterpolatorTest, WalksBlocksToTheEndAndRewinds) {
  // Records from two hours before the start; the start is the third.
  Stations("stations.dat", kThree, Hourly(1, 0, 14, 3));
  SetTime(2004, 1, 1, 2, 2004, 1, 1, 9);
  ASSERT_EQ(Create(Section{}), 0);
  meteointerpol& m = Last();
  EXPECT_EQ(m.stationCount[0], 3);
  EXPECT_EQ(m.stationX[0][2], 4500.0);
  EXPECT_EQ(m.stationElevation[0][3], 300.0);
  // The start record is loaded: record number 2.
  EXPECT_EQ(Date(m), (std::array<int64_t, 4>{2004, 1, 1, 2}));
  EXPECT_EQ(m.stationValue[0][1], 12.0);
  // Blocks of three records: the walk crosses two block boundaries.
  m.SizeStationBlock(0, 3);
  for (int hour = 3; hour <= 9; ++hour) {
    m.ReadNextRecord();
    ASSERT_EQ(m.IsEndOfData(), 0) << hour;
    EXPECT_EQ(Date(m), (std::array<int64_t, 4>{2004, 1, 1, hour}));
    EXPECT_EQ(m.stationValue[0][1], 10.0 + hour);
    EXPECT_EQ(m.stationValue[0][3], 30.0 + hour);
  }
  // The end record was the last: the next advance ends the data and keeps
  // the date.
  m.ReadNextRecord();
  EXPECT_EQ(m.IsEndOfData(), 1);
  EXPECT_EQ(Date(m), (std::array<int64_t, 4>{2004, 1, 1, 9}));
  // A spin-up repetition starts over at the start record.
  m.RewindInput();
  m.ReadNextRecord();
  EXPECT_EQ(m.IsEndOfData(), 0);
  EXPECT_EQ(Date(m), (std::array<int64_t, 4>{2004, 1, 1, 2}));
  EXPECT_EQ(m.stationValue[0][2], 22.0);
  m.ReadNextRecord();
  EXPECT_EQ(Date(m), (std::array<int64_t, 4>{2004, 1, 1, 3}));
}

// Daily records stamped at hour 0: a model time that ends later on the
// last day ends with that day's record, not with the next day's, which lies
// past the end; the last record's date and values stay.
TEST_F(InterpolatorTest, DailyRecordsEndWithTheLastDayOfTheModelTime) {
  for (int endHour : {0, 12, 23}) {
    SCOPED_TRACE(endHour);
    std::vector<Record> days;
    for (int day = 1; day <= 5; ++day) days.push_back(Record{2004, 1, day, 0, {1.0 * day, 2.0 * day, 3.0 * day}});
    Stations("stations.dat", kThree, days);
    std::filesystem::remove(control);
    SetTime(2004, 1, 1, 0, 2004, 1, 3, endHour);
    ASSERT_EQ(Create(Section{}), 0);
    meteointerpol& m = Last();
    for (int day = 2; day <= 3; ++day) {
      m.ReadNextRecord();
      ASSERT_EQ(m.IsEndOfData(), 0);
      EXPECT_EQ(Date(m), (std::array<int64_t, 4>{2004, 1, day, 0}));
    }
    m.ReadNextRecord();
    EXPECT_EQ(m.IsEndOfData(), 1);
    EXPECT_EQ(Date(m), (std::array<int64_t, 4>{2004, 1, 3, 0}));
    EXPECT_EQ(m.stationValue[0][2], 6.0);
    m.ReleaseModule();
    interpolators.pop_back();
  }
}

TEST_F(InterpolatorTest, DataEndingBeforeTheModelEndEndTheData) {
  // Six records, 0..5 h, for a model time to 9 h; blocks of one record and
  // of two, where the last block holds only the end of the file.
  for (int block : {1, 2, 6}) {
    SCOPED_TRACE(block);
    Stations("stations.dat", kThree, Hourly(1, 0, 6, 3));
    std::filesystem::remove(control);
    ASSERT_EQ(Create(Section{}), 0);
    meteointerpol& m = Last();
    m.SizeStationBlock(0, block);
    for (int hour = 1; hour <= 5; ++hour) {
      m.ReadNextRecord();
      ASSERT_EQ(m.IsEndOfData(), 0);
      EXPECT_EQ(Date(m)[3], hour);
    }
    m.ReadNextRecord();
    EXPECT_EQ(m.IsEndOfData(), 1);
    EXPECT_EQ(Date(m), (std::array<int64_t, 4>{2004, 1, 1, 5}));
    m.ReadNextRecord();
    EXPECT_EQ(m.IsEndOfData(), 1);
    m.ReleaseModule();
    interpolators.pop_back();
  }
}

TEST_F(InterpolatorTest, StartDateNotInTheFile) {
  Stations("stations.dat", kThree, Hourly(2, 0, 6, 3));
  EXPECT_EQ(Create(Section{}), 51);
  EXPECT_NE(Console().find("dosnt contain date 1.1.2004, hour 0(feof)!"), std::string::npos);
}

// A record whose date a date key cannot hold stops the run when it is
// taken, naming the file and the value: from a station file, a grid list
// and a binary regression file (whose dates are any 64-bit numbers).
TEST_F(InterpolatorTest, RecordDatesBeyondTheDateKeyStopWith51) {
  const std::string header = "h\naltitude - - - 100 200 300\nx - - - 500 4500 2500\n"
                             "y - - - 3500 500 2500\nYYYY MM DD HH a b c\n2004 1 1 0 1 2 3\n";
  struct Case {
    const char* record;  // the second record, after the start record
    const char* message;
  } cases[] = {
      {"9223372036854775807 1 1 1", "the year 9223372036854775807 lies outside the years 1 to 9999"},
      {"10000 1 1 1", "the year 10000 lies outside"},
      {"-1901 1 1 1", "the year -1 lies outside"},
      {"2004 9223372036854775807 1 1", "the month 9223372036854775807 has more than nine digits"},
      {"2004 1 -9223372036854775808 1", "the day -9223372036854775808 has more than nine digits"},
      {"2004 1 1 1000000000", "the hour 1000000000 has more than nine digits"},
  };
  // The interpolator of `section` set up, then its second record taken.
  auto expectStop = [&](const Section& section, const std::string& text, const std::string& what) {
    ASSERT_EQ(CreateAlone(section), 0) << what;
    Console();
    EXPECT_EQ(testutil::RaisedCode([&] { Last().ReadNextRecord(); }), 51) << what;
    const std::string console = Console();
    EXPECT_NE(console.find(text), std::string::npos) << what << "\n" << console;
    Release();
  };
  for (const Case& c : cases) {
    testutil::WriteFile(dir / "stations.dat", header + c.record + " 1 2 3\n");
    expectStop(Section{},
               std::string("error reading the date of a record of stations.dat: ") + c.message,
               c.record);
  }

  testutil::WriteFile(dir / "a.asc", "ncols 5\nnrows 4\nxllcorner 0\nyllcorner 0\n"
                                     "cellsize 1000\nNODATA_value -9999\n" +
                                         std::string(80, ' ') + "\n");
  testutil::WriteFile(dir / "list.txt", "grids\ncellsize - - - 1000\nx - - - 0\ny - - - 0\n"
                                        "names\n2004 1 1 0 a.asc\n9223372036854775807 1 1 1 a.asc\n");
  Section list;
  list.method = 9;
  list.input = "list.txt";
  list.third = "8.916787e-5 0.0767528404 127 6.00e-006 0.098";
  expectStop(list, "of list.txt: the year 9223372036854775807 lies outside", "grid list");

  testutil::WriteFile(dir / "stations.dat", header);
  std::FILE* f = std::fopen((dir / "reg.bin").c_str(), "wb");
  const int64_t dates[2][4] = {{2004, 1, 1, 0}, {INT64_MIN, 1, 1, 1}};
  const double values[11] = {};
  for (const auto& date : dates) {
    std::fwrite(date, sizeof date, 1, f);
    std::fwrite(values, sizeof values, 1, f);
  }
  std::fclose(f);
  Section regression;
  regression.method = 2;
  regression.third = "reg.bin";
  // Years up to 999 count from 1900 before the check.
  expectStop(regression, "of reg.bin: the year -9223372036854773908 lies outside", "regression");
}

TEST_F(InterpolatorTest, TwoInterpolatorsThatDisagreeStopWith52) {
  // The run loop takes the date of interpolator 1 and hands it to every
  // interpolator; precipitation's data end an hour early.
  Stations("stations.dat", kThree, Hourly(1, 0, 10, 3));
  Stations("short.dat", kThree, Hourly(1, 0, 3, 3));
  ASSERT_EQ(Create(Section{}), 0);
  Section p;
  p.input = "short.dat";
  p.result = "p.asc";
  ASSERT_EQ(Create(p, "precipitation", kResultIndex + 1), 0);
  meteointerpol& t = *interpolators[0];
  meteointerpol& r = *interpolators[1];
  for (int step = 0; step < 3; ++step) {
    auto [y, mo, d, h] = Date(t);
    t.Interpolate(h, d, mo, y);
    r.Interpolate(h, d, mo, y);
    t.ReadNextRecord();
    r.ReadNextRecord();
  }
  EXPECT_EQ(r.IsEndOfData(), 1);
  EXPECT_EQ(t.IsEndOfData(), 0);
  Console();
  auto [y, mo, d, h] = Date(t);
  t.Interpolate(h, d, mo, y);
  EXPECT_EQ(testutil::RaisedCode([&] { r.Interpolate(h, d, mo, y); }), 52);
  const std::string console = Console();
  EXPECT_NE(console.find("error in date columns of precipitation"), std::string::npos);
  EXPECT_NE(console.find("get:\n1.1.2004 3. h\n\nbut in precipitation:\n1.1.2004 2. h"),
            std::string::npos)
      << console;
}

TEST_F(InterpolatorTest, TwoFilesOfOneInterpolatorThatDisagreeStopWith73) {
  Stations("stations.dat", kThree, Hourly(1, 0, 10, 3));
  auto second = Hourly(1, 0, 10, 3);
  second[4].hour = 5;  // 3 h is followed by 5 h
  Stations("second.dat", kThree, second);
  ASSERT_EQ(Create(Section{}), 0);
  meteointerpol& m = Last();
  // A second file beside the first, as gradients and residuals have.
  m.stationFileCount = 2;
  std::strcpy(m.stationFileName[1], "second.dat");
  m.OpenStationFile(1);
  for (int hour = 1; hour <= 3; ++hour) m.ReadNextRecord();
  Console();
  EXPECT_EQ(testutil::RaisedCode([&] { m.ReadNextRecord(); }), 73);
  const std::string console = Console();
  EXPECT_NE(console.find("error reading date from stationfiles:"), std::string::npos);
  EXPECT_NE(console.find("file second.dat: YYYY=2004, MM=1, DD=1, HH=5"), std::string::npos)
      << console;
  // Stations that differ are refused when the file is opened.
  Stations("moved.dat", {{{500, 3500, 100}}, {{4500, 500, 250}}, {{2500, 2500, 300}}},
           Hourly(1, 0, 10, 3));
  std::strcpy(m.stationFileName[1], "moved.dat");
  EXPECT_EQ(testutil::RaisedCode([&] { m.OpenStationFile(1); }), 73);
  EXPECT_NE(Console().find("Altitude and/or coordinates of station 2 are different"),
            std::string::npos);
}

TEST_F(InterpolatorTest, IdwStepMatchesTheKernelAndPostProcessesInOrder) {
  // Scaling factor 2, limits 0..1e9, an additive scenario of +5 near every
  // cell, and a scaling grid of 3: (limit(2 v) + 5) x 3.
  Grid("scale.asc", "ScalingGrid_temperature", 6, [](int, int) { return 3.0; });
  auto records = Hourly(1, 0, 10, 3);
  records[0].values = {-4.0, 6.0, 1.0};
  // Station 1 stands on the centre of cell (1, 2).
  Stations("stations.dat", {{{1500, 3500, 100}}, {{4500, 500, 200}}, {{2500, 2500, 300}}},
           records);
  Section s;
  s.scaling = 2.0;
  s.limits = "0\n0\n1e9\n1e9";
  s.scenario = "1\n1 SzenMeth\n1 SzenNum\n0 0  5 5 5 5 5 5 5 5 5\n5 5 5 rest of the line";
  ASSERT_EQ(Create(s), 0);
  meteointerpol& m = Last();
  m.Interpolate(0, 1, 1, 2004);
  std::vector<double> w(4);
  for (int r = 1; r <= kInterpolatorRows; ++r)
    for (int c = 1; c <= kInterpolatorCols; ++c) {
      if (r == 1 && c == 1) {
        EXPECT_EQ(m.resultGrid[r][c], -9999.0);
        continue;
      }
      const double x = (c - 0.5) * kCell, y = (kInterpolatorRows - r + 0.5) * kCell;
      const double v =
          InverseDistance(3, m.stationX[0].data(), m.stationY[0].data(),
                          m.stationValue[0].data(), w.data(), x, y, m.idw, -999.0, -1000.0);
      const double expected = (std::max(0.0, 2.0 * v) + 5.0) * 3.0;
      EXPECT_NEAR(m.resultGrid[r][c], expected, 1e-12) << r << "," << c;
    }
  // On the station (distance 0 counting as 1) the value is about -4: scaled
  // to -8, raised to 0 by the limit, then the scenario and the grid.
  EXPECT_EQ(m.resultGrid[1][2], 15.0);
}

TEST_F(InterpolatorTest, AllStationsOutOfReachWarnAndTakeTheLowerReplacement) {
  Stations("stations.dat", kThree, Hourly(1, 0, 10, 3));
  Section s;
  s.radius = 10.0;
  s.limits = "-100\n-55\n100\n100";
  ASSERT_EQ(Create(s), 0);
  meteointerpol& m = Last();
  m.SetRadiusWarning(1);
  Console();
  m.Interpolate(0, 1, 1, 2004);
  // Only cells on a station reach one; elsewhere the missing marker -1000
  // is below the lower limit and gets the replacement.
  for (int r = 1; r <= kInterpolatorRows; ++r)
    for (int c = 1; c <= kInterpolatorCols; ++c) {
      double expected = -55.0;
      if (r == 1 && c == 1) expected = -9999.0;
      if (r == 2 && c == 3) expected = 30.0;  // station 3
      if (r == 4 && c == 5) expected = 20.0;  // station 2
      EXPECT_EQ(m.resultGrid[r][c], expected) << r << "," << c;
    }
  const std::string console = Console();
  // The console shows the entry without its level.
  EXPECT_NE(console.find(" at x=2500, y=3500 no station within the specified search radius!"),
            std::string::npos)
      << console;
  EXPECT_EQ(console.find(" at x=2500, y=2500"), std::string::npos);
}

// Station values in every form a number can take in the files: a plain
// decimal, a sign +, hexadecimal, a number followed by text, a word and a
// number out of range (the last two missing).
TEST_F(InterpolatorTest, StationValuesInEveryForm) {
  Stations("stations.dat", kThree, Hourly(1, 0, 3, 3));
  std::ifstream in("stations.dat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  using Edit = std::pair<std::string, std::string>;
  for (auto [from, to] : {Edit{"01 01 11 21 31", "01 01 +5 0x1p3 7.5abc"},
                          Edit{"01 02 12 22 32", "01 02 NA 1e999 .25"}}) {
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  }
  Write("stations.dat", text);
  Section s;
  s.method = 4;
  ASSERT_EQ(Create(s), 0);
  meteointerpol& m = Last();
  m.Interpolate(0, 1, 1, 2004);
  m.ReadNextRecord();
  EXPECT_EQ(m.stationValue[0][1], 5.0);
  EXPECT_EQ(m.stationValue[0][2], 8.0);
  EXPECT_EQ(m.stationValue[0][3], 7.5);
  m.ReadNextRecord();
  EXPECT_EQ(m.stationValue[0][1], -1000.0);
  EXPECT_EQ(m.stationValue[0][2], -1000.0);
  EXPECT_EQ(m.stationValue[0][3], 0.25);
}

TEST_F(InterpolatorTest, ThiessenAndAllValuesEqual) {
  auto records = Hourly(1, 0, 10, 3);
  records[1].values = {7.0, -5000.0, 7.0};  // one missing, the others equal
  Stations("stations.dat", kThree, records);
  Section s;
  s.method = 4;
  ASSERT_EQ(Create(s), 0);
  meteointerpol& m = Last();
  m.Interpolate(0, 1, 1, 2004);
  EXPECT_EQ(m.resultGrid[1][2], 10.0);  // (1500, 3500): station 1
  EXPECT_EQ(m.resultGrid[4][5], 20.0);  // (4500, 500): station 2
  EXPECT_EQ(m.resultGrid[2][3], 30.0);  // (2500, 2500): station 3
  m.ReadNextRecord();
  EXPECT_EQ(m.allValuesEqual[0], 1);
  EXPECT_EQ(m.stationValue[0][2], -1000.0);
  m.Interpolate(1, 1, 1, 2004);
  EXPECT_EQ(m.resultGrid[4][5], 7.0);
  // A run that starts at that record (a restart) takes it the same way:
  // as the equal value, not through the weights of the method, whose
  // rounding can differ in the last bits.
  std::vector<double> stepped;
  for (int r = 1; r <= kInterpolatorRows; ++r)
    for (int c = 1; c <= kInterpolatorCols; ++c) {
      stepped.push_back(m.resultGrid[r][c]);
      if (r > 1 || c > 1) m.resultGrid[r][c] = 0.0;  // the grid may be shared
    }
  SetTime(2004, 1, 1, 1, 2004, 1, 1, 9);
  ASSERT_EQ(CreateAlone(s), 0);
  meteointerpol& started = Last();
  EXPECT_EQ(started.allValuesEqual[0], 1);
  started.Interpolate(1, 1, 1, 2004);
  for (int r = 1, i = 0; r <= kInterpolatorRows; ++r)
    for (int c = 1; c <= kInterpolatorCols; ++c, ++i)
      EXPECT_EQ(started.resultGrid[r][c], stepped[static_cast<std::size_t>(i)]) << r << "," << c;
}

TEST_F(InterpolatorTest, RegressionFilesTextAndBinary) {
  // Text form: a header beginning "jr mo", then date and eleven values.
  testutil::WriteFile(
      dir / "reg.txt",
      "jr mo dd hh a1 b1 h1 a2 b2 h2 a3 b3 c0 cx cy\n"
      "2004 1 1 0  10 -0.01 150  20 -0.02 350  30 -0.03 -9999 0 0\n"
      "2004 1 1 1  -9999 0 0  0 0 0  0 0 -9999 0 0\n"
      "2004 1 1 2  11 -0.01 150  21 -0.02 350  31 -0.03 -9999 0 0\n");
  Stations("stations.dat", kThree, Hourly(1, 0, 10, 3));
  SetTime(2004, 1, 1, 0, 2004, 1, 1, 3);
  Section s;
  s.method = 2;
  s.third = "reg.txt";
  ASSERT_EQ(Create(s), 0);
  meteointerpol& m = Last();
  EXPECT_TRUE(m.regressionIsText);
  m.Interpolate(0, 1, 1, 2004);
  // Row 1 at 100 m: segment 1; row 2 at 200 m: 2; row 4 at 400 m: 3.
  EXPECT_DOUBLE_EQ(m.resultGrid[1][2], 10 - 1.0);
  EXPECT_DOUBLE_EQ(m.resultGrid[2][2], 20 - 4.0);
  EXPECT_DOUBLE_EQ(m.resultGrid[4][2], 30 - 12.0);
  // A missing regression leaves the cells as they were.
  m.ReadNextRecord();
  m.Interpolate(1, 1, 1, 2004);
  EXPECT_DOUBLE_EQ(m.resultGrid[4][2], 30 - 12.0);
  m.ReadNextRecord();
  EXPECT_EQ(Date(m), (std::array<int64_t, 4>{2004, 1, 1, 2}));
  EXPECT_DOUBLE_EQ(m.regression.intercept[3], 31.0);
  // The file ends before the model end.
  m.ReadNextRecord();
  EXPECT_EQ(m.IsEndOfData(), 1);
  m.RewindInput();
  m.ReadNextRecord();
  EXPECT_EQ(Date(m), (std::array<int64_t, 4>{2004, 1, 1, 0}));
  EXPECT_DOUBLE_EQ(m.regression.intercept[1], 10.0);

  // Binary form: 120-byte records; years up to 999 count from 1900.
  std::FILE* f = std::fopen((dir / "reg.bin").c_str(), "wb");
  for (int64_t hour = 0; hour < 3; ++hour) {
    const int64_t date[4] = {104, 1, 1, hour};
    const double v[11] = {5.0 + hour, 0, 0, 5.0 + hour, 0, 0, 5.0 + hour, 0, -9999, 0, 0};
    std::fwrite(date, sizeof date, 1, f);
    std::fwrite(v, sizeof v, 1, f);
  }
  std::fclose(f);
  s.third = "reg.bin";
  s.result = "b.asc";
  ASSERT_EQ(Create(s, "wind", kResultIndex + 1), 0);
  meteointerpol& b = Last();
  EXPECT_FALSE(b.regressionIsText);
  b.ReadNextRecord();
  EXPECT_EQ(Date(b), (std::array<int64_t, 4>{2004, 1, 1, 1}));
  EXPECT_DOUBLE_EQ(b.regression.intercept[2], 6.0);
}

TEST_F(InterpolatorTest, RegressionsFittedFromTheStationsOfEachStep) {
  // Four stations at 100..400 m, all below the lower inversion of 1000 m:
  // one line through them, plus a trend of the residuals.
  const std::vector<std::array<double, 3>> four = {
      {{500, 3500, 100}}, {{4500, 500, 200}}, {{2500, 2500, 300}}, {{1500, 500, 400}}};
  Stations("stations.dat", four,
           {{2004, 1, 1, 0, {9.5, 8.7, 8.4, 6.6}},
            {2004, 1, 1, 1, {-5000, -5000, -5000, -5000}}});
  Section s;
  s.method = 10;
  s.third = "1000 2000 100 0 20";
  s.result = "t10.asc";
  ASSERT_EQ(Create(s), 0);
  s.method = 11;
  s.result = "t11.asc";
  s.fraction = 0.3;
  ASSERT_EQ(Create(s, "wind", kResultIndex + 1), 0);
  meteointerpol& ten = *interpolators[0];
  meteointerpol& eleven = *interpolators[1];
  for (meteointerpol* m : {&ten, &eleven}) {
    m->FitElevationRegression(0);
    m->Interpolate(0, 1, 1, 2004);
  }
  ASSERT_GE(ten.regression.trend[0], -999.0);
  std::vector<double> w(5);
  for (int r = 1; r <= kInterpolatorRows; ++r)
    for (int c = 1; c <= kInterpolatorCols; ++c) {
      if (r == 1 && c == 1) continue;
      const double x = (c - 0.5) * kCell, y = (kInterpolatorRows - r + 0.5) * kCell, z = 100.0 * r;
      const double reg = RegressionValue(ten.regression, x, y, z, -9999.0, -999.0, -1000.0);
      EXPECT_DOUBLE_EQ(ten.resultGrid[r][c], reg) << r << "," << c;
      const double idw = InverseDistance(4, eleven.stationX[0].data(), eleven.stationY[0].data(),
                                         eleven.stationValue[0].data(), w.data(), x, y,
                                         eleven.idw, -999.0, -1000.0);
      EXPECT_NEAR(eleven.resultGrid[r][c], 0.3 * idw + 0.7 * reg, 1e-12) << r << "," << c;
    }
  // A step without any station value has no regression: method 10 leaves
  // the cells as they were.
  ten.ReadNextRecord();
  ten.FitElevationRegression(0);
  EXPECT_EQ(ten.regression.intercept[1], -1000.0);
  const double before = ten.resultGrid[3][3];
  ten.Interpolate(1, 1, 1, 2004);
  EXPECT_EQ(ten.resultGrid[3][3], before);
}

TEST_F(InterpolatorTest, IdwPlusRegressionDatesMustAgree) {
  testutil::WriteFile(dir / "reg.txt",
                      "jrxmo\n"
                      "2004 1 1 0  10 0 150  20 0 350  30 0 -9999 0 0\n"
                      "2004 1 1 2  10 0 150  20 0 350  30 0 -9999 0 0\n");
  Stations("stations.dat", kThree, Hourly(1, 0, 10, 3));
  Section s;
  s.method = 3;
  s.third = "reg.txt";
  ASSERT_EQ(Create(s), 0);
  meteointerpol& m = Last();
  Console();
  EXPECT_EQ(testutil::RaisedCode([&] { m.ReadNextRecord(); }), 52);
  EXPECT_NE(Console().find("error in date column of temperature for IDW*Regress"),
            std::string::npos);
}

TEST_F(InterpolatorTest, SectionFaults) {
  Stations("stations.dat", kThree, Hourly(1, 0, 10, 3));
  struct Case {
    const char* what;
    Section section;
    int code;
    const char* message;
  };
  Section negative;
  negative.scenario = "1\n2 SzenMeth\n-1 SzenNum";
  Section empty;
  empty.scenario = "1\n2 SzenMeth\n0 SzenNum";
  // Three scattered stations form no mesh of two rows of stations.
  Section spline;
  spline.method = 7;
  Section thirteen;
  thirteen.method = 13;
  Section noFile;
  noFile.input = "   ";
  Section longWord;
  longWord.third = std::string(1300, 'r');
  // Names longer than the 1200 characters kept, whose first 1200 name an
  // existing file: taking the cut name would read another file.
  std::string cutToStations;
  while (cutToStations.size() < 1188) cutToStations += "./";
  cutToStations += "stations.dat" + std::string(100, 'x');
  Section longStationName;
  longStationName.input = cutToStations;
  Section longScenarioName;
  longScenarioName.scenario = "1\n5 SzenMeth\n" + cutToStations + "\n";
  Section fewerColumns, manyColumns;
  fewerColumns.input = "stations.dat AdditionalColumns=-1";
  manyColumns.input = "stations.dat AdditionalColumns=99999999999";
  Section flat, wide, steep;
  flat.ratio = 0.0;
  wide.ratio = 1.5;
  steep.slope = 95.0;
  const Case cases[] = {
      {"negative SzenNum", negative, 17, "needs a number of scenario rows of 0 or more"},
      {"no rows to multiply by", empty, 17, "needs at least one scenario row"},
      {"spline on stations of no mesh", spline, 70, "The mesh needs at least two rows of stations"},
      {"method 13", thirteen, 53, "interpolation method has to range from 1..12 (here: 13)"},
      {"no station file", noFile, 49, "error reading station data file name nr. 0"},
      {"word longer than its buffer", longWord, 17, "error in control file"},
      {"station file name longer than its buffer", longStationName, 17,
       "station file name (at most 1200 characters)"},
      {"scenario grid name longer than its buffer", longScenarioName, 17,
       "scenario grid for month 1 in temperature not found"},
      {"negative AdditionalColumns", fewerColumns, 17, "AdditionalColumns= (a number of columns"},
      {"AdditionalColumns beyond any line", manyColumns, 17, "AdditionalColumns= (a number"},
      {"b/a 0", flat, 54, "ratio of anisotropy has to range from +1 to >0"},
      {"b/a above 1", wide, 54, "ratio of anisotropy has to range from +1 to >0"},
      {"slope beyond 90 degrees", steep, 54, "anisotropy slope has to range from -90 to +90"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(control);
    Console();
    EXPECT_EQ(Create(c.section), c.code);
    EXPECT_NE(Console().find(c.message), std::string::npos);
  }
  // Without relative cell areas nothing is read.
  registry[3].internalName[0] = 'r';
  std::filesystem::remove(control);
  EXPECT_EQ(Create(Section{}), 74);
  EXPECT_NE(Console().find("no longer works without a RelCellArea-Grid"), std::string::npos);
  registry[3].internalName[0] = 'R';
  // An additive scenario without rows adds 0.
  Section additive;
  additive.scenario = "1\n1 SzenMeth\n0 SzenNum";
  std::filesystem::remove(control);
  EXPECT_EQ(Create(additive), 0);
}

TEST_F(InterpolatorTest, PowerJustAboveTwoSquaresTheRadiusAndDescribesItAsGiven) {
  Stations("stations.dat", kThree, Hourly(1, 0, 10, 3));
  Section s;
  s.power = 2.0004;
  s.radius = 3000.0;
  s.statistic = "t.stat 1001";
  ASSERT_EQ(Create(s), 0);
  meteointerpol& m = Last();
  EXPECT_EQ(m.idwCode, 2000);
  EXPECT_EQ(m.maximumDistance, 9e6);
  // The cell at (4500, 3500) lies 3000 from station 2 (on the radius) and
  // 2236 from station 3; station 1 lies 4000 away.
  m.Interpolate(0, 1, 1, 2004);
  const double expected = (20.0 / 9e6 + 30.0 / 5e6) / (1 / 9e6 + 1 / 5e6);
  EXPECT_NEAR(m.resultGrid[1][5], expected, 1e-9);
  m.ReleaseModule();
  interpolators.pop_back();
  const std::string header = testutil::ReadFile(dir / "t.stat");
  EXPECT_NE(header.find("weighting =  2.0,  maxentf =     3000,"), std::string::npos) << header;
}

TEST_F(InterpolatorTest, GridListReadsEveryStepAndRepeatsTheLastGrid) {
  auto grid = [&](const std::string& name, double value) {
    std::string text = "ncols 5\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 1000\n"
                       "NODATA_value -9999\n";
    for (int r = 1; r <= kInterpolatorRows; ++r) {
      // Outside the domain the grid is nodata, as the files of a catchment are.
      for (int c = 1; c <= kInterpolatorCols; ++c)
        text += (r == 1 && c == 1 ? std::string("-9999") : std::to_string(value + c)) + " ";
      text += "\n";
    }
    testutil::WriteFile(dir / name, text);
  };
  grid("a.asc", 10.0);
  grid("b.asc", 20.0);
  testutil::WriteFile(dir / "list.txt",
                      "grids\ncellsize - - - 1000\nx - - - 0\ny - - - 0\nnames\n"
                      "2004 1 1 0 a.asc\n2004 1 1 1 -9999\n2004 1 1 2 b.asc\n");
  SetTime(2004, 1, 1, 0, 2004, 1, 1, 2);
  Section s;
  s.method = 9;
  s.input = "list.txt";
  s.third = "8.916787e-5 0.0767528404 127 6.00e-006 0.098";
  s.scaling = 2.0;
  ASSERT_EQ(Create(s), 0);
  meteointerpol& m = Last();
  // Each step reads its file again, so the scaling acts once.
  const double expected[] = {2 * (10.0 + 3), 2 * (10.0 + 3), 2 * (20.0 + 3)};
  for (int hour = 0; hour <= 2; ++hour) {
    EXPECT_EQ(Date(m)[3], hour);
    m.Interpolate(hour, 1, 1, 2004);
    EXPECT_EQ(m.resultGrid[2][3], expected[hour]) << hour;
    EXPECT_EQ(m.resultGrid[1][1], -9999.0);
    m.ReadNextRecord();
  }
  EXPECT_EQ(m.IsEndOfData(), 1);
  m.RewindInput();
  m.ReadNextRecord();
  EXPECT_EQ(m.gridName, "a.asc");
  // A list that begins with -9999 has no grid to repeat.
  testutil::WriteFile(dir / "list2.txt",
                      "grids\ncellsize - - - 1000\nx - - - 0\ny - - - 0\nnames\n"
                      "2004 1 1 0 -9999\n");
  s.input = "list2.txt";
  s.result = "r2.asc";
  ASSERT_EQ(Create(s, "wind", kResultIndex + 1), 0);
  Console();
  EXPECT_EQ(testutil::RaisedCode([&] { Last().Interpolate(0, 1, 1, 2004); }), 1050);
  EXPECT_NE(Console().find("no last valid grid name present"), std::string::npos);
  // The georeference of the grids is the first number after the labels of
  // lines 2 to 4: a header without one is refused.
  testutil::WriteFile(dir / "list3.txt",
                      "grids\ncellsize - - - x\nx - - - 0\ny - - - 0\nnames\n2004 1 1 0 a.asc\n");
  s.input = "list3.txt";
  s.result = "r3.asc";
  EXPECT_EQ(Create(s, "wind3", kResultIndex + 2), 49);
  EXPECT_NE(Console().find("error reading the header of the grid list list3.txt: lines 2 to 4 give "
                           "no number after the labels"),
            std::string::npos);
}

TEST_F(InterpolatorTest, LapseRateLineTakesAFourthWordOfAnyLength) {
  auto records = Hourly(1, 0, 10, 3);
  records[0].values = {0.0, 4.0, 4.0};
  Stations("stations.dat", kThree, records);
  Section s;
  s.method = 12;
  s.third = "-0.002 250 -0.008 P-type" + std::string(300, 'x');
  ASSERT_EQ(Create(s), 0);
  meteointerpol& m = Last();
  EXPECT_EQ(m.precipitationType, 1);
  EXPECT_EQ(m.inversionHeight, 250.0);
  m.Interpolate(0, 1, 1, 2004);
  // Cell (1, 2) is nearest station 1, which reports 0: 0 at any elevation.
  EXPECT_EQ(m.resultGrid[1][2], 0.0);
  // Cell (4, 5) at 400 m holds station 2 (200 m, below the inversion at 250).
  EXPECT_DOUBLE_EQ(m.resultGrid[4][5], 4.0 + 50 * -0.002 + 150 * -0.008);
}

// Unit 1: master cell (2, 3), which holds station 3; every other cell
// belongs to it. Cell (4, 5), on station 2, is no master.
class ResponseUnitTest : public InterpolatorTest {
 protected:
  meteointerpol& InterpolateUnit(const std::string& statistic) {
    Grid("hru.asc", "HydrologicResponseUnits", 6, [](int, int) { return 1.0; });
    Grid("master.asc", "MasterHydrologicResponseUnits", 7,
         [](int r, int c) { return r == 2 && c == 3 ? 1.0 : -9999.0; });
    settings.hruMode = 1;
    settings.hruRecords = &units;
    Stations("stations.dat", kThree, Hourly(1, 0, 10, 3));
    Section s;
    s.method = 4;
    s.statistic = statistic;
    EXPECT_EQ(Create(s), 0);
    meteointerpol& m = Last();
    m.Interpolate(0, 1, 1, 2004);
    for (int r = 1; r <= kInterpolatorRows; ++r)
      for (int c = 1; c <= kInterpolatorCols; ++c)
        EXPECT_EQ(m.resultGrid[r][c], r == 1 && c == 1 ? -9999.0 : 30.0) << r << "," << c;
    return m;
  }
  HruRecord unit{1, "a", 2, 3};
  std::vector<HruRecord*> units = {nullptr, &unit};
};

TEST_F(ResponseUnitTest, NonMasterCellsTakeTheMasterValue) {
  meteointerpol& m = InterpolateUnit("h.stat 1001");
  // Counted with the master's value: the zone mean is 30.
  m.FlushOutputBuffers();
  const std::string table = testutil::ReadFile(dir / "h.stat");
  EXPECT_NE(table.find("2004\t 1\t 1\t 0\t30.000"), std::string::npos) << table;
}

// The other modules and the grid outputs read the copies: they are made
// whether the zone statistic is written or not.
TEST_F(ResponseUnitTest, NonMasterCellsTakeTheMasterValueWithTheStatisticOff) {
  InterpolateUnit("none 0");
}

TEST_F(InterpolatorTest, AnisotropyWorksInTheRotatedFrame) {
  Stations("stations.dat", kThree, Hourly(1, 0, 10, 3));
  Section s;
  s.ratio = 0.5;
  s.slope = 30.0;
  ASSERT_EQ(Create(s), 0);
  meteointerpol& m = Last();
  ASSERT_GT(m.rotatedXIndex, 0);
  EXPECT_STREQ(registry[m.rotatedXIndex].internalName, "CoordXRot_temperature");
  EXPECT_STREQ(registry[m.rotatedYIndex].internalName, "CoordYRot_temperature");
  EXPECT_NEAR(m.anisotropySlope, 30.0 * 3.14159265359 / 180.0, 1e-9);
  m.Interpolate(0, 1, 1, 2004);
  // Cell (3, 2) in the rotated frame: x offsets count half.
  const double x = (2 - 0.5) * kCell, y = (kInterpolatorRows - 3 + 0.5) * kCell;
  double xr, yr;
  RotatePoint(x, y, 0.0, 0.0, m.anisotropySlope, &xr, &yr);
  double sum = 0.0, weights = 0.0;
  for (int k = 1; k <= 3; ++k) {
    double sx, sy;
    RotatePoint(kThree[k - 1][0], kThree[k - 1][1], 0.0, 0.0, m.anisotropySlope, &sx, &sy);
    const double d2 = std::pow((sx - xr) * 0.5, 2) + std::pow(sy - yr, 2);
    sum += m.stationValue[0][k] / d2;
    weights += 1.0 / d2;
  }
  EXPECT_NEAR(m.resultGrid[3][2], sum / weights, 1e-9);
  EXPECT_NEAR(m.cellX[3][2], xr, 1e-6);
}

TEST_F(InterpolatorTest, MonthlyScenarioGridsChangeWithTheMonth) {
  std::string files;
  for (int month = 1; month <= 12; ++month) {
    std::string text = "ncols 5\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 1000\n"
                       "NODATA_value -9999\n";
    for (int r = 1; r <= kInterpolatorRows; ++r) text += "1 1 1 1 " + std::to_string(month) + "\n";
    testutil::WriteFile(dir / ("m" + std::to_string(month) + ".asc"), text);
    files += "m" + std::to_string(month) + ".asc   month " + std::to_string(month) + "\n";
  }
  Stations("stations.dat", kThree,
           {{2004, 1, 31, 23, {10.0, 10.0, 10.0}},
            {2004, 2, 1, 0, {10.0, 10.0, 10.0}},
            // Months out of range in the data wrap onto the twelve files
            // like a month past December, never past them.
            {2004, -11, 1, 1, {10.0, 10.0, 10.0}},
            {2004, 0, 1, 2, {10.0, 10.0, 10.0}}});
  SetTime(2004, 1, 31, 23, 2004, 2, 1, 2);
  Section s;
  s.scenario = "1\n6 SzenMeth: add the grid of the month\n" + files;
  ASSERT_EQ(Create(s), 0);
  meteointerpol& m = Last();
  EXPECT_STREQ(registry[kResultIndex + 1].internalName, "scenariogrid_temperature");
  m.Interpolate(23, 31, 1, 2004);
  EXPECT_EQ(m.resultGrid[2][5], 11.0);
  EXPECT_EQ(m.resultGrid[2][4], 11.0);
  m.ReadNextRecord();
  m.Interpolate(0, 1, 2, 2004);
  EXPECT_EQ(m.scenarioGridMonth, 2);
  EXPECT_EQ(m.resultGrid[2][5], 12.0);
  EXPECT_EQ(m.resultGrid[2][4], 11.0);
  for (const auto& [month, hour, file] : {std::array<int, 3>{-11, 1, 1}, {0, 2, 12}}) {
    m.ReadNextRecord();
    m.Interpolate(hour, 1, month, 2004);
    EXPECT_EQ(m.scenarioGridMonth, file) << "month " << month;
    EXPECT_EQ(m.resultGrid[2][5], 10.0 + file) << "month " << month;
  }
}

}  // namespace
