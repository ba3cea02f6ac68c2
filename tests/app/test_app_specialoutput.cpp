// Series at special points: the key readers of a block, the file made from
// a small fixture (three header lines, one row per step, fluxes summed over
// the sub-steps, -9999 where nothing can be sampled), the refusals of
// malformed blocks, and the same file from one process and from two, whose
// rows are reduced to rank 0.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/specialoutputclass.h"
#include "app/specialoutputkeys.h"
#include "framework/diagnosticslog.h"
#include "framework/gridregistry.h"
#include "framework/parallel.h"
#include "modulefixture.h"
#include "testutil.h"

namespace {

using specialoutput::ExtractBraceBlock;
using specialoutput::ReadKeyDoubles;
using specialoutput::ReadKeyInts;
using specialoutput::ReadKeyString;

TEST(SpecialOutputKeys, ItemsAndBraceBlocks) {
  const std::string block =
      "{\n filename = res/x.txt;\n header = heads;\n entity\n {\n ID = Level_grid;\n"
      " Symbol = L;\n Xcoords = 1.5,\t2 ; Ycoords = 3 4;\n Level = 0, 7;\n }\n}\n";
  EXPECT_EQ(ReadKeyString(block, "filename"), "res/x.txt");
  EXPECT_EQ(ReadKeyString(block, "header"), "heads");
  // "Level" inside the ID's value is not the key.
  EXPECT_EQ(ReadKeyString(block, "ID"), "Level_grid");
  EXPECT_EQ(ReadKeyDoubles(block, "Xcoords"), (std::vector<double>{1.5, 2}));
  EXPECT_EQ(ReadKeyDoubles(block, "Ycoords"), (std::vector<double>{3, 4}));
  EXPECT_EQ(ReadKeyInts(block, "Level"), (std::vector<int64_t>{0, 7}));
  EXPECT_TRUE(ReadKeyInts(block, "Nothing").empty());
  EXPECT_THROW(ReadKeyString(block, "Nothing"), specialoutput::MalformedBlock);
  EXPECT_THROW(ReadKeyDoubles("Xcoords = 1, two;", "Xcoords"), specialoutput::MalformedBlock);

  std::string text = "a { b } c { d }";
  EXPECT_EQ(ExtractBraceBlock(text), " b }");
  EXPECT_EQ(text, " c { d }");
  EXPECT_THROW(ExtractBraceBlock(text = "no braces"), specialoutput::MalformedBlock);
}

TEST(SpecialOutputKeys, OutputDirectoryPrefix) {
  struct Case {
    const char* directory;
    const char* name;
    const char* result;
  };
  const Case cases[] = {{"out/", "x.txt", "out/x.txt"},
                        {"out/", "res/x.txt", "out/res/x.txt"},
                        {"out/", "/abs/x.txt", "/abs/x.txt"},
                        {"out/", "~/x.txt", "~/x.txt"},
                        {nullptr, "x.txt", "x.txt"}};
  for (const Case& c : cases) {
    std::string name = c.name;
    SpecialOutputFile::PrefixOutputPath(c.directory, name, nullptr);
    EXPECT_EQ(name, c.result);
  }
}

using testutil::TestName;

constexpr int32_t kSpecialoutputRows = 6;
constexpr int32_t kSpecialoutputColumns = 4;
constexpr double kXll = 1000, kYll = 2000, kCell = 100;

// A 6 x 4 grid of 100 m cells at (1000, 2000), its rows shared out among the
// processes, with the grids "temperature" (sampled at the end of a step),
// "soil_moisture" (a stack of levels 0..2 registered without a grid) and
// "interflow" (a flux per sub-step) and the owner of every cell in
// "MPIRegions". Each process holds only its own rows of them.
class SpecialOutputTest : public ::testing::Test, protected moduletest::ModuleGrids {
 protected:
  void SetUp() override {
    dir = "specialoutput_" + TestName() + "/";
    parallel::Barrier();
    if (parallel::Rank() == 0) {
      std::filesystem::remove_all(dir);
      std::filesystem::create_directories(dir);
    }
    parallel::Barrier();
    testing::internal::CaptureStdout();
    log = std::make_unique<DiagnosticsLog>(dir + "diag_" + std::to_string(parallel::Rank()) + ".xml",
                                           4);
    const int rank = parallel::Rank(), size = parallel::Size();
    first = rank * kSpecialoutputRows / size + 1;
    last = (rank + 1) * kSpecialoutputRows / size;
    InitialiseGrids(kSpecialoutputRows, kSpecialoutputColumns, first, last);
    temperature = Add("temperature", [](int32_t, int32_t) { return 0.0; });
    owners = Add("MPIRegions", [rank](int32_t, int32_t) { return rank; });
    moisture = registrar.AllocMatrix3D(first, last, 1, kSpecialoutputColumns, 2, kSpecialoutputRows);
    for (int32_t r = first; r <= last; ++r)
      for (int32_t c = 1; c <= kSpecialoutputColumns; ++c)
        for (int32_t l = 0; l <= 2; ++l) moisture[r][c][l] = 1000 * l + Cell(r, c);
    registrar.RegisterGrid(3, "sm.stack", nullptr, moisture, 2, "soil_moisture", 0, first, last);
    interflow = Add("interflow", [](int32_t, int32_t) { return 0.0; });

    control = dir + "control.txt";
    outputDirectory = dir;
    SetZones({1});
    FillSettings(settings, -9999, kCell);
    settings.controlFileName = control.c_str();
    settings.xllcorner = kXll;
    settings.yllcorner = kYll;
    settings.outputDirectory = outputDirectory.c_str();
  }
  void TearDown() override {
    if (output != nullptr) output->ReleaseModule();
    output.reset();
    ReleaseGrids();
    registrar.FreeMatrix3D(moisture, first, last);
    log.reset();
    const std::string console = testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cout << console;
    parallel::Barrier();
  }

