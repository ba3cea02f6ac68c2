// Tracer bookkeeping of the sub-models: the concentration kernels (mass is
// kept when volumes mix or water leaves), the decay of a radioactive tracer
// (half of it after one half-life), the grids and statistics a module makes
// per tracer, read from a stored grid on several processes and freed again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/teilmodellklasse.h"
#include "app/tracerkernels.h"
#include "app/tracerstate.h"
#include "control/defaultini.h"
#include "framework/diagnosticslog.h"
#include "framework/gridregistry.h"
#include "framework/parallel.h"
#include "framework/statisticsregistry.h"
#include "framework/zonalstatistic.h"
#include "tables/tracerspec.h"
#include "testutil.h"

namespace {

TEST(TracerKernels, MixingKeepsTheMass) {
  struct Case {
    double c1, c2, v1, v2, mixed;
  };
  const Case cases[] = {{2, 4, 1, 3, 3.5}, {2, 4, 0, 3, 4}, {2, 4, 1, 0, 2}, {2, 4, 0, 0, 0},
                        {0, 0, 5, 5, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.c1 << " " << c.c2 << " " << c.v1 << " " << c.v2);
    const double mixed = tracer::MixConcentration(c.c1, c.c2, c.v1, c.v2);
    EXPECT_DOUBLE_EQ(mixed, c.mixed);
    if (c.v1 + c.v2 > 0) {
      EXPECT_DOUBLE_EQ(mixed * (c.v1 + c.v2), c.c1 * c.v1 + c.c2 * c.v2);
    }
  }
  // Water leaves, the substance stays: the mass c * v is kept.
  EXPECT_DOUBLE_EQ(tracer::ConcentrationAfterLoss(2, 10, 5), 4);
  EXPECT_DOUBLE_EQ(tracer::ConcentrationAfterLoss(2, 10, 5) * (10 - 5), 2 * 10);
  EXPECT_EQ(tracer::ConcentrationAfterLoss(2, 10, 10), 0);
  EXPECT_EQ(tracer::ConcentrationAfterLoss(0, 0, 0), 0);
}

TEST(TracerKernels, DecayHalvesPerHalfLife) {
  // One step of one half-life leaves half; 24 hourly steps do the same.
  const double daily = tracer::DecayFactorPerStep(1440, 1.0);
  EXPECT_GT(daily, 0.5);
  EXPECT_NEAR(daily, 0.5, 1e-9);
  EXPECT_NEAR(std::pow(tracer::DecayFactorPerStep(60, 1.0), 24), 0.5, 1e-9);
  EXPECT_NEAR(tracer::DecayFactorPerStep(1440, 10.0), std::pow(0.5, 0.1), 1e-9);
  // No half-life: nothing is left after a step.
  EXPECT_EQ(tracer::DecayFactorPerStep(1440, 0.0), 0.0);
}

using testutil::TestName;

constexpr int32_t kRows = 6;
constexpr int32_t kColumns = 4;
constexpr double kNodata = -9999.0;

// A module "snow_model" on a 6 x 4 grid whose first column lies outside the
// zone grid; the rows are shared out among the processes.
class TracerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = "tracers_" + TestName() + "/";
    parallel::Barrier();
    if (parallel::Rank() == 0) {
      std::filesystem::remove_all(dir);
      std::filesystem::create_directories(dir);
      testutil::WriteFile(dir + "control.txt", "[snow_model]\n1\n1440\n");
    }
    parallel::Barrier();
    testing::internal::CaptureStdout();
    log = std::make_unique<DiagnosticsLog>(dir + "diag_" + std::to_string(parallel::Rank()) + ".xml",
                                           4);
    InitialiseGridRegistry(registry);
    registrar.gridRegistry = registry;
    registrar.ncols = kColumns;
    registrar.nrows = kRows;

