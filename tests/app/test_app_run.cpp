// A whole run of pluvanvzo's application on the example control file: the
// set-up with every sub-model section, the time loop with its Ctrl-C menu,
// spin-up passes and pre-spin-up, the release order, the dump options and
// the semaphore files of the external coupling. Interpolators are replaced
// by ones that step through a few fixed records, so that the loop walks
// several steps.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/modellapplication.h"
#include "app/programentry.h"
#include "app/specialoutputclass.h"
#include "control/defaultini.h"
#include "framework/diagnosticslog.h"
#include "framework/gridregistry.h"
#include "framework/parallel.h"
#include "groundwater/gwflowclass.h"
#include "groundwater/irrigationclass.h"
#include "meteo/meteointerpol.h"
#include "meteo/precicorrclass.h"
#include "routing/abflussmodellklasse.h"
#include "snow/schneemodellklasse.h"
#include "surfrout/surfaceroutingclass.h"
#include "testutil.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace {

struct Date {
  int64_t hour, day, month, year;
};

// What the time loop asked of an interpolator.
struct Calls {
  int interpolate = 0;
  int rewind = 0;
  int endToDataDate = 0;
  int flush = 0;
};

// An interpolator whose input is a fixed list of records.
class ListInterpolator : public meteointerpol {
 public:
  ListInterpolator(int32_t* error, DiagnosticsLog* log, StatisticsRegistryEntry* statistics,
                   int32_t capacity, const char* name, const ModuleSettings& settings,
                   int32_t index, std::vector<Date> list, Calls* calls)
      : meteointerpol(error, log, statistics, capacity, name, settings, index),
        records(std::move(list)),
        counts(calls) {}
  void GetDataDate(int64_t* h, int64_t* d, int64_t* m, int64_t* y) override {
    const Date& r = records[std::min(current, records.size() - 1)];
    *h = r.hour;
    *d = r.day;
    *m = r.month;
    *y = r.year;
  }
  void Interpolate(int64_t, int64_t, int64_t, int64_t) override { ++counts->interpolate; }
  void ReadNextRecord() override { ++current; }
  int32_t IsEndOfData() override {
    if (current >= records.size()) return 1;
    const Date& r = records[current];
    return DateKey(r.year, r.month, r.day, r.hour) > endKey ? 1 : 0;
  }
  void SetEndToDataDate() override {
    ++counts->endToDataDate;
    int64_t h, d, m, y;
    GetDataDate(&h, &d, &m, &y);
    SetEndDate(y, m, d, h);
  }
  void RewindInput() override {
    ++counts->rewind;
    current = static_cast<size_t>(-1);
  }
  void FlushOutputBuffers() override { ++counts->flush; }

  std::vector<Date> records;
  size_t current = 0;
  Calls* counts;
};

using testutil::TestName;