  static double Cell(int32_t r, int32_t c) { return r * 10 + c; }

  // Builds the special output from a "[special_output]" section; returns
  // the error it reports.
  int32_t Make(const std::string& section, int32_t subSteps) {
    parallel::Barrier();
    if (parallel::Rank() == 0) testutil::WriteFile(control, "[special_output]\n1\n60\n" + section);
    parallel::Barrier();
    int32_t error = -1;
    output = std::make_unique<SpecialOutputClass>(&error, log.get(), nullptr, 0, "special_output",
                                                  settings, subSteps);
    return error;
  }

  // One model step as the time loop makes it: the flux grid changes in
  // every sub-step, the temperature is that of the end of the step.
  void Step(int64_t step, int32_t subSteps) {
    for (int32_t i = 1; i <= subSteps; ++i) {
      for (int32_t r = first; r <= last; ++r)
        for (int32_t c = 1; c <= kSpecialoutputColumns; ++c) {
          interflow[r][c] = i + Cell(r, c);
          temperature[r][c] = -1;  // not yet the step's value
        }
      output->Collect(step, 21, 6, 2004, true, i);
    }
    for (int32_t r = first; r <= last; ++r)
      for (int32_t c = 1; c <= kSpecialoutputColumns; ++c) temperature[r][c] = 100 * step + Cell(r, c);
    output->Collect(step, 21, 6, 2004, false, 0);
  }

  std::string ReadOutput(const std::string& name) {
    parallel::Barrier();
    return testutil::ReadFile(dir + name);
  }

