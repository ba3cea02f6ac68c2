// A set-up object on a small model grid whose domain has gaps, decomposed
// among the processes of the test run: the fixture of the decomposition and
// grid exchange tests. Every process reads "MpiSpeedFactor.dat" from the
// working directory (the same number for all), so the shares are equal.
//
// The zone grid (8 columns, 6 rows; '-' outside the domain, zone 11 in
// columns 1-4 and 12 in columns 5-8) holds 34 domain cells: with 2
// processes row 3 is shared by both, with 3 processes rows 3 and 4.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "control/defaultini.h"
#include "framework/diagnosticslog.h"
#include "framework/gridregistry.h"
#include "framework/parallel.h"
#include "framework/statisticsregistry.h"

class DecomposedModel : public ::testing::Test {
 public:
  static constexpr int32_t kRows = 6;
  static constexpr int32_t kColumns = 8;
  static constexpr double kMissing = -9999.0;
  static constexpr const char* kPattern[kRows] = {
      "-11111--",  // row 1
      "-11-111-",  // row 2: a gap inside the row
      "11111111", "11111111",
      "-111111-",
      "---11---"};

  static bool InDomain(int32_t r, int32_t c) { return kPattern[r - 1][c - 1] != '-'; }
  static double ZoneCode(int32_t r, int32_t c) {
    return InDomain(r, c) ? (c <= 4 ? 11.0 : 12.0) : kMissing;
  }

 protected:
  void SetUp() override {
    testing::internal::CaptureStdout();
    rank = parallel::Rank();
    size = parallel::Size();
    log = std::make_unique<DiagnosticsLog>("decomposition_diag.xml", 4);
    InitialiseGridRegistry(registry);
    int32_t error = -1;
    object = std::make_unique<defaultini>(&error, log.get(), "decomposition.txt", statistics,
                                          kStatisticsRegistryCapacity, 2, registry);
    ASSERT_EQ(error, 0);
    object->ncols = kColumns;
    object->nrows = kRows;
    object->xllcorner = 1000.0;
    object->yllcorner = 2000.0;
    object->cellSize = 100.0;
    object->nodata = kMissing;
    // Set-up step 1 names the zone grid on every process; process 0 alone
    // reads it (step 6).
    double** zone = nullptr;
    if (rank == 0) {
      zone = object->matrix(1, kRows, 1, kColumns, kRows);
      for (int32_t r = 1; r <= kRows; ++r)
        for (int32_t c = 1; c <= kColumns; ++c) zone[r][c] = ZoneCode(r, c);
    }
    object->RegisterGrid(1, "zones.asc", zone, nullptr, 1, "[zone_grid]", 0, 1, kRows);
  }

  void TearDown() override {
    object->ReleaseModule();
    // The release frees the grids; the names of the entries go here.
    for (int i = 1; i < kGridRegistrySize; ++i)
      if (registry[i].internalName != nullptr || registry[i].outputBaseName != nullptr)
        object->UnregisterGrid(i);
    object.reset();
    log.reset();
    const std::string console = testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cout << "console of process " << rank << ":\n" << console;
    parallel::Barrier();
  }

  // Runs the decomposition and gives the object its results and the row
  // ranges of the zone grid (own rows only, except on process 0).
  void Decompose() {
    object->DecomposeDomain(&object->cellCounts, &object->haloSendList, &object->haloReceiveList,
                            &object->firstRow, &object->lastRow);
    object->haloSend = object->haloSendList;
    object->haloReceive = object->haloReceiveList;
    auto* ranges = static_cast<RowRange*>(std::calloc(kRows + 1, sizeof(RowRange)));
    for (int32_t r = 0; r <= kRows; ++r) {
      ranges[r] = RowRange{0, -1};
      const bool held = rank == 0 || (r >= object->firstRow && r <= object->lastRow);
      for (int32_t c = 1; r >= 1 && held && c <= kColumns; ++c)
        if (InDomain(r, c)) {
          if (ranges[r].first == 0) ranges[r].first = c;
          ranges[r].last = c;
        }
    }
    object->rowRanges = ranges;
  }

  // A set-up object of one process that holds the whole grids, on `reg`:
  // process 0's reference of a run on several. Its row ranges cover the
  // domain; `owners` (freed by the caller) gives it every domain cell and
  // the missing value elsewhere, so that it writes what the gather of
  // several processes writes.
  std::unique_ptr<defaultini> MakeOneProcessModel(GridRegistryEntry* reg,
                                                  const std::string& controlName,
                                                  double**& owners) {
    InitialiseGridRegistry(reg);
    int32_t error = -1;
    auto model = std::make_unique<defaultini>(&error, log.get(), controlName.c_str(), statistics,
                                              kStatisticsRegistryCapacity, 2, reg);
    EXPECT_EQ(error, 0);
    model->mpiRank = 0;
    model->mpiSize = 1;
    model->ncols = kColumns;
    model->nrows = kRows;
    model->cellSize = object->cellSize;
    model->xllcorner = object->xllcorner;
    model->yllcorner = object->yllcorner;
    model->nodata = kMissing;
    model->firstRow = 1;
    model->lastRow = kRows;
    auto* ranges = static_cast<RowRange*>(std::calloc(kRows + 1, sizeof(RowRange)));
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kColumns; ++c)
        if (InDomain(r, c)) {
          if (ranges[r].first == 0) ranges[r].first = c;
          ranges[r].last = c;
        }
    model->rowRanges = ranges;
    owners = model->matrix(1, kRows, 1, kColumns, kRows);
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kColumns; ++c) owners[r][c] = InDomain(r, c) ? 0.0 : kMissing;
    model->mpiRegions = owners;
    return model;
  }

  // Rows of a distributed grid on this process: all on process 0, the own
  // rows with their halo rows elsewhere.
  int32_t FirstHeld() const {
    return rank == 0 ? 1 : std::max(object->firstRow - 1, 1);
  }
  int32_t LastHeld() const {
    return rank == 0 ? kRows : std::min(object->lastRow + 1, kRows);
  }
  int32_t Owner(int32_t r, int32_t c) const {
    return static_cast<int32_t>(object->mpiRegionsGrid[r][c]);
  }
  bool Own(int32_t r, int32_t c) const {
    return r >= object->firstRow && r <= object->lastRow && InDomain(r, c) && Owner(r, c) == rank;
  }
  // A grid over the held rows with every cell set by f(row, column).
  template <class F>
  double** HeldGrid(F f) {
    double** grid = object->matrix(FirstHeld(), LastHeld(), 1, kColumns, kRows);
    for (int32_t r = FirstHeld(); r <= LastHeld(); ++r)
      for (int32_t c = 1; c <= kColumns; ++c) grid[r][c] = f(r, c);
    return grid;
  }
  void FreeHeld(double** grid) { object->FreeMatrix(grid, FirstHeld(), LastHeld(), 1, kColumns); }

  int rank = 0;
  int size = 1;
  std::unique_ptr<DiagnosticsLog> log;
  GridRegistryEntry registry[kGridRegistrySize];
  StatisticsRegistryEntry statistics[kStatisticsRegistrySize] = {};
  std::unique_ptr<defaultini> object;
};
