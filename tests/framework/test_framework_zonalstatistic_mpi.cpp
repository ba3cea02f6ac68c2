// Zone statistics on several processes: each process adds the cells it owns,
// the zone sums are reduced to process 0, and the table equals that of one
// process holding every cell, to the last bit of the sums.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "framework/exactsums.h"
#include "framework/parallel.h"
#include "framework/zonalstatistic.h"
#include "zonestatfixture.h"

namespace {

TEST_F(ZoneStatisticTest, ReducedTableEqualsTheOneProcessTable) {
  const int rank = parallel::Rank();
  const int size = parallel::Size();
  // Every process writes in the shared working directory; the name keeps the
  // runs with different process counts apart.
  const std::string mean = "zonestat_np" + std::to_string(size) + "_mean.txt";
  const std::string sum = "zonestat_np" + std::to_string(size) + "_sum.txt";
  int32_t error = -1;
  zonalstatistic meanStat(&error, log.get(), registry, kStatisticsRegistryCapacity, weightGrid,
                          kRows, kColumns, &zonePointer, 3, 2001, 5, Name(mean), nullptr, 0,
                          nullptr);
  ASSERT_EQ(error, 0);
  std::vector<ZoneRecord> sumZones = zones;
  ZoneRecord* sumPointer = sumZones.data();
  zonalstatistic sumStat(&error, log.get(), registry, kStatisticsRegistryCapacity, weightGrid,
                         kRows, kColumns, &sumPointer, 3, 4002, 5, Name(sum), nullptr, 0, nullptr);
  ASSERT_EQ(error, 0);
  EXPECT_EQ(meanStat.WriteHeader("p", "m", registry, kStatisticsRegistryCapacity),
            rank == 0 ? 0 : -1);
  sumStat.WriteHeader("p", "m", registry, kStatisticsRegistryCapacity);
  for (int step = 1; step <= 2; ++step) {
    const double scale = step == 1 ? 1.0 : 0.5;
    for (zonalstatistic* s : {&meanStat, &sumStat}) {
      s->BeginStep();
      // Cells are dealt out to the processes in turn.
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kColumns; ++c)
          if ((r * kColumns + c) % size == rank)
            s->AddValue(r, c, kZoneOf[r][c], scale * kValues[r][c], 1.0);
      s->EndStep(2005, 3, 7, 12 + step, 1);
    }
    // Process 0 holds the sums of all processes, the others zeros.
    const double expected = rank == 0 ? (step == 1 ? 30.0 : 15.0) : 0.0;
    EXPECT_EQ(zones[3].weightedSum, expected);
  }
  meanStat.Finish();
  sumStat.Finish();
  parallel::Barrier();
  if (rank == 0) {
    const std::string header =
        "YY\tMM\tDD\tHH\t\"11\"\t\"12\"\t\"13\"\ttot_average\n"
        "p_submodel:m\n"
        "--\t--\t--\t--\t0.2000000\t0.3000000\t0.5000000\t1.0000\n";
    EXPECT_EQ(testutil::ReadFile(mean),
              header +
                  "2005\t 3\t 7\t13\t2.66667\t6.66667\t15.00000\t8.30769\n"
                  "2005\t 3\t 7\t14\t1.33333\t3.33333\t7.50000\t4.15385\n");
    // Sums of the two step means (the total: both steps' weighted sums over
    // the last step's weight sum).
    EXPECT_EQ(testutil::ReadFile(sum),
              header + "2005\t 3\t 7\t14\t4.00000\t10.00000\t22.50000\t12.46154\n");
  }
  parallel::Barrier();
}

