// The domain decomposition: shares by process speed, row-order assignment,
// the run table and the halo lists, on one process (kernels) and on the
// processes of the test run (defaultini::DecomposeDomain).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "control/domaindecomposition.h"
#include "decomposedfixture.h"
#include "framework/mpiruns.h"

namespace {

std::string Text(const std::vector<HaloRun>& runs) {
  std::string text;
  for (const HaloRun& run : runs)
    text += "(" + std::to_string(run.row) + "," + std::to_string(run.firstColumn) + "," +
            std::to_string(run.length) + "," + std::to_string(run.rank) + ")";
  return text;
}

// A grid of rows 1..rows from text rows: a digit is the owner, '-' nodata.
struct OwnerGrid {
  std::vector<std::vector<double>> cells;
  std::vector<double*> rows;
  explicit OwnerGrid(const std::vector<std::string>& text) {
    cells.assign(text.size() + 1, {});
    rows.assign(text.size() + 1, nullptr);
    for (std::size_t r = 1; r <= text.size(); ++r) {
      cells[r].assign(text[r - 1].size() + 1, -9999.0);
      for (std::size_t c = 1; c <= text[r - 1].size(); ++c)
        if (text[r - 1][c - 1] != '-') cells[r][c] = text[r - 1][c - 1] - '0';
      rows[r] = cells[r].data();
    }
  }
  double** grid() { return rows.data(); }
};

// Receive lists of every rank of an owner grid, as the decomposition builds
// them from the halo grid of each.
std::vector<HaloRun> ReceiveRuns(const std::vector<std::string>& owners, int rank) {
  OwnerGrid regions(owners);
  std::vector<std::string> empty(owners.size(), std::string(owners[0].size(), '-'));
  OwnerGrid halo(empty);
  const int32_t nrows = static_cast<int32_t>(owners.size());
  const int32_t ncols = static_cast<int32_t>(owners[0].size());
  MarkHaloCells(regions.grid(), halo.grid(), 1, nrows, nrows, ncols, rank, -9999.0);
  return HaloReceiveRuns(regions.grid(), halo.grid(), 1, nrows, ncols);
}

TEST(DecompositionShares, WorkedExamples) {
  struct Case {
    std::vector<double> times;
    int64_t cells;
    std::vector<int64_t> quotas;
  } cases[] = {
      // Equal speeds: the highest rank takes the rest.
      {{1, 1, 1}, 10, {3, 3, 4}},
      // A process three times faster gets three times the share.
      {{10, 30}, 100, {75, 25}},
      // Times of 0 or below (a file that could not be read, a negative
      // number) count as 1.
      {{0, 1}, 10, {5, 5}},
      {{-4, 1}, 10, {5, 5}},
      // A time too small to invert, or no number at all, counts as 1 too.
      {{1e-320, 1}, 10, {5, 5}},
      {{std::nan(""), 1}, 10, {5, 5}},
      {{1}, 7, {7}},
      // Too few cells: a process would get none (the decomposition stops).
      {{1, 1, 1}, 2, {1, 1, 0}},
      // Rounding up the lower ranks leaves a negative rest for the last.
      {{1, 1, 1, 1, 1, 1, 1}, 11, {2, 2, 2, 2, 2, 2, -1}},
  };
  for (const Case& c : cases) {
    const std::vector<int64_t> quotas = CellQuotas(c.cells, SpeedWeights(c.times));
    EXPECT_EQ(quotas, c.quotas) << c.cells << " cells, " << c.times.size() << " processes";
  }
  const std::vector<double> weights = SpeedWeights({10, 30});
  EXPECT_DOUBLE_EQ(weights[0], 0.75);
  EXPECT_DOUBLE_EQ(weights[1], 0.25);
}

TEST(DecompositionShares, HighestRankTakesTheFirstCellsInRowOrder) {
  // 10 domain cells and three equal processes: quotas 3, 3, 4.
  OwnerGrid zone({"-11-1", "11111", "1---1"});
  OwnerGrid regions({"-----", "-----", "-----"});
  std::vector<int32_t> firsts, lasts;
  AssignCellsInRowOrder(zone.grid(), regions.grid(), 3, 5, -9999.0, {3, 3, 4}, firsts, lasts);
  const double expected[4][6] = {{},
                                 {0, -9999, 2, 2, -9999, 2},
                                 {0, 2, 1, 1, 1, 0},
                                 {0, 0, -9999, -9999, -9999, 0}};
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 5; ++c) EXPECT_EQ(regions.cells[r][c], expected[r][c]) << r << "," << c;
  // Row 2 is the last row of rank 2 and of rank 1 and the first of rank 0.
  EXPECT_EQ(firsts, (std::vector<int32_t>{2, 2, 1}));
  EXPECT_EQ(lasts, (std::vector<int32_t>{3, 2, 2}));
}

