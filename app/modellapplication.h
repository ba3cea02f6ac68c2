// One model run of pluvanvzo: builds every module from a control file, runs
// the time loop and releases everything.
#pragma once

#include <csignal>

#include "control/modelsettings.h"
#include "framework/memory_handling.h"

class DiagnosticsLog;
class defaultini;
struct GridRegistryEntry;
struct StatisticsRegistryEntry;

class ModellApplication : public memory_handling {
 public:
  // Frees what a run whose set-up failed still holds, without log entries.
  ~ModellApplication() override;
  // Builds the run for the control file at argument `position`; raises an
  // int error code on failure.
  void init(DiagnosticsLog* log, int argc, char** argv, int position);
  // Runs the time loop; returns 0, or 99 after Ctrl-C choice 1.
  virtual int run();
  // Flushes outputs, releases and deletes every module.
  virtual void ClearMemory();

  // Set to 1 by the SIGINT handler; polled by the time loop.
  volatile std::sig_atomic_t ctrlCFlag = 0;

  // ---- the run's tables, set-up object and settings ----
  GridRegistryEntry* gridRegistry = nullptr;
  StatisticsRegistryEntry* statisticsRegistry = nullptr;
  int32_t statisticsCapacity = 0;
  defaultini* defaults = nullptr;
  ModelSettings settings;
  // The control-file name as given, the pre-processed copy's name, and a
  // work buffer (1201 bytes each).
  char* controlFileText = nullptr;
  char* preprocessedName = nullptr;
  char* workText = nullptr;

  // Floating-point-error flags of the sub-models that the SIGFPE handler
  // raises, in the order radiation correction, evapotranspiration, snow,
  // interception, unsaturated zone, irrigation, groundwater, routing. Null
  // until the module exists.
  static constexpr int kFpeModules = 8;
  static constexpr int kFpeUnsatzon = 4;
  volatile std::sig_atomic_t* fpeFlags[kFpeModules] = {};

 private:
  // Frees the tables, buffers and settings the application owns and deletes
  // the released set-up object.
  void FreeRun();
};

// The application being run, or none between runs.
extern ModellApplication* currentApplication;

// SIGFPE handler: a trap raised by an instruction ends the process at once;
// a SIGFPE sent by another process raises the sub-models' flags.
extern "C" void OnFloatingPointError(int signalNumber, siginfo_t* info, void* context);
void ArmFloatingPointHandler();
