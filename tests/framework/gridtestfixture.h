// A model object on a small model grid with a grid registry, a zone grid as
// entry 1, row ranges and a scratch directory for input and output files.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/diagnosticslog.h"
#include "framework/gridregistry.h"
#include "framework/modelobject.h"
#include "testutil.h"

class GridTest : public ::testing::Test {
 protected:
  // Model grid: 5 columns, 4 rows; zone grid = every cell but the corners of
  // rows 1 and 4 (row ranges 2..4 there, 1..5 elsewhere).
  void SetUp() override {
    testing::internal::CaptureStdout();
    here = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());  // the model log file goes here
    log = std::make_unique<DiagnosticsLog>(dir / "d.xml", 4);
    inputDir = dir.path().string() + "/";
    object =
        std::make_unique<modelobject>(log.get(), "control.$$$", 0, false, false, inputDir.c_str(),
                                      inputDir.c_str(), nullptr, nullptr, nullptr, 0, nullptr);
    std::strcpy(object->moduleName, "test_module");
    object->ncols = 5;
    object->nrows = 4;
    object->xllcorner = 10.2;
    object->yllcorner = 20.5;
    object->cellSize = 100.0;
    object->nodata = -9999.0;
    object->firstRow = 1;
    object->lastRow = 4;
    registry.resize(kGridRegistrySize);
    InitialiseGridRegistry(registry.data());
    object->gridRegistry = registry.data();
    ranges.assign(5, RowRange{});
    for (int r = 1; r <= 4; ++r) ranges[r] = (r == 1 || r == 4) ? RowRange{2, 4} : RowRange{1, 5};
    object->rowRanges = ranges.data();
    zone = object->matrix(1, 4, 1, 5, 4);
    for (int r = 1; r <= 4; ++r)
      for (int c = 1; c <= 5; ++c)
        zone[r][c] = (c >= ranges[r].first && c <= ranges[r].last) ? 1.0 : -9999.0;
    object->RegisterGrid(1, "zone.asc", zone, nullptr, 1, "zone", 0, 1, 4);
  }

  void TearDown() override {
    for (int i = 1; i < kGridRegistrySize; ++i)
      if (registry[i].internalName != nullptr || registry[i].outputBaseName != nullptr)
        object->UnregisterGrid(i);
    object->FreeMatrix(zone, 1, 4, 1, 5);
    object->ReleaseModule();
    log.reset();
    std::filesystem::current_path(here);
    // The console is captured, and with it the test's own failure reports.
    const std::string console = testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cerr << console;
  }

  // Runs the call; returns the raised code (0 when none) and what the console
  // got meanwhile.
  template <class Call>
  std::pair<int, std::string> Raised(Call call) {
    return testutil::RaisedWithConsole(call, HasFailure());
  }

  // A grid of the model's size filled by f(row, column).
  template <class F>
  double** MakeGrid(F f) {
    double** grid = object->matrix(1, 4, 1, 5, 4);
    for (int r = 1; r <= 4; ++r)
      for (int c = 1; c <= 5; ++c) grid[r][c] = f(r, c);
    return grid;
  }
  void Free(double**& grid) {
    object->FreeMatrix(grid, 1, 4, 1, 5);
    grid = nullptr;
  }
  // ReadGrid with the usual flags: allocate, whole grid, not local, no halo.
  void Read(const std::string& name, double**& grid, int mode = 0, double fill = 0.0,
            bool holeFlag = false) {
    object->ReadGrid(name.c_str(), grid, mode, true, false, fill, holeFlag, false, false, false);
  }

  testutil::ScratchDir dir{"grids"};
  std::filesystem::path here;
  std::string inputDir;
  std::unique_ptr<DiagnosticsLog> log;
  std::unique_ptr<modelobject> object;
  std::vector<GridRegistryEntry> registry;
  std::vector<RowRange> ranges;
  double** zone = nullptr;
};
