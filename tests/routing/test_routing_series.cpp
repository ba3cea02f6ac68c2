// Series files of reservoirs and abstractions: rows appended block by block
// in the stored format, and a file that cannot be opened stops the run.
#include <gtest/gtest.h>

#include <string>

#include "routing/seriesbuffer.h"
#include "tests/testutil.h"

namespace {

// The first two rows stay in memory. The third Append writes them to the file before storing
// itself, and Flush writes the rest. Rows are appended after the existing header, with values
// printed in short form (1e-07, -2).
TEST(RoutingSeries, RowsAreAppendedWhenTheBlockIsFullAndOnFlush) {
  testutil::ScratchDir dir("series");
  const std::string file = dir / "abstraction.txt";
  testutil::WriteFile(file, "header\n");
  testing::internal::CaptureStdout();
  {
    DiagnosticsLog log(dir / "diag.xml", 4);
    routing::SeriesBuffer buffer;
    buffer.Allocate(file, 2, 3);
    const double a[] = {1.5, 1e-7};
    const double b[] = {-2.0, 3.0};
    buffer.Append(&log, 2024, 1, 2, 7, a, 2);
    buffer.Append(&log, 2024, 1, 2, 8, b, 2);
    EXPECT_EQ(testutil::ReadFile(file), "header\n");
    buffer.Append(&log, 2024, 12, 31, 24, a, 2);  // the full block goes first
    EXPECT_EQ(testutil::ReadFile(file),
              "header\n2024\t 1\t 2\t 7\t1.5\t1e-07\n2024\t 1\t 2\t 8\t-2\t3\n");
    buffer.Flush(&log);
    // The second Flush must add nothing to the file.
    buffer.Flush(&log);  // nothing left: nothing written
  }
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(testutil::ReadFile(file),
            "header\n2024\t 1\t 2\t 7\t1.5\t1e-07\n2024\t 1\t 2\t 8\t-2\t3\n"
            "2024\t12\t31\t24\t1.5\t1e-07\n");
  // Flushing prints the file name with a buffer size of 2097152.
  EXPECT_NE(console.find("flushing to disk: " + file + " (2097152 buffersize)"), std::string::npos);
}

// Allocate and Append succeed although the directory is missing; only Flush, which opens the file,
// raises 65.
TEST(RoutingSeries, AFileThatCannotBeOpenedIsError65) {
  testutil::ScratchDir dir("series");
  testing::internal::CaptureStdout();
  int code = 0;
  {
    DiagnosticsLog log(dir / "diag.xml", 4);
    routing::SeriesBuffer buffer;
    buffer.Allocate(dir / "missing/dir/series.txt", 1, 1);
    const double v = 1.0;
    buffer.Append(&log, 2024, 1, 1, 1, &v, 1);
    code = testutil::RaisedCode([&] { buffer.Flush(&log); });
  }
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 65);
  EXPECT_NE(console.find("error opening reservoir file "), std::string::npos);
}

}  // namespace
