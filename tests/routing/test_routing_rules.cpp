// Operating rules of reservoirs and abstractions, the abstraction amounts and
// the level-volume tables of lakes, against values worked out by hand and a
// calendar independent of the one under test (std::chrono).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "routing/entrykernels.h"
#include "routing/reservoirkernels.h"
#include "routing/rulekernels.h"

namespace {

using routing::AboveLastKey;
using routing::RuleColumn;
using routing::RuleTable;

// Fails the test without stopping it if the section is refused, and still returns the table.
// `reservoir` picks reservoir rules over abstraction rules.
RuleTable Parse(const std::string& text, bool reservoir = true) {
  RuleTable t;
  const routing::RuleParseOutcome out = routing::ParseRuleSection(text, reservoir, &t);
  EXPECT_EQ(out.refusal, "") << text;
  return t;
}

// Days 1 and 182; row 2 holds 10 and 20.
const char kTwoDays[] = "2 1 182\n0 0 0\n100 10 20\n";

// Columns for day 1 (value 10) and day 182 (value 20). A day in between is blended linearly, and a
// day past the last column continues along the same line: day 300 gives 10 + 10 × 299 / 181 ≈
// 26.52.
TEST(RoutingRules, DaysBlendAndExtrapolateBeyondTheLastColumn) {
  const RuleTable t = Parse(kTwoDays);
  struct Case {
    int32_t day;
    double expected;
  } cases[] = {{1, 10.0}, {100, 10.0 + 10.0 * 99.0 / 181.0}, {182, 20.0},
               {300, 10.0 + 10.0 * 299.0 / 181.0}};
  for (const Case& c : cases) {
    const RuleColumn col = routing::ColumnForDay(t, c.day);
    // Row 2 is the row whose key is 100.
    EXPECT_NEAR(routing::BlendedCell(t, col, 2), c.expected, 1e-12) << "day " << c.day;
  }
  // Between the rows the blend of the linear rows: half the key, half the cell.
  const RuleColumn col = routing::ColumnForDay(t, 100);
  // Key 50 lies halfway between the keys 0 and 100, so the result is half of the day-100 blend.
  EXPECT_NEAR(routing::LookupByKey(t, col, 50.0), 0.5 * (10.0 + 10.0 * 99.0 / 181.0), 1e-12);
}

// With one column, every day picks column 1, and key 40 gives 40 / 100 × 10 = 4.
TEST(RoutingRules, ASingleColumnIgnoresTheDay) {
  const RuleTable t = Parse("2 50\n0 0\n100 10\n");
  EXPECT_EQ(t.columns, 1);
  for (const int32_t day : {1, 50, 200, 365}) {
    const RuleColumn col = routing::ColumnForDay(t, day);
    EXPECT_EQ(col.t, 1);
    EXPECT_DOUBLE_EQ(routing::LookupByKey(t, col, 40.0), 4.0);
  }
}

// Compares against the ISO week day of std::chrono (Monday 1 to Sunday 7). The years include 1900
// and 2100, which are not leap years, and 2000, which is. Day 1 of each month makes hour 0 fall on
// the last day of the previous month.
TEST(RoutingRules, WeekDaysAgreeWithTheCalendarAndHourZeroBelongsToThePreviousDay) {
  using namespace std::chrono;
  for (int y : {1899, 1900, 1970, 1999, 2000, 2024, 2026, 2100}) {
    for (unsigned m = 1; m <= 12; ++m) {
      for (unsigned d = 1; d <= 28; d += 3) {
        const sys_days date{year{y} / month{m} / day{d}};
        const unsigned iso = weekday{date}.iso_encoding();
        EXPECT_EQ(routing::WeekDay(y, m, d, 12), static_cast<int32_t>(iso)) << y << "-" << m << "-" << d;
        const unsigned before = weekday{date - days{1}}.iso_encoding();
        EXPECT_EQ(routing::WeekDay(y, m, d, 0), static_cast<int32_t>(before));
      }
    }
  }
  EXPECT_EQ(routing::WeekDay(2024, 1, 1, 1), 1);  // a Monday
  EXPECT_EQ(routing::WeekDay(2024, 3, 1, 0), 4);  // hour 0 of Friday 1 March: Thursday 29 February
}

// WeekDays 12345 with hours 7 to 18 switches the table on Monday to Friday, including both end
// hours. Volume 50 then gives 50 / 100 × 10 = 5.
TEST(RoutingRules, WeekDaysAndHoursSwitchTheReservoirTable) {
  const RuleTable t = Parse("2 1\n0 0\n100 10\nWeekDays = 12345\nstart_hour = 7\nstop_hour = 18\n");
  // Column for 1 January.
  const RuleColumn col = routing::ColumnForDay(t, routing::DayOfYear(1, 1));
  struct Case {
    int64_t day, hour;
    bool on;
  } cases[] = {
      {1, 7, true},    {1, 18, true}, {1, 6, false}, {1, 19, false},  // Monday 1 January 2024
      {5, 12, true},                                                   // Friday
      {6, 12, false},  {7, 12, false},                                 // weekend
  };
  for (const Case& c : cases) {
    // Arguments are year 2024, month 1, then day and hour.
    const bool on = routing::RuleSwitchOn(t, col, 2024, 1, c.day, c.hour);
    EXPECT_EQ(on, c.on) << c.day << " " << c.hour;
    EXPECT_DOUBLE_EQ(
        routing::ReservoirRuleRelease(t, col, on, 50.0, 3.0, AboveLastKey::kPassInflow),
        c.on ? 5.0 : 0.0);
    // Above the last key the switch does not apply.
    EXPECT_DOUBLE_EQ(routing::ReservoirRuleRelease(t, col, on, 150.0, 3.0, AboveLastKey::kPassInflow),
                     3.0);
    // kRule extends the table past its last key: 150 gives 15, even when the switch is off.
    EXPECT_DOUBLE_EQ(routing::ReservoirRuleRelease(t, col, on, 150.0, 3.0, AboveLastKey::kRule),
                     15.0);
    // With inflow 30 against a table value of 15, kInflowOrRule gives 30.
    EXPECT_DOUBLE_EQ(
        routing::ReservoirRuleRelease(t, col, on, 150.0, 30.0, AboveLastKey::kInflowOrRule), 30.0);
  }
  // The initial routing passes (month 0) never release by the table.
  EXPECT_FALSE(routing::RuleSwitchOn(t, col, 0, 0, 0, 0));

  // Week days without hours: never by the table.
  const RuleTable noHours = Parse("2 1\n0 0\n100 10\nWeekDays = 1234567\n");
  // Hours 0 to 24 all stay off when only week days are given.
  for (int64_t hour = 0; hour <= 24; ++hour) {
    EXPECT_FALSE(routing::RuleSwitchOn(noHours, col, 2024, 1, 3, hour));
  }
  // Without week days: always.
  const RuleTable always = Parse("2 1\n0 0\n100 10\n");
  // Day 6 is a Saturday; with no WeekDays line the switch is on anyway.
  EXPECT_TRUE(routing::RuleSwitchOn(always, col, 2024, 1, 6, 3));
}

// Volume 60 lies halfway between the keys 10 and 110, so the table gives 5. TargetCap values of 0
// or below leave it at 5, while 3 caps it at 3. At or below the first key of 10, the release is 0.
TEST(RoutingRules, TargetCapAndTheFirstKey) {
  struct Case {
    const char* keyword;
    double release;
  } cases[] = {{"", 5.0}, {"TargetCap = 0\n", 5.0}, {"TargetCap = -2\n", 5.0},
               {"TargetCap = 3\n", 3.0}};
  for (const Case& c : cases) {
    const RuleTable t = Parse(std::string("2 1\n10 0\n110 10\n") + c.keyword);
    const RuleColumn col = routing::ColumnForDay(t, 1);
    EXPECT_DOUBLE_EQ(routing::ReservoirRuleRelease(t, col, true, 60.0, 0.0, AboveLastKey::kRule),
                     c.release)
        << c.keyword;
    EXPECT_EQ(routing::ReservoirRuleRelease(t, col, true, 10.0, 0.0, AboveLastKey::kRule), 0.0);
    EXPECT_EQ(routing::ReservoirRuleRelease(t, col, true, 2.0, 0.0, AboveLastKey::kRule), 0.0);
  }
}

// With TableIndex = Flow the lookup runs backwards, from cell to key. Volume 200 lies halfway
// between 100 and 300, giving release 15; volume 50 gives 5.
TEST(RoutingRules, TableIndexFlowInvertsTheTable) {
  // Keys are releases, cells volumes.
  const RuleTable t = Parse("3 1\n0 0\n10 100\n20 300\nTableIndex = Flow\n");
  ASSERT_TRUE(t.flowIndexed);
  const RuleColumn col = routing::ColumnForDay(t, 1);
  EXPECT_DOUBLE_EQ(routing::ReservoirRuleRelease(t, col, true, 200.0, 0.0, AboveLastKey::kRule), 15.0);
  EXPECT_DOUBLE_EQ(routing::ReservoirRuleRelease(t, col, true, 50.0, 0.0, AboveLastKey::kRule), 5.0);
  // Above the last cell along the last segment; at or below the first cell 0.
  EXPECT_DOUBLE_EQ(routing::LookupByCell(t, col, 500.0), 30.0);
  EXPECT_EQ(routing::LookupByCell(t, col, 0.0), 0.0);
  // Any other TableIndex value leaves the table indexed by volume.
  EXPECT_FALSE(Parse("3 1\n0 0\n10 100\n20 300\nTableIndex = Volume\n").flowIndexed);
}

// Key 1000 is past the last key 100. The expected value is 20, the last row's cell at day 182, not
// the day-100 blend of about 15.47.
TEST(RoutingRules, AbstractionAboveTheLastKeyTakesTheLastRowOfItsColumn) {
  const RuleTable t = Parse(kTwoDays, false);
  const RuleColumn col = routing::ColumnForDay(t, 100);
  EXPECT_EQ(routing::AbstractionRuleValue(t, col, 1000.0), 20.0);
  // A one-row rule is a threshold.
  const RuleTable one = Parse("1 1\n50 7\n", false);
  const RuleColumn c1 = routing::ColumnForDay(one, 1);
  EXPECT_EQ(routing::AbstractionRuleValue(one, c1, 60.0), 7.0);
  EXPECT_EQ(routing::AbstractionRuleValue(one, c1, 50.0), 0.0);
  EXPECT_EQ(routing::AbstractionRuleValue(one, c1, -5.0), 0.0);
}

// With TargetCap 10 the cases fit max(0, min(amount, 10 - third argument)): 5 against 8 gives 2,
// against 12 gives 0, and 1 against 8 gives 1. Without a cap the amount passes through unchanged.
TEST(RoutingRules, TheCapOfALinkedAbstractionActsOnlyWhenGiven) {
  const RuleTable capped = Parse("2 1\n0 0\n100 10\nTargetCap = 10\n", false);
  const RuleTable open = Parse("2 1\n0 0\n100 10\n", false);
  const RuleColumn col = routing::ColumnForDay(open, 1);
  EXPECT_EQ(routing::CapLinkedAbstraction(capped, col, 5.0, 8.0), 2.0);
  EXPECT_EQ(routing::CapLinkedAbstraction(capped, col, 5.0, 12.0), 0.0);
  EXPECT_EQ(routing::CapLinkedAbstraction(capped, col, 1.0, 8.0), 1.0);
  EXPECT_EQ(routing::CapLinkedAbstraction(open, col, 5.0, 8.0), 5.0);
}

// A keyword on an unterminated last line is still read and reported in lastLineKeyword; once the
// line ends in a newline the field is empty. The same table is reused for both parses.
TEST(RoutingRules, AKeywordOnTheLastLineWithoutNewlineIsRead) {
  RuleTable t;
  const auto out = routing::ParseRuleSection("2 1\n0 0\n100 10\nTargetCap = 3", true, &t);
  EXPECT_EQ(out.refusal, "");
  EXPECT_EQ(out.lastLineKeyword, "TargetCap");
  EXPECT_EQ(t.targetCap[1], 3.0);
  const auto ended = routing::ParseRuleSection("2 1\n0 0\n100 10\nTargetCap = 3\n", true, &t);
  EXPECT_EQ(ended.lastLineKeyword, "");
}

// Each text is refused: no rows or a negative count, days that fall or repeat, fewer rows than
// announced (also when the next section starts early), short rows, text in the count line, an
// empty section, and an empty first line.
TEST(RoutingRules, SectionsThatLeaveALookupUndefinedAreRefused) {
  struct Case {
    const char* text;
    bool reservoir;
  } cases[] = {
      {"0 1\n", true},                          // no rows
      {"-1 1\n0 0\n", false},
      {"1 1\n50 7\n", true},                    // one row, reservoir by key
      {"2 100 100\n0 0 0\n10 1 1\n", true},     // equal days
      {"2 100 50\n0 0 0\n10 1 1\n", false},     // falling days
      {"3 1\n0 0\n10 1\n", true},               // fewer rows
      {"3 1\n0 0\n10 1\n[next_section]\n", true},
      {"2 1 100\n0 0 0\n10 1\n", true},         // a row without all its cells
      {"2 1\n0\n10 1\n", true},
      {"2 days 1\n0 0\n10 1\n", true},          // first line with text
      {"", true},
      {"\n2 1\n", true},
  };
  for (const Case& c : cases) {
    RuleTable t;
    EXPECT_NE(routing::ParseRuleSection(c.text, c.reservoir, &t).refusal, "") << c.text;
  }
  RuleTable t;
  // A single row is accepted when the table is flow-indexed, or when the rule is an abstraction.
  EXPECT_EQ(routing::ParseRuleSection("1 1\n50 7\nTableIndex = Flow\n", true, &t).refusal, "");
  EXPECT_EQ(routing::ParseRuleSection("1 1\n50 7\n", false, &t).refusal, "");
}

TEST(RoutingRules, MissingValuesOfAKeywordLineKeepTheirDefaultAndTextReadsZero) {
  // Three day columns, numbered from 1. "TargetCap = 4" fills only column 1, while "start_hour = 5
  // 6 7" fills columns 1 to 3.
  const RuleTable t = Parse("2 1 100 200\n0 0 0 0\n10 1 x 3\nTargetCap = 4\nstart_hour = 5 6 7\n");
  EXPECT_EQ(t.targetCap[1], 4.0);
  // Column 2 keeps the default of -1, meaning no cap.
  EXPECT_EQ(t.targetCap[2], -1.0);
  EXPECT_EQ(t.startHour[3], 7);
  EXPECT_EQ(t.Cell(2, 2), 0.0);  // "x" is no number and is not consumed
  // Cell(column, row): the 3 after the "x" is never read either.
  EXPECT_EQ(t.Cell(3, 2), 0.0);
}

// The expected values fit max(0, min(fraction × (q − qmin), q − t − qmin, qmax)). For example, q =
// 10, t = 7: min(0.5 × 8 = 4, 10 − 7 − 2 = 1, 100) = 1.
TEST(RoutingAbstractions, AmountsOfTheModes) {
  struct Case {
    double q, t, qmin, fraction, qmax, expected;
  } share[] = {
      {10, 0, 2, 0.5, 100, 4.0}, {10, 0, 2, 0.9, 100, 7.2}, {10, 0, 2, 1.0, 100, 8.0},
      {10, 7, 2, 0.5, 100, 1.0}, {10, 9, 2, 0.5, 100, 0.0}, {10, 0, 2, 0.5, 3, 3.0},
  };
  for (const Case& c : share) {
    EXPECT_NEAR(routing::ShareAboveMinimum(c.q, c.t, c.qmin, c.fraction, c.qmax), c.expected,
                1e-12)
        << c.fraction << " " << c.t;
  }
  // The cases fit max(0, min(limit, q − t)): 10 − 7 = 3 is under the limit of 5, and a negative
  // limit gives 0.
  EXPECT_EQ(routing::LimitedAbstraction(10, 2, 5), 5.0);
  EXPECT_EQ(routing::LimitedAbstraction(10, 7, 5), 3.0);
  EXPECT_EQ(routing::LimitedAbstraction(10, 12, 5), 0.0);  // earlier takes exceed the flow
  EXPECT_EQ(routing::LimitedAbstraction(10, 0, -3), 0.0);
}

// Cells of 10 m give 100 m2 each. Levels run from the top at 103 down to 100 in steps of 0.01 m,
// which makes 301 rows. The top volume is 100 × (3 + 3 + 2 + 1) = 900.
TEST(RoutingLakes, LevelVolumeTableOfATerracedLake) {
  // Four 10 m cells on three terraces; every top at 103 m.
  const std::vector<double> z = {100.0, 100.0, 101.0, 102.0};
  const std::vector<double> tops(4, 103.0);
  routing::LevelVolumeTable t;
  ASSERT_TRUE(routing::BuildLevelVolumeTable(z, tops, 10.0, &t));
  ASSERT_EQ(t.levels.size(), 301u);
  EXPECT_EQ(t.levels.front(), 103.0);
  EXPECT_EQ(t.levels.back(), 100.0);
  EXPECT_EQ(t.volumes.back(), 0.0);
  auto byHand = [&](double level) {
    double v = 0.0;
    for (double e : z) v += level > e ? 100.0 * (level - e) : 0.0;
    return v;
  };
  for (size_t i = 0; i + 1 < t.levels.size(); ++i) {
    EXPECT_NEAR(t.volumes[i], byHand(t.levels[i]), 1e-9 * byHand(t.levels[0]));
  }
  EXPECT_NEAR(t.volumes[0], 100.0 * (3 + 3 + 2 + 1), 1e-9);
  // At 102.5 m: 100 × (2.5 + 2.5 + 1.5 + 0.5) = 700, read either way round.
  EXPECT_NEAR(routing::InterpolateDescending(t.levels, t.volumes, 102.5), 700.0, 1e-9);
  EXPECT_NEAR(routing::InterpolateDescending(t.volumes, t.levels, 700.0), 102.5, 1e-9);
  // Beyond the top along the first segment (2 wet cells... all 4 wet: 400 m3 per m).
  EXPECT_NEAR(routing::InterpolateDescending(t.levels, t.volumes, 103.5), 900.0 + 200.0, 1e-6);
}

TEST(RoutingLakes, TableBandsAndItsSmallestAndRefusedForms) {
  routing::LevelVolumeTable t;
  ASSERT_TRUE(routing::BuildLevelVolumeTable({100.0, 120.0}, {120.0, 120.0}, 25.0, &t));
  ASSERT_EQ(t.levels.size(), 1021u);
  EXPECT_EQ(t.levels[400], 116.0);
  EXPECT_EQ(t.levels[900], 106.0);
  EXPECT_EQ(t.levels[1020], 100.0);

  // Within 0.01 m of the top: the top and the bottom.
  ASSERT_TRUE(routing::BuildLevelVolumeTable({100.0, 100.0}, {100.005, 100.004}, 10.0, &t));
  ASSERT_EQ(t.levels.size(), 2u);
  // The higher top, 100.005, is used for both cells: 100 m2 × 0.005 m × 2 = 1 m3.
  EXPECT_NEAR(t.volumes[0], 100.0 * 0.005 * 2, 1e-12);

  // Below sea level the range starts from the lake's own cells.
  ASSERT_TRUE(routing::BuildLevelVolumeTable({-30.0, -28.0}, {-25.0, -25.0}, 10.0, &t));
  EXPECT_EQ(t.levels.front(), -25.0);
  EXPECT_EQ(t.levels.back(), -30.0);
  // 100 m2 × (5 + 3) m below the top at −25.
  EXPECT_NEAR(t.volumes.front(), 100.0 * (5.0 + 3.0), 1e-9);

  // A lake with no depth, and a lake with no cells, are both refused.
  EXPECT_FALSE(routing::BuildLevelVolumeTable({100.0, 100.0}, {100.0, 100.0}, 10.0, &t));
  EXPECT_FALSE(routing::BuildLevelVolumeTable({}, {}, 10.0, &t));
}

// The kernels are run directly: SubStepRelease gives the release and the abstraction amount for a
// step, and SettleReservoirStep then fits both to the water available, updating the volume and the
// amount and returning the release actually made.
TEST(RoutingReservoirs, TheBalanceClosesAndNothingGoesBelowZero) {
  // A reservoir releasing by its table, drained by a greedy abstraction of
  // its own volume, fed by an irregular inflow with dry spells.
  const RuleTable release = Parse("3 1\n0 0\n1e5 2\n1e6 20\n");
  const RuleTable abstraction = Parse("2 1\n0 0\n1e5 40\n", false);
  const RuleColumn col = routing::ColumnForDay(release, 1);
  const double stepSeconds = 3600.0;
  double volume = 2e5;
  const double start = volume;
  double in = 0.0, out = 0.0, taken = 0.0;
  uint32_t seed = 12345u;
  for (int step = 0; step < 500; ++step) {
    seed = seed * 1664525u + 1013904223u;
    // Inflow comes in blocks of 40 steps, alternating between random values of 0 to 29.99 m3/s and
    // dry spells.
    const double qin = (step / 40) % 2 == 0 ? (seed >> 8) % 3000 / 100.0 : 0.0;
    double amount = 0.0;
    const double q = routing::SubStepRelease(
        volume, qin, 60, 60.0,
        [&](double f) {
          return routing::ReservoirRuleRelease(release, col, true, f, qin, AboveLastKey::kPassInflow);
        },
        1, [&](int32_t, double v) { return routing::AbstractionRuleValue(abstraction, col, v); },
        &amount);
    ASSERT_GE(q, 0.0);
    ASSERT_GE(amount, 0.0);
    const double settled =
        routing::SettleReservoirStep(&volume, qin * stepSeconds, &amount, 1, q, stepSeconds);
    ASSERT_GE(settled, 0.0);
    // The amount is a volume and never exceeds 40 m3/s over the step, 144000 m3.
    ASSERT_LE(amount, 40.0 * stepSeconds * (1 + 1e-12));
    ASSERT_GE(volume, 0.0);
    in += qin * stepSeconds;
    out += settled * stepSeconds;
    taken += amount;
  }
  EXPECT_GT(taken, 0.0);
  EXPECT_GT(out, 0.0);
  EXPECT_NEAR(volume - start, in - out - taken, 1e-9 * (in + start));

  // A sub-step longer than the step: no release, no abstraction.
  double amount = 1.0;
  EXPECT_EQ(routing::SubStepRelease(
                volume, 5.0, 0, 7200.0, [](double) { return 1.0; }, 1,
                [](int32_t, double) { return 1.0; }, &amount),
            0.0);
  EXPECT_EQ(amount, 0.0);
  // An abstraction asking more than the volume gets what it holds; the
  // release is then 0, not negative.
  double vol = 100.0;
  double want = 500.0;
  EXPECT_EQ(routing::SettleReservoirStep(&vol, 50.0, &want, 1, 3.0, 3600.0), 0.0);
  EXPECT_EQ(want, 150.0);
  EXPECT_EQ(vol, 0.0);
}

TEST(RoutingEntries, AReservoirEntryIsReadWithinItsOwnText) {
  const std::string block =
      "TG 10 (AE=120, AF=1.0) SP 1 (file = one.txt V0 = 5e6 C0 = 1 2 3 4 5 6 7 8 9 dTmin = 30) "
      "SP 2 (file = two.txt C0 = 0 0 0 0 0 0 0 0 0) SP 3 (file = three.txt V0 = 7 "
      "C0 = 1 2) dTmin = 10) AL 4 (V0 = 9)";
  // The slice starts after "SP" (e.g. " 1 (file = ...") and ends where EntryEnd closes the entry,
  // so no key is taken from a neighbouring entry.
  auto entry = [&](const char* opening) {
    const size_t from = block.find(opening) + 2;
    return std::string_view(block).substr(from, routing::EntryEnd(block, from) - from);
  };
  routing::ReservoirEntry one;
  EXPECT_EQ(routing::ParseReservoirEntry(entry("SP 1"), &one), "");
  EXPECT_EQ(one.file, "one.txt");
  EXPECT_EQ(one.v0, 5e6);
  EXPECT_EQ(one.c0[1], 1.0);
  EXPECT_EQ(one.c0[9], 9.0);
  EXPECT_EQ(one.dTmin, 30.0);
  // V0 stands only in a later entry: missing here.
  routing::ReservoirEntry two;
  // SP 3 further on does have a V0, but the search stays inside SP 2's own text.
  EXPECT_EQ(routing::ParseReservoirEntry(entry("SP 2"), &two), "V0");
  // Fewer numbers after C0: the failed read stops the entry, dTmin stays 60.
  routing::ReservoirEntry three;
  EXPECT_EQ(routing::ParseReservoirEntry(entry("SP 3"), &three), "");
  EXPECT_EQ(three.c0[2], 2.0);
  EXPECT_EQ(three.dTmin, 60.0);
  // Keys out of order: the one that stands before the last read is not found.
  routing::ReservoirEntry swapped;
  // The keys are looked for in order, file first. Here file stands after V0, so the search for V0
  // starts past it and finds nothing. The first missing key is reported.
  EXPECT_EQ(routing::ParseReservoirEntry(" 5 (V0 = 1 file = x.txt C0 = 0)", &swapped), "V0");
  routing::ReservoirEntry none;
  EXPECT_EQ(routing::ParseReservoirEntry(" 5 (V0 = 1)", &none), "file");
}

// Mode numbers as read: intern 3, extern 4, from_file 5, intern_with_rule 6, extern_with_rule 7,
// intern_with_rule_from_reservoir 8. Capitalised or unknown words give 0. Only "m3/s" or "m^3/s"
// marks the limits as m3/s; "mm" does not.
TEST(RoutingEntries, AbstractionModesAndUnits) {
  struct Case {
    const char* text;
    int32_t mode;
    const char* output;
    bool m3s;
  } cases[] = {
      {" 4 (modus = intern 0.5 0.2 10 m3/s)", 3, "", true},
      {" 4 (modus = intern 0.5 0.2 10 m^3/s)", 3, "", true},
      {" 4 (modus = extern out.txt 0.5 0.2 10 mm)", 4, "out.txt", false},
      {" 4 (modus = intern_with_rule)", 6, "", false},
      {" 4 (modus = extern_with_rule rule.txt)", 7, "rule.txt", false},
      {" 4 (modus = intern_with_rule_from_reservoir)", 8, "", false},
      {" 4 (modus = Intern 0.5 0.2 10 mm)", 0, "", false},
      {" 4 (modus = nothing)", 0, "", false},
  };
  for (const Case& c : cases) {
    routing::AbstractionEntry e;
    routing::ParseAbstractionEntry(c.text, &e);
    EXPECT_EQ(e.mode, c.mode) << c.text;
    EXPECT_EQ(e.outputFile, c.output) << c.text;
    EXPECT_EQ(e.limitsInM3s, c.m3s) << c.text;
  }
  routing::AbstractionEntry limits;
  routing::ParseAbstractionEntry(" 4 (modus = intern 0.5 0.2 10 m3/s)", &limits);
  EXPECT_EQ(limits.qmin, 0.5);
  EXPECT_EQ(limits.fraction, 0.2);
  EXPECT_EQ(limits.qmax, 10.0);
  routing::AbstractionEntry file;
  routing::ParseAbstractionEntry(
      " 2 (modus = from_file input_file = in.txt column = 3 output = out.txt)", &file);
  EXPECT_EQ(file.mode, 5);
  EXPECT_EQ(file.inputFile, "in.txt");
  EXPECT_EQ(file.column, 3);
  EXPECT_EQ(file.outputFile, "out.txt");
  // A mode word against the parenthesis.
  routing::AbstractionEntry tight;
  routing::ParseAbstractionEntry(" 7 (modus = intern_with_rule)", &tight);
  // The word stops before the closing parenthesis.
  EXPECT_EQ(tight.modeWord, "intern_with_rule");
  routing::AbstractionEntry tight8;
  // No space is needed after the equals sign.
  routing::ParseAbstractionEntry(" 7 (modus =intern)", &tight8);
  EXPECT_EQ(tight8.mode, 3);
}

}  // namespace
