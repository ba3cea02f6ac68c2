// The set-up of the snow model on one, two and three processes: the
// example catchment (an irregular outline with nodata around it, rough
// terrain) shared out so that strips end inside rows, with an energy-balance
// method and a stored state of rough values, holes inside the catchment and
// snow temperatures missing where there is no snow (and at a few cells
// with snow). Every snow grid must hold in each process's own cells the
// values of the run of one process, the statistics files and the state
// section must be those of that run, and the count of cells with snow but
// no temperature must be the one the files give. The run of one process
// (test_snow_mpi) writes the reference that the runs of two and three
// compare with.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/modellapplication.h"
#include "app/modulesettings.h"
#include "framework/diagnosticslog.h"
#include "framework/gridregistry.h"
#include "framework/parallel.h"
#include "framework/zonalstatistic.h"
#include "snow/schneemodellklasse.h"
#include "testutil.h"

namespace {

namespace fs = std::filesystem;

struct AsciiGrid {
  int ncols = 0, nrows = 0;
  std::string head;  // the six header lines
  std::vector<double> values;
  double at(int r, int c) const { return values[static_cast<size_t>((r - 1) * ncols + c - 1)]; }
};

AsciiGrid ReadAscii(const std::string& file) {
  std::ifstream in(file);
  AsciiGrid g;
  std::string word, value;
  for (int i = 0; i < 6; ++i) {
    in >> word >> value;
    g.head += word + " " + value + "\n";
    if (i == 0) g.ncols = std::stoi(value);
    if (i == 1) g.nrows = std::stoi(value);
  }
  g.values.resize(static_cast<size_t>(g.ncols * g.nrows));
  for (double& v : g.values) in >> v;
  return g;
}

// A grid file over the example's measures: f(r, c) inside the zone grid,
// nodata outside.
template <class F>
void WriteLike(const AsciiGrid& zone, const std::string& file, F f) {
  std::ostringstream text;
  text << zone.head;
  char number[64];
  for (int r = 1; r <= zone.nrows; ++r) {
    for (int c = 1; c <= zone.ncols; ++c) {
      std::snprintf(number, sizeof number, "%.17g ",
                    zone.at(r, c) == -9999.0 ? -9999.0 : f(r, c));
      text << number;
    }
    text << "\n";
  }
  testutil::WriteFile(file, text.str());
}

// The zone's valid cells of a whole grid, one exact value a line, so that
// runs on any number of processes compare by file.
void WriteCells(const AsciiGrid& zone, const std::string& file, double** whole,
                const char* format = "%a\n") {
  std::ostringstream values;
  char number[64];
  for (int r = 1; r <= zone.nrows; ++r)
    for (int c = 1; c <= zone.ncols; ++c)
      if (zone.at(r, c) != -9999.0) {
        std::snprintf(number, sizeof number, format, whole[r][c]);
        values << number;
      }
  testutil::WriteFile(file, values.str());
}

// The firn stack of the valid cells, gathered to process 0 and written
// there in the same way. Collective.
void WriteFirnStack(schneemodellklasse& snow, const AsciiGrid& zone, const std::string& file,
                    int rank) {
  const int32_t firnIndex = snow.glacierGrids[schneemodellklasse::kFirnTotal].index;
  double*** firn = parallel::Size() > 1
                       ? snow.MPIGatherStackToNew(firnIndex, snow.firnStack, snow.firn_levels)
                       : snow.firnStack;
  if (rank == 0) {
    std::ostringstream values;
    char number[64];
    for (int r = 1; r <= zone.nrows; ++r)
      for (int c = 1; c <= zone.ncols; ++c)
        if (zone.at(r, c) != -9999.0)
          for (int j = 0; j <= snow.firn_levels; ++j) {
            std::snprintf(number, sizeof number, "%a\n", firn[r][c][j]);
            values << number;
          }
    testutil::WriteFile(file, values.str());
  }
  if (firn != snow.firnStack && firn != nullptr) snow.FreeMatrix3D(firn, 1, zone.nrows);
}

// Rough but reproducible values.
double Rough(int r, int c) { return std::fabs(std::sin(12.9898 * r + 78.233 * c) * 43758.5453); }
double Fraction(int r, int c) { return Rough(r, c) - std::floor(Rough(r, c)); }
bool HasSnow(int r, int c) { return Fraction(r, c) < 0.6; }
// Snow temperature missing without snow, and at one cell in seven with snow.
bool PackMissing(int r, int c) { return !HasSnow(r, c) || (r * 31 + c) % 7 == 0; }

std::string SnowSection(const std::string& dir) {
  auto file = [&](const char* name) { return dir + "/" + name; };
  std::string t = "[snow_model]\n1 on\n$step minutes\n5 energy balance\n1.0\n0.5\n0.0\n0.1\n0.5\n"
                  "3.0\n2.0\n0.5\n0.002\n1.0\n3.0\n0.45\n0.9\n";
  t += "rain.asc\n0\nrain.stat 2001\nsnow.asc\n0\nsnow.stat 2001\n" + file("days.asc") +
       "\n0\ndays.stat 2001\n" + file("age.asc") + "\n0\nage.stat 2001\nalbedo.stat 2001\n" +
       "outflow.asc\n0\noutflow.stat 2001\nmelt.asc\n0\nmelt.stat 2001\n" + file("solid.asc") +
       "\n0\n" + file("liquid.asc") + "\n0\nstorage.stat 2001\n" + file("total.asc") +
       "\n0\n1 read the storages\n" + file("snowtemp.asc") + "  snow pack temperature\n0\n" +
       "snowtemp.stat 2001\n" + file("surftemp.asc") + "\n0\nsurftemp.stat 2001\n" +
       "input.asc\n0\ninput.stat 0\nmobile.asc\n0\nmobile.stat 0\ndeposition.asc\n0\n"
       "deposition.stat 0\n55\n1\n30\n0.01\n1\n1\n1.0\n\n";
  return t;
}

// The example's control file with its outputs in `dir`/out/, the inputs of
// the energy balance as standard grids and the given snow section; written
// by process 0, returned on every process.
std::string WriteControl(const std::string& dir, const std::string& section,
                         const std::vector<std::string>& moreGrids = {}) {
  const std::string output = dir + "/out/";
  std::string text = testutil::ReadFile(PLUVAN_EXAMPLE_DIR "/control.txt");
  auto replace = [&](const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at == std::string::npos) return;
    text.replace(at, from.size(), to);
  };
  replace("DefaultOutputDirectory = ./", "DefaultOutputDirectory = " + output);
  // The silting-up model refuses glaciers; these runs are the snow model's.
  replace("[SiltingUpModel]\n1 ", "[SiltingUpModel]\n0 ");
  for (const char* input :
       {"zones.asc", "dem.asc", "topo_index.asc", "landuse.asc", "soils.asc", "flow_times.asc",
        "river_depth.asc", "river_width.asc", "river_links.asc", "kolmation.asc",
        "irrigation_codes.asc"})
    for (size_t at = text.find(std::string("\n") + input + " "); at != std::string::npos;
         at = text.find(std::string("\n") + input + " ", at + 1))
      text.insert(at + 1, dir + "/");
  // The inputs of the energy balance as grids of their own.
  std::string more;
  for (const std::string& line : moreGrids) more += "\n" + line;
  // The example's glacier stays out: these runs read no "[ice_firn]".
  {
    const size_t at = text.find("ice_firn.asc  ice_firn");
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) text.erase(at, text.find('\n', at) + 1 - at);
  }
  // The example's count, less the glacier grid, plus the six below and
  // the ones given.
  const size_t countAt = text.find("number of standard grids");
  const size_t lineAt = text.rfind('\n', countAt) + 1;
  const int count = std::stoi(text.substr(lineAt, countAt - lineAt));
  replace(text.substr(lineAt, countAt - lineAt) + "number of standard grids",
          std::to_string(count - 1 + 6 + static_cast<int>(moreGrids.size())) +
              "       number of standard grids" + more + "\n"
          "t temperature fillcode = 0; readcode = 0; defaultValue = -2.5;\n"
          "p precipitation fillcode = 0; readcode = 0; defaultValue = 0.4;\n"
          "w wind_speed fillcode = 0; readcode = 0; defaultValue = 2;\n"
          "c cloudiness fillcode = 0; readcode = 0; defaultValue = 0.5;\n"
          "h air_humidity fillcode = 0; readcode = 0; defaultValue = 0.7;\n"
          "g AspectCorrectedGlobalRadiation fillcode = 0; readcode = 0; defaultValue = 100;");
  const size_t snowAt = text.find("[snow_model]");
  const size_t snowEnd = text.find("[interception_model]");
  EXPECT_TRUE(snowAt != std::string::npos && snowEnd != std::string::npos);
  text.replace(snowAt, snowEnd - snowAt, section);
  const std::string control = dir + "/control.txt";
  if (parallel::Rank() == 0) testutil::WriteFile(control, text);
  parallel::Barrier();

  return control;
}

