// Zone sums that threads fill with their own cells and merge: the merged
// records are the bits of one sum that took every cell, whatever the split
// of the cells and whether the target already held cells of its own.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <vector>

#include "framework/zonesums.h"

namespace {

struct Cell {
  int32_t record;
  double weight, weightedSum, weightSum;
};

TEST(ZoneSumsMerge, SplitCellsMergeToTheSumOfAllCells) {
  constexpr int32_t kRecords = 5;
  std::mt19937 random(3);
  std::uniform_int_distribution<int32_t> record(0, kRecords - 1), part(0, 3);
  std::uniform_real_distribution<double> value(-50.0, 200.0), area(0.5, 1.5), coin(0.0, 1.0);
  std::vector<Cell> cells;
  for (int i = 0; i < 4000; ++i) {
    // Most cells bring the weight 1 and one area (the counted pair); some
    // a glaciated share or another area; values spread over many orders.
    const double weight = coin(random) < 0.8 ? 1.0 : coin(random);
    const double weightSum = coin(random) < 0.7 ? 1.25 : area(random);
    const double v = value(random) * (coin(random) < 0.1 ? 1e-9 : 1.0);
    cells.push_back({record(random), weight, v * weightSum * weight, weightSum * weight});
  }
  ZoneSums whole(kRecords);
  for (const Cell& c : cells) whole.Add(c.record, c.weight, c.weightedSum, c.weightSum);

  for (int split = 0; split < 3; ++split) {
    // Part 0 goes to the target itself, parts 1..3 to the threads' sums.
    ZoneSums target(kRecords);
    std::vector<ZoneSums> threads(3, ZoneSums(kRecords));
    for (const Cell& c : cells) {
      const int32_t p = split == 0 ? part(random) : split == 1 ? 1 + c.record % 3 : 3;
      ZoneSums& to = p == 0 ? target : threads[static_cast<std::size_t>(p - 1)];
      to.Add(c.record, c.weight, c.weightedSum, c.weightSum);
    }
    for (ZoneSums& t : threads) target.Merge(t);
    for (int32_t z = 0; z < kRecords; ++z) {
      const ZoneRecord a = whole.Sum(z), b = target.Sum(z);
      EXPECT_EQ(std::bit_cast<uint64_t>(a.weight), std::bit_cast<uint64_t>(b.weight)) << split << " " << z;
      EXPECT_EQ(std::bit_cast<uint64_t>(a.weightedSum), std::bit_cast<uint64_t>(b.weightedSum))
          << split << " " << z;
      EXPECT_EQ(std::bit_cast<uint64_t>(a.weightSum), std::bit_cast<uint64_t>(b.weightSum))
          << split << " " << z;
    }
  }
}

}  // namespace
