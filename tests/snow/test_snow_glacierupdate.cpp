// The annual glacier update: the cell pass (snow to firn, new glaciers)
// with its water balance, a worked glacier whose volume change follows
// from the mass balance and the volume-area relation, the spreading of the
// mass balance of lost area, the per-sub-basin glacier list and the
// trigger of the update.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "glacierfield.h"
#include "snow/glacierupdate.h"
#include "testutil.h"

namespace {

using glacierdyn::CellPassKind;
using glaciertest::GlacierField;
using glaciertest::kNodata;

// ---- the cell pass ----

struct GlacierupdateCell {
  double fraction, fractionOld, code, codeOld;
  double total, solid, liquid;
  double glacierTotal, glacierSolid, glacierLiquid;
  double massBalance, oldMassBalance;
  std::vector<double> firn;  // levels 0..n
  double firnGrid;

  glacierdyn::GlacierCellRefs Refs() {
    return {&fraction,     &fractionOld,   &code,         &codeOld,     &total,
            &solid,        &liquid,        &glacierTotal, &glacierSolid, &glacierLiquid,
            &massBalance,  &oldMassBalance, firn.data(),  &firnGrid};
  }
  // Water of the cell (mm over the whole cell): both snow covers and the
  // firn, each by the share it covers.
  double Water() const {
    const double f = fraction > 0.0 ? std::min(fraction, 1.0) : 0.0;
    return (1.0 - f) * total + f * (glacierTotal + firn[0]);
  }
};

GlacierupdateCell Glacier(double f, double total, double solid, double glacierTotal,
             std::vector<double> firn) {
  return {f,      f,   3.0, 3.0, total, solid, total - solid, glacierTotal, 0.8 * glacierTotal,
          0.2 * glacierTotal, 50.0, 20.0, std::move(firn), 0.0};
}

glacierdyn::CellPassSettings Settings(int32_t levels) {
  glacierdyn::CellPassSettings s;
  s.firnLevels = levels;
  return s;
}

TEST(GlacierCellPass, PartlyCoveredCellPassesItsExcessSnowToTheGlacier) {
  GlacierupdateCell c = Glacier(0.6, 1500.0, 1200.0, 100.0, {30.0, 10.0, 20.0});
  const auto r = glacierdyn::AgeGlacierCell(c.Refs(), Settings(2));
  EXPECT_EQ(r.kind, CellPassKind::kGlacierCell);
  EXPECT_DOUBLE_EQ(r.moved, 500.0);
  EXPECT_DOUBLE_EQ(c.total, 1000.0);
  EXPECT_DOUBLE_EQ(c.solid, 800.0);   // solid and liquid keep their shares
  EXPECT_DOUBLE_EQ(c.liquid, 200.0);
  EXPECT_NEAR(c.firn[1], 100.0 + 500.0 * 0.4 / 0.6, 1e-12);  // the year's snow
  EXPECT_EQ(c.firn[2], 10.0);                                  // last year's
  EXPECT_EQ(r.droppedFirn, 20.0);                              // turned to ice
  EXPECT_NEAR(c.firn[0], c.firn[1] + c.firn[2], 1e-12);
  EXPECT_EQ(c.firnGrid, c.firn[0]);
  EXPECT_EQ(c.glacierTotal, 0.0);
  EXPECT_EQ(c.glacierSolid, 0.0);
  EXPECT_EQ(c.glacierLiquid, 0.0);
  EXPECT_EQ(c.massBalance, 550.0);  // gains Z, not the depth on the glacier
  EXPECT_EQ(c.codeOld, c.code);
}

TEST(GlacierCellPass, DeepSnowStartsAGlacierCell) {
  // Without glacier and without code: the cell is marked -1 for the rescan.
  GlacierupdateCell c{kNodata, kNodata, kNodata, 7.0, 1200.0, 1000.0, 200.0, 0.0, 0.0, 0.0, 0.0, 0.0,
         {kNodata, kNodata, kNodata}, kNodata};
  const double before = c.total;
  const auto r = glacierdyn::AgeGlacierCell(c.Refs(), Settings(2));
  EXPECT_EQ(r.kind, CellPassKind::kNewGlacierCell);
  EXPECT_EQ(c.fraction, 0.25);
  EXPECT_EQ(c.fractionOld, 0.25);
  EXPECT_EQ(c.code, -1.0);
  EXPECT_EQ(c.codeOld, 7.0);
  EXPECT_DOUBLE_EQ(c.total, 1000.0);
  EXPECT_DOUBLE_EQ(c.firn[1], 1800.0);  // 1200 + 200 x 0.75 / 0.25
  EXPECT_EQ(c.firn[2], 0.0);
  EXPECT_EQ(c.firn[0], 1800.0);
  EXPECT_EQ(c.firnGrid, 1800.0);
  EXPECT_EQ(c.massBalance, 1800.0);
  EXPECT_EQ(c.oldMassBalance, 1800.0);
  EXPECT_NEAR(c.Water(), before, 1e-12);
  // A cell with a code of 0 or more keeps it.
  GlacierupdateCell coded{0.0, 0.0, 0.0, kNodata, 1300.0, 1300.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, {0, 0}, 0.0};
  glacierdyn::AgeGlacierCell(coded.Refs(), Settings(1));
  EXPECT_EQ(coded.code, 0.0);
  EXPECT_EQ(coded.codeOld, 0.0);
  EXPECT_EQ(coded.fraction, 0.25);
  // At or below the limit nothing happens.
  GlacierupdateCell shallow{0.0, 0.0, kNodata, kNodata, 1000.0, 1000.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0,
               {0, 0}, 0.0};
  EXPECT_EQ(glacierdyn::AgeGlacierCell(shallow.Refs(), Settings(1)).kind, CellPassKind::kNone);
  EXPECT_EQ(shallow.fraction, 0.0);
}

TEST(GlacierCellPass, OneFirnLevelIsReplacedEveryYear) {
  GlacierupdateCell c = Glacier(1.0, 300.0, 300.0, 700.0, {400.0, 400.0});
  const auto r = glacierdyn::AgeGlacierCell(c.Refs(), Settings(1));
  EXPECT_EQ(r.droppedFirn, 400.0);
  EXPECT_EQ(c.firn[1], 700.0);
  EXPECT_EQ(c.firn[0], 700.0);
  // A full cell has no glacier-free part: its snow there is gone.
  EXPECT_EQ(c.total, 0.0);
  EXPECT_EQ(c.solid, 0.0);
  EXPECT_EQ(c.liquid, 0.0);
}

TEST(GlacierCellPass, MissingFirnLevelsCountAsEmpty) {
  // A cell that joined a glacier without a fraction has the missing value
  // in its firn levels; aging must not add it up.
  GlacierupdateCell c = Glacier(0.25, 200.0, 200.0, 80.0, {kNodata, kNodata, kNodata, kNodata});
  const auto r = glacierdyn::AgeGlacierCell(c.Refs(), Settings(3));
  EXPECT_EQ(r.droppedFirn, 0.0);
  EXPECT_EQ(c.firn[0], 80.0);
  EXPECT_EQ(c.firn[1], 80.0);
  EXPECT_EQ(c.firn[2], 0.0);
  EXPECT_EQ(c.firn[3], 0.0);
}

TEST(GlacierCellPass, WaterOfTheCellIsKeptButTheOldestFirn) {
  // Rough cells of every kind: full, partly covered above and below the
  // limit, bare with deep and with shallow snow; the water of each cell
  // after the pass plus the dropped firn level equals that before.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int32_t levels : {1, 2, 5})
    for (int i = 0; i < 200; ++i) {
      const double pick = u(random);
      const double f = pick < 0.2 ? 1.0 : pick < 0.7 ? 0.01 + 0.98 * u(random)
                                                     : (pick < 0.85 ? 0.0 : kNodata);
      const double total = 2500.0 * u(random);
      const double solid = total * u(random);
      std::vector<double> firn(static_cast<std::size_t>(levels + 1), 0.0);
      if (f > 0.0)
        for (int32_t l = 1; l <= levels; ++l) {
          firn[static_cast<std::size_t>(l)] = 900.0 * u(random);
          firn[0] += firn[static_cast<std::size_t>(l)];
        }
      const double glacierTotal = f > 0.0 ? 600.0 * u(random) : 0.0;
      GlacierupdateCell c = Glacier(f, total, solid, glacierTotal, firn);
      if (f == 1.0) c.total = c.solid = c.liquid = 0.0;  // a full cell has no free part
      const double before = c.Water();
      const auto r = glacierdyn::AgeGlacierCell(c.Refs(), Settings(levels));
      const double fAfter = std::min(std::max(c.fraction, 0.0), 1.0);
      EXPECT_NEAR(c.Water() + fAfter * r.droppedFirn, before, 1e-12 * std::max(1.0, before))
          << "levels " << levels << " cell " << i << " f " << f;
      EXPECT_NEAR(c.solid + c.liquid, c.total, 1e-9);
    }
}

// ---- the worked glacier ----

// 100 full cells of 100 m (1 km2, 28.5 x 10^6 m3) in a 10 x 10 block with
// a bare ring around, firn-free, elevations falling row by row.
struct WorkedGlacier : GlacierField {
  WorkedGlacier() : GlacierField(14, 14) {
    for (int32_t r = 3; r <= 12; ++r)
      for (int32_t c = 3; c <= 12; ++c) Set(r, c, 1, 1.0);
    settings.extraWeightFactorBand0 = 1;
  }
  void Balance(double mm) {
    for (int32_t r = 3; r <= 12; ++r)
      for (int32_t c = 3; c <= 12; ++c) massBalance[r][c] = mm;
  }
};

int Count(const std::string& text, const std::string& piece) {
  int n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
    ++n;
  return n;
}

TEST(GlacierUpdate, WorkedGlacierLosesOneMillionCubicMetres) {
  WorkedGlacier field;
  field.Work().SetUp();
  const GlacierRecord& g = field.Glacier(1);
  EXPECT_NEAR(g.volume, 28.5, 1e-12);
  EXPECT_NEAR(g.oldArea, 1.0, 1e-15);
  // -850 mm water equivalent over 1 km2 is 1.0 x 10^6 m3 of ice (0.85).
  field.Balance(-850.0);
  const double before = field.FractionSum(1);
  const testutil::LogRun run = testutil::RunLog(4, [&](DiagnosticsLog& log) {
    field.Work(&log).UpdateGlaciers();
  });
  const double area = std::pow(27.5 / 28.5, 1.0 / 1.36);
  EXPECT_NEAR(area, 0.974079, 5e-7);
  EXPECT_NEAR(g.volume, 27.5, 1e-12);
  EXPECT_NEAR(g.area, area, 1e-12);
  EXPECT_EQ(g.oldArea, g.area);
  EXPECT_EQ(g.oldVolume, g.volume);
  const double h = (area - 1.0) * 100.0;
  EXPECT_NEAR(h, -2.5921, 5e-5);
  EXPECT_NEAR(field.FractionSum(1) - before, h, 1e-5);
  EXPECT_NE(run.console.find("number of cells to add: \t-2.5921"), std::string::npos)
      << run.console;
  EXPECT_NE(run.console.find("Glacierbalance"), std::string::npos);
  EXPECT_NE(run.console.find("Glacier:\t0\nOld Volume:\t28.5\nNew Volume:\t27.5\nOld Area:\t1"),
            std::string::npos);
  EXPECT_EQ(Count(run.console, "WARNING"), 0);
  // Only the edge cells changed, the lowest rows most.
  EXPECT_EQ(field.fraction[7][7], 1.0);
  EXPECT_LT(field.fraction[12][7], field.fraction[3][7]);
}

TEST(GlacierUpdate, UnchangedAreaChangesNothing) {
  WorkedGlacier field;
  field.Work().SetUp();
  const double before = field.FractionSum(1);
  const testutil::LogRun run = testutil::RunLog(4, [&](DiagnosticsLog& log) {
    field.Work(&log).UpdateGlaciers();
  });
  EXPECT_EQ(field.FractionSum(1), before);
  EXPECT_EQ(run.console.find("number of cells"), std::string::npos);
  EXPECT_EQ(run.console.find("growing"), std::string::npos);
  EXPECT_EQ(run.console.find("shrinking"), std::string::npos);
  EXPECT_NE(run.console.find("New Area:\t1\n"), std::string::npos) << run.console;
  EXPECT_EQ(Count(run.console, "---------------------------------\n\n"), 1);
}

TEST(GlacierUpdate, ShrinkingBeyondTheBandCellsEmptiesThemWithAWarning) {
  // The record holds a glacier of 1 km2, but only ten cells remain on the
  // grid; the volume falls to that of 0.5 km2: 50 cells would have to go.
  WorkedGlacier field;
  field.Work().SetUp();
  for (int32_t r = 3; r <= 12; ++r)
    for (int32_t c = 3; c <= 12; ++c)
      if (r != 7) field.Set(r, c, kNodata, kNodata);
  field.Glacier(1).oldVolume = 28.5 * std::pow(0.5, 1.36);
  const testutil::LogRun run = testutil::RunLog(4, [&](DiagnosticsLog& log) {
    field.Work(&log).UpdateGlaciers();
  });
  for (int32_t c = 3; c <= 12; ++c) {
    EXPECT_EQ(field.fraction[7][c], 0.0) << c;
    EXPECT_EQ(field.code[7][c], -9999.0) << c;
  }
  EXPECT_EQ(Count(run.console, "There were too many iterations when trying to remove or add "
                               "glacier areas for glacier0"),
            1);
  EXPECT_EQ(Count(run.console, "shrinking the glacier..."), 31);
  // The record stays, without cells.
  EXPECT_EQ(field.Glacier(1).cellCount, 0u);
  EXPECT_EQ(field.Glacier(1).minElevation, glacierdyn::kNoMinimumElevation);
}

TEST(GlacierUpdate, NoElevationBandsPlaceNothingAndWarn) {
  WorkedGlacier field;
  field.settings.numElevBands = 0;
  field.Work().SetUp();
  field.Balance(-850.0);
  const double before = field.FractionSum(1);
  const testutil::LogRun run = testutil::RunLog(4, [&](DiagnosticsLog& log) {
    field.Work(&log).UpdateGlaciers();
  });
  EXPECT_EQ(field.FractionSum(1), before);
  EXPECT_EQ(Count(run.console, "too many iterations"), 1);
}

TEST(GlacierUpdate, GrowingFillsPartlyCoveredCells) {
  // A small glacier of partly covered cells with a positive balance grows
  // by filling its cells (from the smallest area of 0.0543 km2).
  GlacierField field(5, 6);
  for (int32_t c = 2; c <= 5; ++c) field.Set(3, c, 2, 0.5);
  field.Work().SetUp();
  for (int32_t c = 2; c <= 5; ++c) field.massBalance[3][c] = 2000.0;
  const double before = field.FractionSum(2);
  field.Work().UpdateGlaciers();
  const GlacierRecord& g = field.Glacier(2);
  // 2 m water equivalent on 0.02 km2 adds 0.0470588 x 10^6 m3 of ice.
  const double volume = 28.5 * std::pow(0.0543, 1.36) + 0.02 * 2.0 / 0.85;
  EXPECT_NEAR(g.volume, volume, 1e-12);
  const double cells = (std::pow(volume / 28.5, 1.0 / 1.36) - 0.0543) * 100.0;
  EXPECT_NEAR(field.FractionSum(2) - before, cells, 1e-5);
}

struct GrowCase {
  const char* name;
  double neighbourFraction;  // of the four direct neighbours of the glacier cell
  double glacierFirn;
  double attachedFirn;  // the firn total the attached cells take
};

TEST(GlacierUpdate, GrowingAttachesTheNeighboursOfFullCells) {
  const GrowCase cases[] = {
      // Pass 1: bare cells next to firn-free ice start without firn.
      {"BareNextToIce", 0.0, 0.0, 0.0},
      // Pass 2: next to firn they take the neighbour's firn.
      {"BareNextToFirn", 0.0, 300.0, 300.0},
      // Pass 3: cells without fraction when no cell has a fraction of 0.
      {"NodataNextToIce", kNodata, 0.0, 0.0},
      {"NodataNextToFirn", kNodata, 300.0, 300.0},
  };
  for (const GrowCase& t : cases) {
    GlacierField field(3, 3);
    field.Set(2, 2, 5, 1.0);
    for (auto [r, c] : {std::pair{1, 2}, {2, 1}, {2, 3}, {3, 2}})
      field.fraction[r][c] = t.neighbourFraction;
    field.fraction[1][1] = t.neighbourFraction;  // a diagonal neighbour stays out
    field.SetFirn(2, 2, t.glacierFirn);
    field.firn.at(1, 2)[0] = 50.0;  // whatever the attached cell held before
    auto work = field.Work();
    work.SetUp();
    work.GrowGlacier(5);
    for (auto [r, c] : {std::pair{1, 2}, {2, 1}, {2, 3}, {3, 2}}) {
      EXPECT_EQ(field.code[r][c], 5.0) << t.name << " " << r << " " << c;
      EXPECT_EQ(field.fraction[r][c], 0.0) << t.name;
      EXPECT_EQ(field.firn.at(r, c)[0], t.attachedFirn) << t.name;
      EXPECT_EQ(field.firn.at(r, c)[1], t.attachedFirn / 2) << t.name;
    }
    EXPECT_EQ(field.code[1][1], kNodata) << t.name;
    EXPECT_EQ(field.Glacier(5).assignedCellCount, 4u) << t.name;
  }
}

// ---- the mass balance of lost area ----

TEST(GlacierMassBalance, LostAreaBalanceIsSpreadOverTheRest) {
  GlacierField field(6, 6);
  std::mt19937 random(3);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int32_t r = 1; r <= 6; ++r)
    for (int32_t c = 1; c <= 6; ++c) {
      field.Set(r, c, c <= 3 ? 1 : 2, 0.1 + 0.9 * u(random));
      field.massBalance[r][c] = -2000.0 + 2500.0 * u(random);
    }
  field.Outside(6, 6);
  field.Work().SetUp();
  // The update took some cells away and thinned others.
  field.code[1][1] = field.code[4][2] = -9999.0;
  field.fraction[1][1] = field.fraction[4][2] = 0.0;
  field.fraction[2][3] *= 0.5;
  field.fraction[5][5] *= 0.25;
  auto weighted = [&](int32_t g, bool old) {
    double sum = 0.0;
    for (int32_t r = 1; r <= 6; ++r)
      for (int32_t c = 1; c <= 6; ++c) {
        if (field.subbasin[r][c] == kNodata) continue;
        if ((old ? field.codeOld : field.code)[r][c] == g)
          sum += field.massBalance[r][c] * (old ? field.fractionOld : field.fraction)[r][c];
      }
    return sum;
  };
  const double before1 = weighted(1, true), before2 = weighted(2, true);
  const double thinned = field.massBalance[3][3];
  field.Work().SumGlacierMassBalance(-1);
  EXPECT_NEAR(weighted(1, false), before1, 1e-12 * std::fabs(before1) + 1e-12);
  EXPECT_NEAR(weighted(2, false), before2, 1e-12 * std::fabs(before2) + 1e-12);
  EXPECT_GT(std::fabs(field.massBalance[3][3] - thinned), 0.0);
  // Selecting one glacier leaves the other alone.
  const double other = field.massBalance[3][5];
  field.Work().SumGlacierMassBalance(1);
  EXPECT_EQ(field.massBalance[3][5], other);
}

