// GoogleTest main for tests that also run under mpirun.
#include <gtest/gtest.h>

#include "framework/parallel.h"

int main(int argc, char** argv) {
  parallel::Init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  // Only rank 0 reports, so that the output of several ranks stays readable.
  if (parallel::Rank() != 0) {
    auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
    delete listeners.Release(listeners.default_result_printer());
  }
  const int result = RUN_ALL_TESTS();
  parallel::Finalize();
  return result;
}
