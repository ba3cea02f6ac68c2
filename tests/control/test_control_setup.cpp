// The set-up sequence on one and several processes: every step runs, the
// settings reach GetSettings, the sub-step count, the grid statistics and
// the release.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "control/defaultini.h"
#include "framework/diagnosticslog.h"
#include "framework/gridregistry.h"
#include "framework/parallel.h"
#include "framework/statisticsregistry.h"
#include "framework/zonalstatistic.h"
#include "testutil.h"

namespace {

// A zone grid of three sub-basins (codes 3, 5, 7; 3.7 and 3.2 fall into zone
// 3) on 6 x 5 cells of 1 km, with an empty last row, and its elevations.
const char kZones[] =
    "ncols 6\nnrows 5\nxllcorner 1000\nyllcorner 2000\ncellsize 1000\nnodata_value -9999\n"
    "-9999 7 7 -9999 -9999 -9999\n"
    "5 5 7 7 -9999 -9999\n"
    "5 5 7 3.7 3.2 -9999\n"
    "-9999 5 3 3 3 -9999\n"
    "-9999 -9999 -9999 -9999 -9999 -9999\n";
// The domain cells of the zone grid.
const char* const kDomain[5] = {"-xx---", "xxxx--", "xxxxx-", "-xxxx-", "------"};
const char kElevations[] =
    "ncols 6\nnrows 5\nxllcorner 1000\nyllcorner 2000\ncellsize 1000\nnodata_value -9999\n"
    "2000 900 950 2000 2000 2000\n"
    "800 820 870 880 2000 2000\n"
    "700 720 750 760 780 2000\n"
    "2000 600 620 640 660 2000\n"
    "2000 2000 2000 2000 2000 2000\n";

// The control file of the test; every name carries the process count, since
// the runs with 1, 2 and 3 processes share the working directory.
std::string Control(const std::string& tag, const std::string& moreGrids = "") {
  return "# run of the set-up test\n"
         "$set $shift = 60\n"
         "$set $out = results_" + tag + "/\n"
         "[output_interval]\n"
         "6 hours\n1 radius\n0\n$shift minutes\n"
         "#comment inside the key block\n"
         "WriteDoubleGrids = 1\n"
         "DefaultOutputDirectory = $out\n"
         "\n"
         "[output_list]\n2\n101\n205\n"
         "[coordinates]\n47.5\n8.5\n15\n0\n"
         "[meteo_data_count]\n1\n"
         "[meteo_names]\ntemperature\n"
         "[zone_grid]\nsetup_zones_" + tag + ".asc\n"
         "[elevation_model]\nsetup_dem_" + tag + ".asc\n"
         "[standard_grids]\n" + std::to_string(1 + std::count(moreGrids.begin(), moreGrids.end(), '\n')) +
         "\nfield_capacity.asc field_capacity fillcode = 0; readcode = 0; defaultValue = 0.3; "
         "statfile = fc.stat ; statcode = 2001;\n" + moreGrids +
         "[variable_grids]\n0\n[region_transition_distance]\n2000\n"
         "[model_time]\n0\n1\n1\n84\n24\n31\n12\n2000\n"
         "[radiation_correction]\n1\n60\n"
         "[landuse_table]\n0\n[soil_table]\n0\n[irrigation]\n0\n60\n"
         "[substance_transport]\n0\n[precipitation_correction]\n0\n0\n1\n0\n1\n0\n"
         "[RegionalSuperposition]\n0\n60\n[evapotranspiration]\n0\n60\n[snow_model]\n0\n60\n"
         "[interception_model]\n0\n60\n[SiltingUpModel]\n0\n60\n[unsatzon_model]\n0\n60\n"
         "[SurfaceRoutingModel]\n0\n60\n[groundwater_flow]\n0\n60\n[routing_model]\n0\n60\n";
}

// Every process works on the same files in the working directory; rank 0
// writes them before the others look.
class SetupSequenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tag = "np" + std::to_string(parallel::Size());
    name = std::string("setup_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
           "_" + tag + ".txt";
    if (parallel::Rank() == 0) {
      testutil::WriteFile(name, Control(tag));
      testutil::WriteFile("setup_zones_" + tag + ".asc", kZones);
      testutil::WriteFile("setup_dem_" + tag + ".asc", kElevations);
      std::filesystem::create_directories("results_" + tag);
    }
    parallel::Barrier();
    testing::internal::CaptureStdout();
    log = std::make_unique<DiagnosticsLog>("setup_diag.xml", 4);
    InitialiseGridRegistry(registry);
    int32_t error = -1;
    object = std::make_unique<defaultini>(&error, log.get(), name.c_str(), statistics,
                                          kStatisticsRegistryCapacity, 2, registry);
    ASSERT_EQ(error, 0);
  }
  void TearDown() override {
    object->ReleaseModule();
    object.reset();
    log.reset();
    const std::string console = testing::internal::GetCapturedStdout();
    // What the run printed explains a failure; it is shown only then.
    if (HasFailure()) std::cout << console;
    parallel::Barrier();
  }
  int RunSetUp() {
    bool done = false;
    int calls = 0;
    while (!done && calls < 100) {
      object->InitStep(&done);
      ++calls;
    }
    return calls;
  }

