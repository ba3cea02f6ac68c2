// Module timings of a run: every moment of a step goes to one module, the
// slowest process's time counts, the shares add up to the whole, and a
// solver's iterations per internal step are pooled over the processes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "framework/diagnosticslog.h"
#include "framework/moduletimings.h"
#include "framework/parallel.h"
#include "testutil.h"

namespace {

void Sleep(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

TEST(ModuleTimings, SlowestProcessCountsAndSharesAddUp) {
  const int rank = parallel::Rank();
  const int size = parallel::Size();
  const std::string base = "moduletimings_np" + std::to_string(size);
  ModuleTimings timings({"the fast one", "the uneven one", "the solver"});
  constexpr int kSteps = 2;
  for (int step = 0; step < kSteps; ++step) {
    timings.BeginStep();
    Sleep(5);
    timings.Lap(0);
    // The last process is the slowest here: its time is what counts.
    Sleep(rank == size - 1 ? 40 : 10);
    timings.Lap(1);
    Sleep(10);
    timings.Lap(2);
    timings.EndStep();
  }
  // Ratios of 10 on process 0 and 1 elsewhere: the pooled mean differs from
  // the mean of the processes' ratios whenever there are several.
  timings.SetSolverCounts(2, rank == 0 ? 10 : 2 * (rank + 1), rank + 1);
  EXPECT_GE(timings.StepSeconds(1), kSteps * (rank == size - 1 ? 0.040 : 0.010));

  testing::internal::CaptureStdout();
  std::string fileName;
  {
    DiagnosticsLog log(base + ".xml", 4);
    fileName = log.FileName();
    timings.Write(log);
  }
  const std::string console = testing::internal::GetCapturedStdout();
  if (rank != 0) {
    EXPECT_EQ(console, "");
    return;
  }
  const std::string file = testutil::ReadFile(fileName);
  std::filesystem::remove(fileName);
  const std::regex entry(
      "module time of ([a-z ]+): ([0-9.]+) s in ([0-9]+) steps, ([0-9.]+) % of the steps"
      "(; mean solver iterations per column and internal step: ([0-9.]+))?");
  double shareSum = 0.0;
  int entries = 0;
  for (auto it = std::sregex_iterator(file.begin(), file.end(), entry);
       it != std::sregex_iterator(); ++it, ++entries) {
    const std::smatch& m = *it;
    EXPECT_EQ(std::stoi(m[3]), kSteps);
    shareSum += std::stod(m[4]);
    if (m[1] == "the uneven one") { EXPECT_GE(std::stod(m[2]), kSteps * 0.040); }
    if (m[1] == "the solver") {
      ASSERT_TRUE(m[6].matched);
      int64_t iterations = 10, steps = 1;
      for (int r = 1; r < size; ++r) {
        iterations += 2 * (r + 1);
        steps += r + 1;
      }
      EXPECT_NEAR(std::stod(m[6]), static_cast<double>(iterations) / steps, 1e-3);
    } else {
      EXPECT_FALSE(m[6].matched) << m[1];
    }
  }
  EXPECT_EQ(entries, 3);
  // Each share is rounded to a tenth of a percent.
  EXPECT_NEAR(shareSum, 100.0, 3 * 0.05 + 1e-9);
  const std::regex total("time steps: ([0-9]+) in ([0-9.]+) s wall time, set-up ([0-9.]+) s, "
                         "peak memory ([0-9.]+) MB on ([0-9]+) processes together");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(file, m, total));
  EXPECT_EQ(std::stoi(m[1]), kSteps);
  // The slowest process's steps: at least its sleeps.
  EXPECT_GE(std::stod(m[2]), kSteps * 0.055);
  EXPECT_GT(std::stod(m[4]), 0.0);
  EXPECT_EQ(std::stoi(m[5]), size);
}

}  // namespace
