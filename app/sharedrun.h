// What the applications of both programs share: the set-up of the
// meteorological interpolators and of the modules that follow them up to
// the interception, the binding of the routing, the date of a step, the
// end of a run at the data date (Ctrl-C choice 1) and the release of the
// interpolators and of the settings' arrays. Each program keeps its own
// ModellApplication; these free functions work on its members.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/modulesettings.h"
#include "control/modelsettings.h"

class DiagnosticsLog;
class defaultini;
class modelobject;
class meteointerpol;
class RegionalSuperposition;
class precicorrclass;
class expokorrklasse;
class verdunstungsmodellklasse;
class schneemodellklasse;
class interzeptionsmodellklasse;
class abflussmodellklasse;
class SpecialOutputClass;
class tracer_ini_class;
struct GridRegistryEntry;
struct IrrigationDemandTable;
struct RiverflowRecord;
struct StatisticsRegistryEntry;

// The control-file argument into its buffer of kTextBufferSize bytes; a
// longer name is refused with 28 ("error opening"), since a cut name could
// name another file.
void StoreControlFileName(DiagnosticsLog* log, const char* argument, char* buffer);

// The run's tables and its set-up object, filled by BuildRunTables.
struct RunTables {
  GridRegistryEntry*& gridRegistry;
  StatisticsRegistryEntry*& statistics;
  int32_t& capacity;
  defaultini*& defaults;
  ModelSettings& settings;
  char* preprocessedName;  // kTextBufferSize bytes
};

// The grid registry (1 and `noRegistryText` when it cannot be had), the
// statistics registry and the set-up object of soil-model variant
// `soilVariant` for the control file, with every set-up step, the grid
// statistics and the settings; the set-up object is marked initialised.
void BuildRunTables(DiagnosticsLog* log, const char* controlFileName, int32_t soilVariant,
                    const char* noRegistryText, const RunTables& tables);

// What the applications of both programs hold alike: the interpolators
// and the modules up to the interception (owned; null until constructed).
struct SharedRunModules {
  meteointerpol** interpolators = nullptr;  // 1..interpolatorCount, element 0 null
  int32_t interpolatorCount = 0;
  tracer_ini_class* tracerIni = nullptr;
  RegionalSuperposition* superposition = nullptr;
  precicorrclass* precipitationCorrection = nullptr;
  expokorrklasse* radiationCorrection = nullptr;
  verdunstungsmodellklasse* evapotranspiration = nullptr;
  schneemodellklasse* snow = nullptr;
  interzeptionsmodellklasse* interception = nullptr;
  int32_t interceptionMethod = 0;
  bool interceptionFirst = false;  // interception runs before the snow model
};

// Deletes an owned object and clears its pointer.
template <class T>
void DeleteObject(T*& object) {
  delete object;
  object = nullptr;
}

// A module constructor reports its failure through its error out-value.
inline void RaiseError(int32_t error) {
  if (error != 0) throw static_cast<int>(error);
}

// What the routing is bound to once it is built.
struct RoutingBindings {
  double** runoff = nullptr;  // [tracer][1..n] mm per step: the routed runoff (Qg)
  bool interceptionFirst = false;
  IrrigationDemandTable* irrigationDemand = nullptr;  // none in pluvanvcz
  RiverflowRecord* riverflowTable = nullptr;          // none in pluvanvcz
  const char* storageFileName = nullptr;
  int32_t storageReadMode = 0;
};

// The binding calls of a built routing in their one order: the runoff,
// the lake grids, then, with the routing on, its start-up, the irrigation
// demand, the riverflow table, the state section and the initialised
// flag. Raises the codes of the routing (43, 302, ...).
void BindRouting(abflussmodellklasse& routing, const RoutingBindings& bindings);

// The settings the routing is built with: those of the modules, with the
// sub-basin table of the soil model and the model start in place of its
// end (the routing counts its time from the start).
ModuleSettings RoutingSettings(ModuleSettings settings, const ModelSettings& model,
                               int32_t* codeMap, ZoneRecord* records, int32_t count,
                               int32_t highestCode);

// The application's members that the shared set-up fills, by reference:
// a pointer stays null while its constructor raises, and an object whose
// constructor reported an error through its out-value is stored before the
// error is raised, so that the application frees what exists.
struct MeteorologyModules {
  DiagnosticsLog* log;
  StatisticsRegistryEntry* statistics;
  int32_t capacity;
  GridRegistryEntry* gridRegistry;
  const ModelSettings& settings;
  const char* controlFileName;  // the pre-processed copy
  const ModuleSettings& moduleSettings;
  defaultini* defaults;
  meteointerpol**& interpolators;  // 1..count, element 0 null
  int32_t& interpolatorCount;
  RegionalSuperposition*& superposition;
  precicorrclass*& precipitationCorrection;
  expokorrklasse*& radiationCorrection;
  verdunstungsmodellklasse*& evapotranspiration;
  schneemodellklasse*& snow;
  interzeptionsmodellklasse*& interception;
  int32_t& interceptionMethod;
  bool& interceptionFirst;  // interception runs before the snow model
};

// The shared set-up's view of an application of either program (both name
// these members alike).
template <class Application>
MeteorologyModules SharedModulesOf(Application& a, const ModuleSettings& moduleSettings) {
  return {a.log,           a.statisticsRegistry, a.statisticsCapacity, a.gridRegistry,
          a.settings,      a.preprocessedName,   moduleSettings,       a.defaults,
          a.interpolators, a.interpolatorCount,  a.superposition,      a.precipitationCorrection,
          a.radiationCorrection, a.evapotranspiration, a.snow,         a.interception,
          a.interceptionMethod,  a.interceptionFirst};
}

