// Phenology kernels: the forcing and chilling functions against their
// published forms, the day rules of the dynamic phenology on one cell, the
// per-cell fix-point days, the root-zone rescaling of the conceptual soil
// model and the end of the vegetation day.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <omp.h>

#include <atomic>

#include "tables/landuserecord.h"
#include "tables/phenology.h"
#include "tables/vegetationrows.h"

namespace {

constexpr double kMissing = -9999.0;

// Fix-point days of a record: [0] = [n] - 366, then the days.
void SetDays(LanduseRecord& r, const std::vector<int>& days) {
  r.fixPointCount = static_cast<int>(days.size());
  r.JulDays.assign(1, days.back() - 366);
  r.JulDays.insert(r.JulDays.end(), days.begin(), days.end());
  r.correctedJulDays = r.JulDays;
}

// One cell's phenology state with its fix-point days L[0..n].
struct State {
  double forcing = 0.0, start = -1.0, chilling = 0.0, threshold = 0.0;
  double leafFall = 0.0, cold = 0.0;
  std::vector<double> days;
  phenology::Cell Cell(double t, double mean) {
    return {forcing, start, chilling, threshold, days.empty() ? nullptr : days.data(),
            leafFall, cold, t, mean};
  }
  // Day a of the record's rule at a daily mean temperature t.
  void Day(const LanduseRecord& r, int a, double t) {
    phenology::Cell cell = Cell(t, t);
    phenology::AdvanceDay(r, a, 0.0, kMissing, cell);
  }
};

TEST(Phenology, SigmoidForcingOfHaenninen) {
  // Half of the maximum 28.4 at Tb + 18.4, the inflection point; nothing at
  // or below the base temperature; the curve is symmetric about 14.2.
  EXPECT_DOUBLE_EQ(phenology::SigmoidForcing(5.0 + 18.4, 5.0), 14.2);
  EXPECT_EQ(phenology::SigmoidForcing(5.0, 5.0), 0.0);
  EXPECT_EQ(phenology::SigmoidForcing(-3.0, 5.0), 0.0);
  const double below = phenology::SigmoidForcing(5.0 + 18.4 - 7.0, 5.0);
  const double above = phenology::SigmoidForcing(5.0 + 18.4 + 7.0, 5.0);
  EXPECT_NEAR(below + above, 28.4, 1e-12);
  EXPECT_NEAR(above, 28.4 / (1.0 + std::exp(-0.185 * 7.0)), 1e-12);
}

TEST(Phenology, TriangularChilling) {
  struct Case {
    double t, expected;
  } cases[] = {{-3.4, 0.0}, {12.0, 0.0}, {-10.0, 0.0}, {20.0, 0.0}, {3.5, 1.0},
               {0.05, 0.5}, {7.75, 0.5}, {5.2, 0.8}};
  for (const Case& c : cases)
    EXPECT_NEAR(phenology::TriangularChilling(c.t, -3.4, 3.5, 12.0), c.expected, 1e-12)
        << "T = " << c.t;
}

TEST(Phenology, DroughtFactorAndStress) {
  EXPECT_DOUBLE_EQ(phenology::DroughtFactor(true, 100.0, 50.0), 0.5);
  EXPECT_EQ(phenology::DroughtFactor(true, 40.0, 50.0), 0.0);
  EXPECT_EQ(phenology::DroughtFactor(false, 100.0, 50.0), 0.0);
  // HReduDry of 150 would divide 0 by 0.
  EXPECT_EQ(phenology::DroughtFactor(true, 150.0, 150.0), 0.0);
  EXPECT_EQ(phenology::DroughtFactor(true, 200.0, 150.0), 0.0);
  EXPECT_DOUBLE_EQ(phenology::Stressed(10.0, 0.5, 2.0), 20.0);
  EXPECT_DOUBLE_EQ(phenology::Stressed(10.0, 0.5, 0.0), 10.0);
}

TEST(Phenology, MovingTheStart) {
  const std::vector<int> jul = {-334, 32, -1, 30, 200, 366};  // [2] = -1: the start
  struct Case {
    std::vector<double> days;
    int day;
    std::vector<double> expected;
  } cases[] = {
      // The first level not yet passed takes the start; the next follows at
      // its distance in days.
      {{0, 32, -1, 30, 200, 366}, 90, {0, 32, 90, 120, 200, 366}},
      {{0, -1, -1, 30, 200, 366}, 90, {0, 90, 89, 30, 200, 366}},
      // Every level passed: the last one (n = 5) takes it, nothing beyond.
      {{0, 10, 20, 30, 40, 50}, 90, {0, 10, 20, 30, 40, 90}},
      // A missing level ends the fix points of a shorter land use.
      {{0, 10, 20, kMissing, kMissing, kMissing}, 90, {0, 10, 90, 120, kMissing, kMissing}},
  };
  for (const Case& c : cases) {
    std::vector<double> days = c.days;
    // A guard level past the stack must stay untouched.
    days.push_back(777.0);
    phenology::MoveStart(days.data(), 5, c.day, jul.data(), kMissing);
    EXPECT_EQ(days.back(), 777.0);
    days.pop_back();
    EXPECT_EQ(days, c.expected) << "first days " << c.days[1] << ", " << c.days[2];
  }
}

TEST(Phenology, LeafFallShift) {
  struct Case {
    int i;
    std::vector<double> days;
    std::vector<double> expected;
  } cases[] = {
      // The follower keeps its distance; earlier days after the new one,
      // unknown or out of order come a day before it.
      {3, {0, 60, 150, 280, 330}, {0, 60, 150, 250, 300}},
      {3, {0, 60, 260, 280, 330}, {0, 60, 249, 250, 300}},
      {3, {0, -1, 150, 280, 330}, {0, 249, 249, 250, 300}},
      // The last fix point has no follower: the guard past it stays.
      {4, {0, 60, 150, 280, 330}, {0, 60, 150, 249, 250}},
  };
  for (const Case& c : cases) {
    std::vector<double> days = c.days;
    days.push_back(777.0);
    phenology::ShiftLeafFall(days.data(), 4, c.i, 250);
    EXPECT_EQ(days.back(), 777.0);
    days.pop_back();
    EXPECT_EQ(days, c.expected) << "i = " << c.i;
  }
}

// A DynamicPhenology_4 land use after its start, in the leaf-fall season.
void MakeLeafFallRecord(LanduseRecord& r) {
  r.method = 6;
  SetDays(r, {1, -1, 30, 280, 366});
  r.DP4_t0_dorm = 330;
  r.DP4_t1_dorm = 400;  // no more forcing
  r.DP4_T0 = -50.0;
  r.DP4_t_xs1 = 200;
  r.DP4_T_xylstop = 5.0;
  r.DP4_SPSLF = 4;
  r.JDReset_TStart = 400;
}

TEST(Phenology, LeafFallAfterFiveColdDays) {
  LanduseRecord r;
  MakeLeafFallRecord(r);
  // 7-day means per day from day 230; cold below 5.
  struct Case {
    const char* what;
    std::vector<double> means;
    int layers;
    int fallDay;  // 0: none in these days
  } cases[] = {
      {"five cold days", {8, 4, 4, 4, 4, 4, 4}, 1, 235},
      {"a warmer day restarts the count", {4, 4, 4, 6, 4, 4, 4, 4, 4}, 1, 238},
      {"four cold days are not enough", {4, 4, 4, 4, 6, 6}, 1, 0},
      {"two layers share the count", {8, 4, 4, 4}, 2, 233},
  };
  for (const Case& c : cases) {
    State layer[2];
    double leafFall = 0.0;
    double cold = 0.0;
    for (State& s : layer) {
      s.start = 100.0;
      s.days = {0, 1, 100, 130, 280, 366};
    }
    int day = 230;
    int fell = 0;
    for (double mean : c.means) {
      for (int k = 0; k < c.layers; ++k) {
        phenology::Cell cell{layer[k].forcing, layer[k].start, layer[k].chilling,
                             layer[k].threshold, layer[k].days.data(), leafFall, cold, 10.0,
                             mean};
        phenology::AdvanceDay(r, day, 0.0, kMissing, cell);
      }
      if (fell == 0 && leafFall > 0.0) fell = day;
      ++day;
    }
    EXPECT_EQ(fell, c.fallDay) << c.what;
    if (c.fallDay == 0) continue;
    // The leaf-fall fix point moved to that day and the last followed.
    EXPECT_EQ(layer[0].days[4], c.fallDay) << c.what;
    EXPECT_EQ(layer[0].days[5], 366.0 + c.fallDay - 280.0) << c.what;
  }
}

TEST(Phenology, LeafFallAtTheFixPointAtTheLatest) {
  LanduseRecord r;
  MakeLeafFallRecord(r);
  State s;
  s.start = 100.0;
  s.days = {0, 1, 100, 130, 280, 366};
  for (int day = 270; day <= 281; ++day) {
    phenology::Cell cell = s.Cell(10.0, 10.0);
    phenology::AdvanceDay(r, day, 0.0, kMissing, cell);
  }
  EXPECT_EQ(s.leafFall, 280.0);
  EXPECT_EQ(s.days[4], 280.0);
  // With the leaf-fall fix point beyond the land use's fix points the day is
  // noted, and no level beyond the stack is touched.
  r.DP4_SPSLF = 6;
  State t;
  t.start = 100.0;
  t.days = {0, 1, 100, 130, 280, 366, 777};
  phenology::Cell cell = t.Cell(10.0, 10.0);
  phenology::AdvanceDay(r, 250, 0.0, kMissing, cell);
  EXPECT_EQ(t.leafFall, 250.0);
  EXPECT_EQ(t.days, (std::vector<double>{0, 1, 100, 130, 280, 366, 777}));
}

TEST(Phenology, StartOfDynamicPhenology1) {
  LanduseRecord r;
  r.method = 3;
  SetDays(r, {1, -1, 30, 366});
  r.DP1_t1_dorm = 10;
  r.DP1_T_Bf = 0.0;
  r.FStar = 30.0;
  r.JDReset_TStart = 5;
  State s;
  s.start = 0.0;  // a new grid: no forcing until the reset
  auto day = [&](int a, double t) { s.Day(r, a, t); };
  day(4, 18.4);
  EXPECT_EQ(s.forcing, 0.0);
  day(5, 18.4);  // the reset day
  EXPECT_EQ(s.start, -1.0);
  day(9, 18.4);  // before DP1_t1_dorm
  EXPECT_EQ(s.forcing, 0.0);
  day(10, 18.4);
  EXPECT_DOUBLE_EQ(s.forcing, 14.2);
  day(11, 18.4);
  EXPECT_EQ(s.start, -1.0);  // 28.4 does not exceed 30
  day(12, 18.4);
  EXPECT_EQ(s.start, 12.0);  // the first day the sum exceeds F*
  day(13, 18.4);
  EXPECT_DOUBLE_EQ(s.forcing, 3 * 14.2);  // no forcing after the start
}

TEST(Phenology, DynamicPhenology2ChillsAndSetsItsThreshold) {
  LanduseRecord r;
  r.method = 4;
  SetDays(r, {1, -1, 30, 366});
  r.DP2_t0_dorm = 300;
  r.DP2_t1_dorm = 20;
  r.DP2_T_Bc = 3.5;
  r.DP2_Offset_1 = -3.4;
  r.DP2_Offset_2 = 12.0;
  r.DP2_Par_a = 100.0;
  r.DP2_Par_b = -0.1;
  r.JDReset_TStart = 400;
  State s;
  s.start = 10.0;  // started: no forcing
  auto day = [&](int a, double t) { s.Day(r, a, t); };
  day(299, 3.5);  // DP2_t0_dorm - 1: chilling restarts
  EXPECT_EQ(s.chilling, 0.0);
  day(300, 3.5);
  day(301, -3.4);
  day(302, 12.0);
  day(1, 7.75);
  EXPECT_DOUBLE_EQ(s.chilling, 1.5);
  day(19, 3.5);  // DP2_t1_dorm - 1: the threshold follows the chilling
  EXPECT_DOUBLE_EQ(s.chilling, 2.5);
  EXPECT_DOUBLE_EQ(s.threshold, 100.0 * std::exp(-0.25));
}

TEST(Phenology, RootZoneRescaling) {
  // Cases 1 and 3 keep the water X SB + NIA SIA; case 2 fills the new part
  // beyond the inactive pool.
  struct Case {
    double x, y;
    phenology::RootZone zone;
  } cases[] = {{100.0, 120.0, {0.5, 30.0, 0.4, 0.8}},   // case 1: Y within X + NIA
               {100.0, 80.0, {0.5, 30.0, 0.4, 0.8}},    // case 3
               {100.0, 100.0, {0.5, 30.0, 0.4, 0.8}}};  // unchanged
  for (const Case& c : cases) {
    phenology::RootZone z = c.zone;
    ASSERT_TRUE(phenology::RescaleRootZone(c.x, c.y, z));
    const double before = c.x * c.zone.soilStorage + c.zone.inactiveCapacity * c.zone.inactiveMoisture;
    const double after = c.y * z.soilStorage + z.inactiveCapacity * z.inactiveMoisture;
    EXPECT_NEAR(after, before, 1e-12) << "Y = " << c.y;
    EXPECT_NEAR(z.saturatedPartition, c.x * (0.8 - 1.0) / c.y + 1.0, 1e-15);
  }
  phenology::RootZone z{0.5, 30.0, 0.4, 0.8};
  ASSERT_TRUE(phenology::RescaleRootZone(100.0, 150.0, z));  // case 2
  EXPECT_DOUBLE_EQ(z.soilStorage, (30.0 * (0.4 - 1.0) + (0.5 - 1.0) * 100.0 + 150.0) / 150.0);
  EXPECT_EQ(z.inactiveCapacity, 0.0);
  EXPECT_EQ(z.inactiveMoisture, 1.0);
  // No capacity: nothing to carry.
  phenology::RootZone empty{0.5, 30.0, 0.4, 0.8};
  EXPECT_FALSE(phenology::RescaleRootZone(0.0, 0.0, empty));
  EXPECT_EQ(empty.soilStorage, 0.5);
  // The capacity falls when the roots deepen.
  EXPECT_DOUBLE_EQ(phenology::RescaledCapacity(100.0, 0.5, 1.0), 50.0);
}

TEST(Phenology, EndOfTheVegetationDay) {
  struct Case {
    const char* records;
    double minToIntEnd;
    int hour;
    bool ends;
  } cases[] = {
      {"hourly 1..24", 0, 24, true},     {"hourly 1..24", 0, 23, false},
      {"hourly 0..23", 60, 23, true},    {"hourly 0..23", 60, 0, false},
      {"3-hourly 0..21", 180, 21, true}, {"3-hourly 0..21", 180, 18, false},
      {"daily 24", 0, 24, true},         {"daily 0", 1440, 0, true},
      {"hourly 0..23", 0, 0, true},      {"hourly 0..23", 30, 0, true},
      {"hourly 0..23", 30, 23, false},   {"daily 0", 0, 0, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(phenology::EndsVegetationDay(c.hour, c.minToIntEnd / 60.0), c.ends)
        << c.records << ", min_to_int_end " << c.minToIntEnd << ", hour " << c.hour;
  EXPECT_EQ(phenology::HoursSinceEpoch(2004, 3, 1, 0) - phenology::HoursSinceEpoch(2004, 2, 28, 0),
            48);
  EXPECT_EQ(phenology::HoursSinceEpoch(1900, 3, 1, 5) - phenology::HoursSinceEpoch(1900, 2, 28, 0),
            29);
}

TEST(Phenology, RowLoopCarriesTheCodeOfAFailedRow) {
  // Enough cells for a team of four threads.
  omp_set_num_threads(4);
  std::vector<std::atomic<int>> visits(301);
  vegetationrows::ForEachRow(1, 300, 100, [&](int32_t r) { ++visits[static_cast<std::size_t>(r)]; });
  for (int32_t r = 1; r <= 300; ++r) EXPECT_EQ(visits[static_cast<std::size_t>(r)], 1) << r;
  int code = 0;
  try {
    vegetationrows::ForEachRow(1, 300, 100, [&](int32_t r) {
      if (r == 117) throw 152;
    });
  } catch (int raised) {
    code = raised;
  }
  EXPECT_EQ(code, 152);
}

}  // namespace