// Process 0 starts the test's directory afresh with the example's grids
// and the output directory (derived grids go under the zone grid's own
// path there).
void StartDirectory(const std::string& dir) {
  parallel::Barrier();
  if (parallel::Rank() != 0) return;
  fs::remove_all(dir);
  fs::create_directories(dir + "/out/" + dir);
  testutil::CopyGridFiles(PLUVAN_EXAMPLE_DIR, dir);
}

// The stored state of a snow cover snow(r, c) (solid water; liquid 1 %,
// temperatures only where there is snow) and rough counts of days and age.
template <class F>
void WriteStoredSnow(const AsciiGrid& zone, const std::string& dir, F snow) {
  WriteLike(zone, dir + "/solid.asc", snow);
  WriteLike(zone, dir + "/liquid.asc", [&](int r, int c) { return 0.01 * snow(r, c); });
  WriteLike(zone, dir + "/total.asc", [&](int r, int c) { return 1.01 * snow(r, c); });
  WriteLike(zone, dir + "/days.asc", [](int r, int c) { return std::floor(Fraction(r, c) * 40); });
  WriteLike(zone, dir + "/age.asc", [](int r, int c) { return std::floor(Fraction(r, c) * 20); });
  WriteLike(zone, dir + "/snowtemp.asc", [&](int r, int c) { return snow(r, c) > 0.0 ? 265.0 : -9999.0; });
  WriteLike(zone, dir + "/surftemp.asc", [&](int r, int c) { return snow(r, c) > 0.0 ? 263.0 : -9999.0; });
}

// The four rough slide shares, with a few missing values inside the
// catchment when `holes`.
void WriteSlideShares(const AsciiGrid& zone, const std::string& dir, bool holes) {
  for (int d = 1; d <= 4; ++d)
    WriteLike(zone, dir + "/sf" + std::to_string(d) + ".asc", [d, holes](int r, int c) {
      return holes && (r * 5 + c * 3 + d) % 37 == 0 ? -9999.0 : Fraction(r * d, c + d);
    });
}
// Their lines among the standard grids.
std::vector<std::string> SlideShareLines(const std::string& dir) {
  std::vector<std::string> lines;
  for (int d = 1; d <= 4; ++d)
    lines.push_back(dir + "/sf" + std::to_string(d) + ".asc  slidefraction" + std::to_string(d) +
                    "  0");
  return lines;
}