    zoneGrid = memory.matrix(1, kRows, 1, kColumns, kRows);
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kColumns; ++c) zoneGrid[r][c] = c == 1 ? kNodata : 1.0;
    registrar.RegisterGrid(1, "zones.asc", zoneGrid, nullptr, 1, "zonegrid", 0, 1, kRows);

    const int rank = parallel::Rank(), size = parallel::Size();
    control = dir + "control.txt";
    settings.controlFileName = control.c_str();
    settings.zoneCodeMap = codeMap;
    zoneRecords[1].code = 1;
    zoneRecords[1].share = 1;
    zoneRecords[0].share = 0.24;
    settings.zoneRecords = zoneRecords;
    settings.zoneCount = 1;
    settings.highestZoneCode = 1;
    settings.gridRegistry = registry;
    settings.messageInterval = 24;
    settings.ncols = kColumns;
    settings.nrows = kRows;
    settings.firstRow = rank * kRows / size + 1;
    settings.lastRow = (rank + 1) * kRows / size;
    settings.cellSize = 100;
    settings.nodata = kNodata;

    for (int i = 1; i <= 2; ++i) {
      TracerSpec& s = specs[i];
      s.name = names[i - 1];
      s.statext = statext;
      s.gridext = gridext;
      s.statcode = 2001;
      s.gridcode = 0;
      s.half_time = -9999;
    }
    path = dir;
    for (int i = 1; i <= 2; ++i) specs[i].path = path.data();
  }
  void TearDown() override {
    module.reset();
    if (setup != nullptr) {
      // The set-up's release frees the grids it knows, the zone grid first.
      setup->ReleaseModule();
      zoneGrid = nullptr;
    }
    setup.reset();
    for (int32_t i = 1; i < kGridRegistryFull; ++i)
      if (registry[i].internalName != nullptr) registrar.UnregisterGrid(i);
    if (zoneGrid != nullptr) memory.FreeMatrix(zoneGrid, 1, kRows, 1, kColumns);
    log.reset();
    const std::string console = testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cout << console;
    parallel::Barrier();
  }
  teilmodellklasse& Make() {
    module = std::make_unique<teilmodellklasse>(log.get(), "snow_model", settings, 1, true);
    if (module->controlFile != nullptr) std::fclose(module->controlFile);
    module->controlFile = nullptr;
    return *module;
  }
  // Fills registry entries 2..last with names, as the set-up would.
  void Occupy(int32_t last) {
    for (int32_t i = 2; i <= last; ++i)
      registrar.RegisterGrid(i, "x.asc", zoneGrid, nullptr, 1, ("used" + std::to_string(i)).c_str(),
                             0, 1, kRows);
  }
  // Shares the domain cells among the processes as the set-up does, so
  // that grid files are read along the owners' rows; the module made after
  // this holds the rows and halo lists of its process.
  void Decompose() {
    int32_t error = -1;
    setup = std::make_unique<defaultini>(&error, log.get(), control.c_str(), statistics,
                                         kStatisticsRegistryCapacity, 2, registry);
    ASSERT_EQ(error, 0);
    setup->ncols = kColumns;
    setup->nrows = kRows;
    setup->cellSize = 100;
    setup->nodata = kNodata;
    setup->DecomposeDomain(&setup->cellCounts, &setup->haloSendList, &setup->haloReceiveList,
                           &setup->firstRow, &setup->lastRow);
    settings.firstRow = setup->firstRow;
    settings.lastRow = setup->lastRow;
    settings.haloSend = setup->haloSendList;
    settings.haloReceive = setup->haloReceiveList;
  }
  int32_t Setup(teilmodellklasse& m, int32_t count) {
    int32_t error = -1;
    m.SetupTracers(&error, count, specs, statistics, kStatisticsRegistryCapacity);
    return error;
  }

  std::string dir;
  std::string control;
  std::string path;
  std::unique_ptr<DiagnosticsLog> log;
  GridRegistryEntry registry[kGridRegistrySize];
  StatisticsRegistryEntry statistics[kStatisticsRegistrySize] = {};
  int32_t codeMap[2] = {0, 1};
  ZoneRecord zoneRecords[2] = {};
  ModuleSettings settings;
  memory_handling memory;
  modelobject registrar{nullptr, nullptr, 0, false, false, nullptr, nullptr,
                        nullptr, nullptr, nullptr, 0, nullptr};
  double** zoneGrid = nullptr;
  char names[2][4] = {"cl_", "tr_"};
  char statext[5] = "stat";
  char gridext[4] = "asc";
  TracerSpec specs[3];
  std::unique_ptr<defaultini> setup;
  std::unique_ptr<teilmodellklasse> module;
};

TEST_F(TracerTest, NoTracersNoGrids) {
  teilmodellklasse& m = Make();
  EXPECT_EQ(Setup(m, 0), 0);
  EXPECT_EQ(m.tracerStates, nullptr);
  EXPECT_EQ(registry[2].internalName, nullptr);
  m.ReleaseTracers();
}

