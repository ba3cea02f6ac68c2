// Whole runs of pluvanvcz's application on copies of the example catchment:
// the Ctrl-C menu, a run without meteorological variables, the wiring of
// modules that are off, the set-up errors and the state file they leave.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <algorithm>
#include <filesystem>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "app/programentry.h"
#include "framework/diagnosticslog.h"
#include "framework/gridregistry.h"
#include "routing/abflussmodellklasse.h"
#include "snow/schneemodellklasse.h"
#include "soilmodel/infiltrationsmodellklasse.h"
#include "soilmodel/modellapplication.h"
#include "testutil.h"

namespace {

class ProgramRun : public ::testing::Test {
 protected:
  void SetUp() override {
    text = testutil::ReadFile(PLUVAN_EXAMPLE_DIR "/control_cz.txt");
    testutil::CopyGridFiles(PLUVAN_EXAMPLE_DIR, dir.path());
    for (const char* stations : testutil::kExampleStationFiles)
      std::filesystem::copy_file(std::string(PLUVAN_EXAMPLE_DIR "/") + stations, dir / stations);
    home = std::filesystem::current_path();
    // The run reads and writes its files relative to the working directory.
    std::filesystem::current_path(dir.path());
  }
  void TearDown() override {
    std::filesystem::current_path(home);
    std::signal(SIGINT, SIG_DFL);
  }
  // Replaces one piece of the control file.
  void Edit(const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  }
  // The example ends on its first day at the given hour.
  void EndOnFirstDay(int hour) {
    Edit("3        end day", "1        end day");
    Edit("23       end hour", std::to_string(hour) + "       end hour");
  }

  struct Outcome {
    int code = 0;  // the run's exit value, or the code it raised
    std::string console;
  };
  // One run as the program entry makes it, with Ctrl-C pressed before the
  // time loop when `answers` is given; they are read from standard input.
  Outcome Run(const char* answers = nullptr) {
    testutil::WriteFile(dir / "control.txt", text);
    testutil::WriteFile(dir / "answers.txt", answers != nullptr ? answers : "");
    EXPECT_NE(std::freopen((dir / "answers.txt").c_str(), "r", stdin), nullptr);
    std::string words[] = {"pluvanvcz", "control.txt"};
    char* argv[] = {words[0].data(), words[1].data(), nullptr};
    Outcome outcome;
    testing::internal::CaptureStdout();
    {
      DiagnosticsLog log(dir / "diag.xml", 4);
      void (*pressCtrlC)() = +[] { std::raise(SIGINT); };
      int value = 0;
      const int raised = testutil::RaisedCode([&] {
        value = RunApplication(log, 2, argv, 1, currentApplication,
                               answers != nullptr ? pressCtrlC : nullptr);
      });
      outcome.code = raised != 0 ? raised : value;
    }
    outcome.console = testing::internal::GetCapturedStdout();
    return outcome;
  }
  // The run's set-up alone, kept for a look at its wiring.
  int Build() {
    testutil::WriteFile(dir / "control.txt", text);
    std::string words[] = {"pluvanvcz", "control.txt"};
    char* argv[] = {words[0].data(), words[1].data(), nullptr};
    log = std::make_unique<DiagnosticsLog>(dir / "diag.xml", 4);
    app = std::make_unique<ModellApplication>();
    testing::internal::CaptureStdout();
    const int code = testutil::RaisedCode([&] { app->init(log.get(), 2, argv, 1); });
    console = testing::internal::GetCapturedStdout();
    return code;
  }
  // Runs the built set-up and releases it; returns run's value.
  int RunBuilt() {
    testing::internal::CaptureStdout();
    const int value = app->run();
    app->ClearMemory();
    console += testing::internal::GetCapturedStdout();
    return value;
  }
  bool Exists(const std::string& name) { return std::filesystem::exists(dir / name); }
  // The section heads of the state file, in their order.
  std::vector<std::string> StateSections() {
    std::vector<std::string> heads;
    std::istringstream in(testutil::ReadFile(dir / "soil_state"));
    for (std::string line; std::getline(in, line);)
      if (!line.empty() && line[0] == '[') heads.push_back(line);
    return heads;
  }

