// Diagnostics log under several MPI processes: only rank 0 writes, but every
// rank keeps the text of its FATAL entries.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <iomanip>

#include "framework/diagnosticslog.h"
#include "framework/parallel.h"
#include "testutil.h"

namespace {

TEST(DiagnosticsLogMpi, OnlyRankZeroWrites) {
  const int rank = parallel::Rank();
  const std::string base = "mpilog_np" + std::to_string(parallel::Size());
  testing::internal::CaptureStdout();
  std::string fileName;
  {
    DiagnosticsLog log(base + ".xml", 4);
    fileName = log.FileName();
    log << "INFO: from every rank " << rank << kEndEntry;
  }
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(fileName, base + "_" + std::to_string(rank) + ".xml");
  parallel::Barrier();
  if (rank == 0) {
    EXPECT_EQ(console, "from every rank 0\n(mpi-rank  0) ");
    std::string file = testutil::ReadFile(fileName);
    EXPECT_NE(file.find("description= \"from every rank 0\"/>"), std::string::npos);
    for (int r = 1; r < parallel::Size(); ++r)
      EXPECT_FALSE(std::filesystem::exists(base + "_" + std::to_string(r) + ".xml"));
    std::filesystem::remove(fileName);
  } else {
    EXPECT_EQ(console, "");
  }
}

// A process that stops alone tells its reason itself: every rank keeps the
// console text of its latest FATAL entries, whether an end marker or the
// prefix of the next entry ends them, and nothing of other levels.
TEST(DiagnosticsLogMpi, EveryRankKeepsItsFatalEntries) {
  const int rank = parallel::Rank();
  const std::string base = "fatallog_np" + std::to_string(parallel::Size());
  testing::internal::CaptureStdout();
  std::deque<std::string> kept;
  std::deque<std::string> latest;
  std::string fileName;
  {
    DiagnosticsLog log(base + ".xml", 0);
    fileName = log.FileName();
    log << "FATAL: error reading " << std::string("dem.asc") << " in row " << std::setw(3) << 7
        << " on rank " << rank << kEndEntry;
    log << "INFO: not kept" << kEndEntry;
    log << "FATAL: \n--- ended by the next entry ";
    log << "ERROR: not kept either" << kEndEntry;
    kept = log.FatalEntries();
    for (int i = 0; i < 10; ++i) log << "FATAL: entry " << i << kEndEntry;
    latest = log.FatalEntries();
  }
  testing::internal::GetCapturedStdout();
  const std::deque<std::string> expected = {
      "error reading dem.asc in row   7 on rank " + std::to_string(rank),
      "\n--- ended by the next entry "};
  EXPECT_EQ(kept, expected);
  // Only the latest ones, in order: the cause of a stop is followed by at
  // most a few entries that pass it on.
  ASSERT_EQ(latest.size(), DiagnosticsLog::kKeptFatalEntries);
  EXPECT_EQ(latest.front(), "entry " + std::to_string(10 - DiagnosticsLog::kKeptFatalEntries));
  EXPECT_EQ(latest.back(), "entry 9");
  parallel::Barrier();
  if (rank == 0) std::filesystem::remove(fileName);
}

}  // namespace