size_t RunCount(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// The example control file with some lines replaced. The unsaturated zone
// and the routing start switched off here: the tests' interpolators give
// dates of their own, which the routing's inflow file does not follow.
std::string ExampleControl(std::vector<std::pair<std::string, std::string>> edits = {}) {
  edits.insert(edits.begin(), {{"[unsatzon_model]\n1 ", "[unsatzon_model]\n0 "},
                               {"[routing_model]\n1 ", "[routing_model]\n0 "}});
  std::string text = testutil::ReadFile(PLUVAN_EXAMPLE_DIR "/control.txt");
  // Each test reads its own copy of the example's grids and station files:
  // the set-up writes derived grids next to the zone grid, which must not
  // land in the source tree nor be shared by runs side by side.
  const std::string grids = "grids_" + TestName();
  const auto& stations = testutil::kExampleStationFiles;
  // A process may still read the files of a run that stopped earlier on
  // process 0: they are copied again only once every process is done.
  parallel::Barrier();
  if (parallel::Rank() == 0) {
    std::filesystem::create_directories(grids);
    testutil::CopyGridFiles(PLUVAN_EXAMPLE_DIR, grids);
    // Every process reads the station files: a copy made again while a slower
    // process still reads the last one would cut its records short.
    for (const char* file : stations)
      std::filesystem::copy_file(std::string(PLUVAN_EXAMPLE_DIR "/") + file, grids + "/" + file,
                                 std::filesystem::copy_options::skip_existing);
  }
  parallel::Barrier();
  testutil::PointExampleInputsAt(text, grids);
  // Outputs go to a directory of the test's own; the derived grids go there
  // under the zone grid's own path.
  const std::string output = "out_" + TestName() + "/";
  if (parallel::Rank() == 0) std::filesystem::create_directories(output + grids);
  parallel::Barrier();
  const std::string directory = "DefaultOutputDirectory = ./";
  const size_t at = text.find(directory);
  if (at != std::string::npos) text.replace(at, directory.size(), "DefaultOutputDirectory = " + output);
  // The runs here test the driver with the example's inputs; the radiation
  // correction, the evapotranspiration, the interception, the snow and the
  // silting-up model, which hold the interpolators' grids that some tests
  // replace, have tests of their own.
  for (const char* section : {"[radiation_correction]\n1 ", "[evapotranspiration]\n1 ",
                              "[interception_model]\n1 ", "[snow_model]\n1 ",
                              "[SiltingUpModel]\n1 "}) {
    const size_t at = text.find(section);
    if (at != std::string::npos) text[at + std::strlen(section) - 2] = '0';
  }
  for (const auto& [from, to] : edits) {
    const size_t at = text.find(from);
    if (at == std::string::npos) ADD_FAILURE() << "example lacks " << from;
    else text.replace(at, from.size(), to);
  }
  return text;
}

// The variables of the example's "[meteo_names]".
const char* const kExampleNames =
    "temperature\nprecipitation\nwind_speed\nair_humidity\nglobal_radiation\n";

const Date kRecords[] = {{22, 1, 1, 2004}, {23, 1, 1, 2004}, {0, 2, 1, 2004}};

// Every process works on the same files in the working directory; rank 0
// writes them before the others look.
class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    controlName = "run_" + TestName() + ".txt";
    testing::internal::CaptureStdout();
    log = std::make_unique<DiagnosticsLog>("run_" + TestName() + ".xml", 4);
  }
  void TearDown() override {
    app.reset();
    log.reset();
    std::signal(SIGINT, SIG_DFL);
    SetInterruptTarget(nullptr);
    const std::string console = testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cout << console;
    parallel::Barrier();
  }
  // Rewrites the control file once every process is done with the last one.
  void WriteControl(const std::string& text) {
    parallel::Barrier();
    if (parallel::Rank() == 0) testutil::WriteFile(controlName, text);
    parallel::Barrier();
  }
  // The set-up and the modules of init. Until the zone grid is read by the
  // set-up, the modules get a zone table of one zone, so that they read their
  // sections as they will in a run with a zone grid.
  void Build(const std::string& control, std::vector<std::string> extraArguments = {}) {
    WriteControl(control);
    arguments = {"pluvanvzo", controlName};
    for (auto& a : extraArguments) arguments.push_back(a);
    argv.clear();
    for (auto& a : arguments) argv.push_back(a.data());
    app = std::make_unique<ModellApplication>();
    app->log = log.get();
    app->SetUpRun(static_cast<int>(argv.size()), argv.data(), 1);
    if (app->settings.zoneCodeMap == nullptr) {
      app->settings.zoneCodeMap = zoneCodeMap;
      app->settings.zoneRecords = zoneRecords;
      app->settings.zoneCount = 1;
      app->settings.highestZoneCode = 1;
    }
    app->CreateModules(static_cast<int>(argv.size()), argv.data());
  }
  // Replaces the interpolators by ones over the given records.
  void UseRecords(const std::vector<Date>& list) {
    calls.assign(static_cast<size_t>(app->interpolatorCount) + 1, Calls{});
    const ModuleSettings s = MakeModuleSettings(app->settings, app->preprocessedName,
                                                app->gridRegistry, 0, app->hruRecords);
    for (int32_t i = 1; i <= app->interpolatorCount; ++i) {
      const int32_t index = app->interpolators[i]->registryIndex;
      app->interpolators[i]->ReleaseModule();
      delete app->interpolators[i];
      int32_t error = 0;
      app->interpolators[i] = new ListInterpolator(
          &error, log.get(), app->statisticsRegistry, app->statisticsCapacity,
          app->settings.meteoNames[i], s, index, list, &calls[static_cast<size_t>(i)]);
    }
  }
  // Answers the next menu from standard input (rank 0 reads it).
  void Answer(const std::string& text) {
    const std::string name = "run_answer_" + TestName() + ".txt";
    testutil::WriteFile(name, text);
    ASSERT_NE(std::freopen(name.c_str(), "r", stdin), nullptr);
  }
  std::string Console() {
    std::string text = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    return text;
  }

  std::string controlName;
  std::unique_ptr<DiagnosticsLog> log;
  std::unique_ptr<ModellApplication> app;
  std::vector<std::string> arguments;
  std::vector<char*> argv;
  std::vector<Calls> calls;
  int32_t zoneCodeMap[2] = {0, 1};
  ZoneRecord zoneRecords[2] = {};
};