// Replaces the first `from` of `text`.
void Replace(std::string& text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

// The snow section with the energy balance and slides (method 6).
std::string SlideSection(const std::string& dir) {
  std::string section = SnowSection(dir);
  Replace(section, "\n5 energy balance\n", "\n6 energy balance with slides\n");
  return section;
}

// The snow section followed by "[ice_firn]" with the dynamic method 13,
// its line 27 (volume-area relation and bands) and line 53 (new glaciers).
std::string WithDynamicGlaciers(std::string section, const std::string& line27,
                                const std::string& line53) {
  section.pop_back();
  section += "[ice_firn]\n13\n7\n5\n4\n2\n0.002\n0.004\n0.001\n0.003\n10\n3\n5\n0.2\n0.1\n0.3\n"
             "firnmelt.asc\n0\nqfirn.txt 2001\nicemelt.asc\n0\nqice.txt 2001\nqglac.txt 2001\n"
             "qsnowglac.txt 2001\n0\n3 1800 0.4\n10 1\n" + line27 + "\nfirn.asc\n0\n"
             "firn.txt 2001\ngmb.asc\n0\ngmbold.asc\n0\ngmb1.txt 2001\ngmb2.txt 2001\n1.0\n"
             "snowwithout.txt 2001\ngsolid.asc\n0\ngliquid.asc\n0\ngtotal.asc\n0\ngmelt.asc\n0\n"
             "gsurf.asc\n0\ngpack.asc\n0\ngevap.asc\n0\n" + line53 + "\n\n";
  return section;
}
// The standard grids of the glacier runs: slide shares, glacier grids and
// the radiation of the glacier melt.
std::vector<std::string> GlacierGridLines(const std::string& dir) {
  std::vector<std::string> lines = SlideShareLines(dir);
  lines.push_back(dir + "/glacier.asc  GlacierizedCells  0");
  lines.push_back(dir + "/codes.asc  GlacierCodes  0");
  lines.push_back("ir global_radiation fillcode = 0; readcode = 0; defaultValue = 60;");
  return lines;
}

// The application's set-up of a control file and the snow model built on
// it, released (model first) when the run ends.
struct SnowRun {
  SnowRun(const std::string& dir, const std::string& control)
      : log(dir + "/diagnostics.xml", 4), words{"pluvanvzo", control} {
    char* argv[] = {words[0].data(), words[1].data(), nullptr};
    app = std::make_unique<ModellApplication>();
    app->log = &log;
    setUpCode = testutil::RaisedCode([&] { app->SetUpRun(2, argv, 1); });
    if (setUpCode != 0) return;
    const ModuleSettings settings =
        MakeModuleSettings(app->settings, app->preprocessedName, app->gridRegistry, 0, nullptr);
    snow = std::make_unique<schneemodellklasse>(&error, &log, app->statisticsRegistry,
                                                app->statisticsCapacity, "snow_model", settings);
  }
  ~SnowRun() { Release(); }
  // The glacier runs: the precipitation reaches the snow, and the glacier
  // runoff the total runoff of the sub-basins in `runoff`.
  std::vector<double>& BindRunoff() {
    snow->SelectInputGrid(false);
    runoff.assign(16, 0.0);
    runoffRows[0] = runoff.data();
    snow->SetTotalRunoffArray(runoffRows);
    return runoff;
  }
  void Release() {
    if (snow != nullptr) snow->ReleaseModule();
    snow.reset();
    app.reset();
  }

  DiagnosticsLog log;
  std::string words[2];
  std::unique_ptr<ModellApplication> app;
  std::unique_ptr<schneemodellklasse> snow;
  int setUpCode = -1;
  int32_t error = -1;  // the model's
  std::vector<double> runoff;
  double* runoffRows[1] = {};
};

// Process 0 sees the whole of a grid of which each process holds its
// rows: f(whole) runs there. Collective.
template <class F>
void OnWholeGrid(schneemodellklasse& snow, int32_t index, double** grid, F f) {
  double** whole = parallel::Size() > 1 ? snow.MPIGatherGridToNew(index, grid) : grid;
  if (parallel::Rank() == 0) f(whole);
  if (whole != grid && whole != nullptr) snow.FreeMatrix(whole, 1, snow.nrows, 1, snow.ncols);
}
// The valid cells of a model grid in a file of process 0. Collective.
void WriteWholeGrid(schneemodellklasse& snow, const AsciiGrid& zone, const std::string& file,
                    int32_t index, double** grid, const char* format = "%a\n") {
  OnWholeGrid(snow, index, grid, [&](double** whole) { WriteCells(zone, file, whole, format); });
}

// Every process's glacier list, bit for bit, in a file of its own.
void WriteGlacierList(schneemodellklasse& snow, const std::string& dir) {
  std::ostringstream list;
  char number[128];
  for (int32_t i = 1; i <= snow.subbasinCount; ++i) {
    const SubbasinGlacierEntry& e = snow.subbasinGlacierList[i];
    std::snprintf(number, sizeof number, "%d %a %a\n", e.hasGlacier ? 1 : 0, e.glacierShare,
                  e.freeShare);
    list << number;
  }
  testutil::WriteFile(dir + "/list_" + std::to_string(parallel::Rank()) + ".txt", list.str());
}

// One line of the series: the total runoff of every sub-basin.
void AppendRunoff(std::ostringstream& series, const std::vector<double>& runoff, int32_t count) {
  char number[64];
  for (int32_t i = 1; i <= count; ++i) {
    std::snprintf(number, sizeof number, "%a ", runoff[static_cast<size_t>(i)]);
    series << number;
  }
  series << "\n";
}

// Files of this run that must be those of the reference run, to the letter.
void ExpectSameFiles(const std::string& dir, const std::string& reference,
                     const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    const std::string mine = testutil::ReadFile(dir + "/" + file);
    EXPECT_FALSE(mine.empty()) << file;
    EXPECT_EQ(mine, testutil::ReadFile(reference + "/" + file)) << file;
  }
}

class SnowMpi : public ::testing::Test {
 protected:
  void TearDown() override {
    const std::string console = testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cout << "console of process " << parallel::Rank() << ":\n" << console;
    parallel::Barrier();
  }
};

