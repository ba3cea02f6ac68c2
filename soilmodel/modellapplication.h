// One model run of pluvanvcz (conceptual soil model, no MPI): builds the
// smaller set of sub-models from a control file (modellapplication.cpp),
// steps them once per model time step with the Ctrl-C menu at the start of
// a step (modellapplication_run.cpp) and releases them so that the state
// file holds the routing's, the soil model's and the snow model's sections
// in that order (modellapplication_release.cpp).
#pragma once

#include <csignal>
#include <cstdint>
#include <vector>

#include "app/modulesettings.h"
#include "app/sharedrun.h"
#include "control/modelsettings.h"
#include "framework/memory_handling.h"

// Besides the classes that app/sharedrun.h names:
class infiltrationsmodellklasse;
class SpecialOutputClass;
struct TracerSpec;

class ModellApplication : public memory_handling, public SharedRunModules {
 public:
  // Frees what a run whose set-up failed still holds, without log entries
  // and without writing state.
  ~ModellApplication() override;
  // Builds the run for the control file at argument `position`; raises an
  // int error code on failure (after its FATAL entry).
  void init(DiagnosticsLog* log, int argc, char** argv, int position);
  // Runs the time loop; returns 0, or 99 after Ctrl-C choice 1.
  virtual int run();
  // Flushes outputs, releases and deletes every module.
  virtual void ClearMemory();
  // One model step: the Ctrl-C menu when it was pressed, then the modules;
  // sets endOfRun after the last. (A caller that accounts for every step,
  // as the whole-run water balance does, steps the loop itself.)
  void RunOneStep();

  // Set to 1 by the SIGINT handler; holds the menu answer while it is
  // handled, 99 after answer 1.
  volatile std::sig_atomic_t ctrlCFlag = 0;
  int16_t endOfRun = 0;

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

  // Date of the current step (hour, day, month, year).
  int64_t hour = 0, day = 0, month = 0, year = 0;

  // ---- tracers: "[substance_transport]" is read, none is carried ----
  int32_t tracerCount = 0;
  TracerSpec* tracers = nullptr;  // tracer_ini_class's

  // ---- modules (owned; null until constructed) ----
  // (the interpolators and the modules up to the interception: SharedRunModules)
  infiltrationsmodellklasse* soilModel = nullptr;
  abflussmodellklasse* routing = nullptr;
  SpecialOutputClass* specialOutput = nullptr;

  // The settings every module constructor receives.
  ModuleSettings Settings() const;
  // Every module object that exists, interpolators first.
  std::vector<modelobject*> Modules() const;

 private:
  void SetUp(int argc, char** argv, int position);
  // The members that the set-up shared with pluvanvzo fills.
  MeteorologyModules SharedModules(const ModuleSettings& moduleSettings);
  void CreateModules();
  void CreateSoilAndRunoffModules();
  // The menu, its answer from standard input and what the answer does.
  void AnswerMenu();
  // One whitespace-delimited word of at most 300 characters (a longer word
  // is cut there) as a decimal number; end of input, no word or a word
  // that is no number gives 0.
  int ReadMenuAnswer();
  // Every flush of menu answer 3.
  void FlushMenuOutputBuffers();
  // Every flush at the end of a run whose set-up completed.
  void FlushAtEnd();
  // The releases in their fixed order; the first error raised by one is
  // raised again after all have run.
  void ReleaseModules();
  // Deletes every module object and frees the tables, buffers and settings
  // the application owns.
  void FreeRun();
  // Frees the grid registry, the control-file names and the settings'
  // arrays.
  void FreeTables();

  bool releaseStarted = false;  // the modules' release operations have run
};

// The application being run, or none between runs.
extern ModellApplication* currentApplication;