TEST(DecompositionHalo, ListsOfAStripBoundarySharedByTwoRanks) {
  // Rank 1 takes row 1 and the start of row 2, rank 0 the rest.
  const std::vector<std::string> owners = {"11111", "11100", "00000"};
  EXPECT_EQ(Text(ReceiveRuns(owners, 0)), "(1,3,3,1)(2,1,3,1)");
  EXPECT_EQ(Text(ReceiveRuns(owners, 1)), "(2,4,2,0)(3,1,4,0)");
}

TEST(DecompositionHalo, EdgeCasesOfTheRuns) {
  // Two stretches of rank 2 in one row, separated by cells outside the
  // domain, both touching rank 1: one run across the gap.
  EXPECT_EQ(Text(ReceiveRuns({"22-22", "11111"}, 1)), "(1,1,5,2)");
  // A contact at a corner only: each marks the other's corner cell.
  EXPECT_EQ(Text(ReceiveRuns({"1-", "-0"}, 0)), "(1,1,1,1)");
  EXPECT_EQ(Text(ReceiveRuns({"1-", "-0"}, 1)), "(2,2,1,0)");
  // Two owners side by side in one row form two runs.
  EXPECT_EQ(Text(ReceiveRuns({"22111", "00000"}, 0)), "(1,1,2,2)(1,3,3,1)");
  // One process: no halo cells.
  EXPECT_TRUE(ReceiveRuns({"000", "000"}, 0).empty());
}

TEST(DecompositionRunTable, RowsWrittenAndWalked) {
  struct Case {
    std::string owners;
    int rank;  // -1: process 0's table of every owner
    std::vector<double> table;  // the positions written, from 0 on
  } cases[] = {
      // Process 0: leading cells outside the domain, then the runs of every
      // owner (and of the gaps) up to the end of the row.
      {"--2211-", -1, {2, 2, 2, 1, 2, -9999, 1}},
      {"-------", -1, {7}},
      {"0000000", -1, {0, 0, 7}},
      // A run in every column: one pair per column fills the table.
      {"1-1-1-1", -1, {0, 1, 1, -9999, 1, 1, 1, -9999, 1, 1, 1, -9999, 1, 1, 1}},
      // Rows of a domain of three columns that two or three processes share.
      {"110", -1, {0, 1, 2, 0, 1}},
      {"210", -1, {0, 2, 1, 1, 1, 0, 1}},
      {"-10", -1, {1, 1, 1, 0, 1}},
      // Another process: (first column, length) of its own runs, closed by a
      // first column 0 unless the last run reaches the last column.
      {"-11-122", 1, {0, 2, 2, 5, 1, 0}},
      {"1111111", 1, {0, 1, 7}},
      {"1-1-1-1", 1, {0, 1, 1, 3, 1, 5, 1, 7, 1}},
      {"1-1-", 1, {0, 1, 1, 3, 1, 0}},
      {"110", 1, {0, 1, 2, 0}},
      {"210", 1, {0, 2, 1, 0}},
      {"--1", 1, {0, 3, 1}},
  };
  for (const Case& c : cases) {
    const int32_t ncols = static_cast<int32_t>(c.owners.size());
    OwnerGrid regions({c.owners});
    // Positions after those written keep a value that no walk may read.
    std::vector<double> table(static_cast<std::size_t>(RunTableLastPosition(ncols)) + 1, -7.0);
    if (c.rank < 0)
      FillRootRunRow(regions.rows[1], table.data(), ncols, -9999.0);
    else
      FillOwnRunRow(regions.rows[1], table.data(), ncols, c.rank);
    ASSERT_LE(c.table.size(), table.size()) << c.owners;
    EXPECT_EQ(std::vector<double>(table.begin(), table.begin() + c.table.size()), c.table)
        << c.owners;
    // Walking the table visits the same cells that the row gives the owner.
    std::string visited(static_cast<std::size_t>(ncols), '.');
    const RunTableStatus walked =
        c.rank < 0 ? WalkRootRuns(table.data(), ncols,
                                  [&](int32_t first, int32_t length, int32_t owner) {
                                    for (int32_t k = 0; k < length; ++k)
                                      visited[first - 1 + k] = static_cast<char>('0' + owner);
                                  })
                   : WalkOwnRuns(table.data(), ncols, [&](int32_t first, int32_t length) {
                       for (int32_t k = 0; k < length; ++k)
                         visited[first - 1 + k] = static_cast<char>('0' + c.rank);
                     });
    EXPECT_EQ(walked, RunTableStatus::kComplete) << c.owners;
    std::string expected = c.owners;
    for (char& ch : expected)
      if (ch == '-' || (c.rank < 0 && ch == '0') || (c.rank >= 0 && ch - '0' != c.rank)) ch = '.';
    EXPECT_EQ(visited, expected) << c.owners;
  }
}

