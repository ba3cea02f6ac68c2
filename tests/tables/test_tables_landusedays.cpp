// Land-use values by date: day of year, altitude-corrected fix points,
// interpolation with the year wrap, the monthly method, the vegetation-period
// tests, and calls from parallel loops.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "tablefixture.h"
#include "tables/landuserecord.h"

namespace {

// A record of `method` with fix-point days and values; every fix-point list
// holds the values, AltDep the altitude dependence (0 when not given).
std::unique_ptr<LanduseRecord> MakeRecord(int method, const std::vector<int>& days,
                                          const std::vector<double>& values,
                                          std::vector<double> altDep = {}) {
  auto r = std::make_unique<LanduseRecord>();
  const int n = static_cast<int>(days.size());
  r->method = method;
  r->fixPointCount = n;
  r->JulDays.assign(1, days.back() - 366);
  r->JulDays.insert(r->JulDays.end(), days.begin(), days.end());
  r->correctedJulDays = r->JulDays;
  std::vector<double> list(1, values.back());
  list.insert(list.end(), values.begin(), values.end());
  for (auto* l : {&r->rsc, &r->rs_interception, &r->rs_evaporation, &r->Albedo, &r->LAI, &r->Z0,
                  &r->VCF, &r->RootDepth, &r->SR_StemDiameter, &r->SR_ResidCovrg, &r->nFactor})
    *l = list;
  if (altDep.empty()) altDep.assign(static_cast<std::size_t>(n), 0.0);
  r->AltDep.assign(1, altDep.back());
  r->AltDep.insert(r->AltDep.end(), altDep.begin(), altDep.end());
  return r;
}

// A record of the one-line form with monthly resistances v[0..13].
std::unique_ptr<LanduseRecord> MonthlyRecord(const std::vector<double>& v) {
  auto r = MakeRecord(1, {110, 140, 250, 280}, {1, 4, 4, 1}, {0.025, 0.025, -0.025, -0.025});
  r->rsc = r->rs_interception = r->rs_evaporation = v;
  return r;
}

// Per-layer grids of one cell (layer 1, row 1, column 1).
struct OneCell {
  explicit OneCell(double v) { value[1] = v; }
  double value[2] = {};
  double* rows[2] = {nullptr, value};
  double** layers[2] = {nullptr, rows};
};

// Per-layer stacks of one cell: its fix-point days q[0..n].
struct OneCellStack {
  explicit OneCellStack(std::vector<double> days) : q(std::move(days)) {}
  std::vector<double> q;
  double* columns[2] = {nullptr, q.data()};
  double** rows[2] = {nullptr, columns};
  double*** layers[2] = {nullptr, rows};
};

using LanduseDays = TableFixture;

TEST_F(LanduseDays, DayOfYear) {
  struct Case {
    int day, month, year, expected;
  };
  const Case cases[] = {
      {1, 3, 2000, 61},    {1, 3, 2024, 61}, {1, 3, 1900, 60},
      {1, 3, 2023, 60},    {1, 3, 2100, 60}, {31, 12, 2000, 366},
      {31, 12, 2023, 365}, {1, 1, 2023, 1},  {5, 13, 2023, 339}};  // 13: eleven months
  LanduseRecord r;
  for (const Case& c : cases)
    EXPECT_EQ(r.DayOfYear(c.day, c.month, c.year), c.expected)
        << c.day << "." << c.month << "." << c.year;
  auto [code, console] = Raised([&] { r.DayOfYear(32, 12, 2000); });
  EXPECT_EQ(code, 150);
  EXPECT_EQ(console, "");
}

TEST_F(LanduseDays, InterpolationWrapsAroundTheYear) {
  // Values at fix points 60, 150, 250, 330; before the first and after the
  // last the value runs on the straight line from (330 - 366, v4) to (60, v1).
  auto flat = MakeRecord(2, {60, 150, 250, 330}, {1, 4, 4, 1});
  auto r = MakeRecord(2, {60, 150, 250, 330}, {2, 4, 4, 1});
  struct Case {
    int day;
    double flat, sloped;
  };
  const Case cases[] = {
      {105, 2.5, 3.0},
      {60, 1, 2},
      {150, 4, 4},
      {200, 4, 4},
      {330, 1, 1},
      {10, 1, 1 + 46.0 / 96},
      {340, 1, 1 + 10.0 / 96},
      {366, 1, 1 + 36.0 / 96},
      {1, 1, 1 + 37.0 / 96},
      {290, 2.5, 2.5},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(flat->LaiOnDay(log.get(), c.day, 1, 1, 1, 400.0), c.flat) << c.day;
    EXPECT_DOUBLE_EQ(r->LaiOnDay(log.get(), c.day, 1, 1, 1, 400.0), c.sloped) << c.day;
  }
  // The same rule for every list.
  EXPECT_DOUBLE_EQ(r->AlbedoOnDay(log.get(), 340, 1, 1, 1, 900.0), 1 + 10.0 / 96);
  EXPECT_DOUBLE_EQ(r->RscOnDay(log.get(), 105, 1, 1, 1, 400.0), 3.0);
  EXPECT_DOUBLE_EQ(r->RoughnessLengthOnDay(log.get(), 105, 1, 1, 1, 400.0), 3.0);
}

TEST_F(LanduseDays, AltitudeCorrection) {
  struct Case {
    double elevation;
    std::vector<int> corrected;  // 0..n
  };
  auto r = MakeRecord(2, {120, 150, 250, 280}, {1, 2, 3, 4}, {0.025, 0.025, -0.025, -0.025});
  const Case cases[] = {
      {400.0, {280 - 366, 120, 150, 250, 280}},
      {1400.0, {280 - 366, 145, 175, 225, 255}},  // 25 days later in spring, earlier in autumn
      {390.0, {280 - 366, 120, 150, 250, 280}},   // -0.25 days: truncated toward zero
      {-9999.0, {280 - 366, -140, -109, 509, 539}},
  };
  for (const Case& c : cases) {
    std::vector<int> corrected(5, 0);
    if (c.elevation < 0) {
      EXPECT_EQ(Raised([&] {
                  r->CorrectFixPointsForAltitude(log.get(), -1, c.elevation, corrected.data());
                }).first,
                152);
      continue;
    }
    r->CorrectFixPointsForAltitude(log.get(), -1, c.elevation, corrected.data());
    EXPECT_EQ(corrected, c.corrected) << c.elevation;
  }
  // The record's own fix points are left as read.
  EXPECT_EQ(r->correctedJulDays, r->JulDays);
  // At 1400 m the first fix point's value holds on day 145, not day 120.
  EXPECT_DOUBLE_EQ(r->LaiOnDay(log.get(), 145, 1, 1, 1, 1400.0), 1.0);
  EXPECT_DOUBLE_EQ(r->LaiOnDay(log.get(), 160, 1, 1, 1, 1400.0), 1.5);
  EXPECT_EQ(r->FindFixPoint(log.get(), 146, -1, 1400.0), 2);
  EXPECT_EQ(r->FindFixPoint(log.get(), 300, -1, 1400.0), 5);
}

TEST_F(LanduseDays, CorrectedDayOutsideTheYear) {
  struct Case {
    double altDepFirst, altDepLast;
    int code;
    std::string day;
  };
  const Case cases[] = {{0.0, 0.001, 152, "367 for fix point 4"},
                        {-0.003, 0.0, 152, "-2 for fix point 1"},
                        {-0.002, 0.0, 0, ""},  // -1: start day not known yet
                        {-0.001, 0.0, 0, ""}};
  for (const Case& c : cases) {
    auto r = MakeRecord(2, {1, 100, 200, 366}, {1, 2, 3, 4}, {c.altDepFirst, 0, 0, c.altDepLast});
    auto [code, console] = Raised([&] { r->LaiOnDay(log.get(), 50, 1, 1, 1, 1400.0); });
    EXPECT_EQ(code, c.code);
    if (c.code == 0) continue;
    EXPECT_NE(console.find("\n---ERROR--\naltitude correction resulted in a Julian day of " +
                           c.day + " (JD should be between 1 and 366)\n"),
              std::string::npos)
        << console;
  }
  // The root depth names the cell as well.
  auto r = MakeRecord(2, {1, 100, 200, 366}, {1, 2, 3, 4}, {0, 0, 0, 0.001});
  r->code = 17;
  auto [code, console] = Raised([&] { r->RootDepthOnDay(log.get(), 50, 2, 7, 9, 1400.0); });
  EXPECT_EQ(code, 152);
  EXPECT_NE(console.find("Coordinates: i=7, j=9\nLayer=2\nAltitude=1400m\nJulday=50\nLanduse "
                         "Code=17\nTStart=0\n"),
            std::string::npos)
      << console;
}

TEST_F(LanduseDays, PhenologicalStartDayReplacesTheMarkedFixPoint) {
  // DynamicPhenology_1: fix point 2 (day -1) becomes the cell's start day,
  // fix point 3 is counted from it.
  auto r = MakeRecord(3, {1, -1, 60, 300}, {1, 2, 3, 4});
  r->dynamicStartIndex = 2;
  OneCell start(100.0);
  r->phenoStartGrids = start.layers;
  std::vector<int> corrected(5);
  r->CorrectFixPointsForAltitude(log.get(), 100, 400.0, corrected.data());
  EXPECT_EQ(corrected, (std::vector<int>{300 - 366, 1, 100, 160, 300}));
  // Before the start day every parameter keeps its value of fix point 1.
  for (int day : {2, 80, 100}) EXPECT_DOUBLE_EQ(r->LaiOnDay(log.get(), day, 1, 1, 1, 400.0), 1.0);
  EXPECT_DOUBLE_EQ(r->LaiOnDay(log.get(), 130, 1, 1, 1, 400.0), 2.5);
  EXPECT_DOUBLE_EQ(r->AlbedoOnDay(log.get(), 230, 1, 1, 1, 400.0), 3.5);
  // Without a start day (grid not bound) the values hold at fix point 1 too.
  r->phenoStartGrids = nullptr;
  EXPECT_DOUBLE_EQ(r->LaiOnDay(log.get(), 130, 1, 1, 1, 400.0), 1.0);
}

TEST_F(LanduseDays, MonthlyMethod) {
  // Monthly values at the 15th: December before, January .. December, January after.
  const std::vector<double> v = {112, 101, 102, 103, 104, 105, 106,
                                 107, 108, 109, 110, 111, 112, 101};
  auto r = MonthlyRecord(v);
  struct Case {
    int day, month;
    double expected;
  };
  // The worked values with 28 days in February; the "- 1" of the first half
  // of a month is how calibrated tables behave.
  const Case cases[] = {
      {15, 3, v[3]},
      {14, 3, v[2] * 5 / 31 + v[3] * 26 / 31},
      {14, 2, v[1] * (-1.0 / 28) + v[2] * 29 / 28},
      {31, 12, v[12] * 15 / 31 + v[13] * 16 / 31},
      {1, 1, v[0] * 15 / 31 + v[1] * 16 / 31},  // like 31 December
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(r->MonthlyRscAt(c.day, c.month), c.expected) << c.day << "." << c.month;
    EXPECT_DOUBLE_EQ(r->MonthlyRsInterceptionAt(c.day, c.month), c.expected);
    // The date functions of the one-line form use the month directly.
    EXPECT_DOUBLE_EQ(r->RscAt(log.get(), c.day, c.month, 2023, 1, 2000.0, 1, 1), c.expected);
    EXPECT_DOUBLE_EQ(r->RsEvaporationAt(log.get(), c.day, c.month, 2023, 1, 400.0, 1, 1),
                     c.expected);
  }
  // February as the record's last date conversion set it: a leap year.
  r->DayOfYear(1, 1, 2000);
  EXPECT_DOUBLE_EQ(r->MonthlyRscAt(14, 3), v[2] * 4 / 31 + v[3] * 27 / 31);
  r->DayOfYear(1, 1, 2001);
  EXPECT_DOUBLE_EQ(r->MonthlyRscAt(14, 3), v[2] * 5 / 31 + v[3] * 26 / 31);

  // The day function turns a Julian day into a date of the current year.
  EXPECT_DOUBLE_EQ(r->RscOnDay(log.get(), 366, 1, 1, 1, 400.0), r->MonthlyRscAt(1, 1));
  EXPECT_DOUBLE_EQ(r->RscOnDay(log.get(), 0, 1, 1, 1, 400.0), r->MonthlyRscAt(1, 1));
  EXPECT_DOUBLE_EQ(r->RscOnDay(log.get(), 73, 1, 1, 1, 400.0), r->MonthlyRscAt(14, 3));
  EXPECT_DOUBLE_EQ(r->RsInterceptionOnDay(log.get(), 365, 1, 1, 1, 400.0), r->MonthlyRscAt(31, 12));
  EXPECT_EQ(Raised([&] { r->RscOnDay(log.get(), -3, 1, 1, 1, 400.0); }).first, 153);
  EXPECT_EQ(Raised([&] { r->MonthlyRscAt(1, 13); }).first, 154);
  EXPECT_EQ(Raised([&] { r->MonthlyRscAt(1, 0); }).first, 154);
}

TEST_F(LanduseDays, DateFunctionsOfTheOtherLists) {
  auto r = MakeRecord(2, {60, 150, 250, 330}, {2, 4, 4, 1});
  // 15 April 2023 is day 105; 2024 is a leap year: 14 April.
  EXPECT_DOUBLE_EQ(r->AlbedoAt(log.get(), 15, 4, 2023, 1, 400.0, 1, 1), 3.0);
  EXPECT_DOUBLE_EQ(r->AlbedoAt(log.get(), 14, 4, 2024, 1, 400.0, 1, 1), 3.0);
  EXPECT_DOUBLE_EQ(r->StemDiameterAt(log.get(), 15, 4, 2023, 1, 400.0, 1, 1), 3.0);
  EXPECT_DOUBLE_EQ(r->ResidueCoverAt(log.get(), 15, 4, 2023, 1, 400.0, 1, 1), 3.0);
  EXPECT_DOUBLE_EQ(r->RscAt(log.get(), 15, 4, 2023, 1, 400.0, 1, 1), 3.0);
  EXPECT_DOUBLE_EQ(r->RsInterceptionAt(log.get(), 15, 4, 2023, 1, 400.0, 1, 1), 3.0);
  EXPECT_EQ(Raised([&] { r->AlbedoAt(log.get(), 40, 12, 2023, 1, 400.0, 1, 1); }).first, 150);
}

TEST_F(LanduseDays, NFactorFollowsTheDaysAsRead) {
  auto r = MakeRecord(2, {60, 150, 250, 330}, {2, 4, 4, 1}, {0.025, 0.025, 0.0, 0.0});
  // No altitude shift even 2000 m up, and the same wrap.
  EXPECT_DOUBLE_EQ(r->NFactorOnDay(log.get(), 105, 1, 1, 1, 2400.0), 3.0);
  EXPECT_DOUBLE_EQ(r->NFactorOnDay(log.get(), 340, 1, 1, 1, 2400.0), 1 + 10.0 / 96);
  EXPECT_DOUBLE_EQ(r->NFactorOnDay(log.get(), 10, 1, 1, 1, 2400.0), 1 + 46.0 / 96);
  EXPECT_DOUBLE_EQ(r->NFactorAt(log.get(), 15, 4, 2023, 1, 2400.0, 1, 1), 3.0);
  // The other lists do shift: fix point 1 lies on day 110 at 2400 m.
  EXPECT_DOUBLE_EQ(r->NFactorOnDay(log.get(), 110, 1, 1, 1, 2400.0), 2.0 + 100.0 / 90);
  EXPECT_DOUBLE_EQ(r->LaiOnDay(log.get(), 110, 1, 1, 1, 2400.0), 2.0);
}

TEST_F(LanduseDays, VegetationPeriod) {
  auto r = MakeRecord(2, {60, 150, 250, 330}, {1, 2, 3, 4});
  for (int day : {1, 60, 150, 366}) {
    EXPECT_EQ(r->VegetationPeriodDay(log.get(), day, 1, 1, 1, 400.0), 0.0);
    EXPECT_EQ(r->VegetationPeriodEndDay(log.get(), 150, 1, 1, 1, 400.0), -1.0);
  }
  r->StartVegetationPeriodForBalance = 2;
  r->StopVegetationPeriodForBalance = 3;
  struct Case {
    int day;
    double start, end;
  };
  const Case cases[] = {{150, 150, -1}, {149, -1, -1}, {151, -1, -1}, {250, -1, 250}, {60, -1, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(r->VegetationPeriodDay(log.get(), c.day, 1, 1, 1, 400.0), c.start) << c.day;
    EXPECT_EQ(r->VegetationPeriodEndDay(log.get(), c.day, 1, 1, 1, 400.0), c.end) << c.day;
  }
  // A period across the turn of the year (stop before start).
  r->StartVegetationPeriodForBalance = 4;
  r->StopVegetationPeriodForBalance = 1;
  EXPECT_EQ(r->VegetationPeriodDay(log.get(), 330, 1, 1, 1, 400.0), 330.0);
  EXPECT_EQ(r->VegetationPeriodEndDay(log.get(), 60, 1, 1, 1, 400.0), 60.0);
  // The altitude moves the fix-point day.
  r->StartVegetationPeriodForBalance = 2;
  r->StopVegetationPeriodForBalance = 3;
  r->AltDep = {0, 0.01, 0.01, 0.01, 0};
  EXPECT_EQ(r->VegetationPeriodDay(log.get(), 160, 1, 1, 1, 1400.0), 160.0);
}

TEST_F(LanduseDays, PerCellFixPointDays) {
  // DynamicPhenology_3 and _4 with per-cell days q[0..n] from the phenology.
  auto r = MakeRecord(5, {1, 100, 200, 366}, {1, 2, 3, 4});
  r->ForcingThreshold = {0, 0, 50, 0, 0};
  OneCellStack stack({10, 1, 120, 210, 366});
  OneCell forcingSum(30.0);
  r->startTimeStacks = stack.layers;
  r->forcingSumGrids = forcingSum.layers;
  // Up to fix point 2 the value follows the forcing sum from q[0] = 10 to the
  // threshold 50: halfway at 30.
  EXPECT_DOUBLE_EQ(r->LaiOnDay(log.get(), 100, 1, 1, 1, 400.0), 1.5);
  // Otherwise the per-cell days; after q[n] the last interval goes on.
  EXPECT_DOUBLE_EQ(r->LaiOnDay(log.get(), 150, 1, 1, 1, 400.0), 2.0 + 30.0 / 90);
  EXPECT_DOUBLE_EQ(r->LaiOnDay(log.get(), 250, 1, 1, 1, 400.0), 3.0 + 40.0 / 156);
  r->method = 6;
  EXPECT_DOUBLE_EQ(r->LaiOnDay(log.get(), 100, 1, 1, 1, 400.0), 1.0 + 99.0 / 119);

  r->StartVegetationPeriodForBalance = 2;
  r->StopVegetationPeriodForBalance = 3;
  EXPECT_EQ(r->VegetationPeriodDay(log.get(), 119, 1, 1, 1, 400.0), -1.0);
  EXPECT_EQ(r->VegetationPeriodDay(log.get(), 150, 1, 1, 1, 400.0), 150.0);
  EXPECT_EQ(r->VegetationPeriodEndDay(log.get(), 210, 1, 1, 1, 400.0), 210.0);
  EXPECT_EQ(r->VegetationPeriodEndDay(log.get(), 211, 1, 1, 1, 400.0), -1.0);
  stack.q[1] = 0;  // the cell's first day not known yet
  EXPECT_EQ(r->VegetationPeriodEndDay(log.get(), 210, 1, 1, 1, 400.0), -1.0);
}

TEST_F(LanduseDays, ParallelCallsGiveTheSerialValues) {
  // The snow, silting-up and surface-routing models call these for many
  // cells of one land use at once, all on the step's date.
  auto oneLine =
      MonthlyRecord({112, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 101});
  auto block = MakeRecord(2, {60, 150, 250, 330}, {2, 4, 4, 1}, {0.02, 0.02, -0.02, -0.02});
  const int cells = 4000;
  struct Date {
    int day, month, year;
  };
  const Date dates[] = {{14, 3, 2000}, {14, 3, 2001}, {29, 2, 2024}, {31, 12, 2023}};
  auto evaluate = [&](const Date& d, int cell, LanduseRecord& a, LanduseRecord& b) {
    double z = 300.0 + cell % 2000;
    return a.AlbedoAt(nullptr, d.day, d.month, d.year, 1, z, 1, 1) +
           a.RscAt(nullptr, d.day, d.month, d.year, 1, z, 1, 1) +
           a.RscOnDay(nullptr, 70 + cell % 5, 1, 1, 1, z) +
           b.RscAt(nullptr, d.day, d.month, d.year, 1, z, 1, 1) +
           b.LaiOnDay(nullptr, cell % 367, 1, 1, 1, z) +
           b.RootDepthOnDay(nullptr, cell % 367, 1, 1, 1, z);
  };
  for (const Date& d : dates) {
    std::vector<double> serial(cells), parallel(cells);
    for (int c = 0; c < cells; ++c) serial[c] = evaluate(d, c, *oneLine, *block);
#pragma omp parallel for schedule(dynamic, 16)
    for (int c = 0; c < cells; ++c) parallel[c] = evaluate(d, c, *oneLine, *block);
    EXPECT_EQ(parallel, serial) << d.day << "." << d.month << "." << d.year;
  }
}

}  // namespace