// One interpolator per meteorological variable, each registering its result
// at the first free registry entry (12 when none is left below 1000), with
// the radius warning (none for variables whose name contains
// `withoutRadiusWarning`, if given), the hour shift and its initialised
// flag. Returns the registry entry of the last one (0 without any).
int32_t CreateInterpolators(MeteorologyModules& m, const char* withoutRadiusWarning);

// The regional superposition, the precipitation correction, the radiation
// correction, the evapotranspiration (linked to the conceptual soil
// model's grids when `linkSoilGrids`), the snow model and the interception
// model, each wired to those before it; the interception is on for any
// switch but 0, and a method above 10 puts it before the snow model.
void CreateMeteorologyModules(MeteorologyModules& m, bool linkSoilGrids);

// The meteorological inputs of a step: the elevation regressions of the
// interpolators that fit one, the station correction (without the regional
// superposition), the interpolation, the superposition and the grid
// correction.
void InterpolateMeteorology(MeteorologyModules& m, int64_t hour, int64_t day, int64_t month,
                            int64_t year);
// The interpolated and superposed grids of the step, written.
void WriteMeteorologyGrids(MeteorologyModules& m);
// The step length of the vegetation update: the evapotranspiration's time
// step, or a day without it.
int32_t VegetationStepMinutes(verdunstungsmodellklasse* evapotranspiration);

// The flushes both Ctrl-C menus begin with: the interpolators, the regional
// superposition, the evapotranspiration, the snow and the interception.
void FlushMeteorologyModules(SharedRunModules& m);

// The outputs at the end of a step: the standard and variable grids, the
// grid statistics and the special output's row.
void WriteStepOutputs(defaultini* defaults, SpecialOutputClass* specialOutput, int64_t hour,
                      int64_t day, int64_t month, int64_t year);
// The end test of a step: every interpolator moves to its next record; the
// run ends when each has passed the end of its data, and after one step
// without any interpolator.
bool EndOfData(meteointerpol** interpolators, int32_t count);

// The date of the current record of the first interpolator; -9999 for
// every part without an interpolator.
void StepDate(meteointerpol** interpolators, int32_t count, int64_t* hour, int64_t* day,
              int64_t* month, int64_t* year);

// Ctrl-C choice 1: every interpolator ends at its current data date, the
// date becomes that date, and the modules, in the order given (the null
// ones skipped), end there too. Without an interpolator there is no data
// date: no end date changes, and the run ends after its step anyway.
void EndAtDataDate(meteointerpol** interpolators, int32_t count,
                   std::initializer_list<modelobject*> modules, int64_t* hour, int64_t* day,
                   int64_t* month, int64_t* year);

// Logs a WARNING when the control file switches on a module that works on
// the sub-basins of a soil model while that soil model (`owner`, switched
// by `ownerSection`) is off: the module then stays off without reading its
// section. The caller knows whether the owner is off.
void WarnWithoutSubbasins(DiagnosticsLog* log, const char* controlFileName, const char* module,
                          const char* owner, const char* ownerSection);

// Every module object that exists: the interpolators first, then `others`
// in their order.
std::vector<modelobject*> ExistingModules(meteointerpol** interpolators, int32_t count,
                                          std::initializer_list<modelobject*> others);
// The modules of a run whose set-up failed: they neither log nor write
// state when they are released.
void SilenceModules(const std::vector<modelobject*>& modules);
// Releases the modules of a run whose set-up failed through `release`,
// silenced; what the release raises is dropped (the set-up's error is the
// one reported).
template <class Release>
void ReleaseSilently(const std::vector<modelobject*>& modules, Release release) {
  SilenceModules(modules);
  try {
    release();
  } catch (...) {
  }
}
// The modules of a run whose set-up did not complete: their releases write
// no state.
void ClearInitialisedFlags(const std::vector<modelobject*>& modules);

// The states a restart needs that are neither grids nor a soil model's
// section: the date whose values the vegetation grids hold and, for
// Penman-Monteith, the daylight steps summed in its sunshine grid "SSDTemp"
// (which this writes). The soil model writes the text behind the number of
// sub-basins of its state section.
std::string CarriedStatesText(defaultini* defaults, verdunstungsmodellklasse* evapotranspiration);
// Restores them from the text read behind that number (`carried`, process
// 0's holds for all): 71 when it cannot be read, a WARNING when it lacks
// what this run carries.
void TakeOverCarriedStates(DiagnosticsLog* log, defaultini* defaults,
                           verdunstungsmodellklasse* evapotranspiration, const std::string& carried,
                           const char* storageFileName);

// Deletes, in this order, the interception, snow, evapotranspiration,
// radiation correction, regional superposition and precipitation
// correction.
void DeleteMeteorologyModules(SharedRunModules& m);
// Releases the interpolators from the last to the first (those that exist:
// fewer when the set-up failed on the way) and frees the names of the
// meteorological variables.
void ReleaseInterpolators(meteointerpol** interpolators, int32_t count, ModelSettings& settings);
// Deletes the interpolators from the last to the first and their array.
void DeleteInterpolators(meteointerpol**& interpolators, int32_t& count);
// Frees the arrays the settings handed to the application: the variable
// names, the output list, the cell counts and the halo lists.
void FreeSettingsArrays(ModelSettings& settings);
