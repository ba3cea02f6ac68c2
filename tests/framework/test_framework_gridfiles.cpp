// Grid files: a grid written the way GIS tools write it is read, registered
// and written back in every form; header checks, damaged files, retries and
// hole filling end with the right values or the right error.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <thread>

#include "gridtestfixture.h"

namespace {

// Test data files are found under the directory that PLUVAN_TEST_DATA names at build time.
std::string Fixture(const std::string& name) { return std::string(PLUVAN_TEST_DATA) + "/" + name; }

// Formats a value with "%g", six significant digits, the same text the ASCII writer is expected to
// produce; e.g. 1000000.333 becomes "1e+06" and 1234.56789 becomes "1234.57".
std::string GridfilesPrintfG(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// The defaults describe the model grid of the fixture, so a default Header reads with code 0;
// ncols and nrows are doubles so that a case can write a fractional count such as 5.9.
struct Header {
  std::string firstWord = "ncols";
  double ncols = 5, nrows = 4, xll = 10.2, yll = 20.5, cellSize = 100, nodata = -9999;
};

// An ASCII grid file with the given header and rows of text.
std::string AsciiGrid(const Header& h, const std::string& rows) {
  // Counts and nodata go through "%g", so 5.9 stays "5.9" and -9999 stays "-9999", while the
  // corner and cell size use std::to_string with six fixed decimals, e.g. 100.000001 is written
  // "100.000001" and 19.99 is written "19.990000".
  return h.firstWord + " " + GridfilesPrintfG(h.ncols) + "\nnrows " + GridfilesPrintfG(h.nrows) + "\nxllcorner " +
         std::to_string(h.xll) + "\nyllcorner " + std::to_string(h.yll) + "\ncellsize " +
         std::to_string(h.cellSize) + "\nNODATA_value " + GridfilesPrintfG(h.nodata) + "\n" + rows;
}

// Four rows of five values 1..20, so cell (r, c) holds 5 (r - 1) + c; e.g. (2, 2) is 7, (3, 2) is
// 12 and (4, 5) is 20.
const std::string kRows = "1 2 3 4 5\n6 7 8 9 10\n11 12 13 14 15\n16 17 18 19 20\n";

// The binary header of a written file, widened to doubles.
std::vector<double> BinaryHeader(const std::string& path, bool asDouble) {
  // Header values are taken as the first 12 values of the file, 8 bytes each for double files and
  // 4 bytes each for float files, so float value 6 starts at byte 24.
  std::string bytes = testutil::ReadFile(path);
  std::vector<double> h(12);
  for (int i = 0; i < 12; ++i) {
    if (asDouble) {
      std::memcpy(&h[i], bytes.data() + 8 * i, 8);
    } else {
      float f;
      std::memcpy(&f, bytes.data() + 4 * i, 4);
      h[i] = f;
    }
  }
  return h;
}

class GridFileTest : public GridTest {};

TEST_F(GridFileTest, GisGridRoundTripsInEveryForm) {
  std::filesystem::copy_file(Fixture("gis_grid.asc"), dir / "dem.asc");
  double** dem = nullptr;
  Read("dem.asc", dem);
  ASSERT_NE(dem, nullptr);
  EXPECT_EQ(dem[1][2], 1234.56789);
  EXPECT_EQ(dem[1][3], -0.000123456789);
  EXPECT_EQ(dem[4][3], 32.0);
  EXPECT_EQ(dem[4][4], 0.335);
  object->RegisterGrid(2, "dem.asc", dem, nullptr, 1, "dem", 0, 1, 4);
  // Later checks use the copy held by the registry under "dem", not the matrix that was read,
  // since that copy is what gets written back.
  double** registered = registry[object->RequireGrid("dem")].grid;

  // Statistics of the cells inside the row ranges that hold data, two-pass.
  double n = 0, sum = 0, lo = 1e300, hi = -1e300;
  // Only cells inside each row's zone range count, and values at or below -9998 are left out as
  // nodata; the mean comes first so that the second pass can sum squared deviations from it.
  for (int r = 1; r <= 4; ++r)
    for (int c = ranges[r].first; c <= ranges[r].last; ++c)
      if (registered[r][c] > -9998) {
        n += 1;
        sum += registered[r][c];
        lo = std::min(lo, registered[r][c]);
        hi = std::max(hi, registered[r][c]);
      }
  const double mean = sum / n;
  double squares = 0;
  for (int r = 1; r <= 4; ++r)
    for (int c = ranges[r].first; c <= ranges[r].last; ++c)
      if (registered[r][c] > -9998)
        squares += (registered[r][c] - mean) * (registered[r][c] - mean);
  // Sample standard deviation, divided by n - 1.
  const double sd = std::sqrt(squares / (n - 1));

  struct Form {
    const char* name;
    bool ascii, asDouble;
  };
  for (Form form : {Form{"back.asc", true, false}, Form{"back.flt", false, false},
                    Form{"back.dbl", false, true}}) {
    SCOPED_TRACE(form.name);
    object->WriteGrid(form.name, registered, form.ascii, form.asDouble);
    double** back = nullptr;
    Read(form.name, back);
    for (int r = 1; r <= 4; ++r)
      for (int c = 1; c <= 5; ++c) {
        const double v = registered[r][c];
        // ASCII keeps only what "%g" printed, double files keep the value exactly, and float files
        // keep it rounded to float.
        const double expected = form.ascii      ? std::stod(GridfilesPrintfG(v))
                                : form.asDouble ? v
                                                : static_cast<double>(static_cast<float>(v));
        EXPECT_EQ(back[r][c], expected) << r << "," << c;
      }
    Free(back);
    // Text files carry no binary header, so the header checks below apply only to the float and
    // double forms.
    if (form.ascii) continue;
    // Header layout as checked here: 0 ncols, 1 nrows, 2 xllcorner, 5 nodata, then 6 count, 7
    // minimum, 8 maximum, 9 sum, 10 mean and 11 standard deviation; sum, mean and deviation are
    // compared with a relative tolerance of 1e-7.
    const std::vector<double> h = BinaryHeader(dir / form.name, form.asDouble);
    auto stored = [&](double v) { return form.asDouble ? v : double(float(v)); };
    EXPECT_EQ(h[0], 5);
    EXPECT_EQ(h[1], 4);
    EXPECT_EQ(h[2], stored(10.2));
    EXPECT_EQ(h[5], -9999);
    EXPECT_EQ(h[6], stored(n));
    EXPECT_EQ(h[7], stored(lo));
    EXPECT_EQ(h[8], stored(hi));
    EXPECT_NEAR(h[9], sum, std::abs(sum) * 1e-7);
    EXPECT_NEAR(h[10], mean, std::abs(mean) * 1e-7);
    EXPECT_NEAR(h[11], sd, sd * 1e-7);
    // Exactly what the object's accumulator gives for the same cells.
    if (form.asDouble) {
      // This loop feeds every zone cell, nodata included, so for its count to equal h[6] exactly
      // the accumulator must itself drop the -9999 cells named in the reset.
      object->ResetStatistics(-9999);
      for (int r = 1; r <= 4; ++r)
        for (int c = ranges[r].first; c <= ranges[r].last; ++c)
          object->AddToStatistics(registered[r][c], 1.0);
      double a[6];
      object->GetStatistics(&a[0], &a[1], &a[2], &a[3], &a[4], &a[5]);
      // The six accumulator results line up with header values 6 to 11 in the same order.
      for (int i = 0; i < 6; ++i) EXPECT_EQ(h[6 + i], a[i]) << i;
    }
  }
  Free(dem);
}

TEST_F(GridFileTest, AsciiTextIsExactlyTheDocumentedForm) {
  double** grid = object->matrix(1, 3, 1, 5, 4);  // row 4 does not exist
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 5; ++c) grid[r][c] = r * 1000000.0 + c / 3.0;
  object->WriteGrid("text.asc", grid, true, false);
  // The writer takes nrows = 4 from the model, separates keys and values with tabs, writes
  // "nodata_value" in lower case and prints cells with "%g"; the fourth row, which the matrix
  // lacks, is written as five -9999 values.
  std::string expected =
      "ncols\t5\nnrows\t4\nxllcorner\t10.2\nyllcorner\t20.5\ncellsize\t100\nnodata_value\t-9999\n";
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 5; ++c) expected += GridfilesPrintfG(grid[r][c]) + (c < 5 ? "\t" : "\n");
  expected += "-9999\t-9999\t-9999\t-9999\t-9999\n";
  EXPECT_EQ(testutil::ReadFile(dir / "text.asc"), expected);
  object->FreeMatrix(grid, 1, 3, 1, 5);
}

