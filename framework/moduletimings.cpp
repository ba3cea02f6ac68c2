/*
 * Accumulates each module's wall time over the time steps on this process by moving one time mark
 * from lap to lap. It also records the time from construction to the first step, and the solver
 * counts a caller supplies for each module. At the end of the run, Write combines these over all
 * processes and logs them. Seconds are combined by taking the maximum over processes and counts by
 * summing, one reduction each. BeginStep has to come before the first Lap of each step, because
 * Lap measures from the last mark.
 */
#include "framework/moduletimings.h"

#include <sys/resource.h>

#include <cstdio>

#include "framework/diagnosticslog.h"
#include "framework/parallel.h"

ModuleTimings::ModuleTimings(std::vector<std::string> names)
    : names_(std::move(names)),
      seconds_(names_.size(), 0.0),
      iterations_(names_.size(), 0),
      internalSteps_(names_.size(), 0),
      created_(parallel::WallTime()) {}

void ModuleTimings::BeginStep() {
  mark_ = parallel::WallTime();
  // setUpSeconds_ stays at -1 until the first call, so only the first step sets it; later steps
  // leave it alone.
  if (setUpSeconds_ < 0.0) setUpSeconds_ = mark_ - created_;
}

void ModuleTimings::Lap(int module) {
  const double now = parallel::WallTime();
  // module is used as an index without a range check, so it must be a position in the names given
  // to the constructor.
  seconds_[static_cast<std::size_t>(module)] += now - mark_;
  mark_ = now;
}

void ModuleTimings::EndStep() { ++steps_; }

void ModuleTimings::SetSolverCounts(int module, int64_t iterations, int64_t internalSteps) {
  iterations_[static_cast<std::size_t>(module)] = iterations;
  internalSteps_[static_cast<std::size_t>(module)] = internalSteps;
}

namespace {

// Peak resident memory of this process in kilobytes (0 where unknown).
int64_t PeakResidentKilobytes() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return static_cast<int64_t>(usage.ru_maxrss);
}

}  // namespace

void ModuleTimings::Write(DiagnosticsLog& log) const {
  const int count = static_cast<int>(names_.size());
  // The slowest process sets the pace of every module: its time is the one
  // that counts. The own total and set-up too, so that one reduction serves
  // all.
  std::vector<double> seconds(names_.size() + 2, 0.0);
  // The own total is reduced on its own, so the total reported is the largest per-process total,
  // which can be less than the sum of the per-module maxima.
  double ownTotal = 0.0;
  for (int i = 0; i < count; ++i) {
    seconds[static_cast<std::size_t>(i)] = seconds_[static_cast<std::size_t>(i)];
    ownTotal += seconds_[static_cast<std::size_t>(i)];
  }
  seconds[names_.size()] = ownTotal;
  // If no step ever began, the set-up time is still -1 and is reported as 0.
  seconds[names_.size() + 1] = setUpSeconds_ < 0.0 ? 0.0 : setUpSeconds_;
  parallel::Maximum(seconds.data(), count + 2);
  // Layout: iterations and internal steps of module i at 2i and 2i+1, then the peak memory last.
  // All of them are summed over the processes.
  std::vector<int64_t> counts(2 * names_.size() + 1, 0);
  for (int i = 0; i < count; ++i) {
    counts[2 * static_cast<std::size_t>(i)] = iterations_[static_cast<std::size_t>(i)];
    counts[2 * static_cast<std::size_t>(i) + 1] = internalSteps_[static_cast<std::size_t>(i)];
  }
  counts[2 * names_.size()] = PeakResidentKilobytes();
  parallel::Sum(counts.data(), 2 * count + 1);

  double sum = 0.0;
  // The shares are taken from the per-module maxima, so they add up to 100 %. For example, maxima
  // of 3 s and 1 s give 75 % and 25 %.
  for (int i = 0; i < count; ++i) sum += seconds[static_cast<std::size_t>(i)];
  char text[160];
  for (int i = 0; i < count; ++i) {
    const double time = seconds[static_cast<std::size_t>(i)];
    std::snprintf(text, sizeof text, "%.3f s in %lld steps, %.1f %% of the steps", time,
                  static_cast<long long>(steps_), sum > 0.0 ? 100.0 * time / sum : 0.0);
    log << "INFO: module time of " << names_[static_cast<std::size_t>(i)] << ": " << text;
    const int64_t internalSteps = counts[2 * static_cast<std::size_t>(i) + 1];
    // The ratio is printed only when internal steps were counted. For example, 1200 iterations
    // over 400 internal steps print 3.000.
    if (internalSteps > 0) {
      std::snprintf(text, sizeof text, "%.3f",
                    static_cast<double>(counts[2 * static_cast<std::size_t>(i)]) /
                        static_cast<double>(internalSteps));
      log << "; mean solver iterations per column and internal step: " << text;
    }
    log << kEndEntry;
  }
  std::snprintf(text, sizeof text,
                "INFO: time steps: %lld in %.3f s wall time, set-up %.3f s, peak memory %.1f MB "
                "on %d processes together",
                static_cast<long long>(steps_), seconds[names_.size()],
                seconds[names_.size() + 1],
                static_cast<double>(counts[2 * names_.size()]) / 1024.0, parallel::Size());
  log << text << kEndEntry;
}
