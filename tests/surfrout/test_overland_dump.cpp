// Dump files of non-finite water surfaces of the implicit method.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include "overlandfixture.h"
#include "surfrout/overlanddump.h"

namespace fs = std::filesystem;
using overlandtest::Domain;

namespace {

// A wet 4 x 4 slope whose cells (2, 3) and (3, 2) start from a NaN head;
// both are of the colour updated last, so that no other cell reads them.
Domain WetSlope() {
  Domain d(4, 4, 10.0, 6);
  for (int r = 1; r <= 4; ++r)
    for (int c = 1; c <= 4; ++c) {
      d.z[r][c] = 0.1 * (4 - r);
      d.head[r][c] = d.headOld[r][c] = d.z[r][c] + 0.01;
    }
  overland::IterationSetupRows(d.v);
  d.headOld[2][3] = std::nan("");
  d.headOld[3][2] = std::nan("");
  return d;
}

std::vector<fs::path> DumpFiles(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path());
  return files;
}

TEST(OverlandDump, NonFiniteHeadsWriteTheirFiles) {
  struct Case {
    int64_t maxFiles;
    bool close;
    std::size_t files;
  };
  const Case cases[] = {{0, false, 2}, {1, false, 1}, {1, true, 1}};
  int n = 0;
  for (const Case& c : cases) {
    const fs::path dir = fs::temp_directory_path() /
                         ("overland_dump_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
    fs::remove_all(dir);
    fs::create_directories(dir);
    Domain d = WetSlope();
    std::atomic<int64_t> count{0};
    overland::HeadDumpSettings dump;
    dump.enabled = true;
    dump.closeAfterDump = c.close;
    dump.maxFiles = c.maxFiles;
    dump.count = &count;
    dump.year = 2005;
    dump.month = 6;
    dump.day = 1;
    dump.hour = 18;
    dump.directory = dir.string() + "/";
    bool close = false;
    overland::IterationStep(d.v, 1, 5.0, {}, dump, &close);
    EXPECT_EQ(count.load(), 2);  // counted whether written or not
    EXPECT_EQ(close, c.close);
    const auto files = DumpFiles(dir);
    ASSERT_EQ(files.size(), c.files);
    for (const auto& f : files) EXPECT_EQ(fs::file_size(f), 472u);
    if (c.files == 2) {
      const fs::path f = dir / "surfrout_dump_row_2_col_3_iteration_1_2005060118.dmp";
      ASSERT_TRUE(fs::exists(f));
      std::ifstream in(f, std::ios::binary);
      double values[overland::kHeadDumpValues];
      in.read(reinterpret_cast<char*>(values), sizeof values);
      EXPECT_EQ(values[0], 5.0);                // sub-step length
      EXPECT_EQ(values[5], d.z[2][3]);          // own elevation
      EXPECT_EQ(values[6], d.z[1][3]);          // north
      EXPECT_EQ(values[1], values[5]);          // the group's first four ahead
      EXPECT_TRUE(std::isnan(values[35]));      // the new head
      EXPECT_EQ(values[51], 10.0);              // dx
      EXPECT_EQ(values[36], 0.0);               // no defined value
    }
    fs::remove_all(dir);
  }
}

TEST(OverlandDump, FileName) {
  EXPECT_EQ(overland::HeadDumpFileName(12, 7, 3, 2005, 6, 1, 18),
            "surfrout_dump_row_12_col_7_iteration_3_2005060118.dmp");
}

}  // namespace