TEST_F(RunTest, EverySubmodelOffRunsToTheEndAndReleasesInOrder) {
  Build(ExampleControl());
  // Irrigation, groundwater, routing and surface routing work on the
  // soil-model zones of the
  // unsaturated zone; while that is off they get none and stay off without a
  // name. Named here, they show their place in the release log.
  const std::pair<modelobject*, const char*> unnamed[] = {
      {app->irrigation, "irrigation"},
      {app->groundwater, "groundwater_flow"},
      {app->routing, "routing_model"},
      {app->surfaceRouting, "SurfaceRoutingModel"}};
  for (const auto& [module, name] : unnamed) {
    EXPECT_STREQ(module->moduleName, "");
    std::snprintf(module->moduleName, kModuleNameSize, "%s", name);
  }
  EXPECT_EQ(app->initComplete, 1);
  EXPECT_FALSE(app->interceptionFirst);
  EXPECT_EQ(app->subStepCount, 1);
  EXPECT_EQ(app->tracerCount, 0);
  ASSERT_EQ(app->interpolatorCount, 5);
  for (auto* flag : app->fpeFlags) EXPECT_NE(flag, nullptr);
  // The run walks the station data to the end of the model time.
  EXPECT_EQ(app->run(), 0);
  EXPECT_EQ(app->year, 2004);
  EXPECT_EQ(app->month, 1);
  EXPECT_EQ(app->day, 3);
  EXPECT_EQ(app->hour, 23);
  app->ClearMemory();
  EXPECT_EQ(app->interpolatorCount, 0);
  EXPECT_EQ(app->defaults, nullptr);
  EXPECT_EQ(app->gridRegistry, nullptr);
  for (auto* flag : app->fpeFlags) EXPECT_EQ(flag, nullptr);
  if (parallel::Rank() != 0) return;

  const std::string console = Console();
  EXPECT_NE(console.find("end of initialization reached..."), std::string::npos);
  EXPECT_NE(console.find("initializing module special_output"), std::string::npos);
  // The release log, in its fixed order: the state file is shared.
  std::vector<std::string> released;
  const std::regex entry("deleting (module|interpolator for) ([A-Za-z_]+)");
  for (std::sregex_iterator it(console.begin(), console.end(), entry), end; it != end; ++it)
    if ((*it)[1] == "interpolator for" || released.empty() || released.back() != (*it)[2])
      released.push_back((*it)[2]);
  const std::vector<std::string> expected = {
      "global_radiation",   "air_humidity",         "wind_speed",
      "precipitation",      "temperature",          "routing_model",         "unsatzon_model",
      "SiltingUpModel",     "SurfaceRoutingModel",  "interception_model",    "irrigation",
      "snow_model",         "evapotranspiration",   "radiation_correction",  "RegionalSuperposition",
      "precipitation_correction", "groundwater_flow", "tracer_ini",          "defaults"};
  EXPECT_EQ(released, expected);
  const size_t end = console.find("reached end of simulation sucessfully");
  const size_t ok = console.find("o.k.\n");
  const size_t deleting = console.find("deleting modules...");
  EXPECT_TRUE(end < ok && ok < deleting && deleting != std::string::npos) << console;
}

// An ASCII grid file of the example (24 x 30 cells) as rows of values.
std::vector<std::vector<double>> ReadExampleGrid(const std::string& path) {
  std::istringstream in(testutil::ReadFile(path));
  std::string word;
  for (int i = 0; i < 12; ++i) in >> word;
  std::vector<std::vector<double>> rows(31, std::vector<double>(25, 0.0));
  for (int r = 1; r <= 30; ++r)
    for (int c = 1; c <= 24; ++c) in >> rows[r][c];
  return rows;
}

TEST_F(RunTest, TheExampleFollowsTheLeafAreaIndexOfEveryDay) {
  Build(ExampleControl());
  EXPECT_EQ(app->run(), 0);
  app->ClearMemory();
  parallel::Barrier();
  if (parallel::Rank() != 0) return;
  // Meadow (1) and forest (2): leaf area 1 and 2 on day 1, 5 and 6 at the
  // fix point of day 180, which comes 0.05 days per metre above 400 m later.
  const auto dem = ReadExampleGrid(PLUVAN_EXAMPLE_DIR "/dem.asc");
  const auto landuse = ReadExampleGrid(PLUVAN_EXAMPLE_DIR "/landuse.asc");
  for (int day = 1; day <= 3; ++day) {
    const std::string file = "out_" + TestName() + "/leaf_area_index1_2004010" +
                             std::to_string(day) + ".023";
    SCOPED_TRACE(file);
    const auto lai = ReadExampleGrid(file);
    int cells = 0;
    for (int r = 1; r <= 30; ++r)
      for (int c = 1; c <= 24; ++c) {
        if (landuse[r][c] == -9999.0) {
          EXPECT_EQ(lai[r][c], -9999.0);
          continue;
        }
        const double low = landuse[r][c] == 1.0 ? 1.0 : 2.0;
        const double summer = 180.0 + std::trunc(0.05 * (dem[r][c] - 400.0));
        const double expected = low + 4.0 * (day - 1) / (summer - 1.0);
        EXPECT_NEAR(lai[r][c], expected, 1e-5 * expected) << r << "," << c;
        ++cells;
      }
    EXPECT_EQ(cells, 474);
  }
}

