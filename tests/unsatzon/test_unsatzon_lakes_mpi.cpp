// Lake cells of method 2 on several processes: the domain cells are shared
// in row-major order, so that the boundaries between processes lie inside
// rows and inside the lake. Every process lowers its own lake cells; the
// gather leaves process 0 with the lowered elevation of all cells, the same
// as on one process.
#include <gtest/gtest.h>

#include <algorithm>

#include "framework/mpiruns.h"
#include "framework/parallel.h"
#include "modelfixture.h"

namespace {

using namespace unsattest;

inline bool Lake(int32_t r, int32_t c) {
  return (r == 2 && (c == 3 || c == 4)) || (r == 3 && c >= 3);
}
inline double MaxPond(int32_t r, int32_t c) { return 0.2 + 0.01 * c + 0.001 * r; }

class LakeProcesses : public UnsatModel {
 protected:
  void SetUp() override {
    UnsatModel::SetUp();
    rank = parallel::Rank();
    const int size = parallel::Size();
    int32_t cells = 0;
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kCols; ++c) cells += InDomain(r, c) ? 1 : 0;
    int32_t i = 0;
    double** owners = Add("MPIRegions", [&](int32_t r, int32_t c) {
      if (!InDomain(r, c)) return kNodata;
      return static_cast<double>(i++ * size / cells);
    });
    // The run table of each row, as the domain decomposition writes it.
    double** helper = Add("MPIHelper", [](int32_t, int32_t) { return 0.0; });
    for (int32_t r = 1; r <= kRows; ++r)
      if (rank == 0)
        FillRootRunRow(owners[r], helper[r], kCols, kNodata);
      else
        FillOwnRunRow(owners[r], helper[r], kCols, rank);
    firstRow = kRows + 1;
    lastRow = 0;
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kCols; ++c)
        if (owners[r][c] == rank) {
          firstRow = std::min(firstRow, r);
          lastRow = std::max(lastRow, r);
        }
    Add("max_ponding_storage",
        [](int32_t r, int32_t c) { return InDomain(r, c) ? MaxPond(r, c) : kNodata; });
    Add("lake_codes", [](int32_t r, int32_t c) { return Lake(r, c) ? 2.0 : kNodata; });
  }
  int rank = 0;
};

TEST_F(LakeProcesses, ProcessZeroHoldsTheLoweredElevationOfAllCells) {
  Section s;
  s.pond = "1";
  auto [error, console] = Build(s, "[lake_model]\n1 lakes\n2 method\n");
  ASSERT_EQ(error, 0) << console;
  if (rank != 0) return;
  double** elevation = Grid("[elevation_model]");
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = 1; c <= kCols; ++c) {
      if (!InDomain(r, c)) continue;
      EXPECT_NEAR(elevation[r][c], Elevation(r, c) - (Lake(r, c) ? MaxPond(r, c) : 0.0), 1e-9)
          << r << "," << c;
    }
}

}  // namespace