// ---- the glacier list per sub-basin ----

TEST(GlacierSubbasins, RefreshFlagsNewGlaciersAndKeepsOldFlags) {
  GlacierField field(2, 3);
  field.subbasin[1][3] = field.subbasin[2][3] = 2.0;
  field.Outside(2, 1);
  field.fraction[1][1] = 1.5;  // counted as 1
  field.fraction[1][2] = 0.0;
  field.fraction[2][2] = 0.25;
  field.fraction[1][3] = field.fraction[2][3] = kNodata;
  const int32_t indexOfCode[3] = {0, 1, 2};
  SubbasinGlacierEntry entries[3];
  auto sum = [&] {
    glacierdyn::SumSubbasinGlaciers(field.fraction.get(), field.subbasin.get(),
                                    field.ranges.data(), 2, kNodata, indexOfCode, 2, entries, 2);
  };
  sum();
  EXPECT_TRUE(entries[1].hasGlacier);
  EXPECT_DOUBLE_EQ(entries[1].glacierShare, 1.25);
  EXPECT_DOUBLE_EQ(entries[1].freeShare, 1.75);
  EXPECT_FALSE(entries[2].hasGlacier);
  EXPECT_DOUBLE_EQ(entries[2].freeShare, 2.0);
  // A new glacier in sub-basin 2; sub-basin 1 loses its glacier.
  field.fraction[2][3] = 0.25;
  field.fraction[1][1] = field.fraction[2][2] = 0.0;
  sum();
  EXPECT_TRUE(entries[2].hasGlacier);
  EXPECT_DOUBLE_EQ(entries[2].glacierShare, 0.25);
  EXPECT_TRUE(entries[1].hasGlacier);  // kept: its reservoirs empty by a share of 0
  EXPECT_DOUBLE_EQ(entries[1].glacierShare, 0.0);
  EXPECT_DOUBLE_EQ(entries[1].freeShare, 3.0);
}