// Irrigation, groundwater and routing work on the sub-basins of the
// unsaturated zone: switched on while it is off, each stays off and says so.
TEST_F(RunTest, ModulesWithoutTheUnsaturatedZoneWarn) {
  Build(ExampleControl({{"[routing_model]\n0 ", "[routing_model]\n1 "}}));
  for (const char* on : {"[groundwater_flow]\n1 ", "[irrigation]\n1 "})
    EXPECT_NE(testutil::ReadFile(PLUVAN_EXAMPLE_DIR "/control.txt").find(on), std::string::npos)
        << on;
  EXPECT_EQ(app->initComplete, 1);
  EXPECT_EQ(app->groundwater->GetFlowControl(), 0);
  EXPECT_EQ(app->routing->GetFlowControl(), 0);
  if (parallel::Rank() != 0) return;
  const std::string console = Console();
  for (const char* module : {"irrigation", "groundwater_flow", "routing_model"})
    EXPECT_NE(console.find(std::string("the module ") + module + " is switched on in [" + module +
                           "] but stays off: it works on the sub-basins of the unsaturated zone"),
              std::string::npos)
        << module << "\n" << console;
}

TEST_F(RunTest, MissingSectionEndsTheSetUp) {
  const char* sections[] = {"[substance_transport]", "[precipitation_correction]",
                            "[RegionalSuperposition]", "[radiation_correction]",
                            "[evapotranspiration]", "[snow_model]", "[interception_model]",
                            "[SiltingUpModel]", "[unsatzon_model]"};
  for (const char* section : sections) {
    SCOPED_TRACE(section);
    Console();
    EXPECT_EQ(testutil::RaisedCode([&] { Build(ExampleControl({{section, "[renamed]"}})); }), 17);
    const std::string console = Console();
    if (parallel::Rank() == 0 && std::string(section) != "[substance_transport]") {
      EXPECT_NE(console.find(std::string("error in control file, ") + section + "; (EOF)not found!"),
                std::string::npos)
          << console;
    }
  }
  // The special output alone may be left out.
  Build(ExampleControl({{"[special_output]", "[renamed]"}}));
  EXPECT_EQ(app->specialOutput->GetFlowControl(), 0);
  EXPECT_EQ(app->initComplete, 1);
}