  std::string tag;
  std::string name;
  std::unique_ptr<DiagnosticsLog> log;
  GridRegistryEntry registry[kGridRegistrySize];
  StatisticsRegistryEntry statistics[kStatisticsRegistrySize] = {};
  std::unique_ptr<defaultini> object;
};

TEST_F(SetupSequenceTest, SettingsReachGetSettings) {
  EXPECT_EQ(RunSetUp(), 24);
  EXPECT_EQ(object->GetMessageInterval(), 1);
  EXPECT_EQ(object->GetHourShift(), 1.0);
  EXPECT_EQ(object->controlFile, nullptr);
  EXPECT_EQ(object->endKey, DateKey(2000, 12, 31, 24));
  EXPECT_EQ(object->radiationCorrectionSwitch, 1);
  object->CreateGridStatistics();

  char copyName[kTextBufferSize] = "";
  ModelSettings s;
  object->GetSettings(copyName, &s);
  EXPECT_EQ(std::string(copyName), name + ".$$$");
  EXPECT_EQ(object->nameBuffer, nullptr);
  EXPECT_EQ(s.messageInterval, 6);
  EXPECT_EQ(s.radiusWarning, 1);
  EXPECT_EQ(s.minToIntEnd, 60.0);
  EXPECT_FALSE(s.writeAscii);
  EXPECT_TRUE(s.writeDouble);
  ASSERT_NE(s.outputDirectory, nullptr);
  EXPECT_EQ(std::string(s.outputDirectory), "results_" + tag + "/");
  EXPECT_EQ(s.inputDirectory, nullptr);
  ASSERT_EQ(s.outputCount, 2);
  EXPECT_EQ(s.outputCodes[2], 205);
  ASSERT_EQ(s.meteoCount, 1);
  EXPECT_STREQ(s.meteoNames[1], "temperature");
  EXPECT_EQ(s.latitude, 47.5);
  EXPECT_EQ(s.startYear, 1984);
  EXPECT_EQ(s.endDay, 31);
  EXPECT_EQ(s.endHour, 24);
  EXPECT_EQ(s.irrigationTable, nullptr);
  // The 15 domain cells in equal shares, the highest rank from the top.
  const int32_t kRows[4][3][2] = {{}, {{1, 4}}, {{3, 4}, {1, 3}}, {{3, 4}, {2, 3}, {1, 2}}};
  EXPECT_EQ(s.firstRow, kRows[parallel::Size()][parallel::Rank()][0]);
  EXPECT_EQ(s.lastRow, kRows[parallel::Size()][parallel::Rank()][1]);
  ASSERT_NE(s.cellCounts, nullptr);
  ASSERT_NE(s.haloSend, nullptr);
  ASSERT_NE(s.haloReceive, nullptr);

  // The receiver owns these now.
  std::free(s.meteoNames[1]);
  std::free(s.meteoNames);
  std::free(s.outputCodes);
  std::free(s.cellCounts);
  delete s.haloSend;
  delete s.haloReceive;

  if (parallel::Rank() == 0) {
    const std::string copy = testutil::ReadFile(name + ".$$$");
    EXPECT_EQ(copy.find('#'), std::string::npos);
    const std::string keys =
        "60 minutes\nWriteDoubleGrids = 1\nDefaultOutputDirectory = results_" + tag + "/\n";
    EXPECT_NE(copy.find(keys), std::string::npos);
  }
}

