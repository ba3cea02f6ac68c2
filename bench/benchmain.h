// The main function of a benchmark program whose set-ups are made on first
// use: they must be released before main returns, since releasing writes
// to the log, whose per-thread state is gone by the time static objects
// are destroyed.
#pragma once

#include <benchmark/benchmark.h>

// Runs the benchmarks of the command line, then `release` (of the set-ups).
template <class Release>
int RunBenchmarks(int argc, char** argv, Release release) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  release();
  return 0;
}