// Rough values over four orders of magnitude and both signs, weighted by a
// rough weighting grid, in zones that change along the rows: a grid of
// 23 x 31 cells split among the processes in strips whose ends lie inside
// rows, or cell by cell in turn. Process 0's records after the reduction
// are those of one statistic that holds every cell, bit for bit, and the
// other processes keep zeros; sums of the same cells in row order differ.
TEST_F(ZoneStatisticTest, RoughSumsDoNotDependOnTheSplit) {
  constexpr int kR = 23, kC = 31, kZones = 3;
  auto rough = [](int r, int c) { return std::sin(12.9898 * r + 78.233 * c) * 43758.5453; };
  auto value = [&](int r, int c) {
    const double f = rough(r, c) - std::floor(rough(r, c));
    return (f - 0.3) * std::pow(10.0, std::fmod(r * 7.0 + c * 3.0, 5.0) - 1.0);
  };
  std::vector<std::vector<double>> weightCells(kR + 1, std::vector<double>(kC + 1, 1.0));
  std::vector<double*> weightPointers(kR + 1, nullptr);
  for (int r = 1; r <= kR; ++r) {
    for (int c = 1; c <= kC; ++c)
      weightCells[r][c] = (r + c) % 11 == 0 ? -9999.0 : 0.5 + std::fabs(rough(c, r)) * 1e-5;
    weightPointers[r] = weightCells[r].data();
  }
  auto zoneOf = [](int r, int c) { return 1 + (r + c / 8) % kZones; };
  const int rank = parallel::Rank();
  const int size = parallel::Size();

  auto run = [&](const char* name, auto owns, bool reduce) {
    std::vector<ZoneRecord> records = zones;
    ZoneRecord* pointer = records.data();
    int32_t error = -1;
    zonalstatistic s(&error, log.get(), registry, kStatisticsRegistryCapacity,
                     weightPointers.data(), kR, kC, &pointer, kZones, 2001, 5, Name(name),
                     directory.c_str(), 0, nullptr);
    EXPECT_EQ(error, 0);
    s.BeginStep();
    for (int r = 1; r <= kR; ++r)
      for (int c = 1; c <= kC; ++c)
        if (owns(r, c)) s.AddCell(r, c, zoneOf(r, c), value(r, c), 0.75);
    s.EndStep(2005, 3, 7, 1, reduce ? 1 : 0);
    s.Finish();
    return records;
  };
  // The reference: every cell on each process alone.
  const std::vector<ZoneRecord> whole = run("whole.txt", [](int, int) { return true; }, false);
  // Strips of cells in row order, the cut points moved off the row starts.
  auto strip = [&](int r, int c) {
    const int cell = (r - 1) * kC + (c - 1);
    const int cut = kR * kC / size;
    return std::min((cell + 5) / cut, size - 1) == rank;
  };
  auto turn = [&](int r, int c) { return (r * kC + c) % size == rank; };
  for (const auto& [what, split] :
       {std::pair<const char*, std::function<bool(int, int)>>{"strips", strip}, {"turns", turn}}) {
    SCOPED_TRACE(what);
    const std::vector<ZoneRecord> reduced = run(what, split, true);
    for (int z = 1; z <= kZones; ++z) {
      const ZoneRecord expected = rank == 0 ? whole[z] : ZoneRecord{};
      EXPECT_EQ(std::memcmp(&reduced[z].weight, &expected.weight, sizeof(double)), 0) << z;
      EXPECT_EQ(std::memcmp(&reduced[z].weightedSum, &expected.weightedSum, sizeof(double)), 0)
          << z << ": " << reduced[z].weightedSum << " " << expected.weightedSum;
      EXPECT_EQ(std::memcmp(&reduced[z].weightSum, &expected.weightSum, sizeof(double)), 0) << z;
    }
  }
  // The fixture shows an order effect: plain sums in row order and by the
  // strips' own partial sums disagree in some zone.
  std::vector<double> inOrder(kZones + 1, 0.0), byParts(kZones + 1, 0.0);
  std::vector<std::vector<double>> parts(3, std::vector<double>(kZones + 1, 0.0));
  for (int r = 1; r <= kR; ++r)
    for (int c = 1; c <= kC; ++c) {
      const double g = weightCells[r][c] > -9999.0 ? weightCells[r][c] : 1.0;
      const double v = value(r, c) * g * 0.75;
      inOrder[zoneOf(r, c)] += v;
      parts[((r - 1) * kC + c) % 3][zoneOf(r, c)] += v;
    }
  bool differs = false;
  for (int z = 1; z <= kZones; ++z) {
    byParts[z] = parts[2][z] + parts[1][z] + parts[0][z];
    differs = differs || inOrder[z] != byParts[z];
  }
  EXPECT_TRUE(differs);

  // The exact sums themselves: after AllReduce every process holds the
  // total, which one set of every value gives.
  ExactSums all(1), mine(1);
  for (int r = 1; r <= kR; ++r)
    for (int c = 1; c <= kC; ++c) {
      all.Add(0, value(r, c));
      if (turn(r, c)) mine.Add(0, value(r, c));
    }
  mine.AllReduce();
  EXPECT_EQ(mine.Value(0), all.Value(0));
  parallel::Barrier();
}

}  // namespace
