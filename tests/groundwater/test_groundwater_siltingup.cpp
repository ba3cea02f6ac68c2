// The silting-up model on a small grid: hand values of heavy rain on bare
// tilled soil and the water balance of the step, the tillage calendar,
// method 3 with formulas that restate method 1 and with the two extreme
// sets, a failing formula (403) out of the threads, formulas whose values
// are not finite (one warning each, finite grids), the sub-basin table and
// the section's errors, hydrologic response units and a run split in two.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "framework/gridregistry.h"
#include "siltingfixture.h"
#include "testutil.h"

namespace {
namespace siltingup {

using namespace siltingtest;
using testutil::TestName;

const char* kGrids[] = {"SiltingUpDisposition", "RainPause", "KineticEnergy",
                        "TimeSinceLastSoilTillage", "DirectRunoffSiltingUp", "precipitation",
                        "SurfStorSiltingUp"};

// 19 April 2004 is day 110: ten days after the tillage on day 100.
constexpr int64_t kApril19 = 19;

class SiltingUp : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::internal::CaptureStdout();
    log = std::make_unique<DiagnosticsLog>("silting_" + TestName() + ".xml", 4);
  }
  void TearDown() override {
    models.clear();
    log.reset();
    const std::string console = testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cout << console;
  }
  // A model on `rows` x `cols` cells of one zone (code 1), land use by cell.
  SiltingModel& Model(int rows, int cols, const CellFunction& landuse,
                      const CellFunction& coverage = [](int, int) { return 0.0; },
                      const CellFunction& soil = [](int, int) { return 1.0; }) {
    models.push_back(std::make_unique<SiltingModel>(
        log.get(), rows, cols, [](int, int) { return 1.0; }, std::vector<int32_t>{1}, landuse,
        coverage, soil));
    return *models.back();
  }
  std::string ControlFile() {
    return "silting_" + TestName() + "_" + std::to_string(models.size()) + ".txt";
  }
  // Builds and expects success.
  bool Build(SiltingModel& m, const siltingtest::Section& s) {
    const int32_t code = m.Build(s.Text(), ControlFile());
    EXPECT_EQ(code, 0) << s.Text();
    return code == 0;
  }
  // The code and the console text of a set-up.
  std::pair<int, std::string> BuildFails(SiltingModel& m, const siltingtest::Section& s) {
    const std::string before = testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cerr << before;
    testing::internal::CaptureStdout();
    const int code = m.Build(s.Text(), ControlFile());
    std::string console = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    return {code, console};
  }

  std::unique_ptr<DiagnosticsLog> log;
  std::vector<std::unique_ptr<SiltingModel>> models;
};

void ExpectRelative(double expected, double got, double tolerance) {
  EXPECT_NEAR(got, expected, std::fabs(expected) * tolerance) << "expected " << expected;
}