  testutil::ScratchDir dir{"czprogram"};
  std::filesystem::path home;
  std::string text;
  std::unique_ptr<DiagnosticsLog> log;
  std::unique_ptr<ModellApplication> app;
  std::string console;
};

const std::vector<std::string> kAllSections = {"[routing_model]", "[soil_model]",
                                               "[snow_model]"};

// Answers outside the menu continue the run; 1 ends it after the step at
// its data date with 99 and everything written; 3 flushes and goes on.
// After each the handler is armed again, so that a second
// Ctrl-C shows the menu again.
TEST_F(ProgramRun, CtrlCMenuAnswers) {
  EndOnFirstDay(5);
  struct Case {
    const char* answer;
    int exitValue;
    int steps;  // steps run: the example's first day runs 6 until 5 h
  };
  for (const Case& c : {Case{"-1\n", 0, 6}, Case{"7\n", 0, 6}, Case{"no_number\n", 0, 6},
                        Case{"", 0, 6}, Case{"1\n", 99, 1}, Case{"3\n", 0, 6}}) {
    SCOPED_TRACE(c.answer);
    std::filesystem::remove(dir / "soil_state");
    const Outcome o = Run(c.answer);
    EXPECT_EQ(o.code, c.exitValue) << o.console;
    EXPECT_NE(o.console.find("choose one of the above options: "), std::string::npos);
    EXPECT_NE(o.console.find("o.k.\n\nthe end."), std::string::npos);
    EXPECT_EQ(StateSections(), kAllSections);
    // The routed discharge: a header of three lines and a row per step.
    const std::string routed = testutil::ReadFile(dir / "routed.stat");
    EXPECT_EQ(std::count(routed.begin(), routed.end(), '\n'), 3 + c.steps);
    EXPECT_NE(o.console.find("end of simulation reached successfully!"), std::string::npos);
    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, &OnInterrupt);
  }
}

// Ctrl-C in the middle of the run: answer 3 writes out every statistic
// row buffered so far and the run goes on; the handler is armed again, so
// that a second Ctrl-C shows the menu again, whose answer 1 ends the run
// after that step with 99 and every output and the state file written.
TEST_F(ProgramRun, SecondCtrlCInMidRunShowsTheMenuAgain) {
  ASSERT_EQ(Build(), 0) << console;
  testutil::WriteFile(dir / "answers.txt", "3\n1\n");
  ASSERT_NE(std::freopen((dir / "answers.txt").c_str(), "r", stdin), nullptr);
  SetInterruptTarget(&app->ctrlCFlag);
  ArmInterruptHandler();
  auto rows = [this](const char* file) {
    const std::string text = testutil::ReadFile(dir / file);
    return std::count(text.begin(), text.end(), '\n') - 3;  // below the header
  };
  auto menus = [](const std::string& out) {
    size_t count = 0;
    for (size_t at = out.find("choose one of the above options: "); at != std::string::npos;
         at = out.find("choose one of the above options: ", at + 1))
      ++count;
    return count;
  };
  testing::internal::CaptureStdout();
  for (int step = 0; step < 5; ++step) app->RunOneStep();
  std::raise(SIGINT);
  EXPECT_EQ(app->ctrlCFlag, 1);
  app->RunOneStep();  // the menu, answer 3, then the sixth step
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(menus(out), 1u) << out;
  // The five steps before the menu are in the files; the sixth is buffered.
  EXPECT_EQ(rows("qg.stat"), 5);
  EXPECT_EQ(rows("routed.stat"), 5);
  EXPECT_EQ(app->ctrlCFlag, 0);
  testing::internal::CaptureStdout();
  for (int step = 0; step < 3; ++step) app->RunOneStep();
  std::raise(SIGINT);
  EXPECT_EQ(app->ctrlCFlag, 1);
  EXPECT_EQ(app->run(), 99);  // the menu, answer 1, one step more
  app->ClearMemory();
  out = testing::internal::GetCapturedStdout();
  SetInterruptTarget(nullptr);
  EXPECT_EQ(menus(out), 1u) << out;
  EXPECT_EQ(rows("qg.stat"), 10);
  EXPECT_EQ(rows("routed.stat"), 10);
  EXPECT_EQ(StateSections(), kAllSections);
  EXPECT_NE(out.find("o.k.\n\nthe end."), std::string::npos);
}