TEST_F(SnowMpi, SetUpMatchesOneProcess) {
  const int rank = parallel::Rank();
  const std::string dir = "snow_mpi_np" + std::to_string(parallel::Size());
  const std::string reference = "snow_mpi_np1";
  const std::string output = dir + "/out/";
  StartDirectory(dir);
  if (rank == 0) {
    const AsciiGrid zone = ReadAscii(dir + "/zones.asc");
    WriteLike(zone, dir + "/solid.asc", [](int r, int c) { return HasSnow(r, c) ? Rough(r, c) : 0.0; });
    // Holes inside the catchment, filled from a neighbour.
    WriteLike(zone, dir + "/liquid.asc",
              [](int r, int c) { return (r + c) % 9 == 0 ? -9999.0 : 0.01 * Rough(r, c); });
    WriteLike(zone, dir + "/total.asc", [](int r, int c) { return 1.5 * Rough(r, c); });
    WriteLike(zone, dir + "/days.asc", [](int r, int c) { return std::floor(Fraction(r, c) * 40); });
    WriteLike(zone, dir + "/age.asc", [](int r, int c) { return std::floor(Fraction(r, c) * 20); });
    WriteLike(zone, dir + "/snowtemp.asc",
              [](int r, int c) { return PackMissing(r, c) ? -9999.0 : 263.16 + 10 * Fraction(r, c); });
    WriteLike(zone, dir + "/surftemp.asc",
              [](int r, int c) { return HasSnow(r, c) ? 260.0 + 13 * Fraction(r, c) : -9999.0; });
  }
  parallel::Barrier();

  const std::string control = WriteControl(dir, SnowSection(dir));
  testing::internal::CaptureStdout();
  SnowRun run(dir, control);
  ASSERT_EQ(run.setUpCode, 0);
  if (parallel::Size() > 1) {
    // The strips share a row at each boundary.
    std::vector<int64_t> firsts(parallel::Size()), lasts(parallel::Size());
    parallel::AllGather(run.app->settings.firstRow, firsts.data());
    parallel::AllGather(run.app->settings.lastRow, lasts.data());
    for (int p = 0; p + 1 < parallel::Size(); ++p)
      EXPECT_TRUE(firsts[p] == lasts[p + 1] || firsts[p + 1] == lasts[p]) << p;
  }
  ASSERT_EQ(run.error, 0);
  schneemodellklasse& snow = *run.snow;
  const std::string console = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();

  // Every grid as process 0 gathers it: the values of the cells inside
  // the catchment, row by row.
  const AsciiGrid zone = ReadAscii(dir + "/zones.asc");
  for (auto g : {schneemodellklasse::kSolid, schneemodellklasse::kLiquid, schneemodellklasse::kTotal,
                 schneemodellklasse::kDays, schneemodellklasse::kAge, schneemodellklasse::kPackTemp,
                 schneemodellklasse::kSurfTemp, schneemodellklasse::kEnergyBalance,
                 schneemodellklasse::kSnowFraction, schneemodellklasse::kOutflow}) {
    const schneemodellklasse::SnowGrid& grid = snow.grids[g];
    ASSERT_GT(grid.index, 0) << schneemodellklasse::GridName(g);
    WriteWholeGrid(snow, zone, dir + "/" + schneemodellklasse::GridName(g) + ".txt", grid.index,
                   grid.grid, "%.17g\n");
  }
  snow.ReadStorageSection(("state_" + std::to_string(rank) + ".txt").c_str(), 0);
  snow.WriteStorageSection(false);

  run.Release();
  parallel::Barrier();
  if (rank != 0) return;

  // The count of the WARNING from the files alone.
  const AsciiGrid solid = ReadAscii(dir + "/solid.asc");
  int missing = 0;
  for (int r = 1; r <= zone.nrows; ++r)
    for (int c = 1; c <= zone.ncols; ++c)
      missing += zone.at(r, c) != -9999.0 && solid.at(r, c) > 0.0 && PackMissing(r, c);
  ASSERT_GT(missing, 0);
  EXPECT_NE(console.find(std::to_string(missing) + " cells of snowstorage_solid hold snow but no "
                                                   "snow temperature"),
            std::string::npos)
      << console;
  // Snow-free cells keep the missing temperature; cells with snow keep the
  // file's value.
  const std::string pack = testutil::ReadFile(dir + "/snowtemp.txt");
  EXPECT_NE(pack.find("-9999\n"), std::string::npos);
  EXPECT_EQ(pack.find("273.16\n"), std::string::npos);
  const std::string state = testutil::ReadFile(output + "state_0.txt");
  EXPECT_EQ(state.rfind("[snow_model]\n4 (number of subasins)\n1\t0(TG code and Qice_slr value)\n", 0), 0u)
      << state;
  if (parallel::Size() == 1) return;

  ExpectSameFiles(dir, reference,
                  {"snowstorage_solid.txt", "snowstorage_liquid.txt", "snow_storage_total.txt",
                   "days_snow.txt", "snow_age.txt", "snowtemp.txt", "surftemp.txt",
                   "EnergyBalance.txt", "snow_fraction.txt", "snowcover_outflow.txt"});
  for (const char* file : {"outflow.stat", "melt.stat", "storage.stat", "days.stat", "age.stat",
                           "snow.stat", "rain.stat", "albedo.stat", "snowtemp.stat",
                           "surftemp.stat", "state_0.txt"})
    EXPECT_EQ(testutil::ReadFile(output + file),
              testutil::ReadFile(reference + "/out/" + file))
        << file;
}

}  // namespace

namespace {

// A section that every process refuses ends the set-up with the same code
// on every process, time after time.
TEST_F(SnowMpi, EveryProcessStopsWithTheSameCode) {
  const std::string dir = "snow_mpi_errors_np" + std::to_string(parallel::Size());
  StartDirectory(dir);
  parallel::Barrier();
  const std::string good = SnowSection(dir);
  std::string slide = good, absent = good;
  slide.replace(slide.find("\n55\n1\n30\n"), 10, "\n55\n1\n95\n");
  absent.replace(absent.find(dir + "/solid.asc"), dir.size() + 10, dir + "/absent.asc");
  const std::pair<std::string, int> cases[] = {{slide, 407}, {absent, 21}};
  testing::internal::CaptureStdout();
  for (const auto& [section, code] : cases) {
    const std::string control = WriteControl(dir, section);
    for (int repeat = 0; repeat < 3; ++repeat) {
      SnowRun run(dir, control);
      ASSERT_EQ(run.setUpCode, 0);
      EXPECT_EQ(run.error, code);
      std::vector<int64_t> codes(parallel::Size());
      parallel::AllGather(run.error, codes.data());
      for (int64_t c : codes) EXPECT_EQ(c, code);
    }
  }
  const std::string console = testing::internal::GetCapturedStdout();
  if (parallel::Rank() == 0) {
    EXPECT_NE(console.find("minSlideSlope not within parameter bounds of [0...90]. Here: 95"),
              std::string::npos)
        << console;
    EXPECT_NE(console.find("absent.asc"), std::string::npos) << console;
  }
  testing::internal::CaptureStdout();
}

}  // namespace

