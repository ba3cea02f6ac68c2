// Exact sums: the result is the exact sum of the doubles rounded once to
// the nearest double (ties to even), whatever the order of the additions
// and however the values are split among sums that are merged or packed
// and added as integers, as the processes do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "framework/exactsums.h"

namespace {

uint64_t Bits(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

double SumOf(const std::vector<double>& values) {
  ExactSums s(1);
  for (double v : values) s.Add(0, v);
  return s.Value(0);
}

// Cases whose exact sum is known: a plain left-to-right sum gets every one
// of the finite ones wrong.
TEST(ExactSums, KnownSumsRoundedOnce) {
  const double two53 = 9007199254740992.0;  // 2^53: the spacing of doubles becomes 2
  const double tiny = std::numeric_limits<double>::denorm_min();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::vector<double> values;
    double expected;
  };
  const Case cases[] = {
      {"cancellation", {1e100, 1.0, -1e100}, 1.0},
      {"small terms that add up", {two53, 1.0, 1.0}, two53 + 2.0},
      {"terms far from the first one", {1.0, 0x1p-30, 0x1p20, -1.0, -0x1p20, 0x1p-60}, 0x1p-30 + 0x1p-60},
      {"a tie goes to the even neighbour", {two53, 1.0}, two53},
      {"a tie broken by a far lower bit", {two53, 1.0, std::ldexp(1.0, -60)}, two53 + 2.0},
      {"a negative tie", {-two53, -3.0}, -two53 - 4.0},
      // Ten doubles 0.1 are 1 + 5.55e-17 exactly: nearest double 1.
      {"ten times 0.1", std::vector<double>(10, 0.1), 1.0},
      {"subnormals", {tiny, tiny, tiny}, 3 * tiny},
      {"across the normal limit", {DBL_MIN, -tiny}, DBL_MIN - tiny},
      {"no intermediate overflow", {DBL_MAX, DBL_MAX, -DBL_MAX}, DBL_MAX},
      {"overflow", {DBL_MAX, DBL_MAX}, inf},
      {"half an ulp above the largest double", {DBL_MAX, std::ldexp(1.0, 970)}, inf},
      {"just below that", {DBL_MAX, std::ldexp(1.0, 969)}, DBL_MAX},
      {"zeros", {0.0, -0.0}, 0.0},
      {"exact cancellation is +0", {0.1, -0.1, -0.0}, 0.0},
      {"infinity wins", {1.0, inf, -1e308}, inf},
      {"negative infinity", {-inf, 1e308, 1e308}, -inf},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Bits(SumOf(c.values)), Bits(c.expected)) << c.what << ": " << SumOf(c.values);
    std::vector<double> reversed(c.values.rbegin(), c.values.rend());
    EXPECT_EQ(Bits(SumOf(reversed)), Bits(c.expected)) << c.what << ", reversed";
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(std::isnan(SumOf({inf, -inf})));
  EXPECT_TRUE(std::isnan(SumOf({1.0, -nan, 2.0})));
  // One NaN, whatever sign and payload the inputs carry.
  EXPECT_EQ(Bits(SumOf({-nan})), Bits(SumOf({inf, 1.0, -inf})));
}

// An independent reference for values of a bounded range: each double is
// an integer number of units of 2^-80, summed exactly in 128 bits; the
// conversion of that integer to double rounds to nearest.
double FixedPointSum(const std::vector<double>& values) {
  __extension__ using Wide = __int128;
  Wide total = 0;
  for (double v : values) {
    const double units = std::ldexp(v, 80);
    EXPECT_EQ(units, std::trunc(units)) << "value outside the reference's range: " << v;
    total += static_cast<Wide>(units);
  }
  return std::ldexp(static_cast<double>(total), -80);
}

// Rough cell values as a catchment gives them (runoff of 1e-9 to 1e3 mm,
// both signs, many zeros) in any order and any split: the same bits, and
// those of the exact sum.
TEST(ExactSums, AnyOrderAndSplitGivesTheExactSum) {
  std::mt19937_64 random(51);
  std::uniform_real_distribution<double> exponent(-25.0, 10.0);
  std::vector<double> values(20000);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double magnitude = i % 7 == 0 ? 0.0 : std::exp2(std::floor(exponent(random)));
    const double v = magnitude * (1.0 + (random() % 1000) / 997.0) * (i % 3 == 0 ? -1.0 : 1.0);
    values[i] = std::ldexp(std::round(std::ldexp(v, 60)), -60);  // inside the reference's range
  }
  const double exact = FixedPointSum(values);
  ASSERT_EQ(Bits(SumOf(values)), Bits(exact));
  double plain = 0.0;
  for (double v : values) plain += v;
  EXPECT_NE(Bits(plain), Bits(exact)) << "the values should show an order effect";