TEST(DecompositionRunTable, DamagedTablesAreReported) {
  // Tables of a row of 6 columns, written by no decomposition: a run that
  // leaves the row, and runs that go back.
  auto table = [](std::vector<double> written) {
    written.resize(static_cast<std::size_t>(RunTableLastPosition(6)) + 1, 0.0);
    return written;
  };
  const std::vector<double> beyond = table({0, 1, 9});
  EXPECT_EQ(WalkRootRuns(beyond.data(), 6, [](int32_t, int32_t, int32_t) {}),
            RunTableStatus::kBeyondRow);
  const std::vector<double> backwards = table({0, 4, 2, 2, 1});
  EXPECT_EQ(WalkOwnRuns(backwards.data(), 6, [](int32_t, int32_t) {}),
            RunTableStatus::kBeyondRow);
}

using Decomposition = DecomposedModel;

TEST_F(Decomposition, EveryDomainCellHasOneOwnerAndEveryProcessItsShare) {
  Decompose();
  // 34 domain cells shared equally: 34 (one process), 17/17, 11/11/12.
  const std::vector<std::vector<int64_t>> shares = {{}, {34}, {17, 17}, {11, 11, 12}};
  ASSERT_LT(size, 4);
  for (int i = 0; i < size; ++i) EXPECT_EQ(object->cellCounts[i], shares[size][i]) << i;
  // Own rows: one process takes the rows that hold domain cells.
  const std::vector<std::vector<int32_t>> firsts = {{}, {1}, {3, 1}, {4, 3, 1}};
  const std::vector<std::vector<int32_t>> lasts = {{}, {6}, {6, 3}, {6, 4, 3}};
  EXPECT_EQ(object->firstRow, firsts[size][rank]);
  EXPECT_EQ(object->lastRow, lasts[size][rank]);
  // The owners of every held row; the three grids are registered with the
  // held rows and counted among the set-up object's grids.
  for (int32_t r = FirstHeld(); r <= LastHeld(); ++r)
    for (int32_t c = 1; c <= kColumns; ++c)
      if (!InDomain(r, c)) {
        EXPECT_EQ(object->mpiRegionsGrid[r][c], kMissing) << r << "," << c;
      }
  const int32_t index = object->FindGrid("MPIRegions", true);
  ASSERT_EQ(index, 2);
  EXPECT_STREQ(registry[3].internalName, "MPIHelper");
  EXPECT_STREQ(registry[4].internalName, "MPIHalo");
  EXPECT_EQ(registry[2].firstRow, FirstHeld());
  EXPECT_EQ(registry[4].lastRow, LastHeld());
  EXPECT_EQ(object->standardGridCount, 3);
  EXPECT_EQ(object->mpiRegions, registry[2].grid);
  EXPECT_EQ(object->mpiHelper, registry[3].grid);

  // Counting each process's own cells over all processes gives every domain
  // cell exactly once.
  int64_t own = 0;
  for (int32_t r = object->firstRow; r <= object->lastRow; ++r)
    for (int32_t c = 1; c <= kColumns; ++c) own += Own(r, c) ? 1 : 0;
  EXPECT_EQ(own, object->cellCounts[rank]);
  if (rank == 0) {
    EXPECT_NE(testing::internal::GetCapturedStdout().find("MPI num cells: "), std::string::npos);
    testing::internal::CaptureStdout();
  }
}