namespace {

// Statistics files of this run that hold the line of the last step
// (`stamp`) and equal the reference run's byte for byte: the zone sums do
// not depend on how the cells are split among the processes.
void ExpectSameTables(const std::string& dir, const std::string& reference,
                      const std::vector<std::string>& files, const std::string& stamp) {
  for (const std::string& file : files) {
    const std::string mine = testutil::ReadFile(dir + "/out/" + file);
    EXPECT_NE(mine.find(stamp), std::string::npos) << file << "\n" << mine;
    EXPECT_EQ(mine, testutil::ReadFile(reference + "/out/" + file)) << file;
  }
}

// Slides (method 6: energy balance with slides) from a stored state of
// rough values on the example, every cell steep enough to release, rough
// shares with a few missing values inside the catchment: the storages, the
// slide grids and the statistics lines after three steps are those of one
// process, on two and three processes whose strips end inside rows, and
// snow slides across the boundary of two processes' strips. Process 0
// holds the storages, "EnergyBalance" and the slide grids over every row,
// and alone "max_deposition" and the elevation order; read from their
// files, "days_snow" and "snow_age" cover the own rows only.
TEST_F(SnowMpi, SlidesMatchOneProcess) {
  const int rank = parallel::Rank();
  const std::string dir = "snow_slides_np" + std::to_string(parallel::Size());
  const std::string reference = "snow_slides_np1";
  const std::string output = dir + "/out/";
  StartDirectory(dir);
  if (rank == 0) {
    const AsciiGrid zone = ReadAscii(dir + "/zones.asc");
    WriteStoredSnow(zone, dir, [](int r, int c) { return HasSnow(r, c) ? Rough(r, c) : 0.0; });
    WriteSlideShares(zone, dir, true);
  }
  parallel::Barrier();

  std::string section = SlideSection(dir);
  for (const char* stat : {"input.stat 0", "mobile.stat 0", "deposition.stat 0"})
    Replace(section, stat, std::string(stat, std::strlen(stat) - 1) + "2001");
  Replace(section, "\n55\n1\n30\n0.01\n", "\n55\n1\n0\n0.2\n");
  ASSERT_FALSE(HasFatalFailure());
  const std::string control = WriteControl(dir, section, SlideShareLines(dir));
  testing::internal::CaptureStdout();
  SnowRun run(dir, control);
  ASSERT_EQ(run.setUpCode, 0);
  ASSERT_EQ(run.error, 0);
  schneemodellklasse* snow = run.snow.get();
  const std::string console = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();

  using G = schneemodellklasse;
  const int32_t nrows = snow->nrows;
  for (G::OwnedGrid g : {G::kSolid, G::kLiquid, G::kTotal, G::kEnergyBalance, G::kInputMass,
                         G::kMobileMass, G::kDeposition}) {
    SCOPED_TRACE(G::GridName(g));
    EXPECT_EQ(snow->grids[g].firstRow, rank == 0 ? 1 : snow->firstRow);
    EXPECT_EQ(snow->grids[g].lastRow, rank == 0 ? nrows : snow->lastRow);
  }
  for (G::OwnedGrid g : {G::kDays, G::kAge}) {
    EXPECT_EQ(snow->grids[g].firstRow, snow->firstRow) << G::GridName(g);
    EXPECT_EQ(snow->grids[g].lastRow, snow->lastRow) << G::GridName(g);
  }
  for (const char* name : {"max_deposition", "elev_order_row", "elev_order_col"})
    EXPECT_EQ(snow->FindGrid(name, true) > 0, rank == 0) << name;
  EXPECT_EQ(snow->slideSweep != nullptr, rank == 0);

  // Three steps of the glacier step, with the statistics begun as the snow
  // step begins them.
  for (int64_t hour = 0; hour < 3; ++hour) {
    for (G::SnowStatistic& s : snow->statistics)
      if (s.table != nullptr) s.table->BeginStep();
    snow->RunGlacierStep(hour, 5, 1, 2004);
  }

  const AsciiGrid zone = ReadAscii(dir + "/zones.asc");
  int crossing = 0;
  for (G::OwnedGrid g : {G::kSolid, G::kLiquid, G::kTotal, G::kInputMass, G::kMobileMass,
                         G::kDeposition}) {
    const G::SnowGrid& grid = snow->grids[g];
    OnWholeGrid(*snow, grid.index, grid.grid, [&](double** whole) {
      WriteCells(zone, dir + "/" + G::GridName(g) + ".txt", whole, "%.17g\n");
      if (g != G::kDeposition || snow->mpiRegions == nullptr) return;
      // Snow that arrived from the row above or below, owned by another
      // process.
      for (int r = 1; r <= zone.nrows; ++r)
        for (int c = 1; c <= zone.ncols; ++c)
          if (zone.at(r, c) != -9999.0 && whole[r][c] > 0.0)
            for (int n : {r - 1, r + 1})
              crossing += n >= 1 && n <= zone.nrows && zone.at(n, c) == zone.at(r, c) &&
                          snow->mpiRegions[n][c] != snow->mpiRegions[r][c];
    });
  }
  run.Release();
  parallel::Barrier();
  if (rank != 0) return;

  EXPECT_NE(console.find("cells of the catchment hold a share below 0"), std::string::npos)
      << console;
  // Without the snow step's physics only the slides move snow: every
  // zone's mean storage stays the same from step to step.
  std::istringstream storage(testutil::ReadFile(output + "storage.stat"));
  std::vector<std::string> means;
  for (std::string line; std::getline(storage, line);)
    if (line.rfind("2004\t", 0) == 0) means.push_back(line.substr(line.find('\t', 12)));
  ASSERT_EQ(means.size(), 3u);
  EXPECT_EQ(means[0], means[1]);
  EXPECT_EQ(means[0], means[2]);
  if (parallel::Size() == 1) return;
  EXPECT_GT(crossing, 0);
  ExpectSameFiles(dir, reference,
                  {"snowstorage_solid.txt", "snowstorage_liquid.txt", "snow_storage_total.txt",
                   "input_mass.txt", "mobile_mass.txt", "deposition.txt"});
  ExpectSameTables(dir, reference, {"input.stat", "mobile.stat", "deposition.stat", "storage.stat"},
                   "2004\t 1\t 5\t 2\t");
}

}  // namespace