TEST_F(SetupSequenceTest, SubstepCount) {
  RunSetUp();
  EXPECT_EQ(object->ReadSubstepCount(), 1);
  parallel::Barrier();
  struct Case {
    const char* section;
    int32_t count;
    int code;
  } cases[] = {{"[soil_surface_groundwater_substeps]\n4 sub-steps\n", 4, 0},
               {"[soil_surface_groundwater_substeps]\nfour\n", 1, 17}};
  for (const Case& c : cases) {
    if (parallel::Rank() == 0)
      testutil::WriteFile(name + ".$$$", Control(tag) + c.section);
    parallel::Barrier();
    int code = 0;
    int32_t count = 1;
    try {
      count = object->ReadSubstepCount();
    } catch (int raised) {
      code = raised;
    }
    EXPECT_EQ(code, c.code) << c.section;
    EXPECT_EQ(count, c.count) << c.section;
    parallel::Barrier();
  }
}

TEST_F(SetupSequenceTest, GridStatisticsGetAZoneCopyEach) {
  RunSetUp();
  // Entry 3 is the standard grid with a statistic; the derived grids behind
  // it have none.
  object->CreateGridStatistics();
  ASSERT_NE(registry[3].statistic, nullptr);
  EXPECT_EQ(registry[2].statistic, nullptr);
  EXPECT_EQ(registry[4].statistic, nullptr);
  ASSERT_NE(registry[3].zoneRecordCopy, nullptr);
  EXPECT_NE(registry[3].zoneRecordCopy, object->zoneRecords);
  EXPECT_EQ(registry[3].zoneRecordCopy[2].code, 5);
  EXPECT_EQ(registry[3].zoneRecordCopy[2].share, object->zoneRecords[2].share);
  EXPECT_EQ(registry[3].zoneRecordCopy[2].weight, 0);
  EXPECT_EQ(registry[3].statistic->type, 2);
  EXPECT_EQ(std::string(registry[3].statisticFileName), "results_" + tag + "/fc.stat");
  object->BeginGridStatistics();
  object->AddGridStatistics();
  object->EndGridStatistics(24, 1, 1, 1984);
  // Process 0 created the table with a column per zone.
  if (parallel::Rank() == 0) {
    const std::string table = testutil::ReadFile("results_" + tag + "/fc.stat");
    EXPECT_EQ(table.substr(0, table.find('\n')), "YY\tMM\tDD\tHH\t\"4\"\t\"5\"\t\"7\"\ttot_average");
  }
  // The release finishes and frees the statistic and its names.
}

// The grid statistics add every domain cell of a standard grid to its zone,
// on the process that owns it: on a 2 x 3 grid, zone 11 holds 1 and 2, zone
// 12 holds 4, 5 and 6, and one cell lies outside the domain. The cells are
// dealt out to the processes in turn, every process holding every row, so
// each cell would count on every process that holds it but for its owner.
TEST_F(SetupSequenceTest, GridStatisticsAddTheCellsOfEachZone) {
  RunSetUp();
  const int32_t savedRows = object->nrows, savedColumns = object->ncols;
  const int32_t savedCount = object->zoneCount, savedGrids = object->standardGridCount;
  RowRange* savedRanges = object->rowRanges;
  int32_t* savedMap = object->zoneCodeMap;
  ZoneRecord* savedZones = object->zoneRecords;
  double** savedZone = object->zoneGrid;
  double** savedGrid = registry[3].grid;
  double** savedWeights = object->relCellArea;
  double** savedOwners = object->mpiRegionsGrid;
  object->nrows = 2;
  object->ncols = 3;
  RowRange ranges[3] = {{}, {1, 3}, {1, 3}};
  int32_t map[13] = {};
  map[11] = 1;
  map[12] = 2;
  object->rowRanges = ranges;
  object->zoneCodeMap = map;
  object->relCellArea = nullptr;
  double** zoneGrid = object->matrix(1, 2, 1, 3, 2);
  double** values = object->matrix(1, 2, 1, 3, 2);
  const double codes[3][4] = {{}, {0, 11, 11, -9999}, {0, 12, 12, 12}};
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 3; ++c) {
      zoneGrid[r][c] = codes[r][c];
      values[r][c] = (r - 1) * 3 + c;
    }
  object->zoneGrid = zoneGrid;
  double** owners = object->matrix(1, 2, 1, 3, 2);
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 3; ++c) owners[r][c] = ((r - 1) * 3 + c) % parallel::Size();
  object->mpiRegionsGrid = owners;
  ZoneRecord zones[3] = {};
  zones[1].code = 11;
  zones[2].code = 12;
  object->zoneRecords = zones;
  object->zoneCount = 2;
  object->standardGridCount = 1;
  registry[3].grid = values;
  object->CreateGridStatistics();
  object->BeginGridStatistics();
  object->AddGridStatistics();
  object->EndGridStatistics(24, 1, 1, 1984);
  object->FinishGridStatistics();
  if (parallel::Rank() == 0) {
    const std::string table = testutil::ReadFile("results_" + tag + "/fc.stat");
    EXPECT_EQ(table.substr(table.rfind('\n', table.size() - 2) + 1),
              "1984\t 1\t 1\t24\t1.50000\t5.00000\t3.60000\n");
  }
  // The test's own grids and tables go back before the release.
  registry[3].grid = savedGrid;
  object->FreeMatrix(values, 1, 2, 1, 3);
  object->FreeMatrix(zoneGrid, 1, 2, 1, 3);
  object->FreeMatrix(owners, 1, 2, 1, 3);
  object->mpiRegionsGrid = savedOwners;
  object->zoneGrid = savedZone;
  object->zoneRecords = savedZones;
  object->zoneCount = savedCount;
  object->standardGridCount = savedGrids;
  object->rowRanges = savedRanges;
  object->zoneCodeMap = savedMap;
  object->relCellArea = savedWeights;
  object->nrows = savedRows;
  object->ncols = savedColumns;
}

