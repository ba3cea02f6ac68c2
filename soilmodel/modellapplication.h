// One model run of pluvanvcz (conceptual soil model, no MPI).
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
  void init(DiagnosticsLog* log, int argc, char** argv, int position);
  virtual int run();
  virtual void ClearMemory();

  volatile std::sig_atomic_t ctrlCFlag = 0;

  // ---- the run's tables, set-up object and settings ----
  GridRegistryEntry* gridRegistry = nullptr;
  StatisticsRegistryEntry* statisticsRegistry = nullptr;
  int32_t statisticsCapacity = 0;
  defaultini* defaults = nullptr;
  ModelSettings settings;
  // The control-file name as given and the pre-processed copy's name (1201
  // bytes each).
  char* controlFileName = nullptr;
  char* preprocessedName = nullptr;

 private:
  void FreeRun();
};

extern ModellApplication* currentApplication;