// Answer 2 stops the run with 98 after its WARNING: no release, no state.
TEST_F(ProgramRun, CtrlCAnswerTwoStopsWithoutState) {
  EndOnFirstDay(2);
  const Outcome o = Run("2\n");
  EXPECT_EQ(o.code, 98);
  const size_t warning =
      o.console.find("program manually killed by pressing Ctrl-C and selecting 2!");
  const size_t fatal = o.console.find("Exception in Modellapplication::run() caught!");
  EXPECT_TRUE(warning != std::string::npos && fatal != std::string::npos && warning < fatal)
      << o.console;
  EXPECT_FALSE(Exists("soil_state"));
  EXPECT_EQ(o.console.find("end of simulation reached successfully!"), std::string::npos);
}

// Without meteorological variables the loop makes one step without a date,
// and answer 1 there changes no end date (there is no data date).
TEST_F(ProgramRun, NoMeteorologicalVariablesMakeOneStep) {
  Edit("[meteo_data_count]\n5", "[meteo_data_count]\n0");
  Edit("1        gauge correction switched on", "0        no precipitation");
  // Every module that needs a meteorological grid is off.
  for (const char* section : {"[evapotranspiration]", "[snow_model]", "[interception_model]",
                              "[soil_model]", "[infiltration_model]"})
    Edit(std::string(section) + "\n1", std::string(section) + "\n0");
  for (const char* name :
       {"temperature", "precipitation", "wind_speed", "air_humidity", "global_radiation"}) {
    const std::string line = std::string("\n") + name + "\n";
    if (const size_t at = text.find(line, text.find("[meteo_names]"));
        at != std::string::npos && at < text.find("[zone_grid]"))
      text.erase(at, line.size() - 1);
  }
  for (const bool ctrlC : {false, true}) {
    SCOPED_TRACE(ctrlC);
    ASSERT_EQ(Build(), 0) << console;
    if (ctrlC) {
      testutil::WriteFile(dir / "answers.txt", "1\n");
      ASSERT_NE(std::freopen((dir / "answers.txt").c_str(), "r", stdin), nullptr);
      app->ctrlCFlag = 1;
    }
    EXPECT_EQ(RunBuilt(), ctrlC ? 99 : 0) << console;
    for (int64_t part : {app->hour, app->day, app->month, app->year}) EXPECT_EQ(part, -9999);
    EXPECT_NE(console.find("o.k.\n\nthe end."), std::string::npos);
    app.reset();
    log.reset();
  }
}

// Modules that are off are not bound: without interception the soil model
// takes the throughfall of layer 0 after the snow; tracers are read, not
// carried; without the routing no Qg is bound and no routing section is
// written; without the snow model it gets no Qg and writes no section.
TEST_F(ProgramRun, ModulesThatAreOffAreNotBound) {
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    std::vector<std::string> sections;
  };
  const std::string tracer =
      "2        number of substances carried with the water\n"
      "Chloride non_radioactive non_evaporating min_conc = 0.5 max_conc = 10 mg/l soilini = 1.5 "
      "gwini = 2.5 statcode = 1 gridcode = 3 path = ./ statext = .sta gridext = .grd\n"
      "Nitrate non_radioactive non_evaporating min_conc = 0 max_conc = 50 mg/l soilini = 1 "
      "gwini = 2 statcode = 0 gridcode = 0 path = ./ statext = .sta gridext = .grd\n";
  const std::string original = text;
  for (const Case& c :
       {Case{"interception off", "[interception_model]\n1", "[interception_model]\n0",
             kAllSections},
        Case{"tracers", "0        number of substances carried with the water (none)\n",
             tracer.c_str(), kAllSections},
        Case{"routing off", "[routing_model]\n1", "[routing_model]\n0",
             {"[soil_model]", "[snow_model]"}},
        Case{"snow off", "[snow_model]\n1", "[snow_model]\n0",
             {"[routing_model]", "[soil_model]"}}}) {
    SCOPED_TRACE(c.name);
    text = original;
    EndOnFirstDay(1);
    Edit(c.from, c.to);
    std::filesystem::remove(dir / "soil_state");
    ASSERT_EQ(Build(), 0) << console;
    const std::string name = c.name;
    EXPECT_EQ(app->tracerCount, 0);
    if (name == "interception off") {
      EXPECT_EQ(app->interceptionMethod, 0);
      EXPECT_FALSE(app->interceptionFirst);
      EXPECT_FALSE(app->soilModel->interceptionFirst);
    }
    if (name == "routing off") {
      EXPECT_EQ(app->routing->initComplete, 0);
      EXPECT_EQ(app->routing->dischargeInput, nullptr);
    } else {
      EXPECT_EQ(app->routing->initComplete, 1);
      EXPECT_EQ(app->routing->dischargeInput, app->soilModel->GetTotalRunoff());
    }
    if (name == "snow off") {
      EXPECT_EQ(app->snow->initComplete, 0);
      EXPECT_FALSE(app->soilModel->glacierRunoffFromSnow);
    } else {
      EXPECT_EQ(app->snow->initComplete, 1);
    }
    EXPECT_EQ(RunBuilt(), 0) << console;
    EXPECT_EQ(StateSections(), c.sections);
    app.reset();
    log.reset();
  }
}