TEST_F(Decomposition, HaloListsOfNeighboursMatch) {
  Decompose();
  const std::vector<HaloRun>& send = *object->haloSendList;
  const std::vector<HaloRun>& receive = *object->haloReceiveList;
  if (size == 1) {
    EXPECT_TRUE(send.empty());
    EXPECT_TRUE(receive.empty());
    return;
  }
  if (size == 2) {
    // Row 3 is shared: rank 1 holds columns 1-7, rank 0 column 8.
    const std::vector<std::string> expectedReceive = {"(2,7,1,1)(3,1,7,1)",
                                                      "(3,8,1,0)(4,1,8,0)"};
    const std::vector<std::string> expectedSend = {"(3,8,1,1)(4,1,8,1)",
                                                   "(2,7,1,0)(3,1,7,0)"};
    EXPECT_EQ(Text(receive), expectedReceive[rank]);
    EXPECT_EQ(Text(send), expectedSend[rank]);
    return;
  }
  // Three processes: rank 1 has both others as neighbours; its run over row
  // 2 spans the gap at column 4.
  if (rank == 1) {
    EXPECT_EQ(Text(receive), "(2,2,6,2)(3,1,2,2)(4,6,3,0)(5,2,5,0)");
  }
  // Every receive run is a halo cell run of its owner, which holds the same
  // run in its send list: the lists of all processes, put together, match.
  std::vector<int32_t> mine;
  for (const HaloRun& run : receive) mine.insert(mine.end(), {run.row, run.firstColumn, run.length, run.rank});
  std::vector<int32_t> theirs;
  for (const HaloRun& run : send) theirs.insert(theirs.end(), {run.row, run.firstColumn, run.length, run.rank});
  // Each process checks that the runs it sends to p are p's receive runs
  // from it, in order.
  for (int p = 0; p < size; ++p) {
    int32_t count = static_cast<int32_t>(mine.size());
    parallel::Broadcast(&count, 1, p);
    std::vector<int32_t> list = rank == p ? mine : std::vector<int32_t>(count);
    parallel::Broadcast(list.data(), count, p);
    if (rank == p) continue;
    std::vector<HaloRun> fromMe;
    for (int32_t i = 0; i < count; i += 4)
      if (list[i + 3] == rank) fromMe.push_back({list[i], list[i + 1], list[i + 2], p});
    std::vector<HaloRun> sendsToP;
    for (const HaloRun& run : send)
      if (run.rank == p) sendsToP.push_back(run);
    EXPECT_EQ(Text(sendsToP), Text(fromMe)) << "process " << rank << " to " << p;
  }
}

TEST_F(Decomposition, TooFewDomainCellsStopEveryProcess) {
  // One domain cell: one process takes it; with more processes some would
  // get none and every process stops with the same error.
  if (rank == 0)
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kColumns; ++c) registry[1].grid[r][c] = r == 3 && c == 3 ? 11 : kMissing;
  int code = 0;
  try {
    Decompose();
  } catch (int raised) {
    code = raised;
  }
  EXPECT_EQ(code, size == 1 ? 0 : 121);
  if (size == 1) {
    EXPECT_EQ(object->firstRow, 3);
  }
  if (rank == 0 && size > 1) {
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "1 domain cells cannot be shared among " + std::to_string(size) + " processes"),
              std::string::npos);
    testing::internal::CaptureStdout();
  }
}

TEST_F(Decomposition, RowsOfARunInEveryColumnAreExchanged) {
  // Row 5 alternates between domain and outside: process 0's run table
  // holds a run in every column of it. Every domain cell still reaches its
  // owner and comes back to process 0.
  auto inDomain = [](int32_t r, int32_t c) { return r == 5 ? c % 2 == 1 : InDomain(r, c); };
  auto value = [](int32_t r, int32_t c) { return r * 10 + c + 0.5; };
  if (rank == 0)
    for (int32_t c = 1; c <= kColumns; ++c) registry[1].grid[5][c] = inDomain(5, c) ? 11 : kMissing;
  Decompose();
  double** grid = HeldGrid([&](int32_t r, int32_t c) {
    return rank == 0 && inDomain(r, c) ? value(r, c) : kMissing;
  });
  object->MPIScatterGrid(0, grid);
  for (int32_t r = object->firstRow; r <= object->lastRow; ++r)
    for (int32_t c = 1; c <= kColumns; ++c)
      if (inDomain(r, c) && Owner(r, c) == rank) {
        EXPECT_EQ(grid[r][c], value(r, c)) << r << "," << c;
      }
  double** whole = object->MPIGatherGridToNew(0, grid);
  if (rank == 0 && size > 1) {
    ASSERT_NE(whole, nullptr);
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kColumns; ++c)
        if (inDomain(r, c)) {
          EXPECT_EQ(whole[r][c], value(r, c)) << r << "," << c;
        }
    object->FreeMatrix(whole, 1, kRows, 1, kColumns);
  }
  FreeHeld(grid);
}