TEST_F(RunTest, SpecialOutputWritesOneRowPerStep) {
  // One point of the standard grid "topographic_faktor" in row 10, column 5.
  const std::string file = "so_" + TestName() + ".txt";
  const std::string head =
      "[special_output]\n0        no series at special points\n$step    time step in minutes\n";
  const std::string section =
      "[special_output]\n1\n$step\nnumfiles = 1;\n{\n filename = " + file +
      ";\n header = topo;\n entity\n {\n  ID = topographic_faktor;\n  Symbol = TF;\n"
      "  Xcoords = 462450;\n  Ycoords = 5260050;\n }\n}\n";
  Build(ExampleControl({{head, section}}));
  UseRecords({std::begin(kRecords), std::end(kRecords)});
  EXPECT_EQ(app->run(), 0);
  const int steps = calls[1].interpolate;
  EXPECT_EQ(steps, 3);
  app->ClearMemory();
  parallel::Barrier();
  if (parallel::Rank() != 0) return;

  // The cell's value as the grid file holds it.
  std::istringstream grid(testutil::ReadFile(PLUVAN_EXAMPLE_DIR "/topo_index.asc"));
  std::string word;
  for (int i = 0; i < 12; ++i) grid >> word;
  double value = 0;
  for (int k = 0; k < 9 * 24 + 5; ++k) grid >> value;

  // Series files go to the output directory like every other output.
  std::istringstream written(testutil::ReadFile("out_" + TestName() + "/" + file));
  std::vector<std::string> lines;
  for (std::string line; std::getline(written, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u + static_cast<size_t>(steps));
  EXPECT_EQ(lines[0], "YY\tMM\tDD\tHH\tTF/5/10");
  EXPECT_EQ(lines[1], "topo");
  // Coordinates are labelled with six significant digits (%g).
  EXPECT_EQ(lines[2], "YY\tMM\tDD\tHH\tTF/462450/5.26005e+06");
  char expected[100];
  for (int i = 0; i < steps; ++i) {
    const Date& d = kRecords[i];
    std::snprintf(expected, sizeof expected, "%lld\t%lld\t%lld\t%lld\t%g",
                  static_cast<long long>(d.year), static_cast<long long>(d.month),
                  static_cast<long long>(d.day), static_cast<long long>(d.hour), value);
    EXPECT_EQ(lines[3 + static_cast<size_t>(i)], expected);
  }
  std::filesystem::remove(file);
}

TEST_F(RunTest, SwitchedOnModuleStaysOffWithAWarningOrStopsOnAnIncompleteSection) {
  // The surface routing works on the sub-basins of the unsaturated zone:
  // with that zone off (as here) the example's switched-on surface routing
  // stays off with a WARNING.
  {
    Console();
    EXPECT_EQ(testutil::RaisedCode([&] { Build(ExampleControl()); }), 0);
    if (parallel::Rank() == 0) {
      const std::string console = Console();
      EXPECT_NE(console.find("the module SurfaceRoutingModel is switched on in "
                             "[SurfaceRoutingModel] but stays off: it works on the sub-basins of "
                             "the unsaturated zone"),
                std::string::npos)
          << console;
    }
  }
  // The superposition reads its number of entities after the time step:
  // without it the section is incomplete.
  EXPECT_EQ(testutil::RaisedCode([&] {
              Build(ExampleControl({{"[RegionalSuperposition]\n0 ", "[RegionalSuperposition]\n1 "}}));
            }),
            133);
  if (parallel::Rank() == 0) {
    EXPECT_NE(Console().find("could not read \"NumberOfEntities\" keyword in section "
                             "[RegionalSuperposition]"),
              std::string::npos);
  }
}

// The gauge correction of the example on each process count, with and
// without the regional superposition (one entity "raw" that copies the
// precipitation grid before the grid is corrected): with it the grid is
// corrected and the station values are not, without it the station values
// are corrected once and the grid not again.
TEST_F(RunTest, PrecipitationIsCorrectedOnTheStationsOrOnTheGrid) {
  // Six hours with snow at some stations.
  const std::vector<std::pair<std::string, std::string>> shortRun = {
      {"0        start hour", "14       start hour"},
      {"1        start day", "3        start day"},
      {"23       end hour", "19       end hour"}};
  const std::pair<std::string, std::string> superposition[] = {
      {"0        regional superposition switched off\n$step    time step in minutes\n",
       "1        superposition on\n$step    time step in minutes\nNumberOfEntities = 1;\nraw {\n"
       "entityinputgrid = precipitation; regions = 1; weights = 1;\n"
       "outputgrid = raw.asc; writecode = 0; outputtable = raw.stat; statcode = 0;\n}\n"}};
  struct Grids {
    std::vector<double> precipitation, temperature, raw;
  };
  // A run to its end; the own cells of its last step's grids.
  auto run = [&](std::vector<std::pair<std::string, std::string>> edits, bool superposed) {
    edits.insert(edits.end(), shortRun.begin(), shortRun.end());
    if (superposed) edits.insert(edits.end(), std::begin(superposition), std::end(superposition));
    Build(ExampleControl(edits));
    EXPECT_EQ(app->run(), 0);
    Grids g;
    GridRegistryEntry* registry = app->gridRegistry;
    double** owners = registry[app->defaults->FindGrid("MPIRegions")].grid;
    const int32_t rawIndex = superposed ? app->defaults->FindGrid("raw") : 0;
    for (int32_t r = app->settings.firstRow; r <= app->settings.lastRow; ++r)
      for (int32_t c = 1; c <= app->settings.ncols; ++c) {
        if (registry[1].grid[r][c] == app->settings.nodata || owners[r][c] != parallel::Rank())
          continue;
        g.temperature.push_back(app->interpolators[1]->resultGrid[r][c]);
        g.precipitation.push_back(app->interpolators[2]->resultGrid[r][c]);
        if (rawIndex > 0) g.raw.push_back(registry[rawIndex].grid[r][c]);
      }
    EXPECT_EQ(app->precipitationCorrection->correctGrid, false);
    app->ClearMemory();
    return g;
  };
  const Grids off = run({{"1        gauge correction switched on", "0        gauge"}}, true);
  ASSERT_FALSE(off.raw.empty());
  EXPECT_EQ(off.raw, off.precipitation);
  // Without the increases per m/s of wind speed the factors are the constants.
  const std::pair<std::string, std::string> calm[] = {{"0.02     rain", "0        rain"},
                                                      {"0.12     snow", "0        snow"}};
  // Superposed: the entity saw the uncorrected grid, which is then
  // corrected cell by cell.
  const Grids grid = run({{"1.03     rain", "1.1      rain"},
                          {"1.15     snow", "1.3      snow"}, calm[0], calm[1]},
                         true);
  EXPECT_EQ(grid.raw, off.precipitation);
  int rain = 0, snow = 0;
  for (size_t k = 0; k < grid.raw.size(); ++k) {
    const bool isRain = grid.temperature[k] > 1.0;
    (isRain ? rain : snow) += grid.raw[k] > 0.0;
    EXPECT_DOUBLE_EQ(grid.precipitation[k], grid.raw[k] * (isRain ? 1.1 : 1.3)) << k;
  }
  EXPECT_GT(rain + snow, 0) << "some precipitation";
  // Not superposed: one factor for every station scales the grid once.
  const Grids stations =
      run({{"1.03     rain", "1.2      rain"}, {"1.15     snow", "1.2      snow"}, calm[0], calm[1]},
          false);
  ASSERT_EQ(stations.precipitation.size(), off.precipitation.size());
  for (size_t k = 0; k < off.precipitation.size(); ++k)
    EXPECT_NEAR(stations.precipitation[k], 1.2 * off.precipitation[k],
                1e-12 * (1.0 + off.precipitation[k]))
        << k;
}

struct MenuCase {
  const char* answer;
  int returned;
  int steps;     // interpolations of interpolator 1
  int flushes;   // flushes of interpolator 1
  bool endDate;  // the end date became the date of the data
};

void PrintTo(const MenuCase& c, std::ostream* out) { *out << "answer \"" << c.answer << "\""; }

class CtrlCMenuTest : public RunTest, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(CtrlCMenuTest, Choice) {
  const MenuCase& c = GetParam();
  Build(ExampleControl());
  UseRecords({std::begin(kRecords), std::end(kRecords)});
  if (parallel::Rank() == 0) Answer(c.answer);
  SetInterruptTarget(&app->ctrlCFlag);
  // The signal came on the last process; the poll brings it to rank 0.
  if (parallel::Rank() == parallel::Size() - 1) app->ctrlCFlag = 1;
  std::signal(SIGINT, SIG_IGN);  // as the handler leaves it
  EXPECT_EQ(app->run(), c.returned);
  EXPECT_EQ(calls[1].interpolate, c.steps);
  EXPECT_EQ(calls[2].interpolate, c.steps);
  EXPECT_EQ(calls[1].flush, c.flushes);
  EXPECT_EQ(calls[1].endToDataDate, c.endDate ? 1 : 0);
  const int64_t firstRecord = DateKey(2004, 1, 1, 22);
  EXPECT_EQ(app->defaults->endKey == firstRecord, c.endDate);
  EXPECT_EQ(app->snow->endKey == firstRecord, c.endDate);
  // The handler is armed again after every answer.
  struct sigaction current {};
  sigaction(SIGINT, nullptr, &current);
  EXPECT_EQ(current.sa_handler, &OnInterrupt);
  if (parallel::Rank() == 0) {
    EXPECT_NE(Console().find("Ctrl-C: cancel the model? \n0 = no (continue)"), std::string::npos);
  }
  // Choice 1 writes everything as a normal end does.
  app->ClearMemory();
  EXPECT_EQ(calls[1].flush, c.flushes + 1);
}

INSTANTIATE_TEST_SUITE_P(Answers, CtrlCMenuTest,
                         ::testing::Values(MenuCase{"0\n", 0, 3, 0, false},
                                           MenuCase{"  3\n", 0, 3, 1, false},
                                           MenuCase{"7\n", 0, 3, 0, false},
                                           MenuCase{"x\n", 0, 3, 0, false},
                                           MenuCase{"", 0, 3, 0, false},
                                           MenuCase{"1\n", 99, 1, 0, true}));

TEST_F(RunTest, CtrlCChoiceTwoEndsTheProcess) {
  if (parallel::Size() > 1) GTEST_SKIP() << "a death test runs on one process";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Build(ExampleControl());
        Answer("2\n");
        // The console goes where the death test looks.
        dup2(STDERR_FILENO, STDOUT_FILENO);
        app->ctrlCFlag = 1;
        app->run();
      },
      testing::ExitedWithCode(98), "program manually killed by pressing Ctrl-C and selecting 2!");
}