// Every set-up error ends the set-up with its code and the init FATAL line;
// a set-up that failed after the soil model was built writes no state.
TEST_F(ProgramRun, SetUpErrorsEndWithTheirCode) {
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    int code;
  };
  const std::string original = text;
  for (const Case& c :
       {Case{"routing description", "ZL 1 (modus", "ZL 0 (modus", 42},
        Case{"missing section", "[infiltration_model]\n1", "[infiltration_mode]\n1", 17},
        Case{"missing station file", "stations_wind_speed.dat", "no_such_file.dat", 0}}) {
    SCOPED_TRACE(c.name);
    text = original;
    Edit(c.from, c.to);
    std::filesystem::remove(dir / "soil_state");
    const int code = Build();
    if (c.code != 0)
      EXPECT_EQ(code, c.code) << console;
    else
      EXPECT_NE(code, 0) << console;
    EXPECT_NE(console.find("exceptions in ModellApplication::init() caught!"), std::string::npos);
    app.reset();  // the entry frees a failed set-up without a release
    log.reset();
    EXPECT_FALSE(Exists("soil_state"));
  }
}

// The example's station files and upstream inflow at another step length:
// each hourly record four times at 15 minutes (the precipitation and the
// global radiation, sums per step, a quarter each), or one record per day
// at hour 0 (their sums, the means of the rest, of the values present; none
// present: missing). The records carry the hour alone: the quarter-hours of
// an hour share its stamp.
void ResampleInputs(const std::filesystem::path& dir, int stepMinutes) {
  for (const char* name : {"stations_temperature.dat", "stations_precipitation.dat",
                           "stations_wind_speed.dat", "stations_air_humidity.dat",
                           "stations_global_radiation.dat", "inflow_upstream.dat"}) {
    const bool sum = std::strcmp(name, "stations_precipitation.dat") == 0 ||
                     std::strcmp(name, "stations_global_radiation.dat") == 0;
    std::istringstream in(testutil::ReadFile(dir / name));
    std::ostringstream out;
    std::string line;
    // The header runs to the line of the column names.
    while (std::getline(in, line)) {
      out << line << '\n';
      if (line.rfind("YYYY", 0) == 0) break;
    }
    struct Day {
      std::string stamp;
      std::vector<double> total, count;
    } day;
    auto flushDay = [&]() {
      if (day.stamp.empty()) return;
      out << day.stamp;
      for (size_t k = 0; k < day.total.size(); ++k)
        out << ' ' << (day.count[k] == 0.0 ? 9999.0 : sum ? day.total[k] : day.total[k] / day.count[k]);
      out << '\n';
    };
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      int year, month, dayOfMonth, hour;
      if (!(fields >> year >> month >> dayOfMonth >> hour)) continue;
      std::vector<double> values;
      for (double v; fields >> v;) values.push_back(v);
      char stamp[32];
      if (stepMinutes == 15) {
        std::snprintf(stamp, sizeof stamp, "%04d %02d %02d %02d", year, month, dayOfMonth, hour);
        for (int q = 0; q < 4; ++q) {
          out << stamp;
          for (double v : values) out << ' ' << (sum && v > -999 && v < 999 ? v / 4.0 : v);
          out << '\n';
        }
        continue;
      }
      std::snprintf(stamp, sizeof stamp, "%04d %02d %02d 00", year, month, dayOfMonth);
      if (day.stamp != stamp) {
        flushDay();
        day = Day{stamp, std::vector<double>(values.size(), 0.0),
                  std::vector<double>(values.size(), 0.0)};
      }
      for (size_t k = 0; k < values.size(); ++k)
        if (values[k] > -999 && values[k] < 999) {
          day.total[k] += values[k];
          day.count[k] += 1.0;
        }
    }
    flushDay();
    testutil::WriteFile(dir / name, out.str());
  }
}