TEST_F(GridFileTest, HeaderMatchesTheModelGrid) {
  struct Case {
    const char* what;
    Header header;
    int code;
  };
  // Copies the default Header and applies one change, so each case differs from the model grid in
  // a single field.
  auto with = [](auto change) {
    Header h;
    change(h);
    return h;
  };
  // Code 0 means read, 24 means the header disagrees with the model grid and 22 means the format
  // was not recognised; corners 0.5 off are accepted but 0.8 or 0.51 off are not, any change of
  // cell size fails, ncols 5.9 passes, a lower nodata passes, and "Ncols" fails where "NCOLS" and
  // "ncolumnz" pass.
  const Case cases[] = {
      {"same", Header{}, 0},
      {"xll 10.7", with([](Header& h) { h.xll = 10.7; }), 0},
      {"xll 11", with([](Header& h) { h.xll = 11.0; }), 24},
      {"yll 20.0", with([](Header& h) { h.yll = 20.0; }), 0},
      {"yll 19.99", with([](Header& h) { h.yll = 19.99; }), 24},
      {"cell size 100.5", with([](Header& h) { h.cellSize = 100.5; }), 24},
      {"cell size 100.000001", with([](Header& h) { h.cellSize = 100.000001; }), 24},
      {"ncols 5.9", with([](Header& h) { h.ncols = 5.9; }), 0},
      {"ncols 6", with([](Header& h) { h.ncols = 6; }), 24},
      {"nrows 3", with([](Header& h) { h.nrows = 3; }), 24},
      {"nodata below", with([](Header& h) { h.nodata = -99999; }), 0},
      {"nodata 0", with([](Header& h) { h.nodata = 0; }), 24},
      {"upper case", with([](Header& h) { h.firstWord = "NCOLS"; }), 0},
      {"misspelt", with([](Header& h) { h.firstWord = "ncolumnz"; }), 0},
      {"capital only", with([](Header& h) { h.firstWord = "Ncols"; }), 22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::WriteFile(dir / "h.asc", AsciiGrid(c.header, kRows));
    double** grid = nullptr;
    auto [code, console] = Raised([&] { Read("h.asc", grid); });
    EXPECT_EQ(code, c.code) << console;
    if (code == 0) {
      EXPECT_EQ(grid[4][5], 20.0);
      Free(grid);
    }
    // Whether the read succeeded and the grid was freed, or failed, the pointer is expected to be
    // null afterwards.
    EXPECT_EQ(grid, nullptr);
    if (code == 24) {
      EXPECT_NE(console.find("h.asc has not the specified grid measures (in test_module)!\n"
                             "zone.asc "),
                std::string::npos)
          << console;
    }
    if (code == 22) {
      EXPECT_NE(console.find("could not recognise file format (neither ascii, nor single, "
                             "double, or GIF) for "),
                std::string::npos);
    }
  }
}

TEST_F(GridFileTest, DamagedFilesAreErrorsNotNodata) {
  double** good = MakeGrid([](int r, int c) { return r + c / 10.0; });
  object->WriteGrid("good.dbl", good, false, true);
  object->WriteGrid("good.flt", good, false, false);
  Free(good);
  const std::string dbl = testutil::ReadFile(dir / "good.dbl");
  const std::string flt = testutil::ReadFile(dir / "good.flt");
  const std::string ascii = AsciiGrid(Header{}, kRows);

  struct Case {
    const char* what;
    std::string content;
    int mode;
    const char* message;
  };
  // Cutting 6 characters removes "19 20\n", so the last row ends after "18" and column 4 of row 4
  // is missing; the header cut after three lines lacks value 4, yllcorner; 96 bytes are exactly
  // twelve 8-byte header values with no data; 30 float bytes hold seven whole header values, so
  // value 8 fails.
  const Case cases[] = {
      {"ascii data cut", ascii.substr(0, ascii.size() - 6), 0, "in ASCII-Format in row 4, col 4"},
      {"ascii value not a number", AsciiGrid(Header{}, "1 2 3 4 5\n6 x 8"), 0,
       "in ASCII-Format in row 2, col 2"},
      {"ascii header cut", "ncols 5\nnrows 4\nxllcorner 10\n", 0,
       "error reading ascii value #4 from "},
      {"double strip cut", dbl.substr(0, dbl.size() - 8), 0, "error reading double grid "},
      {"double whole cut", dbl.substr(0, dbl.size() - 8), 1, "error reading double grid "},
      {"double header only", dbl.substr(0, 96), 0, "error reading double grid "},
      {"float strip cut", flt.substr(0, flt.size() - 4), 0, "error reading double grid "},
      {"float header cut", flt.substr(0, 30), 0,
       "error reading double value #8 from the header of "},
      {"unknown", "hello world, this is no grid", 0, "could not recognise file format"},
      {"empty", "", 0, "could not recognise file format"},
      {"gif", "GIF89a\x05\x00\x04\x00", 0, "error reading GIF "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::WriteFile(dir / "bad.grd", c.content);
    double** grid = nullptr;
    auto [code, console] = Raised([&] { Read("bad.grd", grid, c.mode); });
    EXPECT_EQ(code, 22);
    EXPECT_NE(console.find(c.message), std::string::npos) << console;
    EXPECT_EQ(grid, nullptr);
  }

  // No grid and no allocate flag.
  double** none = nullptr;
  testutil::WriteFile(dir / "ok.asc", ascii);
  // A null grid handed over with every flag false cannot be filled and ends as code 22 instead of
  // a crash.
  auto [code, console] = Raised(
      [&] { object->ReadGrid("ok.asc", none, 0, false, false, 0, false, false, false, false); });
  EXPECT_EQ(code, 22);
  EXPECT_NE(console.find("no memory allocated (pointer given to function is NULL)"),
            std::string::npos);
  // An existing grid is filled in place.
  double** mine = MakeGrid([](int, int) { return 0.0; });
  double** before = mine;
  object->ReadGrid("ok.asc", mine, 0, false, false, 0, false, false, false, false);
  // The existing matrix keeps its address and receives the file's values, e.g. 12 at (3, 2).
  EXPECT_EQ(mine, before);
  EXPECT_EQ(mine[3][2], 12.0);
  Free(mine);
}

TEST_F(GridFileTest, MissingFileIsRetriedThenFails) {
  double** grid = nullptr;
  auto start = std::chrono::steady_clock::now();
  auto [code, console] = Raised([&] { Read("missing.asc", grid); });
  // Code 21 marks a file that never opened; five retries 200 ms apart leave the run lasting at
  // least 900 ms.
  EXPECT_EQ(code, 21);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  const std::string path = dir / "missing.asc";
  for (int left = 5; left >= 1; --left)
    EXPECT_NE(
        console.find("error opening " + path +
                     ". Will try again in 200 ms... (retriesleft = " + std::to_string(left) + ")"),
        std::string::npos)
        << console;
  EXPECT_NE(console.find("still error opening " + path + " - no retry."), std::string::npos);

  // A file that appears while the reader waits is read.
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    testutil::WriteFile(dir / "late.tmp", AsciiGrid(Header{}, kRows));
    std::filesystem::rename(dir / "late.tmp", dir / "late.asc");
  });
  std::tie(code, console) = Raised([&] { Read("late.asc", grid); });
  writer.join();
  EXPECT_EQ(code, 0) << console;
  // The early failed attempts are still reported even though the read finally succeeds.
  EXPECT_NE(console.find("error opening"), std::string::npos);
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid[2][2], 7.0);
  Free(grid);
}