  std::string dir, control, outputDirectory;
  int32_t first = 0, last = 0;
  std::unique_ptr<DiagnosticsLog> log;
  ModuleSettings settings;
  double** temperature = nullptr;
  double** interflow = nullptr;
  double** owners = nullptr;
  double*** moisture = nullptr;
  std::unique_ptr<SpecialOutputClass> output;
};

// Points (column/row): temperature at 1/1 (x half a cell in from the left
// edge), 4/6 (x on the right edge, y on the lower edge), 3/3; interflow at
// 2/2 and 4/5; soil moisture levels 0 and 2, and level 5 that the stack
// lacks; a grid nobody registered. A second block without entities and a
// third with the three temperature points only.
const char kSection[] =
    "numfiles = 3;\n"
    "{\n"
    "  filename = points.txt;\n"
    "  header = special_points;\n"
    "  entity\n  {\n    ID = temperature;\n    Symbol = T;\n"
    "    Xcoords = 1050, 1400, 1250;\n    Ycoords = 2550, 2000, 2350;\n  }\n"
    "  entity\n  {\n    ID = interflow;\n    Symbol = Q;\n"
    "    Xcoords = 1150 1350;\n    Ycoords = 2450 2150;\n  }\n"
    "  entity\n  {\n    ID = soil_moisture;\n    Symbol = W;\n"
    "    Xcoords = 1150, 1350, 1350;\n    Ycoords = 2450, 2150, 2150;\n    Level = 0, 2, 5;\n  }\n"
    "  entity\n  {\n    ID = not_registered;\n    Symbol = N;\n"
    "    Xcoords = 1050;\n    Ycoords = 2550;\n  }\n"
    "}\n"
    "{\n  filename = dates.txt;\n  header = nothing;\n}\n"
    "{\n  filename = three.txt;\n  header = three;\n"
    "  entity\n  {\n    ID = temperature;\n    Symbol = T;\n"
    "    Xcoords = 1050, 1400, 1250;\n    Ycoords = 2550, 2000, 2350;\n  }\n"
    "}\n";

class SpecialOutputSeries : public SpecialOutputTest,
                            public ::testing::WithParamInterface<int32_t> {};

TEST_P(SpecialOutputSeries, OneRowPerStepWithFluxesSummedOverTheSubSteps) {
  const int32_t subSteps = GetParam();
  ASSERT_EQ(Make(kSection, subSteps), 0);
  ASSERT_EQ(output->files.size(), 3u);
  SpecialOutputFile& points = *output->files[0];
  EXPECT_EQ(points.pointCount, 9);
  EXPECT_EQ(points.rowsPerBuffer, 2097152 / (10 * 8 + 32));
  EXPECT_EQ(output->files[1]->rowsPerBuffer, 52428);
  EXPECT_EQ(output->files[2]->rowsPerBuffer, 32768);
  // A small buffer, so that rows are also appended during the run.
  points.rowsPerBuffer = 2;

  constexpr int64_t kSteps = 5;
  for (int64_t step = 1; step <= kSteps; ++step) Step(step, subSteps);
  output->FlushOutputBuffers();

  if (parallel::Rank() != 0) {
    ReadOutput("points.txt");
    return;
  }
  std::ostringstream expected;
  expected << "YY\tMM\tDD\tHH\tT/1/1\tT/4/6\tT/3/3\tQ/2/2\tQ/4/5\tW/2/2/0\tW/4/5/2\tW/4/5/5\tN/1/1\n"
           << "special_points\n"
           << "YY\tMM\tDD\tHH\tT/1050/2550\tT/1400/2000\tT/1250/2350\tQ/1150/2450\tQ/1350/2150"
           << "\tW/1150/2450/0\tW/1350/2150/2\tW/1350/2150/5\tN/1050/2550\n";
  // With sub-steps the flux is the sum of its sub-step values; with one
  // sub-step nothing is summed.
  const double fluxSum = subSteps * (subSteps + 1) / 2.0;
  for (int64_t step = 1; step <= kSteps; ++step) {
    expected << "2004\t6\t21\t" << step;
    for (double value : {100.0 * step + Cell(1, 1), 100.0 * step + Cell(6, 4),
                         100.0 * step + Cell(3, 3), fluxSum + subSteps * Cell(2, 2),
                         fluxSum + subSteps * Cell(5, 4), Cell(2, 2), 2000 + Cell(5, 4), -9999.0,
                         -9999.0})
      expected << "\t" << value;
    expected << "\n";
  }
  EXPECT_EQ(ReadOutput("points.txt"), expected.str());

  std::string dates = "YY\tMM\tDD\tHH\nnothing\nYY\tMM\tDD\tHH\n";
  for (int64_t step = 1; step <= kSteps; ++step)
    dates += "2004\t6\t21\t" + std::to_string(step) + "\n";
  EXPECT_EQ(testutil::ReadFile(dir + "dates.txt"), dates);
}

INSTANTIATE_TEST_SUITE_P(SubSteps, SpecialOutputSeries, ::testing::Values(1, 4));

TEST_F(SpecialOutputTest, SwitchedOffOrAbsentMakesNoFiles) {
  int32_t error = -1;
  parallel::Barrier();
  if (parallel::Rank() == 0) testutil::WriteFile(control, "[special_output]\n0\n60\n" + std::string(kSection));
  parallel::Barrier();
  output = std::make_unique<SpecialOutputClass>(&error, log.get(), nullptr, 0, "special_output",
                                                settings, 4);
  EXPECT_EQ(error, 0);
  EXPECT_TRUE(output->files.empty());
  output->Collect(1, 1, 1, 2004, false, 0);
  output->FlushOutputBuffers();

  parallel::Barrier();
  if (parallel::Rank() == 0) testutil::WriteFile(control, "[other]\n1\n");
  parallel::Barrier();
  output = std::make_unique<SpecialOutputClass>(&error, log.get(), nullptr, 0, "special_output",
                                                settings, 4);
  EXPECT_EQ(error, 0);
  EXPECT_TRUE(output->files.empty());
  EXPECT_FALSE(std::filesystem::exists(dir + "points.txt"));
}

std::string Block(const std::string& entity) {
  return "numfiles = 1;\n{\n filename = bad.txt;\n header = h;\n entity\n {\n" + entity +
         " }\n}\n";
}

TEST_F(SpecialOutputTest, MalformedBlocksAndPointsOutsideTheGridAreRefused) {
  struct Case {
    const char* what;
    std::string section;
    int32_t error;
  };
  const Case cases[] = {
      {"numfiles missing", "{\n filename = a.txt;\n header = h;\n}\n", 104},
      {"filename missing", "numfiles = 1;\n{\n header = h;\n}\n", 104},
      {"ID missing", Block("Symbol = T; Xcoords = 1050; Ycoords = 2550;\n"), 104},
      {"block cut off by the end of the file", "numfiles = 1;\n{\n filename = a.txt;\n", 104},
      {"x and y counts differ", Block("ID = temperature; Symbol = T; Xcoords = 1050, 1150; "
                                      "Ycoords = 2550;\n"),
       1006},
      {"level count differs", Block("ID = soil_moisture; Symbol = W; Xcoords = 1050, 1150; "
                                    "Ycoords = 2550, 2550; Level = 1;\n"),
       1007},
      {"negative level", Block("ID = soil_moisture; Symbol = W; Xcoords = 1050; "
                               "Ycoords = 2550; Level = -1;\n"),
       1007},
      {"x on the left edge: column 0", Block("ID = temperature; Symbol = T; Xcoords = 1000; "
                                             "Ycoords = 2550;\n"),
       1008},
      {"y on the upper edge: row 0", Block("ID = temperature; Symbol = T; Xcoords = 1050; "
                                           "Ycoords = 2600;\n"),
       1008},
      {"x far beyond the grid", Block("ID = temperature; Symbol = T; Xcoords = 1e300; "
                                      "Ycoords = 2550;\n"),
       1008},
      {"y not a number", Block("ID = temperature; Symbol = T; Xcoords = 1050; "
                               "Ycoords = nan;\n"),
       1008},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Make(c.section, 1), c.error);
    output.reset();
  }
  // A file that cannot be created (only rank 0 creates it).
  EXPECT_EQ(Make("numfiles = 1;\n{\n filename = no/such/dir/x.txt;\n header = h;\n}\n", 1),
            parallel::Rank() == 0 ? 1007 : 0);
  output->files.clear();
}

TEST_F(SpecialOutputTest, HeldRowsThatCannotBeAppendedStopWith65) {
  ASSERT_EQ(Make("numfiles = 1;\n{\n filename = gone.txt;\n header = h;\n entity\n {\n"
                 " ID = temperature; Symbol = T; Xcoords = 1050; Ycoords = 2550;\n }\n}\n",
                 1),
            0);
  Step(1, 1);
  // The file made at set-up has become a directory: appending must fail
  // loudly rather than lose the rows.
  parallel::Barrier();
  if (parallel::Rank() == 0) {
    std::filesystem::remove(dir + "gone.txt");
    std::filesystem::create_directory(dir + "gone.txt");
  }
  parallel::Barrier();
  int32_t code = 0;
  try {
    output->FlushOutputBuffers();
  } catch (int thrown) {
    code = thrown;
  }
  EXPECT_EQ(code, parallel::Rank() == 0 ? 65 : 0);
  // Rank 0 still holds the row; the release must not try again alone.
  output->files.clear();
}

}  // namespace