// ---- the trigger ----

struct TriggerCase {
  const char* name;
  double stepMinutes;
  double minToIntEnd;
  int64_t firstHour;  // stamp of the first step of a day
  int32_t firstDay;   // of March; the evaluation day is 10 March
  int32_t days;
  std::vector<std::string> fired;  // "day.hour" stamps of the updates
  bool late;
};

const TriggerCase kTriggerCases[] = {
    {"HourlyStampedAtTheEnd", 60, 0, 1, 9, 3, {"10.24"}, false},
    {"HourlyStampedAtTheStartWithTheShift", 60, 60, 0, 9, 3, {"10.23"}, false},
    {"DailyStampedAtTheEnd", 1440, 0, 24, 9, 3, {"10.24"}, false},
    {"HourlyStampedAtTheStartWithoutShiftUpdatesLate", 60, 0, 0, 9, 3, {"11.0"}, true},
    {"DailyStampedAtTheStartWithoutShiftUpdatesLate", 1440, 0, 0, 9, 3, {"11.0"}, true},
    {"RunStartingAfterTheEvaluationDayMakesNothingUp", 60, 0, 0, 11, 2, {}, false},
    {"RunStartingAfterTheEvaluationDayStampedAtTheEnd", 60, 0, 1, 11, 2, {}, false},
    {"RunEndingOnTheEvaluationDay", 60, 0, 0, 9, 2, {}, false},
};

