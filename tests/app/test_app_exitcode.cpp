// The exit value of a whole program call after Ctrl-C choice 1: the run
// finishes its step, writes everything and the program returns 99. (The
// program entry ends MPI, so this runs in a binary of its own.)
#include <gtest/gtest.h>

#include <filesystem>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "app/modellapplication.h"
#include "app/programentry.h"
#include "testutil.h"

namespace {

const ProgramFlavour kFlavour = {"Pluvan-Qor (MPI) ", "Richards", "usage", true, true,
                                 "Exception"};

// The entry's run of one control file, with Ctrl-C pressed before the loop.
// The run of the program with a Ctrl-C pressed just before its time loop.
int RunWithCtrlC(DiagnosticsLog& log, int argc, char** argv, int position) {
  return RunApplication(log, argc, argv, position, currentApplication, [] { std::raise(SIGINT); });
}

TEST(ExitCode, CtrlCChoiceOneEndsWith99) {
  testutil::ScratchDir dir("exitcode");
  const std::string control = dir / "control.txt";
  testutil::WriteFile(control, testutil::ReadFile(PLUVAN_EXAMPLE_DIR "/control.txt"));
  testutil::CopyGridFiles(PLUVAN_EXAMPLE_DIR, dir.path());
  for (const char* stations :
       {"stations_temperature.dat", "stations_precipitation.dat", "inflow_upstream.dat"})
    std::filesystem::copy_file(std::string(PLUVAN_EXAMPLE_DIR "/") + stations, dir / stations);
  testutil::WriteFile(dir / "answer.txt", "1\n");
  ASSERT_NE(std::freopen((dir / "answer.txt").c_str(), "r", stdin), nullptr);
  const std::string diag = "-diagfile:" + (dir / "diag.xml");
  std::string words[] = {"pluvanvzo", control, diag};
  char* argv[] = {words[0].data(), words[1].data(), words[2].data(), nullptr};
  // The run reads its grids relative to the working directory.
  const auto home = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  testing::internal::CaptureStdout();
  const int exitValue = RunProgram(3, argv, kFlavour, RunWithCtrlC);
  const std::string console = testing::internal::GetCapturedStdout();
  std::filesystem::current_path(home);
  std::signal(SIGINT, SIG_DFL);
  EXPECT_EQ(exitValue, 99);
  EXPECT_NE(console.find("Cntr-C pressed! please wait..."), std::string::npos);
  EXPECT_NE(console.find("choose one of the above options: "), std::string::npos);
  const size_t end = console.find("reached end of simulation sucessfully");
  const size_t exit = console.find("exitcode 99");
  EXPECT_TRUE(end != std::string::npos && exit != std::string::npos && end < exit) << console;
  EXPECT_NE(console.find("o.k.\n\nthe end."), std::string::npos);
}

}  // namespace