// The water of every sub-basin of the catchment over a whole run, for
// steps of 60, 15 and 1440 minutes: what fell on the cells free of ice,
// with the glacier runoff that the snow model hands to the glacier's
// sub-basin (14), equals what evaporated there, what ran off as the soil
// model's total runoff and what the stores gained. The glacier's ice and
// its runoff reservoirs are the snow model's, which this balance does not
// see. The stores: interception, snow, the root zone, the inactive soil, the
// drainage and interflow storages, the saturated zone under the cells
// free of ice (less its mean deficit), the direct runoff on its way through the flow-time zones and the
// two linear storages of direct runoff and delayed baseflow. The linear
// storages' outflow steps a exp(-dt/k) form, under which the storage is the
// outflow times a / (1 - a). The vegetation stays the same all year: its
// daily rescaling of the root zone is not this balance's matter. The
// delayed baseflow at the start is given per step. The same rain in
// quarter-hour steps makes about the same runoff and evaporation as in
// hourly steps: each of the soil model's conversions to the step (rates,
// storage constants, the macropore threshold, the conductivity) counts;
// the routing warns of its storage constants at steps other than an hour.
TEST_F(ProgramRun, WholeRunWaterBalanceClosesForEveryStepLength) {
  const std::string original = text;
  struct Totals {
    double precipitation = 0.0, glacier = 0.0, evapotranspiration = 0.0, runoff = 0.0;
    double interflow = 0.0;
    double start = 0.0, end = 0.0;
    int steps = 0;
  };
  std::vector<Totals> runs;
  for (const int step : {60, 15, 1440}) {
    SCOPED_TRACE(step);
    text = original;
    Edit("$set $step = 60", "$set $step = " + std::to_string(step));
    for (const char* name : {"Albedo", "rsc", "LAI", "Z0", "VCF", "RootDepth"})
      for (size_t at = text.find(std::string("  ") + name + " = "); at != std::string::npos;
           at = text.find(std::string("  ") + name + " = ", at + 1)) {
        const size_t value = text.find('=', at) + 2;
        const size_t space = text.find(' ', value);
        const std::string first = text.substr(value, space - value);
        text.replace(value, text.find(';', value) - value, first + " " + first + " " + first);
      }
    testutil::CopyGridFiles(PLUVAN_EXAMPLE_DIR, dir.path());
    for (const char* stations : testutil::kExampleStationFiles)
      std::filesystem::copy_file(std::string(PLUVAN_EXAMPLE_DIR "/") + stations, dir / stations,
                                 std::filesystem::copy_options::overwrite_existing);
    if (step != 60) ResampleInputs(dir.path(), step);
    {
      char qbb[64];
      std::snprintf(qbb, sizeof qbb, "%g     %g        QBBini", 0.01 * step / 60.0, 0.01 * step / 60.0);
      Edit("0.01     0.01        QBBini", qbb);
    }
    std::filesystem::remove(dir / "soil_state");
    ASSERT_EQ(Build(), 0) << console;
    infiltrationsmodellklasse& soil = *app->soilModel;
    auto grid = [this](const char* name) -> double** {
      for (int32_t i = 1; i < kGridRegistryFull; ++i)
        if (app->gridRegistry[i].internalName != nullptr &&
            std::strcmp(app->gridRegistry[i].internalName, name) == 0)
          return app->gridRegistry[i].grid;
      ADD_FAILURE() << "no grid " << name;
      return nullptr;
    };
    double** precipitation = grid("precipitation");
    double** evapotranspiration = grid("real_transpiration0");
    double** interception = grid("interception_storage0");
    double** solid = grid("snowstorage_solid");
    double** liquid = grid("snowstorage_liquid");
    const schneemodellklasse& snow = *app->snow;
    ASSERT_EQ(soil.subbasinCount, 4);
    const size_t glacierSubbasin = static_cast<size_t>(soil.subbasinIndexOfCode[14]);
    ASSERT_FALSE(soil.glacierSubbasin.empty());
    ASSERT_NE(soil.glacierSubbasin[glacierSubbasin], 0);
    // Every cell, and the cells free of ice, of each sub-basin.
    std::vector<double> cells(static_cast<size_t>(soil.subbasinCount) + 1, 0.0);
    std::vector<double> soilCells(cells.size(), 0.0);
    auto forCells = [&](auto f) {
      for (int32_t r = soil.firstRow; r <= soil.lastRow; ++r)
        for (int32_t c = soil.rowRanges[r].first; c <= soil.rowRanges[r].last; ++c)
          if (soil.SubbasinCell(r, c) && !soil.GlacierCell(r, c)) f(r, c);
    };
    for (int32_t r = soil.firstRow; r <= soil.lastRow; ++r)
      for (int32_t c = soil.rowRanges[r].first; c <= soil.rowRanges[r].last; ++c)
        if (soil.SubbasinCell(r, c)) cells[static_cast<size_t>(soil.SubbasinOf(r, c))] += 1.0;
    forCells(
        [&](int32_t r, int32_t c) { soilCells[static_cast<size_t>(soil.SubbasinOf(r, c))] += 1.0; });
    ASSERT_LT(soilCells[glacierSubbasin], cells[glacierSubbasin]);
    ASSERT_GT(soilCells[glacierSubbasin], 0.0);
    // Every store of the soil and the snow on the cells free of ice, in mm
    // over one cell.
    auto storage = [&]() {
      double sum = 0.0;
      double** SB = soil.soilStorage;
      double** nFK = soil.capacity;
      double** SUZ = soil.Grid(bodenmodellklasse::kSUZ);
      double** SIF = soil.Grid(bodenmodellklasse::kSIF);
      double** SBia = soil.Grid(bodenmodellklasse::kSBia);
      double** nFKia = soil.Grid(bodenmodellklasse::kNFKia);
      forCells([&](int32_t r, int32_t c) {
        sum += interception[r][c] + solid[r][c] + liquid[r][c] + SB[r][c] * nFK[r][c] +
               SUZ[r][c] + SIF[r][c] - (1.0 - SBia[r][c]) * nFKia[r][c];
      });
      for (int32_t k = 1; k <= soil.subbasinCount; ++k) {
        const auto i = static_cast<size_t>(k);
        const soilcell::Parameters& p = soil.parameters[i];
        const double e = std::exp(-soil.timeStep / p.kQD);
        const double f = std::exp(-soil.timeStep / p.kQBB);
        double transit = 0.0;
        for (int32_t z = 2; z <= soil.maxzeit[i]; ++z)
          transit += soil.zoneFZT[i][static_cast<size_t>(z)].weightedSum;
        sum += transit + cells[i] * (soil.QD[i] * e / (1.0 - e) + soil.QBB[i] * f / (1.0 - f)) -
               soilCells[i] * soil.SDmean[i];
      }
      return sum;
    };
    Totals t;
    t.start = storage();
    testing::internal::CaptureStdout();
    while (app->endOfRun == 0) {
      app->RunOneStep();
      ++t.steps;
      forCells([&](int32_t r, int32_t c) {
        t.precipitation += precipitation[r][c];
        t.evapotranspiration += evapotranspiration[r][c];
      });
      for (int32_t k = 1; k <= soil.subbasinCount; ++k) {
        const auto i = static_cast<size_t>(k);
        t.runoff += cells[i] * soil.Qg[0][k];
        t.interflow += cells[i] * soil.QI[i];
      }
      // What the snow model wrote into the total runoff before the soil
      // step: its glacier reservoirs' outflow.
      t.glacier += cells[glacierSubbasin] * snow.glacierShareOfSubbasin[glacierSubbasin] *
                   (snow.Qice[glacierSubbasin] + snow.Qfirn[glacierSubbasin] +
                    snow.Qsnow[glacierSubbasin]);
    }
    t.end = storage();
    app->ClearMemory();
    console += testing::internal::GetCapturedStdout();
    const double residual =
        t.precipitation + t.glacier - t.evapotranspiration - t.runoff - (t.end - t.start);
    // The quarter-hours end with the first of the last hour, which the end
    // of the model time stamps; the days with the record of the last day,
    // not with the next day's, which lies past the end at 23 h.
    EXPECT_EQ(t.steps, step == 60 ? 72 : step == 15 ? 71 * 4 + 1 : 3);
    EXPECT_EQ(app->day, 3);
    EXPECT_GT(t.runoff, 0.0);
    EXPECT_GT(t.glacier, 0.0);
    EXPECT_LT(std::fabs(residual), 1e-9 * t.precipitation);
    const bool warned = console.find("with the time step of " + std::to_string(step) +
                                     " minutes of [routing_model]") != std::string::npos;
    EXPECT_EQ(warned, step != 60);
    runs.push_back(t);
    app.reset();
    log.reset();
  }
  // The same water in quarter-hours as in hours (the last hour, which the
  // quarter-hours end in, is dry): about the same evaporation and runoff.
  // The share of the interflow storage that returns to the root zone is
  // one per hour: taken per step, four times as much would return in
  // quarter-hours and the interflow would fall by a sixth.
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_NEAR(runs[1].precipitation, runs[0].precipitation, 1e-9 * runs[0].precipitation);
  EXPECT_NEAR(runs[1].evapotranspiration, runs[0].evapotranspiration,
              0.02 * runs[0].evapotranspiration);
  EXPECT_NEAR(runs[1].runoff, runs[0].runoff, 0.02 * runs[0].runoff);
  EXPECT_NEAR(runs[1].interflow, runs[0].interflow, 0.02 * runs[0].interflow);
}