// Zone: rows 1 and 4 hold columns 2..4, rows 2 and 3 columns 1..5.
TEST_F(GridFileTest, HolesAreFilledInsideTheZoneGrid) {
  const std::string N = "-9999";
  struct Case {
    const char* what;
    std::string rows;
    int mode;
    double fill;
    bool holeFlag;
    std::vector<std::tuple<int, int, double>> expected;  // row, column, value
  };
  // Mode 1 fills a hole from the cell above in the file, or from the left when that one is nodata
  // too, e.g. (3, 3) gets 12 and not the 3 just given to (2, 3); mode 2 uses the fill value; when
  // holes occur, cells outside the zone become -9999 in both modes, but without holes mode 2
  // leaves them as read.
  const Case cases[] = {
      {"hole takes the cell above",
       "1 2 3 4 5\n6 7 8 9 10\n11 12 " + N + " 14 15\n16 17 18 19 20\n",
       1,
       0,
       false,
       {{3, 3, 8}, {1, 1, -9999}, {1, 5, -9999}, {3, 1, 11}}},
      {"above is a hole too: the left one",
       "1 2 3 4 5\n6 7 " + N + " 9 10\n11 12 " + N + " 14 15\n16 17 18 19 20\n",
       1,
       0,
       false,
       {{2, 3, 3}, {3, 3, 12}}},
      {"mode 2 gives the fill value",
       "1 2 3 4 5\n6 7 8 9 10\n11 " + N + " 13 14 15\n16 17 18 19 20\n",
       2,
       0,
       false,
       {{3, 2, 0}, {1, 1, -9999}, {4, 5, -9999}, {2, 2, 7}}},
      {"mode 2 without holes keeps outside cells", kRows, 2, 0, false, {{1, 1, 1}, {4, 5, 20}}},
      {"nothing near: fill value",
       N + " " + N + " " + N + " " + N + " " + N + "\n" + N + " " + N + " " + N + " " + N + " " +
           N + "\n" + N + " " + N + " " + N + " " + N + " " + N + "\n" + N + " " + N + " " + N +
           " " + N + " " + N + "\n",
       1,
       5.5,
       false,
       {{1, 2, 5.5}, {3, 3, 5.5}, {1, 1, -9999}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::WriteFile(dir / "holes.asc", AsciiGrid(Header{}, c.rows));
    double** grid = nullptr;
    Read("holes.asc", grid, c.mode, c.fill, c.holeFlag);
    for (auto [r, col, v] : c.expected) EXPECT_EQ(grid[r][col], v) << r << "," << col;
    // Whatever the case, no zone cell may keep the nodata value after filling.
    for (int r = 1; r <= 4; ++r)
      for (int col = ranges[r].first; col <= ranges[r].last; ++col)
        EXPECT_NE(grid[r][col], -9999.0) << "nodata kept inside the zone at " << r << "," << col;
    Free(grid);
  }
}

TEST_F(GridFileTest, HoleFlagReportsEveryHole) {
  const std::string path = dir / "holes.asc";
  // The file's nodata (-99999) differs from the model's; outside the zone
  // it becomes the model's nodata as well.
  Header header;
  header.nodata = -99999;
  testutil::WriteFile(
      path, AsciiGrid(header, "-99999 2 3 4 5\n6 7 8 9 10\n11 12 -99999 14 15\n16 17 18 19 20\n"));
  double** grid = nullptr;
  // With the hole flag each replacement is reported on the console and in modell_0.log; (1, 1)
  // lies outside the zone, so only the hole at (3, 3) is counted.
  auto [code, console] = Raised([&] { Read("holes.asc", grid, 1, 0, true); });
  ASSERT_EQ(code, 0) << console;
  EXPECT_EQ(grid[3][3], 8.0);
  EXPECT_EQ(grid[1][1], -9999.0);
  EXPECT_NE(console.find("y: 3 x: 3in " + path + ": -9999 replaced by 8"), std::string::npos)
      << console;
  EXPECT_NE(console.find("In " + path + ": 1 nodata values replaced!"), std::string::npos);
  const std::string modelLog = testutil::ReadFile(dir / "modell_0.log");
  EXPECT_NE(modelLog.find("y: 3 x: 3  in " + path + " -9999.000000 replaced by 8.000000!\n"),
            std::string::npos)
      << modelLog;
  EXPECT_NE(modelLog.find("in " + path + ": 1 nodata values replaced!\n\n"), std::string::npos);
  Free(grid);

  // A hole that nothing fills stops the run.
  std::string empty;
  // Every value is nodata, so the first zone cell, column 2 of row 1, has no neighbour to fill it
  // and the read ends with code 25 and no grid.
  for (int r = 0; r < 4; ++r) empty += "-99999 -99999 -99999 -99999 -99999\n";
  testutil::WriteFile(path, AsciiGrid(header, empty));
  std::tie(code, console) = Raised([&] { Read("holes.asc", grid, 1, 0, true); });
  EXPECT_EQ(code, 25);
  EXPECT_NE(console.find("In " + path + " is a too big hole at x/y = 2/1!"), std::string::npos)
      << console;
  EXPECT_NE(testutil::ReadFile(dir / "modell_0.log")
                .find("In " + path + " is a too big hole at x/y = 2/1\n!\n"),
            std::string::npos);
  EXPECT_EQ(grid, nullptr);
}

TEST_F(GridFileTest, MaskedWritingAndWeights) {
  double** grid = MakeGrid([](int r, int c) { return r * 10.0 + c; });
  double** weights = MakeGrid([](int r, int) { return r == 2 ? 0.5 : 1.0; });
  object->relCellArea = weights;
  // Masked writing also changes the matrix itself: cells outside the zone, such as (1, 1) and (4,
  // 5), become -9999.
  object->WriteGridMasked("masked.dbl", grid, false, true);
  EXPECT_EQ(grid[1][1], -9999.0);
  EXPECT_EQ(grid[4][5], -9999.0);
  EXPECT_EQ(grid[1][2], 12.0);
  EXPECT_EQ(grid[2][1], 21.0);
  // Rows 1 and 4: 3 cells of weight 1; rows 2 and 3: 5 cells, row 2 weighted 0.5.
  const std::vector<double> h = BinaryHeader(dir / "masked.dbl", true);
  // The count is weighted: 3 + 0.5 * 5 + 5 + 3 = 13.5; the maximum is 44 at (4, 4), because (4, 5)
  // lies outside the zone.
  EXPECT_EQ(h[6], 3 + 2.5 + 5 + 3);
  EXPECT_EQ(h[7], 12.0);
  EXPECT_EQ(h[8], 44.0);
  EXPECT_EQ(h[9], (12 + 13 + 14) + 0.5 * (21 + 22 + 23 + 24 + 25) + (31 + 32 + 33 + 34 + 35) +
                      (42 + 43 + 44));
  // The object must not keep pointing at the weights once they are freed.
  object->relCellArea = nullptr;
  Free(weights);
  Free(grid);

  // A directory that does not exist ends as code 26, both for text and for binary writing.
  auto [code, console] = Raised([&] { object->WriteGrid("no/such/dir/x.asc", zone, true, false); });
  EXPECT_EQ(code, 26);
  EXPECT_NE(console.find("no/such/dir/x.asc for writing in text mode."), std::string::npos);
  EXPECT_EQ(Raised([&] { object->WriteGrid("no/such/dir/x.flt", zone, false, false); }).first, 26);
}

// Files this program writes read back, also where "%g" or floats would lose
// the grid's position or cell size.
TEST_F(GridFileTest, OwnFilesReadBackWithFineGeometry) {
  // "%g" would print 3512345.5 as "3.51235e+06", and 5401234.25 needs 25 significant bits, more
  // than a float holds, so reading the files back only passes the header check if both forms keep
  // the geometry exactly.
  object->xllcorner = 3512345.5;
  object->yllcorner = 5401234.25;
  object->cellSize = 0.1;
  double** grid = MakeGrid([](int r, int c) { return r - c; });
  object->WriteGrid("fine.asc", grid, true, false);
  EXPECT_NE(testutil::ReadFile(dir / "fine.asc")
                .find("xllcorner\t3512345.5\nyllcorner\t5401234.25\ncellsize\t0.1\n"),
            std::string::npos);
  object->WriteGrid("fine.flt", grid, false, false);
  for (const char* name : {"fine.asc", "fine.flt"}) {
    SCOPED_TRACE(name);
    double** back = nullptr;
    auto [code, console] = Raised([&] { Read(name, back); });
    ASSERT_EQ(code, 0) << console;
    // Cell (4, 1) holds 4 - 1 = 3, which shows the data was read once the header had passed.
    EXPECT_EQ(back[4][1], 3.0);
    Free(back);
  }
  Free(grid);
}

}  // namespace
