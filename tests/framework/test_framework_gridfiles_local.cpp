// A grid read with the local flag: only process 0 opens the file; every other
// process only receives its own rows, filled with nodata. Without it every
// process receives its rows. Runs with one process and under mpirun.
#include <gtest/gtest.h>

#include <algorithm>

#include "gridtestfixture.h"

namespace {

class LocalGridTest : public GridTest {};

TEST_F(LocalGridTest, OnlyProcessZeroReadsTheFile) {
  const int rank = object->mpiRank;
  const int size = object->mpiSize;
  object->firstRow = rank * 4 / size + 1;
  object->lastRow = (rank + 1) * 4 / size;
  // Only process 0 needs the file; the others never look for it.
  if (rank == 0)
    testutil::WriteFile(dir / "g.asc",
                        "ncols 5\nnrows 4\nxllcorner 10\nyllcorner 20\ncellsize 100\n"
                        "nodata_value -9999\n11 12 13 14 15\n21 22 23 24 25\n31 32 33 34 35\n"
                        "41 42 43 44 45\n");
  for (bool keepWhole : {false, true}) {
    SCOPED_TRACE(keepWhole);
    double** grid = nullptr;
    object->ReadGrid("g.asc", grid, 0, true, false, 0, false, keepWhole, true, false);
    const int first = rank == 0 && keepWhole ? 1 : object->firstRow;
    const int last = rank == 0 && keepWhole ? 4 : object->lastRow;
    for (int r = 0; r <= 4; ++r) EXPECT_EQ(grid[r] != nullptr, r >= first && r <= last) << r;
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= 5; ++c) EXPECT_EQ(grid[r][c], rank == 0 ? r * 10.0 + c : -9999.0);
    object->FreeMatrix(grid, first, last, 1, 5);
  }
}

// Without the local flag every process gets its own rows and their halo
// rows from the file that process 0 reads, whatever the split.
TEST_F(LocalGridTest, EveryProcessGetsItsRows) {
  const int rank = object->mpiRank;
  const int size = object->mpiSize;
  object->firstRow = rank * 4 / size + 1;
  object->lastRow = (rank + 1) * 4 / size;
  if (rank == 0)
    testutil::WriteFile(dir / "d.asc",
                        "ncols 5\nnrows 4\nxllcorner 10\nyllcorner 20\ncellsize 100\n"
                        "nodata_value -9999\n11 12 13 14 15\n21 22 23 24 25\n31 32 33 34 35\n"
                        "41 42 43 44 45\n");
  for (bool keepWhole : {false, true}) {
    SCOPED_TRACE(keepWhole);
    double** grid = nullptr;
    object->ReadGrid("d.asc", grid, 0, true, false, 0, false, keepWhole, false, true);
    int first = std::max(1, object->firstRow - 1);
    int last = std::min(4, object->lastRow + 1);
    if (rank == 0 && keepWhole) {
      first = 1;
      last = 4;
    }
    for (int r = 0; r <= 4; ++r) EXPECT_EQ(grid[r] != nullptr, r >= first && r <= last) << r;
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= 5; ++c) EXPECT_EQ(grid[r][c], r * 10.0 + c) << r << " " << c;
    object->FreeMatrix(grid, first, last, 1, 5);
  }
}

}  // namespace
