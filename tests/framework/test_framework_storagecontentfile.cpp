// The frame of the state file's sections: the read modes, the check of a
// repeated parameter with its report, and lines of any length.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "framework/diagnosticslog.h"
#include "framework/storagecontentfile.h"
#include "testutil.h"

namespace {

TEST(StorageContentFile, ReadModesThatReadTheSection) {
  for (int32_t mode : {-1, 1, 3, 5}) EXPECT_TRUE(storagefile::ReadsSection(mode)) << mode;
  for (int32_t mode : {0, 2, 4}) EXPECT_FALSE(storagefile::ReadsSection(mode)) << mode;
}

TEST(StorageContentFile, StoredValueCheckIsRelativeToTheStoredValue) {
  struct Case {
    double stored, current;
    bool mismatch;
  };
  const Case cases[] = {
      {0.0, 0.0, false},        {0.0, 1e-300, true},      {0.0, -1.0, true},
      {1.0, 0.0, true},         {120.0, 120.0, false},    {100000.0, 100001.0, false},
      {100000.0, 100001.01, true}, {-50.0, -50.0004, false}, {-50.0, -50.001, true}};
  for (const Case& c : cases)
    EXPECT_EQ(storagefile::StoredValueMismatch(c.stored, c.current), c.mismatch)
        << c.stored << " " << c.current;
}

TEST(StorageContentFile, MismatchReport) {
  testutil::ScratchDir dir("storagefile");
  testing::internal::CaptureStdout();
  int code = 0;
  {
    DiagnosticsLog log(dir / "diag.xml", 4);
    code = testutil::RaisedCode([&] {
      storagefile::ReportMismatch(&log, 71, "number of subbasins", 4, 3, "(snow model) ");
    });
  }
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 71);
  EXPECT_NE(console.find("(snow model) error in storage file content reading number of "
                         "subbasins:\nvalue in actual control is:   4\nbut value in storage file "
                         "is: 3\nPluvan throws..."),
            std::string::npos)
      << console;
}

TEST(StorageContentFile, LinesOfAnyLength) {
  testutil::ScratchDir dir("storagefile");
  const std::string longLine(5000, 'x');
  testutil::WriteFile(dir / "state.ftz", longLine + "\n\n" + longLine + "[snow_model] " +
                                             longLine + "\n7 " + longLine + " (label)\nlast");
  std::FILE* file = std::fopen((dir / "state.ftz").c_str(), "r");
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(storagefile::FindLineContaining(file, "snow_model"));
  int value = 0;
  ASSERT_EQ(std::fscanf(file, "%d", &value), 1);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(storagefile::RestOfLine(file), " " + longLine + " (label)");
  EXPECT_EQ(storagefile::RestOfLine(file), "last");
  EXPECT_FALSE(storagefile::FindLineContaining(file, "snow_model"));
  std::rewind(file);
  EXPECT_FALSE(storagefile::FindLineContaining(file, "routing_model"));
  std::fclose(file);
}

}  // namespace
