// Whole runs of pluvanvcz's application on copies of the example catchment:
// the Ctrl-C menu, a run without meteorological variables, the wiring of
// modules that are off, the set-up errors and the state file they leave.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "app/programentry.h"
#include "framework/diagnosticslog.h"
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
