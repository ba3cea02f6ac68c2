// Stack files: ASCII and binary round trips, the exact header check, and
// damaged files or level counts refused before anything is allocated.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "gridtestfixture.h"

namespace {

class StackFileTest : public GridTest {
 protected:
  // Fills rows 1..4, columns 1..5 and levels 0..levels so that each value names its own place,
  // e.g. row 1, column 2, level 0 gives 120.333…; the third is neither exact in "%g" text nor in a
  // float, so each form's rounding shows in the read-back values.
  double*** MakeStack(int levels) {
    double*** stack = object->AllocMatrix3D(1, 4, 1, 5, levels, 4);
    for (int r = 1; r <= 4; ++r)
      for (int c = 1; c <= 5; ++c)
        for (int k = 0; k <= levels; ++k) stack[r][c][k] = r * 100 + c * 10 + k + 1.0 / 3.0;
    return stack;
  }
  // Clears the caller's pointer as well, so a stack freed here is not freed again and later checks
  // on nullptr hold.
  void FreeStack(double***& stack) {
    object->FreeMatrix3D(stack, 1, 4);
    stack = nullptr;
  }
  // A binary header of 12 doubles or floats followed by `values` zeros.
  std::string BinaryStack(bool asDouble, double xll, double levels, std::size_t values) {
    // Order: columns, rows, xll, yll, cell size, nodata, five statistics, then the highest level
    // index; 5 and 4 match the fixture's grid and only xll and the last value vary.
    const double h[12] = {5, 4, xll, 20.5, 100, -9999, 0, 0, 0, 0, 0, levels};
    std::string bytes;
    for (double v : h) {
      if (asDouble) {
        bytes.append(reinterpret_cast<const char*>(&v), 8);
      } else {
        float f = static_cast<float>(v);
        bytes.append(reinterpret_cast<const char*>(&f), 4);
      }
    }
    // Data follows as zeros of the same width, e.g. 80 values as doubles add 640 bytes after the
    // 96-byte header.
    bytes.append(values * (asDouble ? 8 : 4), '\0');
    return bytes;
  }
};

TEST_F(StackFileTest, RoundTripsInEveryForm) {
  double*** stack = MakeStack(2);
  struct Form {
    const char* name;
    bool ascii, asDouble;
  };
  for (Form form :
       {Form{"s.ast", true, false}, Form{"s.flt", false, false}, Form{"s.dbl", false, true}}) {
    SCOPED_TRACE(form.name);
    // The two flags pick the form: ASCII, or binary of floats or of doubles.
    object->WriteStack(form.name, stack, 2, form.ascii, form.asDouble);
    double*** back = nullptr;
    // ReadStack returns the highest level index read; ASSERT stops before `back` is indexed if
    // reading failed.
    ASSERT_EQ(object->ReadStack(form.name, back, false), 2);
    for (int r = 1; r <= 4; ++r)
      for (int c = 1; c <= 5; ++c)
        for (int k = 0; k <= 2; ++k) {
          const double v = stack[r][c][k];
          char text[32];
          std::snprintf(text, sizeof text, "%g", v);
          // ASCII keeps only the six digits of "%g" (110.333), floats keep float precision, and
          // doubles must come back exactly.
          const double expected = form.ascii      ? std::stod(text)
                                  : form.asDouble ? v
                                                  : static_cast<double>(static_cast<float>(v));
          ASSERT_EQ(back[r][c][k], expected) << r << "," << c << "," << k;
        }
    FreeStack(back);
  }
  // The ASCII form: twelve header lines, then one value per line.
  const std::string text = testutil::ReadFile(dir / "s.ast");
  // Levels run fastest, then columns: row 1, column 1 gives levels 0..2 (110.333, 111.333,
  // 112.333) before column 2 starts at 120.333.
  const std::string head =
      "stack_ncols\t5\nnrows\t4\nxll\t10.2\nyll\t20.5\ncs\t100\nnodata\t-9999\ncnt\t0\nmin\t0\n"
      "max\t0\nsum\t0\naverage\t0\nnumlevels\t2\n110.333\n111.333\n112.333\n120.333\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  // 12 header lines plus one per value: 3 levels × 5 columns × 4 rows = 60.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 12 + 3 * 5 * 4);
  FreeStack(stack);
}

TEST_F(StackFileTest, RowsNotHeldAreWrittenAsNodata) {
  // Only rows 2 and 3 are held, so the writer has to fill rows 1 and 4 itself.
  double*** stack = object->AllocMatrix3D(2, 3, 1, 5, 1, 4);
  object->WriteStack("part.dbl", stack, 1, false, true);
  double*** back = nullptr;
  ASSERT_EQ(object->ReadStack("part.dbl", back, false), 1);
  // Held rows read back with their allocated contents, which are zeros here, while rows 1 and 4
  // come back as the header's nodata, -9999.
  EXPECT_EQ(back[1][3][1], -9999.0);
  EXPECT_EQ(back[2][3][1], 0.0);
  EXPECT_EQ(back[4][5][0], -9999.0);
  FreeStack(back);
  object->FreeMatrix3D(stack, 2, 3);
}

TEST_F(StackFileTest, HeaderAndLevelCount) {
  double*** back = nullptr;
  // The twelfth value gives the highest level index, cut to a whole number.
  testutil::WriteFile(dir / "l.dbl", BinaryStack(true, 10.2, 3.7, 20 * 4));
  EXPECT_EQ(object->ReadStack("l.dbl", back, false), 3);
  FreeStack(back);

  struct Case {
    const char* what;
    std::string content;
    int code;
    const char* message;
  };
  const std::string ascii =
      "stack_ncols 5\nnrows 4\nxll 10.2\nyll 20.5\ncs 100\nnodata -9999\n"
      "cnt 0\nmin 0\nmax 0\nsum 0\naverage 0\nnumlevels ";
  // Each case gives the raised code, a fragment of the console report, and requires that `back`
  // stays null.
  const Case cases[] = {
      // A grid file with this header is accepted; a stack must match exactly.
      {"xll off by a fraction", BinaryStack(true, 10.7, 0, 20), 24,
       "has not the specified grid measures (in test_module)\n"},
      {"shorter than 96 bytes", BinaryStack(false, 10.2, 0, 5), 22, "error reading from "},
      {"negative level count", BinaryStack(true, 10.2, -1, 20), 22,
       "the level count -1 is not valid"},
      {"not a number", BinaryStack(true, 10.2, NAN, 20), 22, "is not valid"},
      {"absurd level count", BinaryStack(true, 10.2, 1e9, 20), 22,
       "the file is too short for the level count 1e+09"},
      {"absurd ascii level count", ascii + "2000000000\n1\n2\n", 22,
       "the file is too short for the level count 2e+09"},
      {"double data cut", BinaryStack(true, 10.2, 1, 39), 22,
       "the file is too short for the level count 1"},
      {"float data cut", BinaryStack(false, 10.2, 1, 39), 22,
       "the file is too short for the level count 1"},
      {"ascii data cut", ascii + "0\n1\n2\n3\n", 22, "error reading ascii stack "},
      {"ascii header cut", "stack_ncols 5\nnrows 4\n", 22, "error reading ascii value #3 from "},
      {"unknown", std::string(200, 'x'), 22,
       "could not recognise file format (ascii, double or double) for stack "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::WriteFile(dir / "bad.stk", c.content);
    // Raised runs the call and returns the raised code together with the console text.
    auto [code, console] = Raised([&] { object->ReadStack("bad.stk", back, false); });
    EXPECT_EQ(code, c.code);
    EXPECT_NE(console.find(c.message), std::string::npos) << console;
    EXPECT_EQ(back, nullptr);
  }
  // Levels that no process could hold are refused before the file's length
  // is even asked (a sparse file may claim any length): 100 x 100 cells of
  // two billion levels.
  object->ncols = object->nrows = 100;
  std::string huge = BinaryStack(true, 10.2, 2e9, 0);
  const double counts[2] = {100, 100};
  // Replaces the header's first two doubles, the column and row counts, with 100.
  std::memcpy(huge.data(), counts, sizeof counts);
  testutil::WriteFile(dir / "huge.stk", huge);
  auto [hugeCode, hugeConsole] = Raised([&] { object->ReadStack("huge.stk", back, false); });
  object->ncols = 5;
  object->nrows = 4;
  EXPECT_EQ(hugeCode, 22);
  EXPECT_NE(hugeConsole.find("the level count 2e+09 asks for more values than a process can "
                             "address"),
            std::string::npos)
      << hugeConsole;
  EXPECT_EQ(back, nullptr);
  // The position of a value that is missing is named.
  testutil::WriteFile(dir / "cut.stk", ascii + "0\n1\n2\n3\n");
  EXPECT_NE(Raised([&] { object->ReadStack("cut.stk", back, false); })
                .second.find("error reading ascii stack " + (dir / "cut.stk") +
                             "at row 1, column 4, level 0"),
            std::string::npos);
  // A file that cannot be opened gives its own code, 21.
  const auto [code, console] = Raised([&] { object->ReadStack("missing.stk", back, false); });
  EXPECT_EQ(code, 21);
  EXPECT_NE(console.find("error opening " + (dir / "missing.stk")), std::string::npos);
}

// Stacks this program writes read back, also where "%lg" or floats would
// change the header's geometry.
TEST_F(StackFileTest, OwnFilesReadBackWithFineGeometry) {
  // With eight significant digits, 3512345.5 would print as 3.51235e+06 under "%g", and 0.1 has no
  // exact float, so the writer has to keep the geometry that the exact header check compares.
  object->xllcorner = 3512345.5;
  object->yllcorner = 10.2;
  object->cellSize = 0.1;
  double*** stack = MakeStack(0);
  // Only the ASCII and float forms are tried, since `false` for the last flag asks for floats.
  for (bool ascii : {true, false}) {
    object->WriteStack("fine.stk", stack, 0, ascii, false);
    double*** back = nullptr;
    auto [code, console] = Raised([&] { object->ReadStack("fine.stk", back, false); });
    ASSERT_EQ(code, 0) << console;
    FreeStack(back);
  }
  FreeStack(stack);
}

}  // namespace
