// The parallel row loop: every row once, and the first error of any row
// carried out of the threads to the caller, the other threads stopping.
#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/diagnosticslog.h"
#include "framework/parallelrows.h"
#include "testutil.h"

namespace {

// Sets the team size and schedule for one test and restores them after it.
class TeamOf {
 public:
  TeamOf(int threads, omp_sched_t kind, int chunk) : threads_(omp_get_max_threads()) {
    omp_get_schedule(&kind_, &chunk_);
    omp_set_num_threads(threads);
    omp_set_schedule(kind, chunk);
  }
  ~TeamOf() {
    omp_set_num_threads(threads_);
    omp_set_schedule(kind_, chunk_);
  }

 private:
  int threads_;
  omp_sched_t kind_;
  int chunk_;
};

TEST(ParallelRows, EveryRowOnce) {
  TeamOf team(4, omp_sched_dynamic, 3);
  std::vector<std::atomic<int>> visits(202);
  std::atomic<int> teamSize{0};
  ParallelRows(1, 200, [&](int32_t r) {
    ++visits[r];
    teamSize = omp_get_num_threads();
  });
  for (int r = 0; r <= 201; ++r) EXPECT_EQ(visits[r], r >= 1 && r <= 200 ? 1 : 0) << r;
  EXPECT_EQ(teamSize, 4);

  // Without a team the calling thread runs every row; an empty range runs none.
  ParallelRows(1, 50, [&](int32_t) { teamSize = omp_get_num_threads(); }, false);
  EXPECT_EQ(teamSize, 1);
  ParallelRows(5, 4, [&](int32_t) { ADD_FAILURE() << "row of an empty range"; });
}

TEST(ParallelRows, FirstErrorReachesTheCallerAndTheOthersStop) {
  struct Case {
    const char* name;
    omp_sched_t kind;
    int chunk;
    int failingThread;
    bool codeNotText;
  };
  const Case cases[] = {
      {"static, a worker raises a code", omp_sched_static, 0, 1, true},
      {"dynamic, a worker raises a code", omp_sched_dynamic, 1, 3, true},
      {"guided, the first thread raises a code", omp_sched_guided, 1, 0, true},
      {"dynamic, a worker raises a standard exception", omp_sched_dynamic, 1, 2, false},
  };
  constexpr int kRows = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TeamOf team(4, c.kind, c.chunk);
    std::atomic<bool> raised{false};
    std::atomic<int> rowsDone{0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int code = 0;
    std::string text;
    try {
      ParallelRows(1, kRows, [&](int32_t) {
        if (omp_get_thread_num() == c.failingThread && !raised.exchange(true)) {
          if (c.codeNotText) throw 152;
          throw std::runtime_error("no station file");
        }
        // The others are busy with a row when the error comes, as on a real
        // grid, and must not begin many more.
        while (!raised && std::chrono::steady_clock::now() < deadline)
          std::this_thread::sleep_for(std::chrono::microseconds(100));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++rowsDone;
      });
    } catch (int raisedCode) {
      code = raisedCode;
    } catch (const std::runtime_error& error) {
      text = error.what();
    }
    if (c.codeNotText)
      EXPECT_EQ(code, 152);
    else
      EXPECT_EQ(text, "no station file");
    // About one row per other thread; all of them would take a second.
    EXPECT_LT(rowsDone, 40);
  }
}

TEST(ParallelRows, EntryCutShortByTheErrorLeavesTheLogToTheCaller) {
  TeamOf team(4, omp_sched_static, 0);
  int code = 0;
  const testutil::LogRun run = testutil::RunLog(4, [&](DiagnosticsLog& log) {
    try {
      ParallelRows(1, 400, [&](int32_t r) {
        // A thread other than the caller's begins an entry and fails before
        // its end.
        if (omp_get_thread_num() == 2 && r % 100 == 1) {
          log << "WARNING: row " << r << " half written";
          throw 21;
        }
      });
    } catch (int raised) {
      code = raised;
      log << "FATAL: caught " << code << kEndEntry;
    }
  });
  EXPECT_EQ(code, 21);
  EXPECT_NE(run.file.find("\t<line level=\"2\" description= \"row 201 half written\"/>\n"
                      "\t<line level=\"0\" description= \"caught 21\"/>\n"),
            std::string::npos)
      << run.file;
}

}  // namespace
