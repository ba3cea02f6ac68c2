// The "[soil_model]" section of the state file: its layout, the checks of a
// restart, the failures, and a run split in two that goes on bit for bit.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "soilfixture.h"

namespace soiltest {
namespace {

using StateTest = SoilModel;

// Splits at each '\n' and drops the newline; a text ending in "\n" adds no empty last entry, so an
// empty last entry means the text ends in a blank line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The search resumes one character past each hit, so overlapping matches are counted too.
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Runs steps of rain and writes the section at the release.
void RunAndRelease(SoilModel& t, int steps) {
  // Values written into the registered precipitation grid are the input of the next Step.
  double** rain = t.Grid("precipitation");
  for (int k = 0; k < steps; ++k) {
    // Even steps put 30 mm on every cell; odd steps put 0.5 mm per column index, so column 0 stays
    // dry on those steps.
    t.ForCells([&](int32_t r, int32_t c, std::size_t) { rain[r][c] = k % 2 == 0 ? 30.0 : 0.5 * c; });
    t.Step(k);
  }
  t.Release();
}

TEST_F(StateTest, SectionLayout) {
  // Only cells of sub-basin 5 get flow times, just over an hour more per row, so they fall into
  // three flow-time zones while every other sub-basin keeps one.
  SetGrid("flow_times", [](int32_t r, int32_t c) { return Code(r, c) == 5 ? 3601.0 * (r - 3) : 0.0; });
  ASSERT_EQ(Start(), 0);
  RunAndRelease(*this, 3);
  const std::vector<std::string> lines = Lines(testutil::ReadFile("state.ftz"));
  // The fourteen header lines, the count, the codes and one line per parameter, come before the
  // blocks of the sub-basins.
  ASSERT_GE(lines.size(), 14u);
  EXPECT_EQ(lines[0], "[soil_model]");
  EXPECT_EQ(lines[1], "8 (number of subasins)");
  EXPECT_EQ(lines[2], "1\t2\t3\t4\t5\t6\t7\t8\t(code)");
  EXPECT_EQ(lines[3], "30\t30\t30\t30\t30\t30\t30\t30\t(m:\trecession constant)");
  EXPECT_EQ(lines[6], "120\t120\t120\t120\t120\t120\t120\t120\t(k_ELS_QD:\trecession constant surface flow)");
  // Only the label of the last parameter line is compared; the values in front of it are not
  // pinned.
  EXPECT_EQ(lines[13].substr(lines[13].rfind('(')), "(SR_Anteil:\tsurface runoff fraction of snowmelt)");
  // Sub-basin 4 has one zone, sub-basin 5 three.
  std::size_t at = 14;
  // Each block has one header line, one line per zone and one QD line, so it is zones + 2 lines
  // long. For sub-basin 5 the header is at `at`, the zones at at+1 to at+3 and QD at at+4, and
  // `at` then moves on by 5.
  for (int i = 1; i <= 8; ++i) {
    const int zones = i == 5 ? 3 : 1;
    ASSERT_LT(at + zones + 1, lines.size());
    EXPECT_EQ(lines[at], std::to_string(i) + " " + std::to_string(zones) + " (zone " +
                             std::to_string(i) + " and maxzeit)");
    for (int z = 1; z <= zones; ++z)
      EXPECT_NE(lines[at + z].find(" (zoneFZT.n/.sx/.zonenwert/.rel/.RelCellSum)"),
                std::string::npos);
    const std::string& qd = lines[at + zones + 1];
    double QD = 0.0, SDmean = 0.0, QBB = 0.0;
    char tail[64] = {};
    // %*d skips the sub-basin number inside "(QD[i])", and %63[^\n] reads the rest of the line
    // into the 64-byte tail. A result of 4 means all three numbers and the trailing label were
    // read.
    ASSERT_EQ(std::sscanf(qd.c_str(), "%lf (QD[%*d]) %lf %lf %63[^\n]", &QD, &SDmean, &QBB, tail), 4)
        << qd;
    EXPECT_EQ(std::string(tail), "(SDmean[" + std::to_string(i) + "], QBB[" + std::to_string(i) + "])");
    at += zones + 2;
  }
  // After the eight blocks there are exactly four lines: the three grid file names and an empty
  // line.
  ASSERT_EQ(lines.size(), at + 4);
  EXPECT_EQ(lines[at], "state.ftz.sbold (soil_storage_old grid)");
  EXPECT_EQ(lines[at + 1], "state.ftz.nfk (available_soil_moisture grid)");
  EXPECT_EQ(lines[at + 2], "state.ftz.satmark (saturation marker grid)");
  EXPECT_EQ(lines[at + 3], "");
  EXPECT_TRUE(std::filesystem::exists("state.ftz.sbold"));
  EXPECT_TRUE(std::filesystem::exists("state.ftz.nfk"));
  // The saturation marker file holds one byte per cell of the whole kRows by kCols grid.
  EXPECT_EQ(std::filesystem::file_size("state.ftz.satmark"), std::uintmax_t{kRows * kCols});
}

TEST_F(StateTest, ChecksOfARestart) {
  ASSERT_EQ(Start(), 0);
  RunAndRelease(*this, 2);
  const std::string stored = testutil::ReadFile("state.ftz");
  struct Case {
    const char* name;
    std::string file;   // the state file's text
    std::string table;  // the control file's table (empty: as stored)
    int32_t code;
    const char* text;
  };
  const std::string table = Section{}.table;
  // Keeps the default table from its "\n0.001" row on and puts a new first row in front. That row
  // holds m for the first and last sub-basin at 17 significant digits, so the value is read back
  // exactly.
  auto withM = [&](double m) {
    char v[64];
    std::snprintf(v, sizeof v, "%.17g %.17g", m, m);
    return std::string("1 8\n") + v + table.substr(table.find("\n0.001"));
  };
  std::string fewer = stored;
  // Turns the stored sub-basin count from 8 into 7 by replacing the first character of "8
  // (number".
  fewer.replace(fewer.find("8 (number"), 1, "7");
  const Case cases[] = {
      {"as stored", stored, "", 0, ""},
      {"m off by a relative 1e-6", stored, withM(0.03 * (1.0 + 1e-6)), 0, ""},
      {"m off by a relative 1e-4", stored, withM(0.03 * (1.0 + 1e-4)), 71,
       "error in storage file content reading m:"},
      {"another sub-basin count", fewer, "", 71,
       "error in storage file content reading number of subbasins:\nvalue in actual control is:   8"},
      {"no section", "[routing_model]\n1 2 3\n", "", 71,
       "error locking for the section soil_model in ./state.ftz"},
  };
  // Each case overwrites state.ftz and builds a restart that reads the state (readMode "3"). An
  // empty expected text is found at position 0 of any message, so the passing cases check only the
  // return code.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    testutil::WriteFile("state.ftz", k.file);
    Section s;
    s.readMode = "3";
    if (!k.table.empty()) s.table = k.table;
    AddInputGrids();
    const auto built = Build(s);
    EXPECT_EQ(built.first, k.code);
    EXPECT_NE(built.second.find(k.text), std::string::npos) << built.second;
    // Marks the model uninitialised so that Release writes no section over the file, as
    // AnIncompleteSetUpWritesNoSection shows.
    model->SetInitialised(0);
    Release();
  }
}

TEST_F(StateTest, AMissingFileOrSection) {
  Section s;
  s.readMode = "3";
  auto built = Build(s);
  // A state file that is absent gives 64, while a file with wrong content gives 71.
  EXPECT_EQ(built.first, 64);
  EXPECT_NE(built.second.find("error opening storage content file ./state.ftz"), std::string::npos);
}

TEST_F(StateTest, AnIncompleteSetUpWritesNoSection) {
  ASSERT_EQ(Build(Section{}).first, 0);  // the run never marked it initialised
  Release();
  EXPECT_FALSE(std::filesystem::exists("state.ftz"));
}

TEST_F(StateTest, WithoutTheRoutingTheSoilModelStartsTheFile) {
  for (int run = 0; run < 2; ++run) {
    AddInputGrids();
    ASSERT_EQ(Start(), 0);
    // Clearing this flag makes the run start state.ftz itself instead of appending to it. The
    // second run therefore replaces the first one's file, which leaves a single "[soil_model]".
    model->SetStateFileStarted(false);
    RunAndRelease(*this, 2);
  }
  EXPECT_EQ(Count(testutil::ReadFile("state.ftz"), "[soil_model]"), 1);
  // After the routing's section it is appended.
  testutil::WriteFile("state.ftz", "[routing_model]\n\n");
  // Here the flag is left as Start sets it, and the section is appended after the routing's.
  AddInputGrids();
  ASSERT_EQ(Start(), 0);
  RunAndRelease(*this, 1);
  const std::string text = testutil::ReadFile("state.ftz");
  EXPECT_EQ(text.find("[routing_model]\n\n[soil_model]\n"), 0u);
}

TEST_F(StateTest, AStateThatCannotBeWrittenFailsTheRelease) {
  Section s;
  s.stateName = "missing_directory/state.ftz";
  ASSERT_EQ(Start(s), 0);
  Step(0);
  int32_t code = 0;
  try {
    // ReleaseModule reports the failed write by throwing the int error code.
    model->ReleaseModule();
  } catch (int c) {
    code = c;
  }
  EXPECT_EQ(code, 64);
  EXPECT_NE(Console().find("error writing storage content file ./missing_directory/state.ftz"),
            std::string::npos);
  // The release went through: the model's grids are gone from the registry.
  EXPECT_EQ(Grid("saturation_deficite"), nullptr);
  EXPECT_EQ(Grid("infiltration_saturation"), nullptr);
  // The module is already released, so the model is only destroyed.
  model.reset();
}

TEST_F(StateTest, ARestartWithoutTheDeficitsStartsFromTheGridsMean) {
  Section s;
  s.gridCode = "3";
  SetEnd(2);
  ASSERT_EQ(Start(s), 0);
  RunAndRelease(*this, 2);
  // The section as written before it kept the deficits: the QD lines end
  // at their label, and no grid follows.
  std::string text = testutil::ReadFile("state.ftz");
  std::string old;
  // Rebuilds the older layout: the lines naming the soil_storage_old and saturation marker grids
  // are dropped, the nfk line is kept, and each QD line is cut after "(QD[i])". For example, "0.1
  // (QD[1]) 5 0 (SDmean[1], QBB[1])" becomes "0.1 (QD[1])".
  for (const std::string& line : Lines(text)) {
    if (line.find("(soil_storage_old grid)") != std::string::npos ||
        line.find("(saturation marker grid)") != std::string::npos)
      continue;
    // `label` is computed for every line but used only on the QD lines.
    const std::size_t label = line.find(") ");
    old += (line.find("(QD[") != std::string::npos ? line.substr(0, label + 1) : line) + "\n";
  }
  testutil::WriteFile("state.ftz", old);
  s.readMode = "1";
  RestoreConvertedGrids();
  const auto built = Build(s);
  ASSERT_EQ(built.first, 0);
  EXPECT_NE(built.second.find("the state file ./state.ftz holds no mean saturation deficits"),
            std::string::npos);
  // The deficits enter through their sub-basin means only.
  double** SD = model->Grid(bodenmodellklasse::kSD);
  double** index = Grid("topographic_faktor");
  ForCells([&](int32_t r, int32_t c, std::size_t i) {
    // Without stored deficits, each cell's deficit is its sub-basin's mean deficit minus the
    // cell's topographic index.
    EXPECT_NEAR(SD[r][c], model->SDmean[i] - index[r][c], 1e-9);
  });
  // An uninitialised model writes no section when it is released.
  model->SetInitialised(0);
}

// Everything of the second half that a run writes or hands on.
struct Half {
  // Qg of sub-basins 1 to 8 for every step of the second half, in step order.
  std::vector<double> runoff;
  // One vector per grid in the order Capture lists them, each in ForCells order; the index printed
  // at a mismatch is the position in that list.
  std::vector<std::vector<double>> grids;
  std::vector<std::string> statistics;
};

void Capture(SoilModel& t, Half& half) {
  for (const char* name : {"saturation_deficite", "unsaturated_zone_storage", "interflow_storage",
                           "inaktive_soil_moisture", "inaktive_field_capacity",
                           "saturated_soil_partition", "soil_storage_old", "directflow",
                           "interflow", "soil_storage", "infiltration_excess",
                           "infiltration_saturation", "precipitation"}) {
    std::vector<double> values;
    double** g = t.Grid(name);
    t.ForCells([&](int32_t r, int32_t c, std::size_t) { values.push_back(g[r][c]); });
    half.grids.push_back(values);
  }
}

TEST_F(StateTest, ASplitRunGoesOnBitForBit) {
  const int N = 10;
  // Rain heavy enough to pond on most cells in steps 8 to 11, nothing in
  // steps 0 to 2, 4 and 7: a split after step 4 (N = 5) finds no cell
  // ponding, one after step 9 (N = 10) ponding cells.
  auto rainAt = [](int k, int32_t r, int32_t c) {
    if (k <= 2 || k == 4 || k == 7) return 0.0;
    if (k >= 8 && k <= 11) return 40.0 + r + c;
    return 1.0 + 0.3 * r * c + (k % 3);
  };
  Section s;
  s.gridCode = "3";
  // This statistic code makes the run write the .stat tables that are compared at the end.
  s.statisticCode = "2001";
  // Rrueck 0.5: capillary rise and return flow; SDini low.
  s.table = "1 8\n0.03 0.025\n0.0001 0.0001\n1 1.5\n2 2\n10 10\n5 5\n24 24\n0.01 0.02\n0.001 0\n"
            "2 2\n0.1 0.15\n3 3\n0.5 0.5\n0.3 0.3\n";
  // Without the routing each run starts its own state file.
  auto start = [&](const Section& section) {
    const int32_t error = Start(section);
    // The flag is cleared only after a successful Start, when a model exists.
    if (error == 0) model->SetStateFileStarted(false);
    return error;
  };
  auto run = [&](int first, int last, Half* half) {
    double** rain = Grid("precipitation");
    double** SB = Grid("soil_storage");
    double** nFK = Grid("available_soil_moisture");
    for (int k = first; k <= last; ++k) {
      ForCells([&](int32_t r, int32_t c, std::size_t) { rain[r][c] = rainAt(k, r, c); });
      Step(k);
      // Runoff is recorded only when a Half is given, so the first half of each run leaves nothing
      // behind.
      for (std::size_t i = 1; i <= 8; ++i)
        if (half != nullptr) half->runoff.push_back(model->Qg[0][i]);
      // The real evapotranspiration takes 0.8 mm from every root zone.
      ForCells([&](int32_t r, int32_t c, std::size_t) {
        // SB is a fraction of the capacity nFK, so 0.8 mm is taken as 0.8 / nFK. With nFK = 100 mm
        // that is 0.008, and the result is clamped at 0.
        SB[r][c] = std::max(0.0, SB[r][c] - 0.8 / nFK[r][c]);
      });
    }
  };
  auto prepare = [&](const std::string& out, const std::string& in) {
    outputDirectory = out;
    inputDirectory = in;
    std::filesystem::create_directories(out);
    AddInputGrids();
    // The same flow times in every run give the same zones, which a bit-for-bit comparison needs.
    SetGrid("flow_times", [](int32_t r, int32_t c) { return 3000.0 * ((r + 2 * c) % 4); });
  };
  for (int split : {5, N}) {
    SCOPED_TRACE(split);
    // The whole run.
    Half whole;
    prepare("whole/", "./");
    // The whole run spans 2 × split steps; only its second half is captured.
    SetEnd(2 * split);
    ASSERT_EQ(start(s), 0);
    run(0, split - 1, nullptr);
    run(split, 2 * split - 1, &whole);
    Capture(*this, whole);
    // The buffered statistics are flushed before the release so the .stat tables are complete on
    // disk.
    model->FlushOutputBuffers();
    Release();
    // The first half, then a new model from its state.
    Half second;
    prepare("first/", "./");
    SetEnd(split);
    ASSERT_EQ(start(s), 0);
    run(0, split - 1, nullptr);
    double ponding = 0.0;
    ForCells([&](int32_t r, int32_t c, std::size_t) { ponding += Grid("infiltration_saturation")[r][c]; });
    // Ponding after the first half is expected only for the later split, so the restart is tried
    // both with and without ponding cells.
    EXPECT_EQ(ponding > 0.0, split == N);
    Release();
    Section restart = s;
    restart.readMode = "1";
    outputDirectory = "second/";
    // The restart reads the state written by the first half from first/ and writes its own output
    // to second/.
    inputDirectory = "first/";
    std::filesystem::create_directories("second/");
    RestoreConvertedGrids();
    // RestoreConvertedGrids does not set the flow times, so they are set again to keep the zones
    // of the first half.
    SetGrid("flow_times", [](int32_t r, int32_t c) { return 3000.0 * ((r + 2 * c) % 4); });
    SetEnd(2 * split);
    ASSERT_EQ(start(restart), 0);
    EXPECT_TRUE(model->restartComplete);
    run(split, 2 * split - 1, &second);
    Capture(*this, second);
    model->FlushOutputBuffers();
    Release();
    // Runoff and grids are compared with exact equality, not with a tolerance.
    EXPECT_EQ(whole.runoff, second.runoff);
    ASSERT_EQ(whole.grids.size(), second.grids.size());
    for (std::size_t g = 0; g < whole.grids.size(); ++g) EXPECT_EQ(whole.grids[g], second.grids[g]) << g;
    for (const char* table : {"qd.stat", "qi.stat", "qb.stat", "qbb.stat", "qg.stat", "sb.stat",
                              "suz.stat", "sif.stat", "sd.stat", "infex.stat"}) {
      SCOPED_TRACE(table);
      const std::vector<std::string> a = Lines(testutil::ReadFile(std::string("whole/") + table));
      const std::vector<std::string> b = Lines(testutil::ReadFile(std::string("second/") + table));
      // Each table is compared from its end: the last `split` lines of second/ must equal the last
      // `split` lines of whole/, which also holds the first half.
      ASSERT_GE(b.size(), static_cast<std::size_t>(split));
      ASSERT_GE(a.size(), b.size());
      for (std::size_t k = 1; k <= static_cast<std::size_t>(split); ++k)
        EXPECT_EQ(a[a.size() - k], b[b.size() - k]);
    }
    // Registers the input grids again for the next split.
    AddInputGrids();
  }
}

}  // namespace
}  // namespace soiltest
