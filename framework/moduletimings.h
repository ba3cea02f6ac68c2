// Where the time steps of a run spend their wall time, module by module, so
// that a user can see what a catchment costs and what a change gained.
//
// The run loop marks the start of each step and, after each module's calls,
// hands the time since the last mark to that module (Lap). Every moment of a
// step thus belongs to exactly one module, and the modules' shares of the
// steps add up to the whole. The set-up time runs from the construction of
// the object to the first step.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class DiagnosticsLog;

class ModuleTimings {
 public:
  // The modules' names as the log entries give them, in the order of the
  // entries; a module's index in this list is its number for Lap.
  explicit ModuleTimings(std::vector<std::string> names);

  void BeginStep();
  // Adds the wall time since the last mark to the module and marks again.
  void Lap(int module);
  void EndStep();
  // Iterations of the module's solver and the solver's internal steps
  // (summed over columns) during the run on this process; the entry of the
  // module then gives their ratio.
  void SetSolverCounts(int module, int64_t iterations, int64_t internalSteps);

  // Collective: every process calls it once at the end of the run. The log
  // (written on process 0) gets one INFO entry per module with its time
  // summed over the steps, the largest over the processes, and its share of
  // the sum of those times; then one entry with the steps' and the set-up's
  // wall time and the peak memory of all processes together.
  void Write(DiagnosticsLog& log) const;

  double StepSeconds(int module) const { return seconds_[static_cast<std::size_t>(module)]; }
  int64_t Steps() const { return steps_; }

 private:
  std::vector<std::string> names_;
  std::vector<double> seconds_;
  std::vector<int64_t> iterations_;
  std::vector<int64_t> internalSteps_;
  double created_ = 0.0;
  double setUpSeconds_ = -1.0;  // until the first step
  double mark_ = 0.0;
  int64_t steps_ = 0;
};