// The zone grid and the elevation model as every process holds them after
// the set-up: zones ranked alike everywhere, rows held with their halos, the
// derived grids of the cell geometry, and the maximum elevation.
TEST_F(SetupSequenceTest, ZonesAndGridsOnEveryProcess) {
  RunSetUp();
  ASSERT_EQ(object->zoneCount, 3);
  EXPECT_EQ(object->highestZoneCode, 7);
  const double codes[4] = {0, 3.7, 5, 7};
  const double cells[4] = {0, 5, 5, 5};
  for (int z = 1; z <= 3; ++z) {
    EXPECT_EQ(object->zoneRecords[z].code, codes[z]) << z;
    EXPECT_EQ(object->zoneRecords[z].weightedSum, cells[z]) << z;
    EXPECT_DOUBLE_EQ(object->zoneRecords[z].share, cells[z] / 15.0) << z;
  }
  EXPECT_EQ(object->zoneRecords[0].share, 15.0);  // km2: 15 cells of 1 km
  EXPECT_EQ(object->zoneCodeMap[3], 1);
  EXPECT_EQ(object->zoneCodeMap[4], 0);
  EXPECT_EQ(object->zoneCodeMap[7], 3);
  // Process 0 holds the ranges of all rows, the others those of their own
  // rows only.
  const int rank = parallel::Rank();
  auto own = [&](int32_t r) { return rank == 0 || (r >= object->firstRow && r <= object->lastRow); };
  EXPECT_EQ(object->rowRanges[1].first, own(1) ? 2 : 0);
  EXPECT_EQ(object->rowRanges[3].last, own(3) ? 5 : -1);
  EXPECT_EQ(object->rowRanges[5].first, 0);
  EXPECT_EQ(object->rowRanges[5].last, -1);
  EXPECT_EQ(object->GetMaxElevation(), 950.0);  // 2000 lies outside the zones

  ASSERT_NE(registry[1].grid, nullptr);
  EXPECT_STREQ(registry[1].internalName, "[zone_grid]");
  EXPECT_STREQ(registry[2].internalName, "[elevation_model]");
  EXPECT_STREQ(registry[3].fileName, "field_capacity");  // made, not read
  const int32_t cellSizeX = object->FindGrid("CellSizeX");
  const int32_t coordX = object->FindGrid("CoordX");
  const int32_t coordY = object->FindGrid("CoordY");
  ASSERT_GT(cellSizeX, 3);
  ASSERT_GT(coordY, cellSizeX);
  // Process 0 read every cell; the others hold their rows with halo rows
  // and received their own cells and halo cells, the rest is missing.
  double** owners = registry[object->FindGrid("MPIRegions")].grid;
  double** halo = registry[object->FindGrid("MPIHalo")].grid;
  auto known = [&](int64_t r, int32_t c) {
    return rank == 0 || owners[r][c] == rank || halo[r][c] >= 0;
  };
  const double kColumn3[6] = {0, 950, 870, 750, 620, 2000};
  for (int64_t r = registry[1].firstRow; r <= registry[1].lastRow; ++r) {
    auto held = [&](int32_t c, double value) { return known(r, c) ? value : -9999.0; };
    EXPECT_EQ(registry[1].grid[r][4], held(4, r == 2 ? 7.0 : r == 3 ? 3.7 : r == 4 ? 3.0 : -9999.0)) << r;
    EXPECT_EQ(registry[2].grid[r][3], held(3, kColumn3[r])) << r;
    EXPECT_EQ(registry[3].grid[r][2], held(2, r <= 4 ? 0.3 : -9999.0)) << r;
    EXPECT_EQ(registry[cellSizeX].grid[r][2], held(2, r <= 4 ? 1000.0 : -9999.0)) << r;
  }
  // Coordinates of the lower-left corners, on the own rows.
  EXPECT_EQ(registry[coordY].firstRow, object->firstRow);
  for (int32_t r = object->firstRow; r <= object->lastRow; ++r)
    for (int32_t c = 1; c <= 6; ++c) {
      const bool domain = kDomain[r - 1][c - 1] == 'x';
      EXPECT_EQ(registry[coordX].grid[r][c], domain ? 1000.0 + (c - 1) * 1000.0 : -9999.0)
          << r << "," << c;
      EXPECT_EQ(registry[coordY].grid[r][c], domain ? 2000.0 + (5 - r) * 1000.0 : -9999.0)
          << r << "," << c;
    }
  if (parallel::Rank() == 0) {
    for (const char* ending : {".$rca", ".$csx", ".$csy", ".$cx", ".$cy"})
      EXPECT_TRUE(std::filesystem::exists("results_" + tag + "/setup_zones_" + tag + ending))
          << ending;
  }
}