  for (int trial = 0; trial < 5; ++trial) {
    std::shuffle(values.begin(), values.end(), random);
    // Strips of the shuffled list to 1..4 "processes" with cut points
    // anywhere, merged in two ways: as sums, and as packs added as integers.
    const int parts = 1 + trial % 4;
    std::vector<std::size_t> cuts;
    for (int p = 1; p < parts; ++p) cuts.push_back(random() % values.size());
    std::sort(cuts.begin(), cuts.end());
    std::vector<ExactSums> sums(static_cast<std::size_t>(parts), ExactSums(2));
    for (std::size_t i = 0; i < values.size(); ++i) {
      const auto p = static_cast<std::size_t>(std::upper_bound(cuts.begin(), cuts.end(), i) - cuts.begin());
      sums[p].Add(0, values[i]);
      sums[p].Add(1, -2.0 * values[i]);
    }
    ExactSums merged(2);
    for (const ExactSums& s : sums) merged.Add(s);
    EXPECT_EQ(Bits(merged.Value(0)), Bits(exact)) << parts << " parts, merged";
    EXPECT_EQ(Bits(merged.Value(1)), Bits(-2.0 * exact)) << parts << " parts, merged";

    int window[2] = {-ExactSums::kChunks, -1};
    for (const ExactSums& s : sums) {
      int own[2];
      s.TouchedChunks(own);
      window[0] = std::max(window[0], own[0]);
      window[1] = std::max(window[1], own[1]);
    }
    std::vector<int64_t> total;
    for (const ExactSums& s : sums) {
      const std::vector<int64_t> pack = s.Pack(-window[0], window[1]);
      if (total.empty()) total.assign(pack.size(), 0);
      for (std::size_t i = 0; i < pack.size(); ++i) total[i] += pack[i];
    }
    ExactSums unpacked(2);
    unpacked.Unpack(total, -window[0], window[1]);
    EXPECT_EQ(Bits(unpacked.Value(0)), Bits(exact)) << parts << " parts, packed";
    EXPECT_EQ(Bits(unpacked.Value(1)), Bits(-2.0 * exact)) << parts << " parts, packed";
    // An unpacked sum goes on taking values.
    unpacked.Add(0, 1e6);
    std::vector<double> more = values;
    more.push_back(1e6);
    EXPECT_EQ(Bits(unpacked.Value(0)), Bits(FixedPointSum(more))) << parts << " parts, packed";
  }
}

// Packs of sums that hold no value, or only infinities and NaN on some
// processes; a cleared set starts from 0 again.
TEST(ExactSums, EmptyAndSpecialPacks) {
  const double inf = std::numeric_limits<double>::infinity();
  ExactSums a(3), b(3);
  a.Add(0, inf);
  b.Add(0, -inf);
  a.Add(1, inf);
  b.Add(2, std::numeric_limits<double>::quiet_NaN());
  int wa[2], wb[2];
  a.TouchedChunks(wa);
  b.TouchedChunks(wb);
  EXPECT_EQ(-wa[0], ExactSums::kChunks);  // nothing finite: an empty window
  EXPECT_EQ(wa[1], -1);
  std::vector<int64_t> total = a.Pack(ExactSums::kChunks, -1);
  ASSERT_EQ(total.size(), 3u);
  const std::vector<int64_t> other = b.Pack(ExactSums::kChunks, -1);
  for (std::size_t i = 0; i < total.size(); ++i) total[i] += other[i];
  ExactSums sum(3);
  sum.Unpack(total, ExactSums::kChunks, -1);
  EXPECT_TRUE(std::isnan(sum.Value(0)));
  EXPECT_EQ(sum.Value(1), inf);
  EXPECT_TRUE(std::isnan(sum.Value(2)));

  sum.Clear();
  sum.Add(1, 2.5);
  sum.Add(1, -0.5);
  EXPECT_EQ(sum.Value(0), 0.0);
  EXPECT_EQ(sum.Value(1), 2.0);
  EXPECT_EQ(sum.Value(2), 0.0);
}

// Multiples (the counted cell weights) are exact as well, also of counts
// beyond 32 bits, and sums at the top of the range travel in packs.
TEST(ExactSums, MultiplesAndTheTopOfTheRange) {
  const double inf = std::numeric_limits<double>::infinity();
  ExactSums s(4);
  s.AddTimes(0, 0.75, (uint64_t{1} << 40) + 3);
  EXPECT_EQ(s.Value(0), 0.75 * 1099511627779.0);
  // Ten times the double nearest 0.1 is 1 + 2^-54 exactly.
  s.AddTimes(1, -0.1, 10);
  s.Add(1, 1.0);
  EXPECT_EQ(s.Value(1), -std::ldexp(1.0, -54));
  s.AddTimes(2, -DBL_MAX, 2);
  EXPECT_EQ(s.Value(2), -inf);
  s.AddTimes(3, std::ldexp(1.0, 1000), (uint64_t{1} << 23) + 1);
  s.Add(3, -std::ldexp(1.0, 1023));
  EXPECT_EQ(Bits(s.Value(3)), Bits(std::ldexp(1.0, 1000)));

  // Three times the largest double on one process, its negative and -1 on
  // another: -1 in all.
  ExactSums a(1), b(1);
  a.AddTimes(0, DBL_MAX, 3);
  b.AddTimes(0, -DBL_MAX, 3);
  b.Add(0, -1.0);
  int wa[2], wb[2];
  a.TouchedChunks(wa);
  b.TouchedChunks(wb);
  const int first = -std::max(wa[0], wb[0]), last = std::max(wa[1], wb[1]);
  std::vector<int64_t> total = a.Pack(first, last);
  const std::vector<int64_t> other = b.Pack(first, last);
  for (std::size_t i = 0; i < total.size(); ++i) total[i] += other[i];
  ExactSums sum(1);
  sum.Unpack(total, first, last);
  EXPECT_EQ(sum.Value(0), -1.0);
  a.Add(b);
  EXPECT_EQ(a.Value(0), -1.0);
}

}  // namespace
