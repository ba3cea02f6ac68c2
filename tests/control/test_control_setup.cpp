// The set-up sequence on one and several processes: every step runs, the
// settings reach GetSettings, the sub-step count, the grid statistics and
// the release.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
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

const char kControl[] =
    "# run of the set-up test\n"
    "$set $shift = 60\n"
    "$set $out = results/\n"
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
    "[model_time]\n0\n1\n1\n84\n24\n31\n12\n2000\n"
    "[radiation_correction]\n1\n60\n"
    "[landuse_table]\n0\n[soil_table]\n0\n[irrigation]\n0\n60\n"
    "[substance_transport]\n0\n[precipitation_correction]\n0\n0\n1\n0\n1\n0\n"
    "[RegionalSuperposition]\n0\n60\n[evapotranspiration]\n0\n60\n[snow_model]\n0\n60\n"
    "[interception_model]\n0\n60\n[SiltingUpModel]\n0\n60\n[unsatzon_model]\n0\n60\n"
    "[SurfaceRoutingModel]\n0\n60\n[groundwater_flow]\n0\n60\n[routing_model]\n0\n60\n";

// Every process works on the same files in the working directory; rank 0
// writes them before the others look.
class SetupSequenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name = std::string("setup_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
           ".txt";
    if (parallel::Rank() == 0) testutil::WriteFile(name, kControl);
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
  EXPECT_STREQ(s.outputDirectory, "results/");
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
  EXPECT_EQ(s.firstRow, 1);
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
    EXPECT_NE(copy.find("60 minutes\nWriteDoubleGrids = 1\nDefaultOutputDirectory = results/\n"),
              std::string::npos);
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
      testutil::WriteFile(name + ".$$$", std::string(kControl) + c.section);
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
  // Two zones and one standard grid (entry 3) with a statistic.
  ZoneRecord zones[3] = {};
  zones[1].code = 11;
  zones[1].share = 0.25;
  zones[2].code = 12;
  zones[2].share = 0.75;
  zones[2].weight = 7;
  object->zoneRecords = zones;
  object->zoneCount = 2;
  object->standardGridCount = 1;
  registry[3].statisticCode = 2001;
  registry[3].statisticFileName = static_cast<char*>(std::calloc(kTextBufferSize, 1));
  std::strcpy(registry[3].statisticFileName, "landuse.stat");
  object->CreateGridStatistics();
  ASSERT_NE(registry[3].statistic, nullptr);
  EXPECT_EQ(registry[2].statistic, nullptr);
  ASSERT_NE(registry[3].zoneRecordCopy, nullptr);
  EXPECT_NE(registry[3].zoneRecordCopy, zones);
  EXPECT_EQ(registry[3].zoneRecordCopy[2].code, 12);
  EXPECT_EQ(registry[3].zoneRecordCopy[2].share, 0.75);
  EXPECT_EQ(registry[3].zoneRecordCopy[2].weight, 0);
  EXPECT_EQ(registry[3].statistic->type, 2);
  EXPECT_STREQ(registry[3].statisticFileName, "results/landuse.stat");
  object->BeginGridStatistics();
  object->AddGridStatistics();
  object->EndGridStatistics(24, 1, 1, 1984);
  object->zoneRecords = nullptr;  // the test's own array
  // The release finishes and frees the statistic and its names.
}

}  // namespace
