// Passes over the grid rows that run on the threads between the models'
// own loops: the zone sums of a statistic added row by row on several
// threads, and the text of an ASCII grid formatted row by row on them. Both
// must give what one thread gives, to the last bit and byte.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "framework/statisticrows.h"
#include "framework/zonalstatistic.h"
#include "gridtestfixture.h"
#include "zonestatfixture.h"

namespace {

// Values whose float sums depend on the order of the terms: large ones of
// both signs between small ones.
double RoughValue(int32_t r, int32_t c) {
  const double base = std::sin(0.37 * r + 1.3 * c) * 1e3 / 7.0;
  switch ((r * 31 + c * 7) % 5) {
    case 0:
      return base * 1e16;
    case 1:
      return -base * 1e15;
    default:
      return base;
  }
}

class ThreadedZoneSums : public ZoneStatisticTest {
 protected:
  void SetUp() override {
    ZoneStatisticTest::SetUp();
    threadsBefore = omp_get_max_threads();
    omp_set_num_threads(3);
  }
  void TearDown() override {
    omp_set_num_threads(threadsBefore);
    ZoneStatisticTest::TearDown();
  }
  int threadsBefore = 1;
};

// 150 rows of 40 cells, the first two rows inside the weighting grid (one
// -9999 weight among them), the rest beyond it, in three zones: the records
// equal those of the cells added one by one in row order.
TEST_F(ThreadedZoneSums, RowsOnThreadsGiveTheRecordsOfOneThread) {
  constexpr int32_t kPassRows = 150, kPassColumns = 40;
  auto zoneOf = [](int32_t r, int32_t c) { return 1 + (r + 2 * c) % 3; };
  std::vector<ZoneRecord> other = zones;
  ZoneRecord* otherPointer = other.data();
  int32_t error = 0;
  zonalstatistic byCell(&error, log.get(), registry, kStatisticsRegistryCapacity, weightGrid, kRows,
                        kColumns, &zonePointer, 3, 2001, 5, Name("cells.txt"), nullptr, 0, nullptr);
  zonalstatistic byRows(&error, log.get(), registry, kStatisticsRegistryCapacity, weightGrid, kRows,
                        kColumns, &otherPointer, 3, 2001, 5, Name("rows.txt"), nullptr, 0, nullptr);
  ASSERT_EQ(error, 0);
  StatisticRows pass;
  for (int step = 0; step < 2; ++step) {  // the threads' sums start again each step
    byCell.BeginStep();
    byRows.BeginStep();
    for (int32_t r = 1; r <= kPassRows; ++r)
      for (int32_t c = 1; c <= kPassColumns; ++c)
        byCell.AddCell(r, c, zoneOf(r, c), RoughValue(r, c + step), 0.37);
    // The rows go out dynamically: which thread sums which rows varies.
    pass.Run({&byRows}, 1, kPassRows, true, [&](int32_t r, const StatisticRows::Cells& cells) {
      for (int32_t c = 1; c <= kPassColumns; ++c)
        cells.AddCell(0, r, c, zoneOf(r, c), RoughValue(r, c + step), 0.37);
    });
    byCell.EndStep(2005, 3, 7, step, 0);
    byRows.EndStep(2005, 3, 7, step, 0);
    for (int z = 1; z <= 3; ++z) {
      EXPECT_EQ(zones[z].weight, other[z].weight) << z;
      EXPECT_EQ(zones[z].weightedSum, other[z].weightedSum) << z;
      EXPECT_EQ(zones[z].weightSum, other[z].weightSum) << z;
      EXPECT_NE(zones[z].weightedSum, 0.0) << z;
    }
  }
}

// Several tables in one pass, with an empty slot between them: each
// table's records equal those of its cells added one by one, whether a
// cell came alone, in a run of one zone or as sums the owner made.
TEST_F(ThreadedZoneSums, SeveralTablesInOnePassGiveTheRecordsOfOneThread) {
  constexpr int32_t kPassRows = 120, kPassColumns = 30;
  auto zoneOf = [](int32_t r, int32_t c) { return 1 + (r + 2 * c) % 3; };
  std::vector<std::vector<ZoneRecord>> records(4, zones);
  std::vector<ZoneRecord*> pointers;
  for (std::vector<ZoneRecord>& z : records) pointers.push_back(z.data());
  int32_t error = 0;
  auto table = [&](int i, const char* name) {
    return std::make_unique<zonalstatistic>(&error, log.get(), registry,
                                            kStatisticsRegistryCapacity, weightGrid, kRows,
                                            kColumns, &pointers[static_cast<std::size_t>(i)], 3,
                                            2001, 5, Name(name), nullptr, 0, nullptr);
  };
  auto cellA = table(0, "a1.txt"), cellB = table(1, "b1.txt");
  auto rowsA = table(2, "a3.txt"), rowsB = table(3, "b3.txt");
  ASSERT_EQ(error, 0);
  StatisticRows pass;
  for (int step = 0; step < 2; ++step) {
    for (zonalstatistic* t : {cellA.get(), cellB.get(), rowsA.get(), rowsB.get()}) t->BeginStep();
    for (int32_t r = 1; r <= kPassRows; ++r)
      for (int32_t c = 1; c <= kPassColumns; ++c) {
        const double v = RoughValue(r, c + step);
        cellA->AddCell(r, c, 2, v, 1.0);
        cellB->AddSums(zoneOf(r, c), 0.5, v * 0.25, 0.25);
      }
    pass.Run({rowsA.get(), nullptr, rowsB.get()}, 1, kPassRows, true,
             [&](int32_t r, const StatisticRows::Cells& cells) {
               std::vector<double> values(kPassColumns + 1);
               for (int32_t c = 1; c <= kPassColumns; ++c) {
                 values[static_cast<std::size_t>(c)] = RoughValue(r, c + step);
                 cells.AddSums(2, zoneOf(r, c), 0.5, values[static_cast<std::size_t>(c)] * 0.25,
                               0.25);
                 cells.AddCell(1, r, c, zoneOf(r, c), 1.0, 1.0);  // the empty slot takes nothing
               }
               cells.AddRun(0, r, 1, kPassColumns, 2, values.data(), 1.0);
             });
    for (zonalstatistic* t : {cellA.get(), cellB.get(), rowsA.get(), rowsB.get()})
      t->EndStep(2005, 3, 7, step, 0);
    for (int z = 1; z <= 3; ++z)
      for (int pair : {0, 1}) {
        const ZoneRecord& a = records[static_cast<std::size_t>(pair)][static_cast<std::size_t>(z)];
        const ZoneRecord& b =
            records[static_cast<std::size_t>(pair + 2)][static_cast<std::size_t>(z)];
        EXPECT_EQ(a.weight, b.weight) << pair << " " << z;
        EXPECT_EQ(a.weightedSum, b.weightedSum) << pair << " " << z;
        EXPECT_EQ(a.weightSum, b.weightSum) << pair << " " << z;
      }
  }
}

class ThreadedGridText : public GridTest {
 protected:
  void SetUp() override {
    GridTest::SetUp();
    threadsBefore = omp_get_max_threads();
    omp_set_num_threads(3);
  }
  void TearDown() override {
    omp_set_num_threads(threadsBefore);
    // The fixture frees its own 4 x 5 grids.
    object->ncols = 5;
    object->nrows = 4;
    object->rowRanges = ranges.data();
    GridTest::TearDown();
  }
  int threadsBefore = 1;
};

// A grid of 90 x 70 cells, rough values, the missing value and a row that
// is not held: the rows of the text file are those that printf's "%g" gives,
// in order.
TEST_F(ThreadedGridText, AsciiRowsFormattedOnThreadsAreTheRowsInOrder) {
  constexpr int32_t kGridRows = 90, kGridColumns = 70;
  object->nrows = kGridRows;
  object->ncols = kGridColumns;
  object->rowRanges = nullptr;
  std::vector<double> cells(static_cast<std::size_t>(kGridRows + 1) * (kGridColumns + 1), 0.0);
  std::vector<double*> rows(kGridRows + 1, nullptr);
  for (int32_t r = 1; r <= kGridRows; ++r) {
    rows[static_cast<std::size_t>(r)] = cells.data() + static_cast<std::size_t>(r) * (kGridColumns + 1);
    for (int32_t c = 1; c <= kGridColumns; ++c)
      rows[static_cast<std::size_t>(r)][c] = (r * c) % 13 == 0 ? -9999.0 : RoughValue(r, c);
  }
  rows[37] = nullptr;
  object->WriteGrid("rough.asc", rows.data(), true, false);

  std::string expected;
  char number[64];
  for (int32_t r = 1; r <= kGridRows; ++r) {
    for (int32_t c = 1; c <= kGridColumns; ++c) {
      if (c > 1) expected += '\t';
      if (r == 37) {
        expected += "-9999";
      } else {
        std::snprintf(number, sizeof number, "%g", rows[static_cast<std::size_t>(r)][c]);
        expected += number;
      }
    }
    expected += '\n';
  }
  const std::string text = testutil::ReadFile(dir / "rough.asc");
  // Six header lines before the rows.
  std::size_t body = 0;
  for (int line = 0; line < 6; ++line) body = text.find('\n', body) + 1;
  EXPECT_EQ(text.substr(body), expected);
}

}  // namespace
