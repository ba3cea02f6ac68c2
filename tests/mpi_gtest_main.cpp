// GoogleTest main for tests that also run under mpirun.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "framework/parallel.h"
#include "source_filter.h"

namespace {

// Ranks above 0 print only their failed assertions, so that the output of
// several ranks stays readable and no rank fails silently.
class FailurePrinter : public ::testing::EmptyTestEventListener {
 public:
  explicit FailurePrinter(int rank) : rank_(rank) {}
  // The test's name is kept at its start: asking GoogleTest for the current
  // test while it reports a result would wait on its own lock.
  void OnTestStart(const ::testing::TestInfo& test) override {
    name_ = std::string(test.test_suite_name()) + "." + test.name();
  }
  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    if (!result.failed()) return;
    // To stderr: a test may be capturing stdout when the assertion fails,
    // and the message must not vanish into its capture.
    std::fprintf(stderr, "(rank %d) %s: %s:%d: Failure\n%s\n", rank_, name_.c_str(),
                 result.file_name() ? result.file_name() : "", result.line_number(),
                 result.message());
    std::fflush(stderr);
  }

 private:
  int rank_;
  std::string name_;
};

}  // namespace

int main(int argc, char** argv) {
  parallel::Init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  if (!testsources::SelectTestsOfSources(argc, argv)) {
    parallel::Finalize();
    return 1;
  }
  if (parallel::Rank() != 0) {
    auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
    delete listeners.Release(listeners.default_result_printer());
    listeners.Append(new FailurePrinter(parallel::Rank()));
  }
  const int result = RUN_ALL_TESTS();
  parallel::Finalize();
  return result;
}