// A control-file name beyond the buffer is refused, not cut to another file.
TEST_F(ProgramRun, OverlongControlFileNameIsRefused) {
  std::string name(1300, 'c');
  std::string word = "pluvanvcz";
  char* argv[] = {word.data(), name.data(), nullptr};
  log = std::make_unique<DiagnosticsLog>(dir / "diag.xml", 4);
  app = std::make_unique<ModellApplication>();
  testing::internal::CaptureStdout();
  EXPECT_EQ(testutil::RaisedCode([&] { app->init(log.get(), 2, argv, 1); }), 28);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("error opening "), std::string::npos);
  std::string one = "pluvanvcz";
  char* alone[] = {one.data(), nullptr};
  app = std::make_unique<ModellApplication>();
  testing::internal::CaptureStdout();
  EXPECT_EQ(testutil::RaisedCode([&] { app->init(log.get(), 1, alone, 1); }), 2);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("usage: pluvanvcz<32|64>"),
            std::string::npos);
}

// The routing on with the soil model off would stay off in silence.
TEST_F(ProgramRun, RoutingWithoutSoilModelWarns) {
  EndOnFirstDay(1);
  Edit("[soil_model]\n1", "[soil_model]\n0");
  Edit("[infiltration_model]\n1", "[infiltration_model]\n0");
  ASSERT_EQ(Build(), 0) << console;
  EXPECT_NE(console.find("the module routing_model is switched on in [routing_model] "
                         "but stays off: it works on the sub-basins of the soil model, which "
                         "is switched off in [soil_model]"),
            std::string::npos)
      << console;
  EXPECT_EQ(app->routing->initComplete, 0);
  EXPECT_EQ(RunBuilt(), 0) << console;
}

}  // namespace
