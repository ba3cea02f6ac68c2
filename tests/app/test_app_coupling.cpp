// A coupled run of several steps per coupling period: the example with
// hourly records over two days and a daily exchange with an outside model,
// which the script coupling_peer.sh plays. The model waits for the outside
// model at the first step of each day, keeps its grid through the day, and
// writes the day's sums, the running totals with their end-of-day copies
// and its semaphore file after the last step of each day.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/modellapplication.h"
#include "framework/diagnosticslog.h"
#include "meteo/meteointerpol.h"
#include "testutil.h"

namespace {

struct Date {
  int64_t hour, day, month, year;
};

// An interpolator whose input is a fixed list of records.
class ListInterpolator : public meteointerpol {
 public:
  ListInterpolator(int32_t* error, DiagnosticsLog* log, StatisticsRegistryEntry* statistics,
                   int32_t capacity, const char* name, const ModuleSettings& settings,
                   int32_t index, std::vector<Date> list)
      : meteointerpol(error, log, statistics, capacity, name, settings, index),
        records(std::move(list)) {}
  void GetDataDate(int64_t* h, int64_t* d, int64_t* m, int64_t* y) override {
    const Date& r = records[std::min(current, records.size() - 1)];
    *h = r.hour;
    *d = r.day;
    *m = r.month;
    *y = r.year;
  }
  void Interpolate(int64_t, int64_t, int64_t, int64_t) override {}
  void ReadNextRecord() override { ++current; }
  int32_t IsEndOfData() override { return current >= records.size() ? 1 : 0; }
  std::vector<Date> records;
  size_t current = 0;
};

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at == std::string::npos) ADD_FAILURE() << "example lacks " << from;
  else text.replace(at, from.size(), to);
  return text;
}

}  // namespace

TEST(CoupledRun, DailyPeriodsOfHourlySteps) {
  // The run and the outside model share a directory of their own.
  const std::filesystem::path home = std::filesystem::current_path();
  const std::filesystem::path work = home / "coupled_daily";
  std::filesystem::remove_all(work);
  std::filesystem::create_directories(work);
  testutil::CopyExampleInputs(PLUVAN_EXAMPLE_DIR, work);
  ASSERT_EQ(::chdir(work.c_str()), 0);

  std::string text = testutil::ReadFile(PLUVAN_EXAMPLE_DIR "/control.txt");
  text = Replaced(text, "topo_index.asc  topographic_faktor  1 ",
                  "topo_index.asc  topographic_faktor  1  statfile = topo_zones.stat "
                  "statcode = 2001 ");
  // The test's records carry dates of their own, which the routing's inflow
  // file does not follow: the unsaturated zone is off, and with it the
  // routing.
  text = Replaced(text, "[unsatzon_model]\n1 ", "[unsatzon_model]\n0 ");
  text += "\n[ExternalCoupling]\n1\npeer.sem\n1000\nD\n60\n"
          "1\next_topo.asc topographic_faktor 0 0\n"
          "2\ntopo_sum.asc topographic_faktor Sum\ntopo_total.asc topographic_faktor SumTotal_D\n"
          "1\ntopo_zones.txt topographic_faktor Sum\n"
          "model.sem\nready\n";
  // The interpolators are replaced below: no module may hold their grids.
  text = Replaced(text, "[radiation_correction]\n1 ", "[radiation_correction]\n0 ");
  text = Replaced(text, "[evapotranspiration]\n1 ", "[evapotranspiration]\n0 ");
  text = Replaced(text, "[interception_model]\n1 ", "[interception_model]\n0 ");
  text = Replaced(text, "[snow_model]\n1 ", "[snow_model]\n0 ");
  text = Replaced(text, "[SiltingUpModel]\n1 ", "[SiltingUpModel]\n0 ");
  testutil::WriteFile("control.txt", text);
  ASSERT_EQ(std::system("STEPS=2 bash " PLUVAN_PEER " zones.asc 2 > peer.out 2>&1 & "
                        "echo $! > peer.pid"),
            0);

  testing::internal::CaptureStdout();
  auto log = std::make_unique<DiagnosticsLog>("coupled.xml", 4);
  ModellApplication app;
  app.log = log.get();
  std::string program = "pluvanvzo", control = "control.txt";
  char* argv[] = {program.data(), control.data()};
  int code = 0;
  try {
    app.SetUpRun(2, argv, 1);
    app.CreateModules(2, argv);
    const ModuleSettings s = MakeModuleSettings(app.settings, app.preprocessedName,
                                                app.gridRegistry, 0, app.hruRecords);
    // Two hourly steps on each of two days.
    const std::vector<Date> records = {
        {22, 1, 1, 2004}, {23, 1, 1, 2004}, {0, 2, 1, 2004}, {1, 2, 1, 2004}};
    // The interpolators give these dates instead of their stations' data;
    // each keeps its result grid's registry entry.
    for (int32_t i = 1; i <= app.interpolatorCount; ++i) {
      const int32_t index = app.interpolators[i]->registryIndex;
      app.interpolators[i]->ReleaseModule();
      delete app.interpolators[i];
      app.interpolators[i] = nullptr;
      int32_t error = 0;
      app.interpolators[i] =
          new ListInterpolator(&error, log.get(), app.statisticsRegistry, app.statisticsCapacity,
                               app.settings.meteoNames[i], s, index, records);
    }
    code = app.run();
  } catch (int raised) {
    code = raised;
  }
  app.ClearMemory();
  log.reset();
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 0);

  // The outside model is done once the model has written its last file.
  for (int i = 0; i < 100 && testutil::ReadFile("peer.out").find("period 2 done") ==
                                 std::string::npos;
       ++i)
    ::usleep(100000);
  const std::string peer = testutil::ReadFile("peer.out");
  EXPECT_EQ(peer, "period 1 done\nperiod 2 done\n");
  size_t waits = 0;
  for (size_t at = console.find("found it!"); at != std::string::npos;
       at = console.find("found it!", at + 1))
    ++waits;
  EXPECT_EQ(waits, 2u);
  // The running total at the end of each day: 2 steps of 1, then 2 of 2.
  for (const auto& [name, value] : {std::pair{"SumTotal_EndOf_Day_2004_01_01_topo_total.asc", 2},
                                    std::pair{"SumTotal_EndOf_Day_2004_01_02_topo_total.asc", 6}}) {
    std::istringstream grid(testutil::ReadFile(name));
    std::string line;
    for (int i = 0; i < 6; ++i) std::getline(grid, line);
    std::set<double> values;
    for (double v; grid >> v;)
      if (v != -9999.0) values.insert(v);
    EXPECT_EQ(values, std::set<double>{static_cast<double>(value)}) << name;
  }
  if (HasFailure()) std::cout << console;
  // An outside model still waiting after a failed run is stopped.
  const pid_t pid = static_cast<pid_t>(std::atol(testutil::ReadFile("peer.pid").c_str()));
  if (pid > 0) ::kill(pid, SIGTERM);
  ASSERT_EQ(::chdir(home.c_str()), 0);
  std::filesystem::remove_all(work);
}