TEST_F(RunTest, CtrlCChoiceOneWithoutInterpolator) {
  Build(ExampleControl({{"5        number of meteorological", "0        number of meteorological"},
                        {kExampleNames, ""},
                        {"1        gauge correction switched on", "0        no precipitation"}}));
  ASSERT_EQ(app->interpolatorCount, 0);
  if (parallel::Rank() == 0) Answer("1\n");
  app->ctrlCFlag = 1;
  // No data date to take: the end dates stay, the run ends after its step.
  EXPECT_EQ(app->run(), 99);
  EXPECT_EQ(app->year, -9999);
  EXPECT_EQ(app->defaults->endKey, DateKey(2004, 1, 3, 23));
  app->ClearMemory();
}

TEST_F(RunTest, SpinUpPasses) {
  struct Case {
    int32_t spinUp, repetitions;
    int steps;
    size_t restarts;
  };
  const Case cases[] = {{1, 3, 9, 2}, {2, 3, 3, 0}, {1, 0, 0, 0}, {0, 5, 3, 0}, {1, 1, 3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.spinUp << " " << c.repetitions);
    Build(ExampleControl());
    UseRecords({std::begin(kRecords), std::end(kRecords)});
    app->spinUpSwitch = c.spinUp;
    app->spinUpRepetitions = c.repetitions;
    Console();
    EXPECT_EQ(app->run(), 0);
    EXPECT_EQ(calls[1].interpolate, c.steps);
    EXPECT_EQ(calls[2].interpolate, c.steps);
    EXPECT_EQ(calls[2].rewind, static_cast<int>(c.restarts));
    if (parallel::Rank() == 0) {
      const std::string console = Console();
      EXPECT_EQ(RunCount(console, "SpinUp reached end of defined time range"), c.restarts);
      if (c.restarts == 2) {
        EXPECT_NE(console.find("for run #1, resetting inputs and starting again now (repetition "
                               "2 of 3)"),
                  std::string::npos);
        EXPECT_NE(console.find("for run #2, resetting inputs and starting again now (repetition "
                               "3 of 3)"),
                  std::string::npos);
      }
    }
    app->ClearMemory();
  }
}

