// A set-up object with a grid registry in a scratch working directory, for
// the tests of the zone grid, the cell geometry and the standard grids.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "control/defaultini.h"
#include "framework/diagnosticslog.h"
#include "framework/gridregistry.h"
#include "testutil.h"

class ZoneFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::internal::CaptureStdout();
    here = std::filesystem::current_path();
    // Grids are read and written relative to the working directory.
    std::filesystem::current_path(dir.path());
    log = std::make_unique<DiagnosticsLog>(dir / "d.xml", 4);
    registry.resize(kGridRegistrySize);
    InitialiseGridRegistry(registry.data());
    int32_t error = -1;
    object = std::make_unique<defaultini>(&error, log.get(), "control.txt", nullptr, 200, 2,
                                          registry.data());
    ASSERT_EQ(error, 0);
  }
  void TearDown() override {
    object->ReleaseModule();
    object.reset();
    log.reset();
    std::filesystem::current_path(here);
    const std::string console = testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cerr << console;
  }

  // A new set-up object on an empty registry.
  void Fresh() {
    object->ReleaseModule();
    InitialiseGridRegistry(registry.data());
    int32_t error = 0;
    object = std::make_unique<defaultini>(&error, log.get(), "control.txt", nullptr, 200, 2,
                                          registry.data());
  }

  // An ASCII grid file with the lower-case header words of GIS tools; "."
  // in `rows` is the missing value -9999.
  static int Columns(const std::string& row) {
    std::istringstream in(row);
    int columns = 0;
    for (std::string word; in >> word;) ++columns;
    return columns;
  }
  static std::string GridText(const std::vector<std::string>& rows, double cellSize = 1000.0,
                              double xll = 0.0, double yll = 0.0) {
    std::ostringstream text;
    text << "ncols " << Columns(rows.at(0)) << "\nnrows " << rows.size() << "\nxllcorner " << xll
         << "\nyllcorner " << yll << "\ncellsize " << cellSize << "\nnodata_value -9999\n";
    for (const std::string& row : rows) {
      std::istringstream in(row);
      for (std::string word; in >> word;) text << (word == "." ? "-9999" : word) << " ";
      text << "\n";
    }
    return text.str();
  }

  // The model grid of the zone grid `rows` (cell size cs, lower-left corner
  // 0/0), registered as entry 1 under "zones.asc", with this process owning
  // every row.
  void UseZoneGrid(const std::vector<std::string>& rows, double cs = 1000.0,
                   const std::string& file = "zones.asc") {
    testutil::WriteFile(file, GridText(rows, cs));
    if (registry[1].grid != nullptr) {
      // A zone grid of an earlier case of the test.
      object->FreeMatrix(registry[1].grid, registry[1].firstRow, registry[1].lastRow, 1,
                         object->ncols);
      object->UnregisterGrid(1);
    }
    object->ncols = Columns(rows.at(0));
    object->nrows = static_cast<int32_t>(rows.size());
    object->cellSize = cs;
    object->nodata = -9999.0;
    object->firstRow = 1;
    object->lastRow = object->nrows;
    double** zones = object->matrix(1, object->nrows, 1, object->ncols, object->nrows);
    for (int32_t r = 1; r <= object->nrows; ++r) {
      std::istringstream in(rows[static_cast<std::size_t>(r - 1)]);
      std::string word;
      for (int32_t c = 1; c <= object->ncols && in >> word; ++c)
        zones[r][c] = word == "." ? -9999.0 : std::stod(word);
    }
    object->RegisterGrid(1, file.c_str(), zones, nullptr, 1, "[zone_grid]", 0, 1, object->nrows);
    object->zoneGrid = zones;
  }

  // A grid over all rows holding `value` everywhere, registered at `index`
  // and counted among the set-up's grids so that the release frees it.
  double** RegisterFilled(int32_t index, const char* name, double value) {
    double** grid = object->matrix(1, object->nrows, 1, object->ncols, object->nrows);
    for (int32_t r = 1; r <= object->nrows; ++r)
      for (int32_t c = 1; c <= object->ncols; ++c) grid[r][c] = value;
    object->RegisterGrid(index, name, grid, nullptr, 1, name, 0, 1, object->nrows);
    if (index - 2 > object->standardGridCount) object->standardGridCount = index - 2;
    return grid;
  }

  // Writes the control file and opens it as the object's control-file stream.
  void UseControlFile(const std::string& content) {
    testutil::WriteFile("control.txt", content);
    if (object->controlFile != nullptr) std::fclose(object->controlFile);
    object->controlFile = std::fopen("control.txt", "r");
  }

  // Runs the call; the raised code (0 when none) and what the console got.
  template <class Call>
  std::pair<int, std::string> Raised(Call call) {
    return testutil::RaisedWithConsole(call, HasFailure());
  }

  testutil::ScratchDir dir{"zones"};
  std::filesystem::path here;
  std::unique_ptr<DiagnosticsLog> log;
  std::vector<GridRegistryEntry> registry;
  std::unique_ptr<defaultini> object;
};
