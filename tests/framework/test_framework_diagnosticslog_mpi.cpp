// Diagnostics log under several MPI processes: only rank 0 writes.
#include <gtest/gtest.h>

#include <filesystem>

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

}  // namespace