TEST_F(SiltingUp, HeavyRainOnBareTilledSoilAndTheBalanceOfTheStep) {
  // Row 1: arable, meadow, mulched, arable under a full canopy; row 2:
  // arable on the silty clay with 0.5 % sand.
  const double landuse[2][4] = {{kArable, kMeadow, kMulched, kArable},
                                {kArable, kArable, kArable, kArable}};
  SiltingModel& m = Model(
      2, 4, [&](int r, int c) { return landuse[r - 1][c - 1]; },
      [](int r, int c) { return r == 1 && c == 4 ? 1.0 : 0.0; },
      [](int r, int) { return r == 1 ? double(kLoamySand) : double(kSiltyClay); });
  siltingtest::Section section;
  section.table = "1\n0.45     minimum rain pause (days)\n";
  ASSERT_TRUE(Build(m, section));
  // 50 mm in the hour ending at 12 h on 19 April (the step of an event, the
  // first after a dry night).
  m.Step(12, kApril19, 4, [](int, int) { return 50.0; });
  // The bare arable cell: the hand values of the laws.
  EXPECT_EQ(m.Value("TimeSinceLastSoilTillage", 1, 1), 10.0);
  EXPECT_EQ(m.Value("RainPause", 1, 1), 0.0);
  ExpectRelative(0.001603771, m.Value("SiltingUpDisposition", 1, 1), 1e-6);
  ExpectRelative(1336.100, m.Value("KineticEnergy", 1, 1), 1e-6);
  ExpectRelative(37.37715, m.Value("DirectRunoffSiltingUp", 1, 1), 1e-6);
  ExpectRelative(12.62285, m.Value("precipitation", 1, 1), 1e-6);
  // The meadow is never tilled: nothing runs off.
  EXPECT_EQ(m.Value("TimeSinceLastSoilTillage", 1, 2), 0.0);
  EXPECT_EQ(m.Value("SiltingUpDisposition", 1, 2), 0.0);
  EXPECT_EQ(m.Value("DirectRunoffSiltingUp", 1, 2), 0.0);
  EXPECT_EQ(m.Value("precipitation", 1, 2), 50.0);
  // Residues or a canopy covering everything: no energy, the capacity is
  // I_0 = 65 mm in the hour and all 50 mm infiltrate.
  for (int c : {3, 4}) {
    EXPECT_EQ(m.Value("KineticEnergy", 1, c), 0.0) << c;
    EXPECT_EQ(m.Value("DirectRunoffSiltingUp", 1, c), 0.0) << c;
  }
  // The silty clay counts with 1 % sand: finite values.
  EXPECT_TRUE(std::isfinite(m.Value("DirectRunoffSiltingUp", 2, 1)));
  EXPECT_GT(m.Value("DirectRunoffSiltingUp", 2, 1), 0.0);
  // The water of every cell is either runoff or goes on to the soil; the
  // surface (no surface routing) held the step's water.
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 4; ++c) {
      EXPECT_DOUBLE_EQ(m.Value("precipitation", r, c) + m.Value("DirectRunoffSiltingUp", r, c),
                       50.0);
      EXPECT_EQ(m.Value("SurfStorSiltingUp", r, c), 50.0);
    }

  // The next hour, 10 mm: the event goes on (the pause is 0), the energy
  // adds up; then a dry hour (0.05 mm/h counts as dry).
  m.Step(13, kApril19, 4, [](int, int) { return 10.0; });
  const double event = 50.0 * (11.89 + 8.73 * std::log10(50.0)) + 10.0 * 20.62;
  ExpectRelative(event, m.Value("KineticEnergy", 1, 1), 1e-12);
  m.Step(14, kApril19, 4, [](int, int) { return 0.05; });
  EXPECT_DOUBLE_EQ(m.Value("RainPause", 1, 1), 60.0 / 1440.0);
  ExpectRelative(event, m.Value("KineticEnergy", 1, 1), 1e-12);
  // A minimum pause of 0.45 days: eleven dry hours end the event, and the
  // rain after them starts it afresh.
  for (int64_t h = 15; h <= 23; ++h) m.Step(h, kApril19, 4, [](int, int) { return 0.0; });
  for (int64_t h = 1; h <= 2; ++h) m.Step(h, kApril19 + 1, 4, [](int, int) { return 0.0; });
  EXPECT_EQ(m.Value("KineticEnergy", 1, 1), 0.0);
  m.Step(3, kApril19 + 1, 4, [](int, int) { return 10.0; });
  ExpectRelative(10.0 * 20.62, m.Value("KineticEnergy", 1, 1), 1e-12);
  EXPECT_EQ(m.Value("TimeSinceLastSoilTillage", 1, 1), 11.0);
}

TEST_F(SiltingUp, TheTillageCalendarOfTheYear) {
  SiltingModel& m = Model(1, 2, [](int, int c) { return c == 1 ? double(kArable) : double(kMeadow); });
  ASSERT_TRUE(Build(m, siltingtest::Section{}));
  struct Case {
    int64_t day, month;
    double expected;
  };
  // 2004 is a leap year: 9 April is day 100, 6 September day 250.
  const Case leap[] = {{9, 4, 0.3}, {10, 4, 1.0}, {5, 9, 149.0}, {6, 9, 0.3}, {7, 9, 1.0},
                       {19, 2, 50.0 + 116.0}, {31, 12, 116.0}};
  for (const Case& c : leap) {
    m.Step(12, c.day, c.month, [](int, int) { return 0.0; });
    EXPECT_EQ(m.Value("TimeSinceLastSoilTillage", 1, 1), c.expected) << c.day << "." << c.month;
    EXPECT_EQ(m.Value("TimeSinceLastSoilTillage", 1, 2), 0.0);
  }
}