// Cell heights that change from row to row: y is summed up from the last
// domain row through every row below the cell, so each process holds the
// coordinates that one process computes, whatever rows it owns.
TEST_F(SetupSequenceTest, CoordinatesChainedOverAllRows) {
  const double heights[6] = {0, 1100, 900, 1200, 800, 1000};
  if (parallel::Rank() == 0) {
    std::string grid = "ncols 6\nnrows 5\nxllcorner 1000\nyllcorner 2000\ncellsize 1000\n"
                       "nodata_value -9999\n";
    for (int r = 1; r <= 5; ++r)
      for (int c = 1; c <= 6; ++c) grid += std::to_string(heights[r]) + (c < 6 ? " " : "\n");
    testutil::WriteFile("setup_heights_" + tag + ".asc", grid);
    testutil::WriteFile(name, Control(tag, "setup_heights_" + tag + ".asc CellSizeY 0\n"));
  }
  parallel::Barrier();
  RunSetUp();
  const int32_t coordX = object->FindGrid("CoordX");
  const int32_t coordY = object->FindGrid("CoordY");
  ASSERT_GT(coordY, 0);
  // y sums the heights of the rows below the cell in its column, from the
  // lower-left corner up; outside the domain an extent counts as the cell size.
  auto extent = [&](int32_t r, int32_t c) {
    return kDomain[r - 1][c - 1] == 'x' ? heights[r] : 1000.0;
  };
  for (int32_t r = object->firstRow; r <= object->lastRow; ++r) {
    // The widths follow from the heights (relative area 1).
    double x = 1000.0;
    for (int32_t c = 1; c <= 6; ++c) {
      const bool domain = kDomain[r - 1][c - 1] == 'x';
      double y = 2000.0;
      for (int32_t below = r + 1; below <= 5; ++below) y += extent(below, c);
      EXPECT_EQ(registry[coordY].grid[r][c], domain ? y : -9999.0) << r << "," << c;
      EXPECT_EQ(registry[coordX].grid[r][c], domain ? x : -9999.0) << r << "," << c;
      x += domain ? 1000.0 * 1000.0 / heights[r] : 1000.0;
    }
  }
}

// A zone grid without a single domain cell is refused with its own message on
// every process, before the decomposition would share out nothing.
TEST_F(SetupSequenceTest, ZoneGridOfNodataOnlyStopsEveryProcess) {
  if (parallel::Rank() == 0) {
    std::string grid = "ncols 6\nnrows 5\nxllcorner 1000\nyllcorner 2000\ncellsize 1000\n"
                       "nodata_value -9999\n";
    for (int r = 1; r <= 5; ++r) grid += "-9999 -9999 -9999 -9999 -9999 -9999\n";
    testutil::WriteFile("setup_zones_" + tag + ".asc", grid);
  }
  parallel::Barrier();
  const auto [code, console] = testutil::RaisedWithConsole([&] { RunSetUp(); }, HasFailure());
  EXPECT_EQ(code, 7);
  if (parallel::Rank() == 0) {
    EXPECT_NE(console.find("all cells in the zone grid setup_zones_" + tag +
                           ".asc are NODATA!"),
              std::string::npos)
        << console;
    EXPECT_EQ(console.find("MPI num cells"), std::string::npos) << console;
  }
}

}  // namespace
