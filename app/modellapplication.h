// One model run of pluvanvzo: builds every module from a control file, runs
// the time loop and releases everything.
#pragma once

#include <csignal>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "app/dumpoptions.h"
#include "app/modulesettings.h"
#include "app/sharedrun.h"
#include "control/modelsettings.h"
#include "framework/memory_handling.h"
#include "framework/moduletimings.h"

// Besides the classes that app/sharedrun.h names:
class teilmodellklasse;
class siltingupclass;
class unsatzonmodellklasse;
class surfaceroutingclass;
class irrigationclass;
class gwflowclass;
class SpecialOutputClass;
struct TracerSpec;
struct SurfaceRoutingWiring;

// The file written first and then renamed to tell the outside model that the
// results are ready.
inline constexpr const char* kTemporarySemaphoreFile = "Pluvan_Qor_temporary_semaphore.file";

class ModellApplication : public memory_handling, public SharedRunModules {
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
  // Spins until the processor clock has advanced by `ticks`; returns the
  // clock value at the end.
  virtual std::clock_t Delay(std::clock_t ticks);
  // Returns 1 once the file can be opened; between attempts it offers the
  // Ctrl-C menu and waits `ticks` of processor time.
  virtual int WaitForFile(const char* fileName, int64_t ticks);

  // The temperature-only pass before the first step (run calls it).
  void RunPreSpinUp();
  // Writes the content into the temporary semaphore file and renames it to
  // the target; a failure is error 26 (create) or 18 (write, close, rename).
  void WriteSemaphoreFile(const char* target, const char* content);

  // The two halves of init: the set-up object with the model settings, then
  // every other module with its wiring. init runs both.
  void SetUpRun(int argc, char** argv, int position);
  void CreateModules(int argc, char** argv);

  // The wiring of a built surface routing in its one order (baseflow,
  // recession constants, glacier runoff, state section), beside the
  // routing's BindRouting; does nothing while the model is off. The run's
  // set-up and the tests call it alike.
  static void WireSurfaceRouting(surfaceroutingclass& model, const SurfaceRoutingWiring& wiring);

  // Set to 1 by the SIGINT handler; holds the menu choice while it is
  // handled, 99 after choice 1.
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
  int32_t nextRegistryIndex = 0;  // reserved for the next interpolator result
  DumpOptions dumpOptions;

  // ---- time loop ----
  int64_t hour = 0, day = 0, month = 0, year = 0;  // date of the current step
  // Date at which the loop last waited for the outside model.
  int64_t couplingHour = -1, couplingDay = -1, couplingMonth = -1, couplingYear = -1;
  char couplingPeriod = 'I';
  int16_t endOfRun = 0;
  int32_t subStepCount = 1;

  // ---- spin-up ----
  int32_t spinUpSwitch = 0;
  int32_t preSpinUpSwitch = 0;
  int32_t spinUpRepetitions = 0;
  std::vector<HruRecord*>* hruRecords = nullptr;  // element 0 is a placeholder

  // ---- tracers ----
  int32_t tracerCount = 0;
  TracerSpec* tracers = nullptr;  // tracer_ini_class's

  // ---- modules (owned) ----
  // (the interpolators and the modules up to the interception: SharedRunModules)
  siltingupclass* siltingUp = nullptr;
  unsatzonmodellklasse* unsatzon = nullptr;
  surfaceroutingclass* surfaceRouting = nullptr;
  irrigationclass* irrigation = nullptr;
  gwflowclass* groundwater = nullptr;
  abflussmodellklasse* routing = nullptr;
  SpecialOutputClass* specialOutput = nullptr;

  // Floating-point-error flags of the sub-models that the SIGFPE handler
  // raises, in the order radiation correction, evapotranspiration, snow,
  // interception, unsaturated zone, irrigation, groundwater, routing,
  // surface routing (whose velocity iteration divides by depths and slopes
  // as well). Null until the module exists.
  static constexpr int kFpeModules = 9;
  static constexpr int kFpeUnsatzon = 4;
  volatile std::sig_atomic_t* fpeFlags[kFpeModules] = {};

  // The parts of a step whose wall time the log gives at the end of the run
  // (TimedModuleNames has their names in this order).
  enum TimedModule {
    kTimeLoop, kTimeMeteorology, kTimeVegetation, kTimeRadiation, kTimeEvapotranspiration,
    kTimeIrrigation, kTimeInterception, kTimeSnow, kTimeSilting, kTimeUnsatzon,
    kTimeSurfaceRouting, kTimeGroundwater, kTimeRouting, kTimeOutputs
  };
  static std::vector<std::string> TimedModuleNames();
  ModuleTimings timings{TimedModuleNames()};

 private:
  // The settings every module constructor receives.
  ModuleSettings Settings() const;
  // The same with the soil-model zone tables of the unsaturated zone.
  ModuleSettings SoilZoneSettings() const;
  // Logs a WARNING when the control file switches on a module that works on
  // the sub-basins of the unsaturated zone while that zone is off, so the
  // module stays off.
  void WarnWithoutSubbasins(const char* module);
  // The members that the set-up shared with pluvanvcz fills.
  MeteorologyModules SharedModules(const ModuleSettings& moduleSettings);
  void CreateInterpolators();
  void CreateMeteorologyModules();
  void CreateSoilModules(int argc, char** argv);
  void CreateRunoffModules();
  // The states of the vegetation grids and of Penman-Monteith's relative
  // sunshine, which the soil model's section of the state file carries: a
  // run that read the section takes them over (an older file without them
  // gives one WARNING), and the end of a run hands them over for writing.
  void TakeOverCarriedStates();
  void HandOverCarriedStates();
  // Reduces the Ctrl-C flag over all processes, offers the menu on rank 0
  // and acts on the answer.
  void PollInterrupt();
  // Reads one menu answer from standard input: the first non-blank
  // character as a digit, 0 for anything else.
  int ReadMenuChoice();
  // Every flush of Ctrl-C choice 3.
  void FlushMenuOutputBuffers();
  // One model step: steps (2) to (15) of the loop.
  void RunOneStep();
  // The module timings' entries at the end of the time loop (collective).
  void WriteModuleTimings();
  bool ShouldWaitForCoupling() const;
  void ReportToOutsideModel();
  void StepDate(int64_t* h, int64_t* d, int64_t* m, int64_t* y);
  // Every module object that exists, interpolators first.
  std::vector<modelobject*> Modules() const;
  // The release operations of every module in their fixed order.
  void ReleaseModules();
  // Deletes every module object and frees the tables, buffers and settings
  // the application owns.
  void FreeRun();

  bool releaseStarted = false;  // the modules' release operations have run
};

// The application being run, or none between runs.
extern ModellApplication* currentApplication;

// SIGFPE handler: a trap raised by an instruction ends the process at once;
// a SIGFPE sent by another process raises the sub-models' flags.
extern "C" void OnFloatingPointError(int signalNumber, siginfo_t* info, void* context);
void ArmFloatingPointHandler();