// Rough rain: dry cells, drizzle, showers and downpours, by cell and step.
double Rain(int r, int c, int step) {
  const double x = std::sin(12.9898 * r + 78.233 * c + 37.719 * step) * 43758.5453;
  const double u = x - std::floor(x);
  if (u < 0.3) return 0.0;
  if (u < 0.4) return 0.04 * u;
  return 90.0 * (u - 0.4) * (u - 0.4) * 3.0;
}

TEST_F(SiltingUp, FormulasThatRestateMethodOneGiveItsGrids) {
  auto landuse = [](int r, int c) { return (r + c) % 4 == 0 ? double(kMeadow) : double(kArable); };
  auto soil = [](int r, int) { return r == 2 ? double(kSiltyClay) : double(kLoamySand); };
  SiltingModel& one = Model(3, 5, landuse, [](int, int c) { return 0.1 * c; }, soil);
  SiltingModel& three = Model(3, 5, landuse, [](int, int c) { return 0.1 * c; }, soil);
  // The silty clay has 0.5 % sand, which method 1 counts as 1 %: the
  // formulas take L as given, so both soils get 1 % or more here.
  one.soils[2].sand = three.soils[2].sand = 0.02;
  siltingtest::Section s1;
  ASSERT_TRUE(Build(one, s1));
  siltingtest::Section s3;
  s3.methodLine = "3        method: formulas\n";
  s3.tail = kMethodOneFormulas;
  ASSERT_TRUE(Build(three, s3));
  ASSERT_EQ(three.model->expressions.size(), 5u);
  EXPECT_EQ(three.model->expressions[4], "V=(Y+(X-Y)*EXP(-Z*Q))*R/60");
  int runoffCells = 0;
  for (int step = 0; step < 30; ++step) {
    const int64_t day = kApril19 + step / 24, hour = 1 + step % 24;
    auto rain = [step](int r, int c) { return Rain(r, c, step); };
    one.Step(hour, day, 4, rain);
    three.Step(hour, day, 4, rain);
    // The meadow is left out: O = 0 makes Z infinite where method 1 has 0.
    for (const char* g : kGrids)
      for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 5; ++c) {
          if (landuse(r, c) == double(kMeadow)) continue;
          const double a = one.Value(g, r, c), b = three.Value(g, r, c);
          ASSERT_NEAR(b, a, 1e-12 * std::fabs(a)) << g << " " << r << " " << c << " step " << step;
          if (std::string(g) == "DirectRunoffSiltingUp" && a > 0.0) ++runoffCells;
        }
  }
  EXPECT_GT(runoffCells, 20);
}

TEST_F(SiltingUp, FormulaSetsThatLetAllOrNothingInfiltrate) {
  auto landuse = [](int, int c) { return c == 1 ? double(kMeadow) : double(kArable); };
  struct Case {
    const char* formulas;
    bool runoff;
  } cases[] = {{"SiltingUpExpressions\n{ Z=0; W=0; X=1; Y=1; V=1000; }\n", false},
               {"SiltingUpExpressions\n{ Z=0; W=0; X=1; Y=1; V=0; }\n", true}};
  for (const Case& k : cases) {
    SiltingModel& m = Model(2, 3, landuse);
    siltingtest::Section s;
    s.methodLine = "3\n";
    s.tail = k.formulas;
    ASSERT_TRUE(Build(m, s));
    m.Step(12, kApril19, 4, [](int r, int c) { return 7.0 * r + c; });
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 3; ++c) {
        const double p = 7.0 * r + c;
        // The meadow (never tilled) keeps its water either way.
        const double q = k.runoff && c > 1 ? p : 0.0;
        EXPECT_EQ(m.Value("DirectRunoffSiltingUp", r, c), q) << k.formulas << r << c;
        EXPECT_EQ(m.Value("precipitation", r, c), p - q);
      }
  }
}

