// A grid read with the local flag: only process 0 opens the file; every other
// process only receives its own rows, filled with nodata. Runs with one
// process and under mpirun. (Reads without the local flag are tested with a
// decomposed domain in test_framework_mpiexchange.)
#include <gtest/gtest.h>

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

}  // namespace