TEST_F(RunTest, SpinUpSectionIsRead) {
  // One class of width 100 of the topographic index: a single unit.
  Build(ExampleControl({{"[special_output]",
                         "[SpinUp]\n1 switch\n1\n3\n1 grid\ntopographic_faktor 100 linear\n"
                         "[special_output]"}}));
  EXPECT_EQ(app->spinUpSwitch, 1);
  EXPECT_EQ(app->preSpinUpSwitch, 1);
  EXPECT_EQ(app->spinUpRepetitions, 3);
  ASSERT_NE(app->hruRecords, nullptr);
  EXPECT_EQ(app->hruRecords->size(), 2u);
  // A word after the pre-spin-up value hides the repetitions.
  EXPECT_EQ(testutil::RaisedCode([&] {
              Build(ExampleControl(
                  {{"[special_output]", "[SpinUp]\n1\n1 pre\n3\n0\n[special_output]"}}));
            }),
            17);
}

// The whole pass, with the unsaturated zone's heat transfer on, runs in
// test_app_run.sh; here the unsaturated zone is off and refuses the pass at
// its first step.
TEST_F(RunTest, PreSpinUpNeedsTheSoilHeat) {
  Build(ExampleControl());
  UseRecords({std::begin(kRecords), std::end(kRecords)});
  app->spinUpSwitch = 1;
  app->preSpinUpSwitch = 1;
  app->spinUpRepetitions = 1;
  Console();
  EXPECT_EQ(testutil::RaisedCode([&] { app->run(); }), 1040);
  EXPECT_EQ(calls[1].interpolate, 1);
  EXPECT_EQ(calls[2].interpolate, 0);
  if (parallel::Rank() == 0) {
    const std::string console = Console();
    EXPECT_NE(console.find("heat transfer model not active in unsatzon_model. This is required "
                           "for pre-SpinUp!"),
              std::string::npos);
  }
  app->ClearMemory();
}

TEST_F(RunTest, PreSpinUpNeedsTheTemperatureFirst) {
  const std::pair<std::string, std::string> cases[] = {
      {"temperature\nprecipitation\n", "precipitation\ntemperature\n"},
      // No variable at all: there is no interpolator to take dates from.
      {"5        number of meteorological", "0        number of meteorological"}};
  for (const auto& edit : cases) {
    SCOPED_TRACE(edit.second);
    std::vector<std::pair<std::string, std::string>> edits = {edit};
    if (edit.second[0] == '0') {
      edits.push_back({kExampleNames, ""});
      edits.push_back({"1        gauge correction switched on", "0        no precipitation"});
    }
    Build(ExampleControl(edits));
    app->spinUpSwitch = 1;
    app->preSpinUpSwitch = 1;
    app->spinUpRepetitions = 1;
    Console();
    EXPECT_EQ(testutil::RaisedCode([&] { app->run(); }), 1035);
    if (parallel::Rank() == 0) {
      const std::string console = Console();
      EXPECT_NE(console.find("temperature interpolation not found. This is required for "
                             "pre-SpinUp!"),
                std::string::npos);
      EXPECT_NE(console.find("Exception in Modellapplication::run() caught!"), std::string::npos);
    }
    app->ClearMemory();
  }
}