TEST_F(SiltingUp, OneAndFourThreadsGiveTheSameGridsAndStatistics) {
  // Three sub-basins in bands of columns, enough cells for a team.
  auto zone = [](int, int c) { return double(1 + (c - 1) / 20); };
  auto landuse = [](int r, int c) { return (r * 7 + c * 3) % 5 == 0 ? double(kMeadow) : double(kArable); };
  auto coverage = [](int r, int c) { return 0.02 * ((r + c) % 9); };
  std::vector<std::string> statistics;
  std::vector<std::vector<double>> grids;
  // With method 3 every row is a response unit whose master is its cell in
  // column 5: the members copy it in the statistics' pass on the threads.
  std::vector<HruRecord> units(81);
  std::vector<HruRecord*> records = {nullptr};
  for (int32_t r = 1; r <= 80; ++r) {
    units[static_cast<std::size_t>(r)].id = r;
    units[static_cast<std::size_t>(r)].row = r;
    units[static_cast<std::size_t>(r)].column = 5;
    records.push_back(&units[static_cast<std::size_t>(r)]);
  }
  const int threads = omp_get_max_threads();
  for (int method : {1, 3})
    for (int team : {1, 4}) {
      SCOPED_TRACE(testing::Message() << "method " << method << ", " << team << " threads");
      omp_set_num_threads(team);
      models.push_back(std::make_unique<SiltingModel>(log.get(), 80, 60, zone,
                                                      std::vector<int32_t>{1, 2, 3}, landuse,
                                                      coverage));
      SiltingModel& m = *models.back();
      siltingtest::Section s;
      s.statisticCode = "2001";
      s.table = "1 3\n0.2 0.5\n";
      s.prefix = "threads_" + TestName() + "_" + std::to_string(team) + "_";
      if (method == 3) {
        s.methodLine = "3\n";
        s.tail = kMethodOneFormulas;
        m.settings.hruMode = 1;
        m.settings.hruRecords = &records;
        m.Add("HydrologicResponseUnits", [](int r, int) { return double(r); });
        m.Add("MasterHydrologicResponseUnits",
              [](int r, int c) { return c == 5 ? double(r) : siltingtest::kNodata; });
      }
      ASSERT_TRUE(Build(m, s));
      for (int step = 0; step < 12; ++step)
        m.Step(1 + step, kApril19, 4, [step](int r, int c) { return Rain(r, c, step); });
      std::vector<double> values;
      for (const char* g : kGrids)
        for (int r = 1; r <= 80; ++r)
          for (int c = 1; c <= 60; ++c) values.push_back(m.Value(g, r, c));
      grids.push_back(values);
      models.pop_back();  // writes the statistics
      for (const char* file : {"sdisp.stat", "qdsu.stat"}) {
        statistics.push_back(testutil::ReadFile(s.prefix + file));
        std::filesystem::remove(s.prefix + file);
      }
    }
  omp_set_num_threads(threads);
  ASSERT_EQ(grids.size(), 4u);
  for (std::size_t k : {0u, 2u}) {
    EXPECT_TRUE(grids[k] == grids[k + 1]) << "method " << (k == 0 ? 1 : 3);
    EXPECT_EQ(statistics[2 * k], statistics[2 * k + 2]);
    EXPECT_EQ(statistics[2 * k + 1], statistics[2 * k + 3]);
  }
  EXPECT_NE(statistics[1].find("Direct_Discharge_Silting_Up"), std::string::npos);
  for (int r = 1; r <= 80; r += 13)  // the members' copies took place
    EXPECT_EQ(grids[3][static_cast<std::size_t>((r - 1) * 60 + 59)],
              grids[3][static_cast<std::size_t>((r - 1) * 60 + 4)]);
}

TEST_F(SiltingUp, AnUndefinedVariableStopsTheRunOnceFromAnyThread) {
  // Enough cells for a team of threads.
  SiltingModel& m = Model(80, 60, [](int, int) { return double(kArable); });
  siltingtest::Section s;
  s.methodLine = "3\n";
  // Z left out: taken as 0, with one warning per run.
  s.tail = "SiltingUpExpressions\n{ W=11.89; V=P*R/60 + undefinedName; }\n";
  ASSERT_TRUE(Build(m, s));
  const int threads = omp_get_max_threads();
  omp_set_num_threads(4);
  const auto [code, console] = testutil::RaisedWithConsole(
      [&] { m.Step(12, kApril19, 4, [](int, int) { return 3.0; }); }, HasFailure());
  omp_set_num_threads(threads);
  EXPECT_EQ(code, 403);
  const std::string expected =
      "in instance SiltingUpModel\nexpression V=P*R/60+undefinedName could not be parsed "
      "correctly. Parser message: Error: Unknown variable undefinedName (col 10)";
  EXPECT_NE(console.find(expected), std::string::npos) << console;
  // One FATAL entry, however many threads met the failure.
  const std::regex fatal("could not be parsed correctly");
  EXPECT_EQ(std::distance(std::sregex_iterator(console.begin(), console.end(), fatal),
                          std::sregex_iterator()),
            1)
      << console;

  // A set without Z works (SDISP 0) and warns once per run.
  SiltingModel& n = Model(2, 2, [](int, int) { return double(kArable); });
  s.tail = "SiltingUpExpressions\n{ W=11.89; V=P*R/60; }\n";
  ASSERT_TRUE(Build(n, s));
  const auto [ok, warned] = testutil::RaisedWithConsole(
      [&] {
        for (int64_t h = 1; h <= 3; ++h) n.Step(h, kApril19, 4, [](int, int) { return 3.0; });
      },
      HasFailure());
  EXPECT_EQ(ok, 0);
  std::size_t first = warned.find("the variable Z undefined");
  EXPECT_NE(first, std::string::npos) << warned;
  EXPECT_EQ(warned.find("the variable Z undefined", first + 1), std::string::npos) << warned;
  EXPECT_EQ(n.Value("SiltingUpDisposition", 1, 1), 0.0);
  EXPECT_EQ(n.Value("DirectRunoffSiltingUp", 1, 1), 0.0);
}

