// What the processes other than 0 report of an MPI benchmark: nothing;
// they only take part.
#pragma once

#include <benchmark/benchmark.h>

#include <vector>

class SilentReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>&) override {}
};