TEST_F(TracerTest, GridsStatisticsAndDecayOfEachTracer) {
  Occupy(40);
  specs[2].radioactive = 1;
  specs[2].half_time = 1.0;
  teilmodellklasse& m = Make();
  ASSERT_EQ(Setup(m, 2), 0);
  ASSERT_NE(m.tracerStates, nullptr);
  // Decay over the module's daily step: half after one half-life.
  EXPECT_NEAR(specs[2].decayFactor, 0.5, 1e-9);
  EXPECT_EQ(specs[1].decayFactor, 0.0);

  const char* expectedNames[] = {"", "concstor_tracer_1_snow_model", "concflux_tracer_1_snow_model",
                                 "concstor_tracer_2_snow_model", "concflux_tracer_2_snow_model"};
  for (int i = 1; i <= 2; ++i) {
    SCOPED_TRACE(i);
    const TracerState& state = m.tracerStates[i];
    EXPECT_EQ(state.storageIndex, 39 + 2 * i);
    EXPECT_EQ(state.fluxIndex, 40 + 2 * i);
    EXPECT_STREQ(registry[state.storageIndex].internalName, expectedNames[2 * i - 1]);
    EXPECT_STREQ(registry[state.fluxIndex].internalName, expectedNames[2 * i]);
    EXPECT_EQ(registry[state.storageIndex].grid, state.storageGrid);
    EXPECT_EQ(registry[state.fluxIndex].grid, state.fluxGrid);
    // Three characters of the name, five of the module, three of the extension.
    const std::string stem = dir + (i == 1 ? "cl_" : "tr_") + "snow_";
    EXPECT_EQ(std::string(state.storageFileName), stem + ".asc");
    EXPECT_EQ(std::string(state.statisticFileName), stem + ".sta");
    EXPECT_EQ(std::string(registry[state.fluxIndex].fileName), stem + ".asc");
    // Nothing stored yet: 0 in the domain, nodata outside, on the own rows.
    for (int32_t r = m.firstRow; r <= m.lastRow; ++r)
      for (int32_t c = 1; c <= kColumns; ++c)
        EXPECT_EQ(state.storageGrid[r][c], c == 1 ? kNodata : 0.0) << r << "/" << c;
    ASSERT_NE(state.statistic, nullptr);
    EXPECT_EQ(state.zoneRecords[1].code, 1.0);
    EXPECT_EQ(state.zoneRecords[0].share, 0.24);
  }
  parallel::Barrier();
  if (parallel::Rank() == 0) {
    EXPECT_TRUE(std::filesystem::exists(dir + "cl_snow_.sta"));
  }
  m.ReleaseTracers();
  for (int32_t i = 41; i <= 44; ++i) EXPECT_EQ(registry[i].internalName, nullptr);
  EXPECT_EQ(m.tracerStates[1].storageGrid, nullptr);
}

TEST_F(TracerTest, StoredGridIsReadAndFreedAsAllocated) {
  // The stored concentrations, one value per cell; the first column lies
  // outside the domain and holds nodata in the file too.
  parallel::Barrier();
  if (parallel::Rank() == 0) {
    std::string grid =
        "ncols 4\nnrows 6\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n";
    for (int32_t r = 1; r <= kRows; ++r) {
      for (int32_t c = 1; c <= kColumns; ++c)
        grid += (c == 1 ? std::string("-9999") : std::to_string(r * 10 + c)) + " ";
      grid += "\n";
    }
    testutil::WriteFile(dir + "cl_snow_.asc", grid);
  }
  parallel::Barrier();
  Decompose();
  teilmodellklasse& m = Make();
  m.storageReadMode = 1;
  ASSERT_EQ(Setup(m, 1), 0);
  const TracerState& state = m.tracerStates[1];
  for (int32_t r = m.firstRow; r <= m.lastRow; ++r)
    for (int32_t c = 1; c <= kColumns; ++c)
      EXPECT_EQ(state.storageGrid[r][c], c == 1 ? kNodata : r * 10 + c) << r << "/" << c;
  // Rank 0 keeps the whole grid, the others their rows with a halo row on
  // each side.
  if (parallel::Rank() == 0) {
    EXPECT_EQ(state.storageFirstRow, 1);
    EXPECT_EQ(state.storageLastRow, kRows);
  } else {
    EXPECT_EQ(state.storageFirstRow, std::max(m.firstRow - 1, 1));
    EXPECT_EQ(state.storageLastRow, std::min(m.lastRow + 1, kRows));
  }
  // Freed with the rows it has (the leak check at exit sees any other).
  m.ReleaseTracers();
  EXPECT_EQ(state.storageGrid, nullptr);
}

TEST_F(TracerTest, FailuresComeBackInTheErrorCode) {
  // No free entry below 1000.
  Occupy(999);
  teilmodellklasse& m = Make();
  testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  EXPECT_EQ(Setup(m, 1), 12);
  std::string console = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  if (parallel::Rank() == 0) {
    EXPECT_NE(console.find("no free grid left"), std::string::npos) << console;
  }
  m.ReleaseTracers();

  // Entry 999 free: the flux grid would need entry 1000.
  registrar.UnregisterGrid(999);
  teilmodellklasse& second = Make();
  EXPECT_EQ(Setup(second, 1), 12);
  console = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  if (parallel::Rank() == 0) {
    EXPECT_NE(console.find("no free grid in memory,(max. 1000)!"), std::string::npos) << console;
  }
  second.ReleaseTracers();
  EXPECT_EQ(registry[999].internalName, nullptr);
}

TEST_F(TracerTest, LongPathPrefixIsRefusedNotOverrun) {
  // A prefix that leaves no room for the rest of the name.
  path = std::string(1195, 'p');
  for (int i = 1; i <= 2; ++i) specs[i].path = path.data();
  teilmodellklasse& m = Make();
  EXPECT_EQ(Setup(m, 1), 17);
  m.ReleaseTracers();
  // Just fitting: 1188 + 3 + 5 + 1 + 3 = 1200 characters.
  path = std::string(1188, 'p');
  for (int i = 1; i <= 2; ++i) specs[i].path = path.data();
  specs[1].statcode = 0;  // a statistic that is off writes no file
  teilmodellklasse& fits = Make();
  EXPECT_EQ(Setup(fits, 1), 0);
  EXPECT_EQ(std::string(fits.tracerStates[1].statisticFileName).size(), 1200u);
  fits.ReleaseTracers();
}

}  // namespace