TEST_F(SiltingUp, FormulasThatAreNotFiniteWarnOnceAndLeaveFiniteGrids) {
  // Z is infinite where the rain is 5 mm/h or more, W not a number above
  // 7.5 mm/h, V minus infinity at 3 mm/h. The first hour rains 8 mm in row
  // 50 from column 40 on, 6 mm in the rest of the block from row 30 and
  // column 20, 3 mm elsewhere; the second hour 8 mm from row 10 on. Enough
  // cells for a team of threads, whose rows are done in any order.
  SiltingModel& m = Model(80, 60, [](int, int) { return double(kArable); });
  siltingtest::Section s;
  s.methodLine = "3\n";
  s.tail = "SiltingUpExpressions\n{ Z=0.01/(P<5); W=SQRT(7.5-P); V=LOG(P-3); }\n";
  ASSERT_TRUE(Build(m, s));
  auto first = [](int r, int c) {
    return r == 50 && c >= 40 ? 8.0 : (r >= 30 && c >= 20 ? 6.0 : 3.0);
  };
  auto second = [](int r, int) { return r >= 10 ? 8.0 : 3.0; };
  const int threads = omp_get_max_threads();
  omp_set_num_threads(4);
  const auto [code, console] = testutil::RaisedWithConsole(
      [&] {
        m.Step(1, kApril19, 4, first);
        for (const char* g : kGrids)
          for (int r = 1; r <= 80; ++r)
            for (int c = 1; c <= 60; ++c)
              ASSERT_TRUE(std::isfinite(m.Value(g, r, c))) << g << " " << r << " " << c;
        // The values taken: 3 mm/h keeps its water (no limit), SDISP 0 where
        // Z is infinite, no rain energy where W is not a number.
        const double cases[][6] = {// row, column, rain, SDISP, EKIN, QDSU
                                   {1, 1, 3.0, 0.01, 3.0 * std::sqrt(4.5), 0.0},
                                   {30, 20, 6.0, 0.0, 6.0 * std::sqrt(1.5), 6.0 - std::log(3.0)},
                                   {50, 40, 8.0, 0.0, 0.0, 8.0 - std::log(5.0)}};
        for (const auto& k : cases) {
          const int r = static_cast<int>(k[0]), c = static_cast<int>(k[1]);
          SCOPED_TRACE(testing::Message() << "row " << r << ", column " << c);
          EXPECT_EQ(m.Value("SiltingUpDisposition", r, c), k[3]);
          EXPECT_DOUBLE_EQ(m.Value("KineticEnergy", r, c), k[4]);
          EXPECT_DOUBLE_EQ(m.Value("DirectRunoffSiltingUp", r, c), k[5]);
          EXPECT_DOUBLE_EQ(m.Value("precipitation", r, c) + k[5], k[2]);
        }
        // The event goes on: rain of 8 mm/h adds no energy, the sealing stays.
        m.Step(2, kApril19, 4, second);
        EXPECT_DOUBLE_EQ(m.Value("KineticEnergy", 10, 1), 3.0 * std::sqrt(4.5));
        for (const char* g : kGrids)
          for (int r = 1; r <= 80; ++r)
            for (int c = 1; c <= 60; ++c)
              ASSERT_TRUE(std::isfinite(m.Value(g, r, c))) << g << " " << r << " " << c;
      },
      HasFailure());
  omp_set_num_threads(threads);
  EXPECT_EQ(code, 0);
  // One entry per formula and run, naming the first cell of the grid (in
  // rows, then columns) and the step where the formula first failed.
  const char* expected[] = {"the formula Z=0.01/(P<5) gives a value that is not finite, first in "
                            "the cell in row 30, column 20 on 19.4.2004 1 h",
                            "the formula W=SQRT(7.5-P) gives a value that is not finite, first in "
                            "the cell in row 50, column 40 on 19.4.2004 1 h",
                            "the formula V=LOG(P-3) gives a value that is not finite, first in the "
                            "cell in row 1, column 1 on 19.4.2004 1 h"};
  for (const char* text : expected) EXPECT_NE(console.find(text), std::string::npos) << console;
  const std::regex warning("SiltingUpModel: the formula");
  EXPECT_EQ(std::distance(std::sregex_iterator(console.begin(), console.end(), warning),
                          std::sregex_iterator()),
            3)
      << console;
}

