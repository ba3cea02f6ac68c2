// Grid and stack allocation: block packing, layout, limits.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "framework/diagnosticslog.h"
#include "framework/memory_handling.h"
#include "testutil.h"

namespace {

TEST(Memory, ThousandByThousandGridIsCarvedIntoFourBlocks) {
  EXPECT_EQ(PlanMatrixBlocks(1, 1000, 1000).blockRows, (std::vector<long>{523, 261, 130, 86}));

  memory_handling m;
  double** grid = m.matrix(1, 1000, 1, 1000, 1000);
  const long sizes[] = {523, 261, 130, 86};
  long row = 1;
  for (long size : sizes) {
    for (long i = 1; i < size; ++i)
      ASSERT_EQ(grid[row + i], grid[row + i - 1] + 1001) << "row " << row + i;
    row += size;
  }
  EXPECT_EQ(grid[0], nullptr);
  double sum = 0.0;
  for (long r = 1; r <= 1000; ++r)
    for (long c = 0; c <= 1000; ++c) sum += grid[r][c];
  EXPECT_EQ(sum, 0.0);
  grid[1000][1000] = 1.0;  // last cell is inside the allocation
  m.FreeMatrix(grid, 1, 1000, 1, 1000);
}

TEST(Memory, StripWithExtraRowPointers) {
  memory_handling m;
  double** grid = m.matrix(5, 9, 1, 3, 12);
  for (long r = 0; r <= 12; ++r) EXPECT_EQ(grid[r] != nullptr, r >= 5 && r <= 9) << r;
  grid[9][3] = 2.0;
  m.FreeMatrix(grid, 5, 9, 1, 3);
  m.FreeMatrix(nullptr, 1, 2, 1, 3);
}

TEST(Memory, TooLongRowsFail) {
  testutil::ScratchDir dir("memlog");
  testing::internal::CaptureStdout();
  DiagnosticsLog log(dir / "d.xml", 4);
  memory_handling m;
  m.log = &log;
  int code = 0;
  try {
    m.matrix(1, 2, 1, 2147480000L / 8, 2);
  } catch (int raised) {
    code = raised;
  }
  std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 1);
  EXPECT_NE(console.find("too long matrix rows"), std::string::npos);
}

TEST(Memory, RequestsBeyondTheAddressSpaceFailAtOnce) {
  // Refused before any block is planned: a plan for two billion rows alone
  // took minutes and gigabytes.
  struct Case {
    long last, ncols, rowPointers;
    const char* message;
  } cases[] = {
      {2000000000L, 100000000L, 2000000000L, "memory allocation error 2 in matrix()"},
      {2, 3, 20000000000000L, "memory allocation error 1 in matrix()"},
  };
  testutil::ScratchDir dir("memlog");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    testing::internal::CaptureStdout();
    {
      DiagnosticsLog log(dir / "d.xml", 4);
      memory_handling m;
      m.log = &log;
      EXPECT_EQ(testutil::RaisedCode([&] { m.matrix(1, c.last, 1, c.ncols, c.rowPointers); }), 1);
    }
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find(c.message), std::string::npos) << console;
  }
}

// Bytes of address space the process has mapped (VmSize), -1 when unknown.
[[maybe_unused]] long long MappedBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string word; status >> word;)
    if (word == "VmSize:") {
      long long kilobytes = -1;
      status >> kilobytes;
      return kilobytes * 1024;
    }
  return -1;
}

// A block that cannot be allocated leaves none of the blocks before it
// behind and ends with error 1, whichever block of the grid it is. A child
// process caps its address space just short of the failing block. The
// sanitizer build reserves terabytes of address space and aborts on a
// failed allocation, so there the test cannot run.
TEST(MemoryDeathTest, FailedBlockFreesExactlyTheBlocksMade) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a capped address space does not work with AddressSanitizer";
#else
  // 1000 rows of 800 kB: blocks of 671, 167, 83 and 79 rows, each one
  // mapped apart by the allocator, so that the cap decides which fails.
  const long rows = 1000, ncols = 100000;
  const std::vector<long> blocks = PlanMatrixBlocks(1, rows, ncols).blockRows;
  ASSERT_EQ(blocks.size(), 4u);
  const double rowBytes = (ncols + 1) * 8.0;
  for (std::size_t failing = 0; failing < blocks.size(); ++failing) {
    SCOPED_TRACE(failing);
    double room = 0.5 * blocks[failing] * rowBytes;
    for (std::size_t b = 0; b < failing; ++b) room += blocks[b] * rowBytes;
    EXPECT_EXIT(
        {
          const long long mapped = MappedBytes();
          if (mapped < 0) std::_Exit(3);
          rlimit cap{};
          cap.rlim_cur = cap.rlim_max = static_cast<rlim_t>(mapped + room);
          if (setrlimit(RLIMIT_AS, &cap) != 0) std::_Exit(4);
          memory_handling m;
          std::_Exit(testutil::RaisedCode([&] { m.matrix(1, rows, 1, ncols, rows); }));
        },
        testing::ExitedWithCode(1), "");
  }
#endif
}

TEST(Memory, CeilLog2) {
  memory_handling m;
  const std::pair<double, double> cases[] = {{0.5, 0}, {1, 0}, {2, 1}, {2.5, 2}, {1024, 10}, {1025, 11}};
  for (auto [x, n] : cases) EXPECT_EQ(m.CeilLog2(x), n) << x;
}

TEST(Memory, StackLevelsOfACellAreAdjacent) {
  memory_handling m;
  double*** stack = m.AllocMatrix3D(2, 4, 1, 5, 3, 6);
  EXPECT_EQ(stack[1], nullptr);
  EXPECT_EQ(stack[5], nullptr);
  for (long r = 2; r <= 4; ++r) {
    EXPECT_EQ(stack[r][0], stack[r][1] - 4);
    for (long c = 1; c <= 5; ++c) {
      EXPECT_EQ(stack[r][c], stack[r][0] + c * 4);
      for (long l = 0; l <= 3; ++l) EXPECT_EQ(stack[r][c][l], 0.0);
    }
  }
  stack[4][5][3] = 1.0;
  m.FreeMatrix3D(stack, 2, 4);
}

}  // namespace