TEST_F(RunTest, DumpOptions) {
  struct Case {
    std::vector<std::string> arguments;
    int code;
    bool dump, close, repair;
    int64_t maxFiles;
    const char* entry;
  };
  const Case cases[] = {
      {{"-dumpmode"}, 0, true, false, false, 0, nullptr},
      {{"-dumpmode:"}, 0, true, false, false, 0, "max dumpfiles given in argument -dumpmode: read as 0"},
      {{"-dumpmode:12abc", "-closeAfterDump"}, 0, true, true, false, 12, "read as 12"},
      {{"x-repairAfterDump"}, 0, false, false, true, 0, nullptr},
      // Nothing else is looked for in an argument with "-dumpmode".
      {{"-dumpmode-closeAfterDump"}, 0, true, false, false, 0, nullptr},
      {{"-dumpmode:abc"}, 1061, true, false, false, 0, ", stopped at abc LONG_MAX is defined as9223372036854775807"},
      {{"-dumpmode:99999999999999999999"}, 1061, true, false, false, 0, "C-lib errno: 34"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    std::vector<std::string> words = {"pluvanvzo", "control.txt"};
    for (const auto& a : c.arguments) words.push_back(a);
    std::vector<char*> args;
    for (auto& w : words) args.push_back(w.data());
    Console();
    DumpOptions options;
    EXPECT_EQ(testutil::RaisedCode([&] {
                options = ReadDumpOptions(static_cast<int>(args.size()), args.data(), log.get());
              }),
              c.code);
    const std::string console = Console();
    if (c.entry != nullptr && parallel::Rank() == 0) {
      EXPECT_NE(console.find(c.entry), std::string::npos) << console;
    }
    if (c.code != 0) continue;
    EXPECT_EQ(options.dumpEnabled, c.dump);
    EXPECT_EQ(options.closeAfterDump, c.close);
    EXPECT_EQ(options.repairAfterDump, c.repair);
    EXPECT_EQ(options.maxDumpFiles, c.maxFiles);
  }
  // The run hands them to the modules that dump.
  Build(ExampleControl(), {"-dumpmode:5", "-repairAfterDump"});
  EXPECT_EQ(app->unsatzon->dumpOptions.maxDumpFiles, 5);
  EXPECT_TRUE(app->snow->dumpOptions.repairAfterDump);
}

// The semaphore files: each test process works in a directory of its own.
class SemaphoreTest : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    home = std::filesystem::current_path();
    std::filesystem::current_path(scratch.path());
    app = std::make_unique<ModellApplication>();
    app->log = log.get();
  }
  void TearDown() override {
    std::filesystem::current_path(home);
    RunTest::TearDown();
  }
  std::filesystem::path home;
  testutil::ScratchDir scratch{"semaphore"};
};

TEST_F(SemaphoreTest, WrittenThenRenamed) {
  app->WriteSemaphoreFile("ready.sem", "step 1 done");
  EXPECT_EQ(testutil::ReadFile("ready.sem"), "step 1 done");
  EXPECT_FALSE(std::filesystem::exists(kTemporarySemaphoreFile));
  app->WriteSemaphoreFile("empty.sem", nullptr);
  EXPECT_TRUE(std::filesystem::exists("empty.sem"));
}

TEST_F(SemaphoreTest, FailedWriteIsNotAnnounced) {
  // A full disk: the content cannot be written.
  std::filesystem::create_symlink("/dev/full", kTemporarySemaphoreFile);
  EXPECT_EQ(testutil::RaisedCode([&] { app->WriteSemaphoreFile("ready.sem", "step 1 done"); }), 18);
  EXPECT_FALSE(std::filesystem::exists("ready.sem"));
  std::filesystem::remove(kTemporarySemaphoreFile);
  // The temporary file cannot be made.
  std::filesystem::create_directory(kTemporarySemaphoreFile);
  EXPECT_EQ(testutil::RaisedCode([&] { app->WriteSemaphoreFile("ready.sem", "x"); }), 26);
  EXPECT_FALSE(std::filesystem::exists("ready.sem"));
  std::filesystem::remove(kTemporarySemaphoreFile);
  // The announcing rename fails.
  EXPECT_EQ(testutil::RaisedCode([&] { app->WriteSemaphoreFile("missing/ready.sem", "x"); }), 18);
}

TEST_F(SemaphoreTest, WaitForFile) {
  testutil::WriteFile("there.sem", "");
  Console();
  EXPECT_EQ(app->WaitForFile("there.sem", 10), 1);
  if (parallel::Rank() == 0) {
    EXPECT_NE(Console().find("waiting for external synchronisation file there.sem...found it! "),
              std::string::npos);
  }

  // Ctrl-C while waiting, answered with 0: the wait goes on until the file comes.
  Answer("0\n");
  app->ctrlCFlag = 1;
  std::thread writer([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    testutil::WriteFile("later.sem", "");
  });
  EXPECT_EQ(app->WaitForFile("later.sem", 1000), 1);
  writer.join();
  EXPECT_EQ(app->ctrlCFlag, 0);
  if (parallel::Rank() == 0) {
    EXPECT_NE(Console().find("Ctrl-C pressed while waiting for later.sem"), std::string::npos);
  }

  // Answered with 2: the run ends through error 98.
  Answer("2\n");
  app->ctrlCFlag = 1;
  EXPECT_EQ(testutil::RaisedCode([&] { app->WaitForFile("never.sem", 10); }), 98);
  if (parallel::Rank() == 0) {
    EXPECT_NE(Console().find("Exception in Modellapplication::WaitForFile() caught!"),
              std::string::npos);
  }
}

}  // namespace