TEST_F(SiltingUp, TheSubbasinTableGivesEveryZoneItsMinimumPause) {
  // Zones 1..8 in the columns of one row.
  struct Case {
    std::string table;
    std::vector<double> expected;  // zones 1..8
  } cases[] = {
      {"1 8\n0.5 1.0\n", {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 1.0}},
      {"3 8\n0.5 1.0\n", {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 1.0}},
      {"1\n4 8\n0.1 0.2\n0.3\n", {0.1, 0.1, 0.1, 0.2, 0.2, 0.2, 0.2, 0.3}},
      {"1 2 3 4 5 6 7 8 rest of line\n1 2 3 4 5 6 7 8 rest\n", {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const Case& k : cases) {
    models.push_back(std::make_unique<SiltingModel>(
        log.get(), 1, 8, [](int, int c) { return double(c); },
        std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}, [](int, int) { return double(kArable); }));
    siltingtest::Section s;
    s.table = k.table;
    ASSERT_TRUE(Build(*models.back(), s));
    const std::vector<double>& got = models.back()->model->minRainPause;
    ASSERT_EQ(got.size(), 9u);
    EXPECT_EQ(std::vector<double>(got.begin() + 1, got.end()), k.expected) << k.table;
  }
}

TEST_F(SiltingUp, SectionErrorsStopTheSetUpWithTheirTexts) {
  // Zones 1, 2, 3, 5 and 8 (no zone 4).
  const std::vector<int32_t> codes = {1, 2, 3, 5, 8};
  auto zones = [](int, int c) { return double(std::vector<int>{1, 2, 3, 5, 8}[c - 1]); };
  siltingtest::Section noBracket, noClosing, noBlock, noCoefficient, badStatistic;
  noBracket.methodLine = noClosing.methodLine = noBlock.methodLine = "3\n";
  noBracket.tail = "SiltingUpExpressions\nZ=1;\n";
  noClosing.tail = "SiltingUpExpressions\n{ Z=1;\n V=2;\n";
  noBlock.tail = "SiltingUpExpressions\n{ no formulas }\n";
  noCoefficient.methodLine = "2\n";
  noCoefficient.tail = "10\n11\n12\n";
  badStatistic.methodLine = "1\nonly_a_name\n";
  struct Case {
    siltingtest::Section section;
    std::string table;
    int code;
    std::string text;
  } cases[] = {
      {siltingtest::Section{}, "0 8\n1 1\n", 10, "error! there is no code 0 (from "},
      {siltingtest::Section{}, "1 9\n1 1\n", 10, "error! there is no code 9 (from "},
      {siltingtest::Section{}, "1 4 8\n1 1 1\n", 10, "error! there is no code 4 (from "},
      {siltingtest::Section{}, "1 5 3 8\n1 1 1 1\n", 10, "error! there is no code 3 (from "},
      {siltingtest::Section{}, "1 5 5 8\n1 1 1 1\n", 10, "error! there is no code 5 (from "},
      {siltingtest::Section{}, "1 x\n1 1\n", 10, "error reading code[1] for SiltingUpModel\npossible error"},
      {siltingtest::Section{}, "1 8\n0.5 x\n", 10, "error reading RainPause[8] for SiltingUpModel (minimum rainpause)"},
      {siltingtest::Section{}, "1 8\n0.5 1\nx", 10,
       "error reading readgrid-Parameter for SiltingUpModel\npossible reason: parameter missing"},
      {noBracket, "1 8\n1 1\n", 400,
       "error looking for opening bracket \"{\" after \"SiltingUpExpressions\" in control file \""},
      {noClosing, "1 8\n1 1\n", 401,
       "error looking for closing bracket \"}\" after \"SiltingUpExpressions\" in control file \""},
      {noBlock, "1 8\n1 1\n", 402,
       "no SiltingUpExpressios found (at least X, Y and Z must be initialized) in control file \""},
      {noCoefficient, "1 8\n1 1\n", 17, "parameter D for method 2 (I_inf) "},
      {badStatistic, "1 8\n1 1\n", 17,
       "error in control file, name of the statistics for silting disposition SDISP "},
  };
  for (Case& k : cases) {
    SCOPED_TRACE(k.text);
    models.push_back(std::make_unique<SiltingModel>(log.get(), 1, 5, zones, codes,
                                                    [](int, int) { return double(kArable); }));
    k.section.table = k.table;
    const std::string text = k.section.Text();
    const std::string before = testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cerr << before;
    testing::internal::CaptureStdout();
    const int code = models.back()->Build(text, ControlFile());
    const std::string console = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    EXPECT_EQ(code, k.code);
    EXPECT_NE(console.find(k.text), std::string::npos) << console;
  }
}

TEST_F(SiltingUp, SetUpChoicesAndRefusals) {
  // No method line: method 1; method 2 reads its eight coefficients.
  SiltingModel& plain = Model(1, 2, [](int, int) { return double(kArable); });
  siltingtest::Section noMethod;
  noMethod.methodLine = "";
  ASSERT_TRUE(Build(plain, noMethod));
  EXPECT_EQ(plain.model->siltingMethod, 1);
  SiltingModel& two = Model(1, 2, [](int, int) { return double(kArable); });
  siltingtest::Section method2;
  method2.methodLine = "2\n";
  method2.tail = "1\n2\n3\n4\n5\n6\n7\n8\n";
  ASSERT_TRUE(Build(two, method2));
  EXPECT_EQ(two.model->paramA, 1.0);
  EXPECT_EQ(two.model->paramH, 8.0);
  // Formulas without blanks, tabs and line ends; a block without ";" is
  // passed over; what follows the last ";" is left.
  SiltingModel& three = Model(1, 2, [](int, int) { return double(kArable); });
  siltingtest::Section method3;
  method3.methodLine = "3\n";
  method3.tail =
      "comment\nSiltingUpExpressions\n{ nothing here }\nSiltingUpExpressions\n\n  { Z = 1 ;\n"
      "\tX=\t2 *\r\n 3; Y=4; W = 5; V = 6; left }\n";
  ASSERT_TRUE(Build(three, method3));
  EXPECT_EQ(three.model->expressions,
            (std::vector<std::string>{"Z=1", "X=2*3", "Y=4", "W=5", "V=6"}));

  // A soil with less than 1 % sand is named in a warning (methods 1 and 2).
  SiltingModel& sandy = Model(1, 2, [](int, int) { return double(kArable); });
  const auto [code, console] = BuildFails(sandy, siltingtest::Section{});
  EXPECT_EQ(code, 0);
  EXPECT_NE(console.find("SiltingUpModel: the soil type 2 (silty_clay) has a sand "
                         "fraction of 0.005"),
            std::string::npos)
      << console;

  // Glaciers: refused before anything else.
  SiltingModel& glacier = Model(1, 2, [](int, int) { return double(kArable); });
  glacier.Add("GlacierizedCells", [](int, int) { return 0.0; });
  const auto [g, gText] = BuildFails(glacier, siltingtest::Section{});
  EXPECT_EQ(g, 2);
  EXPECT_NE(gText.find("error: Silting-Up module cannot be used when glacier model is active."),
            std::string::npos);
  // A missing input grid.
  SiltingModel& missing = Model(1, 2, [](int, int) { return double(kArable); });
  missing.registrar.UnregisterGrid(missing.registrar.FindGrid("SurfStorSiltingUp"));
  const auto [m, mText] = BuildFails(missing, siltingtest::Section{});
  EXPECT_EQ(m, 33);
  EXPECT_NE(mText.find("SurfStorSiltingUp not found in memory"), std::string::npos);
  // The registry with three free entries: the five grids do not fit.
  SiltingModel& full = Model(1, 2, [](int, int) { return double(kArable); });
  double** dummy = full.NewGrid([](int, int) { return 0.0; });
  for (int32_t i = 1; i < kGridRegistryFull - 3; ++i)
    if (full.registry[i].internalName == nullptr)
      full.registrar.RegisterGrid(i, "x", dummy, nullptr, 1, ("filler" + std::to_string(i)).c_str(),
                                  0, 1, 1);
  const auto [f, fText] = BuildFails(full, siltingtest::Section{});
  EXPECT_EQ(f, 12);
  EXPECT_NE(fText.find("no free grid left, allowed number of grids is (contact the author)1000!"),
            std::string::npos)
      << fText;
}

TEST_F(SiltingUp, MemberCellsOfResponseUnitsCarryTheirMastersValues) {
  // Two units: the master of unit 1 in (1, 1), of unit 2 in (2, 3).
  SiltingModel& m = Model(2, 3, [](int, int) { return double(kArable); });
  m.settings.hruMode = 1;
  std::vector<HruRecord> units(3);
  units[1].id = 1, units[1].row = 1, units[1].column = 1;
  units[2].id = 2, units[2].row = 2, units[2].column = 3;
  std::vector<HruRecord*> records = {nullptr, &units[1], &units[2]};
  m.settings.hruRecords = &records;
  m.Add("HydrologicResponseUnits", [](int r, int) { return double(r); });
  m.Add("MasterHydrologicResponseUnits", [](int r, int c) {
    return (r == 1 && c == 1) || (r == 2 && c == 3) ? double(r) : siltingtest::kNodata;
  });
  ASSERT_TRUE(Build(m, siltingtest::Section{}));
  m.Step(12, kApril19, 4, [](int r, int) { return r == 1 ? 50.0 : 20.0; });
  for (const char* g : kGrids)
    for (int c = 1; c <= 3; ++c) {
      EXPECT_EQ(m.Value(g, 1, c), m.Value(g, 1, 1)) << g;
      EXPECT_EQ(m.Value(g, 2, c), m.Value(g, 2, 3)) << g;
    }
  EXPECT_GT(m.Value("DirectRunoffSiltingUp", 1, 2), 0.0);
}

TEST_F(SiltingUp, ARunSplitInTwoContinuesBitForBit) {
  auto landuse = [](int r, int c) { return (r * c) % 3 == 0 ? double(kMeadow) : double(kArable); };
  auto coverage = [](int r, int c) { return 0.05 * ((r + 2 * c) % 5); };
  auto run = [&](SiltingModel& m, int first, int last) {
    for (int step = first; step < last; ++step)
      m.Step(1 + step % 24, kApril19 + step / 24, 4, [step](int r, int c) { return Rain(r, c, step); });
  };
  SiltingModel& whole = Model(4, 5, landuse, coverage);
  ASSERT_TRUE(Build(whole, siltingtest::Section{}));
  run(whole, 0, 40);
  // The first half writes its state grids at its end (3 Jan: write code 3)
  // as binary doubles; the second starts from them (read mode 1).
  SiltingModel& first = Model(4, 5, landuse, coverage);
  first.settings.writeDouble = true;
  first.settings.year = 2004, first.settings.month = 4, first.settings.day = kApril19;
  first.settings.hour = 20;
  siltingtest::Section write;
  write.writeCode = 3;
  write.prefix = "split_" + TestName() + "_";
  ASSERT_TRUE(Build(first, write));
  run(first, 0, 20);
  SiltingModel& second = Model(4, 5, landuse, coverage);
  siltingtest::Section read = write;
  read.writeCode = 0;
  read.readMode = 1;
  ASSERT_TRUE(Build(second, read));
  run(second, 20, 40);
  for (const char* g : kGrids)
    for (int r = 1; r <= 4; ++r)
      for (int c = 1; c <= 5; ++c)
        EXPECT_EQ(second.Value(g, r, c), whole.Value(g, r, c)) << g << " " << r << " " << c;
  EXPECT_GT(whole.Value("TimeSinceLastSoilTillage", 1, 1), 0.0);
  for (const char* g : {"sdisp", "pause", "ekin", "tsbb", "qdsu"})
    std::filesystem::remove(write.prefix + g + ".bin");
}

}  // namespace siltingup
}  // namespace