namespace {

// Dynamic glaciers (method 13, the snow method 6 on both covers, with
// slides) on the example: rough glacier shares on a band of rows that the
// strips of two and three processes cut, warm rough weather over six
// steps. The glacier shares of the sub-basins (on every process), the
// glacier grids and the firn stack, the glacier runoff and the glacier
// tables are those of one process to the last bit; on process 0 four
// threads run the cells where the reference ran one.
TEST_F(SnowMpi, GlaciersMatchOneProcess) {
  const int rank = parallel::Rank();
  const std::string dir = "snow_glaciers_np" + std::to_string(parallel::Size());
  const std::string reference = "snow_glaciers_np1";
  const std::string output = dir + "/out/";
  auto share = [](int r, int c) {
    if (r < 6 || r > 20) return 0.0;
    const double f = Fraction(r + 3, c);
    return f < 0.25 ? 0.0 : (f > 0.85 ? 1.0 : f);
  };
  StartDirectory(dir);
  if (rank == 0) {
    const AsciiGrid zone = ReadAscii(dir + "/zones.asc");
    WriteStoredSnow(zone, dir, [](int r, int c) { return HasSnow(r, c) ? Rough(r, c) : 0.0; });
    WriteSlideShares(zone, dir, false);
    WriteLike(zone, dir + "/glacier.asc", share);
    // A glacier lies in one sub-basin.
    WriteLike(zone, dir + "/codes.asc", [&](int r, int c) {
      return share(r, c) > 0.0 ? 10.0 * zone.at(r, c) + 1.0 + c / 8 : -9999.0;
    });
  }
  parallel::Barrier();

  std::string section = SlideSection(dir);
  Replace(section, "\n55\n1\n30\n0.01\n", "\n55\n1\n20\n0.05\n");
  ASSERT_FALSE(HasFatalFailure());
  section = WithDynamicGlaciers(section, "0.033 1.36 4 2", "800 0.3");
  const std::string control = WriteControl(dir, section, GlacierGridLines(dir));
  testing::internal::CaptureStdout();
  SnowRun run(dir, control);
  ASSERT_EQ(run.setUpCode, 0);
  ASSERT_EQ(run.error, 0) << testing::internal::GetCapturedStdout();
  schneemodellklasse* snow = run.snow.get();
  const std::vector<double>& runoff = run.BindRunoff();
  WriteGlacierList(*snow, dir);

  const int threadsBefore = omp_get_max_threads();
  omp_set_num_threads(rank == 0 && parallel::Size() > 1 ? 4 : 1);
  std::ostringstream series;
  for (int step = 0; step < 6; ++step) {
    for (int32_t r = snow->firstRow; r <= snow->lastRow; ++r)
      for (int32_t c = 1; c <= snow->ncols; ++c) {
        snow->temperatureGrid[r][c] = 1.0 + 6.0 * Fraction(r + step, c) - 0.1 * r;
        snow->inputWaterGrid[r][c] = step % 3 == 0 ? 0.0 : 2.0 * Fraction(r, c + step);
      }
    snow->RunSnowStep(10 + step, 5, 7, 2004);
    snow->RunGlacierStep(10 + step, 5, 7, 2004);
    AppendRunoff(series, runoff, snow->subbasinCount);
  }
  omp_set_num_threads(threadsBefore);
  if (rank == 0) testutil::WriteFile(dir + "/runoff.txt", series.str());

  using G = schneemodellklasse;
  const AsciiGrid zone = ReadAscii(dir + "/zones.asc");
  for (G::GlacierGrid g : {G::kMeltIce, G::kMeltFirn, G::kFirnTotal, G::kMassBalance,
                           G::kSolidOnGlacier, G::kTotalOnGlacier, G::kSnowMeltOnGlacier,
                           G::kPackTempOnGlacier}) {
    const G::SnowGrid& grid = snow->glacierGrids[g];
    ASSERT_GT(grid.index, 0) << G::GlacierGridName(g);
    WriteWholeGrid(*snow, zone, dir + "/" + G::GlacierGridName(g) + ".txt", grid.index,
                   grid.grid);
  }
  WriteFirnStack(*snow, zone, dir + "/firnstack.txt", rank);
  run.Release();
  const std::string console = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  parallel::Barrier();
  if (rank != 0) return;

  const std::string list = testutil::ReadFile(dir + "/list_0.txt");
  EXPECT_NE(list.find("1 0x"), std::string::npos) << list;  // some sub-basin has glaciers
  for (int p = 1; p < parallel::Size(); ++p)
    EXPECT_EQ(testutil::ReadFile(dir + "/list_" + std::to_string(p) + ".txt"), list) << p;
  const std::string series0 = testutil::ReadFile(dir + "/runoff.txt");
  EXPECT_NE(series0.find("0x1."), std::string::npos) << series0;  // some runoff
  if (parallel::Size() == 1) return;
  EXPECT_EQ(list, testutil::ReadFile(reference + "/list_0.txt"));
  EXPECT_EQ(series0, testutil::ReadFile(reference + "/runoff.txt"));
  ExpectSameFiles(dir, reference,
                  {"melt_from_ice.txt", "melt_from_firn.txt", "firn_WE_stack.txt",
                   "GlacierMassBalance.txt", "SolidSnowStorage_onGlacier.txt",
                   "TotalSnowStorage_onGlacier.txt", "SnowMelt_onGlacier.txt",
                   "snowtemp_onGlacier.txt", "firnstack.txt"});
  EXPECT_EQ(testutil::ReadFile(output + "qglac.txt"),
            testutil::ReadFile(reference + "/out/qglac.txt"));
  ExpectSameTables(dir, reference,
                   {"qice.txt", "qfirn.txt", "qsnowglac.txt", "firn.txt", "gmb1.txt", "gmb2.txt",
                    "snowwithout.txt"},
                   "2004\t 7\t 5\t15\t");
}

}  // namespace