class TriggerTable : public testing::TestWithParam<TriggerCase> {};

TEST_P(TriggerTable, FiresOnceInTheStepThatEndsTheDay) {
  const TriggerCase& t = GetParam();
  glacierdyn::AnnualUpdateTrigger trigger(3, 10);
  std::vector<std::string> fired;
  const int64_t stepsPerDay = static_cast<int64_t>(1440 / t.stepMinutes);
  const testutil::LogRun run = testutil::RunLog(4, [&](DiagnosticsLog& log) {
    for (int32_t d = t.firstDay; d < t.firstDay + t.days; ++d)
      for (int64_t s = 0; s < stepsPerDay; ++s) {
        const int64_t hour = t.firstHour + s * static_cast<int64_t>(t.stepMinutes / 60);
        if (trigger.Check(hour, d, 3, 2004, t.stepMinutes, t.minToIntEnd, &log))
          fired.push_back(std::to_string(d) + "." + std::to_string(hour));
      }
  });
  EXPECT_EQ(fired, t.fired);
  EXPECT_EQ(Count(run.console, "min_to_int_end"), t.late ? 2 : 0) << run.console;
  EXPECT_EQ(Count(run.console, "Data stamped at the start of their step need the step length"),
            t.late ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Glacier, TriggerTable, testing::ValuesIn(kTriggerCases),
                         [](const testing::TestParamInfo<TriggerCase>& i) {
                           return std::string(i.param.name);
                         });

TEST(GlacierTrigger, EveryYearOnceAndOneWarning) {
  glacierdyn::AnnualUpdateTrigger trigger(9, 30);
  int updates = 0;
  const testutil::LogRun run = testutil::RunLog(4, [&](DiagnosticsLog& log) {
    for (int64_t year = 2001; year <= 2003; ++year)
      for (int64_t day : {29, 30})
        for (int64_t hour = 0; hour < 24; ++hour)
          updates += trigger.Check(hour, day, 9, year, 60, 0, &log);
    // The last evaluation day is followed by a step of October.
    updates += trigger.Check(0, 1, 10, 2003, 60, 0, &log);
  });
  // 2001 and 2002 update on 29 September of the next year, 2003 on 1 October.
  EXPECT_EQ(updates, 3);
  EXPECT_EQ(Count(run.console, "the annual glacier update runs late"), 1);
}

}  // namespace
