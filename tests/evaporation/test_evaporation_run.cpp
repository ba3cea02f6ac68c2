// The example with the radiation correction, Penman-Monteith and
// interception on several processes against the run of one: every grid
// the day writes is the same, the terrain shadow (traced on process 0 and
// sent to the others) included,
// with the elevation model as an ASCII and as a binary grid. The example's
// catchment has an irregular outline with nodata around it and rough
// terrain, and its cells are shared out so that strips end inside rows.
// The run of one process (test_evaporation_run) writes the reference that
// the runs of two and three compare with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/modellapplication.h"
#include "framework/diagnosticslog.h"
#include "framework/parallel.h"
#include "testutil.h"

namespace {

namespace fs = std::filesystem;

// A binary grid of doubles from an ASCII one: the 12 header values (the
// measures, nodata -9999, six statistics left 0), then the rows from north
// to south.
void WriteBinaryCopy(const std::string& ascii, const std::string& binary) {
  std::ifstream in(ascii);
  std::string word;
  double head[12] = {};
  for (int i = 0; i < 6; ++i) in >> word >> head[i];
  head[5] = -9999.0;
  std::vector<double> values(static_cast<size_t>(head[0] * head[1]));
  for (double& v : values) in >> v;
  std::ofstream out(binary, std::ios::binary);
  out.write(reinterpret_cast<const char*>(head), sizeof head);
  out.write(reinterpret_cast<const char*>(values.data()),
            static_cast<std::streamsize>(values.size() * sizeof(double)));
}

class EvaporationRun : public ::testing::TestWithParam<bool> {
 protected:
  void TearDown() override {
    const std::string console = testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cout << console;
    parallel::Barrier();
  }
};

TEST_P(EvaporationRun, ExampleMatchesOneProcess) {
  const bool binary = GetParam();
  const std::string variant = binary ? "binary" : "ascii";
  const std::string dir = "evaporation_" + variant + "_np" + std::to_string(parallel::Size());
  const std::string reference = "evaporation_" + variant + "_np1/out";
  // Outputs go to out/, the derived grids under the zone grid's own path.
  const std::string output = dir + "/out/";
  parallel::Barrier();
  if (parallel::Rank() == 0) {
    fs::remove_all(dir);
    fs::create_directories(output + dir);
    testutil::CopyExampleInputs(PLUVAN_EXAMPLE_DIR, dir);
    if (binary) WriteBinaryCopy(dir + "/dem.asc", dir + "/dem.bin");
  }
  parallel::Barrier();
  std::string text = testutil::ReadFile(PLUVAN_EXAMPLE_DIR "/control.txt");
  // One day keeps the runs short; its end writes every daily grid.
  auto replace = [&](const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  };
  replace("\n3        end day", "\n1        end day");
  // Every step's grids, stamped: the shadow and the factors of the day's
  // hours, not only the night's last.
  for (size_t at = text.find("\n5        write code"); at != std::string::npos;
       at = text.find("\n5        write code", at + 1))
    text[at + 1] = '2';
  replace("DefaultOutputDirectory = ./", "DefaultOutputDirectory = " + output);
  if (binary) replace("\ndem.asc ", "\ndem.bin ");
  testutil::PointExampleInputsAt(text, dir, {"dem.bin"});
  const std::string control = dir + "/control.txt";
  if (parallel::Rank() == 0) testutil::WriteFile(control, text);
  parallel::Barrier();

  testing::internal::CaptureStdout();
  DiagnosticsLog log(dir + "/diagnostics.xml", 4);
  std::string words[] = {"pluvanvzo", control};
  char* argv[] = {words[0].data(), words[1].data(), nullptr};
  {
    auto app = std::make_unique<ModellApplication>();
    app->log = &log;
    ASSERT_EQ(testutil::RaisedCode([&] {
                app->SetUpRun(2, argv, 1);
                app->CreateModules(2, argv);
              }),
              0);
    // Interception method 11 comes before the snow model.
    EXPECT_TRUE(app->interceptionFirst);
    EXPECT_EQ(app->run(), 0);
    app->ClearMemory();
  }
  parallel::Barrier();
  if (parallel::Rank() != 0) return;
  for (const char* grid : {"radiation_correction_20040101.012", "shadow_20040101.012",
                           "corr_temperature_20040101.012", "pot_transpiration_20040101.012",
                           "pot_transpiration_Layer_1_20040101.012",
                           "potential_interception_20040101.012",
                           "potential_evaporation_20040101.012",
                           "throughfall_20040101.012", "interception_storage_20040101.012",
                           "interception_evaporation_20040101.012",
                           "real_transpiration_20040101.012", "throughfall.stat"})
    EXPECT_TRUE(fs::exists(output + grid)) << grid;
  // The low winter sun casts shadows: the comparison covers shaded cells.
  int shaded = 0;
  for (int h = 8; h <= 16; ++h) {
    char name[32];
    std::snprintf(name, sizeof name, "shadow_20040101.%03d", h);
    std::istringstream grid(testutil::ReadFile(output + name));
    std::string line;
    for (int i = 0; i < 6; ++i) std::getline(grid, line);
    for (double v; grid >> v;) shaded += v == 1.0 ? 1 : 0;
  }
  EXPECT_GT(shaded, 0);
  if (parallel::Size() == 1) return;
  ASSERT_TRUE(fs::exists(reference)) << "the run of one process writes the reference";
  int compared = 0;
  for (const auto& entry : fs::directory_iterator(reference)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory() || name == "control.txt" || name.find(".xml") != std::string::npos ||
        name.find(".log") != std::string::npos || name.rfind("MPIRegions", 0) == 0 ||
        name.find("$$$") != std::string::npos)
      continue;
    SCOPED_TRACE(name);
    ASSERT_TRUE(fs::exists(output + name));
    // The interpolators' tables name their station files.
    std::string mine = testutil::ReadFile(output + name);
    for (size_t at = mine.find(dir); at != std::string::npos; at = mine.find(dir, at + 1))
      mine.replace(at, dir.size(), "evaporation_" + variant + "_np1");
    const std::string theirs = testutil::ReadFile(entry.path().string());
    // Tables and process 0's state file too: zone sums do not depend on
    // the processes.
    EXPECT_EQ(theirs, mine);
    ++compared;
  }
  EXPECT_GT(compared, 30);
}

INSTANTIATE_TEST_SUITE_P(ElevationModel, EvaporationRun, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Binary" : "Ascii"; });

}  // namespace