namespace {

// Process 0 alone tests the dynamic glacier grids of the whole catchment
// and builds the glacier records; a fault it finds stops every process
// with its code, time after time, and the FATAL text names the cell: a
// glacier cell without a code in another process's strip (80), one glacier
// in sub-basins 11 and 12 (84).
struct GridErrorCase {
  const char* name;
  int firstRow;  // glacier cells of share 0.5 from this row on
  int code;
  const char* text;
};

class SnowMpiGridError : public SnowMpi, public testing::WithParamInterface<GridErrorCase> {};

TEST_P(SnowMpiGridError, StopsEveryProcess) {
  const GridErrorCase k = GetParam();
  const std::string dir =
      std::string("snow_glacier_errors_") + k.name + "_np" + std::to_string(parallel::Size());
  StartDirectory(dir);
  if (parallel::Rank() == 0) {
    const AsciiGrid zone = ReadAscii(dir + "/zones.asc");
    WriteLike(zone, dir + "/glacier.asc", [&](int r, int) { return r >= k.firstRow ? 0.5 : 0.0; });
    // With code 80 the first glacier cell of row 26 has no code.
    int uncoded = 0;
    WriteLike(zone, dir + "/codes.asc", [&](int r, int) {
      if (r < k.firstRow) return -9999.0;
      return k.code == 80 && r == 26 && uncoded++ == 0 ? -9999.0 : 3.0;
    });
  }
  parallel::Barrier();
  std::string section = SnowSection(dir);
  section.replace(section.find("1 read the storages"), 1, "0");
  section.pop_back();
  section += "[ice_firn]\n11\n7\n5\n4\n2\n0\n0\n0\n0\n10\n3\n5\n0\n0\n0\nf.asc\n0\nqf.txt 0\n"
             "i.asc\n0\nqi.txt 0\nqg.txt 0\nqs.txt 0\n0\n3 1800 0.4\n10 1\n0.033 1.36 4 2\n"
             "firn.asc\n0\nfirn.txt 0\ngmb.asc\n0\ngmbold.asc\n0\ngmb1.txt 0\ngmb2.txt 0\n1.0\n"
             "sw.txt 0\ngs.asc\n0\ngl.asc\n0\ngt.asc\n0\ngm.asc\n0\ngsu.asc\n0\ngp.asc\n0\n"
             "ge.asc\n0\n\n";
  const std::string control = WriteControl(
      dir, section,
      {dir + "/glacier.asc  GlacierizedCells  0", dir + "/codes.asc  GlacierCodes  0"});
  testing::internal::CaptureStdout();
  for (int repeat = 0; repeat < 3; ++repeat) {
    SnowRun run(dir, control);
    ASSERT_EQ(run.setUpCode, 0);
    std::vector<int64_t> codes(parallel::Size());
    parallel::AllGather(run.error, codes.data());
    for (int64_t c : codes) EXPECT_EQ(c, k.code);
  }
  const std::string console = testing::internal::GetCapturedStdout();
  if (parallel::Rank() == 0) {
    const std::string text = k.text;
    size_t found = 0;
    for (size_t at = console.find(text); at != std::string::npos; at = console.find(text, at + 1))
      ++found;
    EXPECT_EQ(found, 3u) << console;
  }
  testing::internal::CaptureStdout();
}

const GridErrorCase kGridErrorCases[] = {
    {"Uncoded", 24, 80, "(must be an integer ID for each separate glacier) at row 26"},
    {"TwoSubbasins", 18, 84,
     "glacier 3 is located in more than one subbasin:\nFirst cell was found in subbasin 11,\n"
     "whereas the cell in row 18 and col 9 belongs to subbasin 12."},
};

INSTANTIATE_TEST_SUITE_P(Glaciers, SnowMpiGridError, testing::ValuesIn(kGridErrorCases),
                         [](const testing::TestParamInfo<GridErrorCase>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace

namespace {

// Dynamic glaciers over three years with the annual glacier update, on one,
// two and three processes. Two glaciers per sub-basin of the glacier band:
// the cold western one is fed by snow and grows, the warm eastern one melts
// and shrinks; a field of deep snow in sub-basin 13, which has no glacier,
// becomes one at the first update and then runs its reservoirs. In the
// layout "Band" the glaciers lie on rows that the strips of two and three
// processes cut; in "South" they lie in the last rows only, so process 0
// owns no glacier cell. Grids, firn stack, glacier list, runoff and the
// glacier entries of the log are those of one process to the last bit; on
// process 0 four threads run the cells where the reference ran one.
struct UpdateLayout {
  const char* name;
  int firstRow, lastRow;  // rows of the glacier band
};

class SnowMpiUpdate : public SnowMpi, public testing::WithParamInterface<UpdateLayout> {};

TEST_P(SnowMpiUpdate, ThreeYearsMatchOneProcess) {
  const UpdateLayout layout = GetParam();
  const int rank = parallel::Rank();
  const std::string tag = std::string("snow_glacierupdate_") + layout.name;
  const std::string dir = tag + "_np" + std::to_string(parallel::Size());
  const std::string reference = tag + "_np1";
  const std::string output = dir + "/out/";
  StartDirectory(dir);
  parallel::Barrier();
  const AsciiGrid zone = ReadAscii(dir + "/zones.asc");
  auto share = [&](int r, int c) {
    if (r < layout.firstRow || r > layout.lastRow || zone.at(r, c) == 13.0) return 0.0;
    const double f = Fraction(r + 3, c);
    return f < 0.2 ? 0.0 : (f > 0.8 ? 1.0 : f);
  };
  auto cold = [&](int r, int c) { return c <= 12 || zone.at(r, c) == 13.0; };
  auto deep = [&](int r, int c) { return zone.at(r, c) == 13.0 && Fraction(r, c + 1) < 0.4; };
  if (rank == 0) {
    auto snow = [&](int r, int c) {
      return deep(r, c) ? 1500.0 : HasSnow(r, c) ? 300.0 * Fraction(r + 1, c) : 0.0;
    };
    WriteStoredSnow(zone, dir, snow);
    WriteSlideShares(zone, dir, false);
    WriteLike(zone, dir + "/glacier.asc", share);
    // One code per sub-basin and half: a glacier lies in one sub-basin.
    WriteLike(zone, dir + "/codes.asc", [&](int r, int c) {
      return share(r, c) > 0.0 ? 10.0 * zone.at(r, c) + (c <= 12 ? 1.0 : 2.0) : -9999.0;
    });
  }
  parallel::Barrier();

  const std::string section =
      WithDynamicGlaciers(SlideSection(dir), "28.5 1.36 3 1", "1000 0.25");
  const std::string control = WriteControl(dir, section, GlacierGridLines(dir));
  testing::internal::CaptureStdout();
  std::string console;
  {
    SnowRun run(dir, control);
    ASSERT_EQ(run.setUpCode, 0);
    ASSERT_EQ(run.error, 0) << testing::internal::GetCapturedStdout();
    schneemodellklasse* snow = run.snow.get();
    const std::vector<double>& runoff = run.BindRunoff();
    const int32_t sb13 = snow->subbasinIndexOfCode[13];
    EXPECT_FALSE(snow->subbasinGlacierList[sb13].hasGlacier);

    const int threadsBefore = omp_get_max_threads();
    omp_set_num_threads(rank == 0 && parallel::Size() > 1 ? 4 : 1);
    std::ostringstream series;
    int updates = 0;
    auto step = [&](int64_t h, int64_t d, int64_t m, int64_t y, bool allWarm) {
      for (int32_t r = snow->firstRow; r <= snow->lastRow; ++r)
        for (int32_t c = 1; c <= snow->ncols; ++c) {
          const bool isCold = !allWarm && cold(r, c);
          snow->temperatureGrid[r][c] = isCold ? -8.0 : 14.0 + 2.0 * Fraction(r + h, c);
          snow->inputWaterGrid[r][c] = isCold ? 30.0 * Fraction(r, c + h) : 0.0;
        }
      snow->RunSnowStep(h, d, m, y);
      snow->RunGlacierStep(h, d, m, y);
      updates += snow->GlacierListRefreshed() ? 1 : 0;
      AppendRunoff(series, runoff, snow->subbasinCount);
    };
    for (int64_t year = 2001; year <= 2003; ++year) {
      for (int64_t h = 10; h <= 17; ++h) step(h, 5, 7, year, false);
      for (int64_t h = 21; h <= 23; ++h) step(h, 1, 10, year, false);
    }
    // The new glacier of sub-basin 13 melts, and its runoff is the sub-basin's.
    for (int64_t h = 10; h <= 13; ++h) step(h, 2, 10, 2003, true);
    omp_set_num_threads(threadsBefore);
    EXPECT_EQ(updates, 3);
    EXPECT_TRUE(snow->subbasinGlacierList[sb13].hasGlacier);
    // The reservoirs run on process 0.
    if (rank == 0) {
      EXPECT_GT(runoff[static_cast<size_t>(sb13)], 0.0);
    }
    WriteGlacierList(*snow, dir);
    if (rank == 0) testutil::WriteFile(dir + "/runoff.txt", series.str());

    using G = schneemodellklasse;
    auto write = [&](const std::string& name, int32_t index, double** grid) {
      WriteWholeGrid(*snow, zone, dir + "/" + name + ".txt", index, grid);
    };
    for (const char* name : {"GlacierizedCells", "GlacierCodes"}) {
      const int32_t index = snow->FindGrid(name, true);
      write(name, index, snow->gridRegistry[index].grid);
    }
    for (G::GlacierGrid g : {G::kGlacierizedOld, G::kGlacierCodesOld, G::kMassBalance,
                             G::kOldMassBalance, G::kFirnTotal, G::kTotalOnGlacier})
      write(G::GlacierGridName(g), snow->glacierGrids[g].index, snow->glacierGrids[g].grid);
    write("snow_storage_total", snow->grids[G::kTotal].index, snow->grids[G::kTotal].grid);
    WriteFirnStack(*snow, zone, dir + "/firnstack.txt", rank);
    run.Release();
    console = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
  }
  parallel::Barrier();
  if (rank != 0) return;

  // The glacier entries of the log: the records' volumes and areas and
  // what the bands took.
  std::istringstream lines(console);
  std::string line, entries;
  for (; std::getline(lines, line);)
    if (line.find("Volume:") != std::string::npos || line.find("Area:") != std::string::npos ||
        line.find("Glacier:") != std::string::npos || line.find("cells to add") != std::string::npos ||
        line.find("changeable cells") != std::string::npos ||
        line.find("the glacier...") != std::string::npos)
      entries += line.substr(line.find(')') + 1) + "\n";
  testutil::WriteFile(dir + "/entries.txt", entries);
  EXPECT_NE(entries.find("New Area:"), std::string::npos) << console;

  // The cold glaciers grew, the warm ones shrank, and sub-basin 13 has one.
  const std::string codes = testutil::ReadFile(dir + "/GlacierCodes.txt");
  const std::string fractions = testutil::ReadFile(dir + "/GlacierizedCells.txt");
  std::istringstream codeIn(codes), fractionIn(fractions);
  std::map<int, double> now;
  for (int r = 1; r <= zone.nrows; ++r)
    for (int c = 1; c <= zone.ncols; ++c)
      if (zone.at(r, c) != -9999.0) {
        std::string code, fraction;
        codeIn >> code;
        fractionIn >> fraction;
        const double v = std::strtod(code.c_str(), nullptr);
        if (v > 0.0) now[static_cast<int>(v)] += std::strtod(fraction.c_str(), nullptr);
      }
  std::map<int, double> before;
  for (int r = 1; r <= zone.nrows; ++r)
    for (int c = 1; c <= zone.ncols; ++c)
      if (zone.at(r, c) != -9999.0 && share(r, c) > 0.0)
        before[static_cast<int>(10.0 * zone.at(r, c) + (c <= 12 ? 1.0 : 2.0))] += share(r, c);
  int grew = 0, shrank = 0;
  for (const auto& [code, sum] : before) {
    if (now[code] > sum + 1e-9) ++grew;
    if (now[code] < sum - 1e-9) ++shrank;
  }
  EXPECT_GT(grew, 0) << codes;
  EXPECT_GT(shrank, 0);
  bool newGlacier = false;
  for (const auto& [code, sum] : now)
    if (before.count(code) == 0 && sum > 0.0) newGlacier = true;
  EXPECT_TRUE(newGlacier);

  const std::string list = testutil::ReadFile(dir + "/list_0.txt");
  for (int p = 1; p < parallel::Size(); ++p)
    EXPECT_EQ(testutil::ReadFile(dir + "/list_" + std::to_string(p) + ".txt"), list) << p;
  if (parallel::Size() == 1) return;
  EXPECT_EQ(list, testutil::ReadFile(reference + "/list_0.txt"));
  ExpectSameFiles(dir, reference,
                  {"runoff.txt", "entries.txt", "GlacierizedCells.txt", "GlacierCodes.txt",
                   "GlacierizedCellsOld.txt", "GlacierCodesOld.txt", "GlacierMassBalance.txt",
                   "OldGlacierMassBalance.txt", "firn_WE_stack.txt",
                   "TotalSnowStorage_onGlacier.txt", "snow_storage_total.txt", "firnstack.txt"});
  EXPECT_EQ(testutil::ReadFile(output + "qglac.txt"),
            testutil::ReadFile(reference + "/out/qglac.txt"));
}

const UpdateLayout kUpdateLayouts[] = {{"Band", 6, 20}, {"South", 24, 30}};

INSTANTIATE_TEST_SUITE_P(Glaciers, SnowMpiUpdate, testing::ValuesIn(kUpdateLayouts),
                         [](const testing::TestParamInfo<UpdateLayout>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