TEST_F(Decomposition, OccupiedEntriesAfterTheFirstFreeOneAreRefused) {
  // Entry 3 is taken although entry 2 is free: "MPIHelper" would overwrite it.
  object->RegisterGrid(3, "other.asc", nullptr, nullptr, 1, "other", 0, 1, kRows);
  int code = 0;
  try {
    Decompose();
  } catch (int raised) {
    code = raised;
  }
  EXPECT_EQ(code, 12);
  EXPECT_STREQ(registry[3].internalName, "other");
  EXPECT_EQ(registry[2].internalName, nullptr);
}

TEST_F(Decomposition, LogCountsTheDomainCells) {
  // pluvanvcz counts the cells of "river_links" above 0 apart: four here.
  double** rivers = nullptr;
  if (rank == 0) {
    rivers = object->matrix(1, kRows, 1, kColumns, kRows);
    for (int32_t c = 1; c <= 4; ++c) rivers[3][c] = 1.0;
  }
  object->RegisterGrid(2, "rivers.asc", rivers, nullptr, 1, "river_links", 0, 1, kRows);
  Decompose();
  if (rank != 0) return;
  const std::string console = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  if (parallel::kMpiBuild) {
    // Speeds from the speed file: no benchmark ran.
    EXPECT_NE(console.find("MPI regular cells: 34\nMPI river cells: 0"), std::string::npos);
    EXPECT_NE(console.find("received MPI wtime: 1 for instance: 0"), std::string::npos);
    EXPECT_NE(console.find("MPI performance weight: "), std::string::npos);
    EXPECT_EQ(console.find("MPI wtime: 1for"), std::string::npos);
  } else {
    EXPECT_NE(console.find("MPI regular cells: 30\nMPI river cells: 4"), std::string::npos);
    EXPECT_NE(console.find("MPI num cells: 34 for instance: 0"), std::string::npos);
    EXPECT_EQ(console.find("wtime"), std::string::npos);
  }
  // The decomposition took the entries after "river_links".
  EXPECT_STREQ(registry[3].internalName, "MPIRegions");
}

TEST(DecompositionBenchmark, RowsHoldTheTrigonometry) {
  // The benchmark pass writes cos, sin and atan(sin * cos) of row + column.
  DiagnosticsLog log("benchmark_diag.xml", 4);
  int32_t error = -1;
  defaultini object(&error, &log, "benchmark.txt", nullptr, 0, 2, nullptr);
  BenchmarkGrids grids{object.matrix(1, 3, 1, 4, 3), object.matrix(1, 3, 1, 4, 3),
                       object.matrix(1, 3, 1, 4, 3)};
  object.BenchmarkRows(grids, 3, 4);
  EXPECT_EQ(grids.a[2][3], std::cos(5.0));
  EXPECT_EQ(grids.b[3][4], std::sin(7.0));
  EXPECT_EQ(grids.c[1][1], std::atan(std::sin(2.0) * std::cos(2.0)));
  for (double** grid : {grids.a, grids.b, grids.c}) object.FreeMatrix(grid, 1, 3, 1, 4);
  object.ReleaseModule();
}

// Run by the test that starts the two processes in two directories whose
// speed files give process 0 the time 1 and process 1 the time 2.
TEST_F(Decomposition, DISABLED_SpeedFilesOfTheWorkingDirectories) {
  ASSERT_EQ(size, 2);
  Decompose();
  // Weights 2/3 and 1/3 of 34 cells: floor(22.667 + 0.4999) = 23, rest 11.
  EXPECT_EQ(object->cellCounts[0], 23);
  EXPECT_EQ(object->cellCounts[1], 11);
}

}  // namespace
