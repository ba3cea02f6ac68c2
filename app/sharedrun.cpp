// What the applications of both programs share (app/sharedrun.h).
#include "app/sharedrun.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "app/specialoutputclass.h"
#include "control/defaultini.h"
#include "evaporation/expokorrklasse.h"
#include "evaporation/interzeptionsmodellklasse.h"
#include "evaporation/verdunstungsmodellklasse.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "framework/parallel.h"
#include "framework/statisticsregistry.h"
#include "framework/storagecontentfile.h"
#include "meteo/meteointerpol.h"
#include "meteo/precicorrclass.h"
#include "meteo/regionalsuperposition.h"
#include "routing/abflussmodellklasse.h"
#include "snow/schneemodellklasse.h"

namespace {

// The value StepDate gives every date part when there is no interpolator to read a date from.
constexpr int64_t kNoDate = -9999;

// Whether the section of the pre-processed control file switches its module
// on: its first value is a number other than 0.
bool SwitchedOnInControlFile(const char* fileName, const char* section) {
  // A throwaway reader with no log and no settings, used only for its FindSection. The file handle
  // is opened, closed and cleared here, so the reader holds no closed handle when it goes out of
  // scope.
  modelobject reader(nullptr, fileName, 0, false, false, nullptr, nullptr, nullptr, nullptr,
                     nullptr, 0, nullptr);
  reader.controlFile = std::fopen(fileName, "r");
  // A control file that cannot be opened counts as switched off, so WarnWithoutSubbasins then logs
  // nothing.
  if (reader.controlFile == nullptr) return false;
  int32_t value = 0;
  // fscanf runs only when the section was found. A section whose first token is not an integer
  // counts as off, as does a first value of 0.
  const bool on = reader.FindSection(section, false) &&
                  std::fscanf(reader.controlFile, "%d", &value) == 1 && value != 0;
  std::fclose(reader.controlFile);
  reader.controlFile = nullptr;
  return on;
}

}  // namespace

void StoreControlFileName(DiagnosticsLog* log, const char* argument, char* buffer) {
  // A name of kTextBufferSize - 1 characters still fits with its terminator. One more character is
  // refused here rather than silently cut by the snprintf below.
  if (std::strlen(argument) > static_cast<std::size_t>(kTextBufferSize - 1))
    Fatal(log, 28, "error opening ", argument, " (the name is longer than 1200 characters)");
  std::snprintf(buffer, kTextBufferSize, "%s", argument);
}

void BuildRunTables(DiagnosticsLog* log, const char* controlFileName, int32_t soilVariant,
                    const char* noRegistryText, const RunTables& t) {
  // With nothrow, a failed allocation reaches Fatal with the caller's text instead of throwing
  // bad_alloc. The statistics table below uses plain new, so its failure throws.
  t.gridRegistry = new (std::nothrow) GridRegistryEntry[kGridRegistrySize];
  if (t.gridRegistry == nullptr) Fatal(log, 1, noRegistryText);
  InitialiseGridRegistry(t.gridRegistry);
  // The trailing () value-initialises every statistics entry.
  t.statistics = new StatisticsRegistryEntry[kStatisticsRegistrySize]();
  t.capacity = kStatisticsRegistryCapacity;

  int32_t error = 0;
  // The constructor reports failure through error. RaiseError then throws that code as an int, and
  // t.defaults is already stored, so the caller can free it.
  t.defaults = new defaultini(&error, log, controlFileName, t.statistics, t.capacity,
                              soilVariant, t.gridRegistry);
  RaiseError(error);
  bool done = false;
  while (!done) t.defaults->InitStep(&done);
  t.defaults->CreateGridStatistics();
  t.defaults->GetSettings(t.preprocessedName, &t.settings);
  t.defaults->SetInitialised(1);
}

void BindRouting(abflussmodellklasse& routing, const RoutingBindings& b) {
  // Only a flow control above 0 counts as active. Zero or a negative value binds the lake grids
  // and nothing else.
  const bool active = routing.GetFlowControl() > 0;
  if (active) routing.SetDischargeInput(b.runoff);
  routing.BindLakeGrids(b.interceptionFirst);
  if (!active) return;
  // Start-up comes before the irrigation demand, riverflow table and storage section are handed
  // over. The initialised flag is set last.
  routing.InitRouting();
  routing.SetIrrigationDemand(b.irrigationDemand);
  routing.SetRiverflowTable(b.riverflowTable);
  routing.ReadStorageSection(b.storageFileName, b.storageReadMode);
  routing.SetInitialised(1);
}

// s arrives by value, so the caller's module settings stay unchanged. Only the zone table and the
// date are replaced, the date with the model start.
ModuleSettings RoutingSettings(ModuleSettings s, const ModelSettings& model, int32_t* codeMap,
                               ZoneRecord* records, int32_t count, int32_t highestCode) {
  s.zoneCodeMap = codeMap;
  s.zoneRecords = records;
  s.zoneCount = count;
  s.highestZoneCode = highestCode;
  s.hour = model.startHour;
  s.day = model.startDay;
  s.month = model.startMonth;
  s.year = model.startYear;
  return s;
}

int32_t CreateInterpolators(MeteorologyModules& m, const char* withoutRadiusWarning) {
  m.interpolatorCount = m.settings.meteoCount;
  // The array is indexed 1..count. calloc of count + 1 zeroed pointers leaves element 0, and every
  // slot not yet constructed, null; ExistingModules and DeleteInterpolators skip or delete those.
  m.interpolators = static_cast<meteointerpol**>(std::calloc(
      static_cast<std::size_t>(m.interpolatorCount) + 1, sizeof(meteointerpol*)));
  if (m.interpolators == nullptr) {
    // The count is reset before Fatal so that later loops over the interpolators find none in the
    // missing array.
    m.interpolatorCount = 0;
    Fatal(m.log, 81, "memory allocation error in ModellApplication (interpolators)");
  }
  int32_t index = 0;
  // For each variable, the registry is scanned from entry 1 (entry 0 is never handed out) for the
  // first entry whose internal name is null or empty. For example, with entries 1 to 4 named and
  // entry 5 empty, the index is 5.
  for (int32_t i = 1; i <= m.interpolatorCount; ++i) {
    index = 1;
    while (index < kGridRegistryFull && m.gridRegistry[index].internalName != nullptr &&
           m.gridRegistry[index].internalName[0] != '\0')
      ++index;
    if (index >= kGridRegistryFull)
      Fatal(m.log, 12, "no more free grids in memeory, (max. ", kGridRegistryFull, ")!");
    int32_t error = 0;
    // An interpolator raises its own errors.
    m.interpolators[i] = new meteointerpol(&error, m.log, m.statistics, m.capacity,
                                           m.settings.meteoNames[i], m.moduleSettings, index);
    RaiseError(error);
    m.interpolators[i]->SetRadiusWarning(m.settings.radiusWarning);
    // minToIntEnd is in minutes; the shift is in hours, so 30 becomes 0.5.
    m.interpolators[i]->SetHourShift(m.settings.minToIntEnd / 60.0);
    // This comes after the general radius warning and overrides it with 0 for every variable whose
    // name contains the given text.
    if (withoutRadiusWarning != nullptr &&
        std::strstr(m.settings.meteoNames[i], withoutRadiusWarning) != nullptr)
      m.interpolators[i]->SetRadiusWarning(0);
    m.interpolators[i]->SetInitialised(1);
  }
  // Returns the registry index given to the last interpolator, or 0 when there are no variables
  // and the loop never runs.
  return index;
}

void CreateMeteorologyModules(MeteorologyModules& m, bool linkSoilGrids) {
  // One error variable serves every constructor. The first check follows the precipitation
  // correction, so a nonzero value from either of the first two constructors is raised there.
  int32_t error = 0;
  // Its failures leave its constructor as raised codes.
  m.superposition = new RegionalSuperposition(
      &error, m.log, m.statistics, m.capacity, "RegionalSuperposition", m.moduleSettings,
      m.settings.regionCount, m.settings.regionCodeMap, m.settings.highestRegionCode);

  // The correction takes the interpolator array and its count, so CreateInterpolators has to run
  // before this.
  m.precipitationCorrection =
      new precicorrclass(&error, m.log, m.interpolators, m.settings.meteoNames, m.controlFileName,
                         m.interpolatorCount, m.moduleSettings);
  RaiseError(error);
  m.precipitationCorrection->SetMaxElevation(m.defaults->GetMaxElevation());
  m.precipitationCorrection->SetInitialised(1);

  m.radiationCorrection = new expokorrklasse(&error, m.log, m.statistics, m.capacity,
                                             "radiation_correction", m.moduleSettings);
  RaiseError(error);
  m.radiationCorrection->SetInitialised(1);

  m.evapotranspiration = new verdunstungsmodellklasse(&error, m.log, m.statistics, m.capacity,
                                                      "evapotranspiration", m.moduleSettings);
  RaiseError(error);
  if (linkSoilGrids) m.evapotranspiration->LinkSoilGrids();
  // The radiation correction's factor grid is shared with the evapotranspiration and the snow
  // model, so the radiation correction is built before both.
  m.evapotranspiration->SetRadiationCorrectionGrid(
      m.radiationCorrection->GetCorrectionFactorGrid());

  m.snow = new schneemodellklasse(&error, m.log, m.statistics, m.capacity, "snow_model",
                                  m.moduleSettings);
  RaiseError(error);
  m.snow->SetRadiationCorrectionGrid(m.radiationCorrection->GetCorrectionFactorGrid());
  // The evapotranspiration receives the snow model's storage grid and method before it is marked
  // initialised, which is why its flag waits until the snow model exists.
  m.evapotranspiration->SetSolidSnowStorageGrid(m.snow->GetSolidSnowStorage());
  m.evapotranspiration->SetSnowMethod(m.snow->GetActiveMethod());
  m.evapotranspiration->SetInitialised(1);

  m.interception = new interzeptionsmodellklasse(&error, m.log, m.statistics, m.capacity,
                                                 "interception_model", m.moduleSettings);
  RaiseError(error);
  // Any switch but 0 is on.
  const bool on = m.interception->GetFlowControl() != 0;
  m.interceptionMethod = on ? m.interception->GetMethod() : 0;
  // For example, switch on with method 12 puts the interception first. Switch 0 with method 12
  // gives method 0 and not first.
  m.interceptionFirst = on && m.interceptionMethod > 10;
  m.snow->SelectInputGrid(m.interceptionFirst);
}

void InterpolateMeteorology(MeteorologyModules& m, int64_t hour, int64_t day, int64_t month,
                            int64_t year) {
  // Only methods 10 and 11 fit an elevation regression, and they fit it before any interpolation
  // of the step.
  for (int32_t i = 1; i <= m.interpolatorCount; ++i)
    if (m.interpolators[i]->method == 10 || m.interpolators[i]->method == 11)
      m.interpolators[i]->FitElevationRegression(0);
  // Station values are corrected only without the regional superposition. With it, the grid
  // correction at the end takes its place.
  if (m.superposition->GetFlowControl() == 0) m.precipitationCorrection->CorrectStationValues();
  for (int32_t i = 1; i <= m.interpolatorCount; ++i)
    m.interpolators[i]->Interpolate(hour, day, month, year);
  m.superposition->RunStep(hour, day, month, year);
  // The grid correction runs after the superposition's step, either when the superposition is on
  // or when the correction asks for grid correction itself.
  if (m.superposition->GetFlowControl() != 0 || m.precipitationCorrection->correctGrid)
    m.precipitationCorrection->CorrectGrid();
}

void WriteMeteorologyGrids(MeteorologyModules& m) {
  for (int32_t i = 1; i <= m.interpolatorCount; ++i) m.interpolators[i]->WriteResultGrid();
  m.superposition->WriteOutputGrids();
}

int32_t VegetationStepMinutes(verdunstungsmodellklasse* evapotranspiration) {
  // 1440 minutes is one day, used when the evapotranspiration is switched off.
  return evapotranspiration->GetFlowControl() != 0 ? evapotranspiration->GetTimeStep() : 1440;
}

void FlushMeteorologyModules(SharedRunModules& m) {
  for (int32_t i = 1; i <= m.interpolatorCount; ++i) m.interpolators[i]->FlushOutputBuffers();
  m.superposition->FlushOutputBuffers();
  m.evapotranspiration->FlushOutputBuffers();
  m.snow->FlushOutputBuffers();
  m.interception->FlushOutputBuffers();
}

void WriteStepOutputs(defaultini* defaults, SpecialOutputClass* specialOutput, int64_t hour,
                      int64_t day, int64_t month, int64_t year) {
  // The grids are written first. The statistics go through their begin, add and end calls in that
  // order, and the special output row is collected last.
  defaults->WriteStandardGrids(hour, day, month, year);
  defaults->WriteVariableGrids(hour, day, month, year);
  defaults->BeginGridStatistics();
  defaults->AddGridStatistics();
  defaults->EndGridStatistics(hour, day, month, year);
  specialOutput->Collect(hour, day, month, year, false, 0);
}

bool EndOfData(meteointerpol** interpolators, int32_t count) {
  // With no interpolator the run is over at once, so the caller ends after a single step.
  if (count < 1) return true;
  // Every interpolator reads its next record before any end test, so all of them advance together
  // even when some have already run out.
  for (int32_t i = 1; i <= count; ++i) interpolators[i]->ReadNextRecord();
  bool end = true;
  // The run ends only when each interpolator reports end of data. A single one with data left
  // keeps it going.
  for (int32_t i = 1; i <= count; ++i)
    if (interpolators[i]->IsEndOfData() == 0) end = false;
  return end;
}

void StepDate(meteointerpol** interpolators, int32_t count, int64_t* h, int64_t* d, int64_t* m,
              int64_t* y) {
  if (count >= 1) {
    // Only the first interpolator's record date is used; the others are assumed to be at the same
    // step.
    interpolators[1]->GetDataDate(h, d, m, y);
  } else {
    *h = *d = *m = *y = kNoDate;
  }
}

void EndAtDataDate(meteointerpol** interpolators, int32_t count,
                   std::initializer_list<modelobject*> modules, int64_t* h, int64_t* d,
                   int64_t* m, int64_t* y) {
  // Without interpolators, no end date changes and the date parts keep their values.
  if (count < 1) return;
  // The interpolators end first, so the date StepDate reads is the new end. It is then passed to
  // each module as year, month, day, hour.
  for (int32_t i = 1; i <= count; ++i) interpolators[i]->SetEndToDataDate();
  StepDate(interpolators, count, h, d, m, y);
  for (modelobject* module : modules)
    if (module != nullptr) module->SetEndDate(*y, *m, *d, *h);
}

void WarnWithoutSubbasins(DiagnosticsLog* log, const char* controlFileName, const char* module,
                          const char* owner, const char* ownerSection) {
  // The module name is wrapped in brackets, e.g. "x" becomes the section "[x]".
  std::string section = "[";
  section.append(module).append("]");
  if (!SwitchedOnInControlFile(controlFileName, section.c_str())) return;
  *log << "WARNING: the module " << module << " is switched on in " << section
       << " but stays off: it works on the sub-basins of " << owner
       << ", which is switched off in " << ownerSection << kEndEntry;
}

std::vector<modelobject*> ExistingModules(meteointerpol** interpolators, int32_t count,
                                          std::initializer_list<modelobject*> others) {
  std::vector<modelobject*> modules;
  // A null array or null slots are skipped, so after a partial set-up only the constructed
  // interpolators are listed.
  for (int32_t i = 1; i <= count && interpolators != nullptr; ++i)
    if (interpolators[i] != nullptr) modules.push_back(interpolators[i]);
  for (modelobject* module : others)
    if (module != nullptr) modules.push_back(module);
  return modules;
}

void SilenceModules(const std::vector<modelobject*>& modules) {
  // The log pointer is cleared before the initialised flags. Every element must be non-null, as
  // ExistingModules guarantees.
  for (modelobject* module : modules) module->log = nullptr;
  ClearInitialisedFlags(modules);
}

void ClearInitialisedFlags(const std::vector<modelobject*>& modules) {
  for (modelobject* module : modules) module->SetInitialised(0);
}

void ReleaseInterpolators(meteointerpol** interpolators, int32_t count, ModelSettings& settings) {
  // Names are freed for every variable in settings.meteoCount, but only indices up to count are
  // released. For example, with 4 variables, count 4 and slots 3 and 4 null, interpolators 2 and 1
  // are released and names 4 to 1 are freed.
  for (int32_t i = settings.meteoCount; i >= 1; --i) {
    if (i <= count && interpolators != nullptr && interpolators[i] != nullptr)
      interpolators[i]->ReleaseModule();
    if (settings.meteoNames != nullptr) {
      std::free(settings.meteoNames[i]);
      settings.meteoNames[i] = nullptr;
    }
  }
  // Element 0 of the name array is not freed on its own; only the array itself is.
  std::free(settings.meteoNames);
  settings.meteoNames = nullptr;
}

void DeleteInterpolators(meteointerpol**& interpolators, int32_t& count) {
  if (interpolators != nullptr) {
    for (int32_t i = count; i >= 1; --i) {
      delete interpolators[i];
      interpolators[i] = nullptr;
    }
    std::free(interpolators);
    interpolators = nullptr;
  }
  // The count is reset even when the array was already null.
  count = 0;
}

std::string CarriedStatesText(defaultini* defaults, verdunstungsmodellklasse* evapotranspiration) {
  storagefile::CarriedStates states;
  defaults->HeldVegetationDay(states);
  // The sunshine memory is written to its grid and flagged only when the evapotranspiration
  // carries it. Otherwise states.sunshine keeps its default.
  if (evapotranspiration->CarriesSunshineMemory()) {
    evapotranspiration->WriteSunshineMemory();
    states.sunshine = true;
    states.daylightSteps = evapotranspiration->DaylightStepsSummed();
  }
  return storagefile::CarriedStatesText(states);
}

void TakeOverCarriedStates(DiagnosticsLog* log, defaultini* defaults,
                           verdunstungsmodellklasse* evapotranspiration, const std::string& carried,
                           const char* storageFileName) {
  // Each process read its own file; process 0's states hold for all, so
  // that every process reads the grids with the others.
  storagefile::CarriedStates states;
  // Slot 0 holds the read status (0 read, 1 failed), and slots 1 to 8 hold the states in the order
  // unpacked below, with bools travelling as 0 or 1.
  int64_t shared[9] = {};
  if (parallel::Rank() == 0) {
    shared[0] = storagefile::ReadCarriedStates(carried, states) ? 0 : 1;
    const int64_t values[8] = {states.vegetation, states.hour,       states.day,
                               states.month,      states.year,       states.fromUpdate,
                               states.sunshine,   states.daylightSteps};
    std::copy(values, values + 8, shared + 1);
  }
  // Every rank has to reach this broadcast; afterwards all ranks hold process 0's status and
  // states.
  parallel::Broadcast(shared, 9, 0);
  // Every rank throws 71 on a failed read, but only rank 0 logs the message through Fatal.
  if (shared[0] != 0) {
    if (parallel::Rank() == 0)
      Fatal(log, 71, "error reading the states carried behind the number of sub-basins in the ",
            "state file ", storageFileName, ":", carried);
    throw 71;
  }
  states.vegetation = shared[1] != 0;
  states.hour = shared[2];
  states.day = shared[3];
  states.month = shared[4];
  states.year = shared[5];
  states.fromUpdate = shared[6] != 0;
  states.sunshine = shared[7] != 0;
  states.daylightSteps = static_cast<int32_t>(shared[8]);

  std::string missing;
  if (defaults->HasVegetationLayers()) {
    if (states.vegetation)
      defaults->RestoreVegetationDay(states);
    else
      missing = "the date of the vegetation grids (they hold the values of the start date, not "
                "those of the last daily update)";
  }
  if (evapotranspiration->CarriesSunshineMemory()) {
    if (states.sunshine) {
      evapotranspiration->RestoreSunshineMemory(states.daylightSteps);
    } else {
      // The gaps are joined with " and ", so a file lacking both gets one sentence naming the
      // vegetation date and then the sunshine.
      missing += missing.empty() ? "" : " and ";
      missing += "the relative sunshine of the last daylight, SSDTemp (it starts at 0.5)";
    }
  }
  // Each rank applies the same states, but only rank 0 warns.
  if (!missing.empty() && parallel::Rank() == 0)
    *log << "WARNING: the state file " << storageFileName << " does not carry "
         << missing
         << " (a file of an older version, or of a run without them): this run does not "
            "continue the earlier one exactly"
         << kEndEntry;
}

void DeleteMeteorologyModules(SharedRunModules& m) {
  // The order is the reverse of creation, except that the precipitation correction, built after
  // the superposition, is deleted last.
  DeleteObject(m.interception);
  DeleteObject(m.snow);
  DeleteObject(m.evapotranspiration);
  DeleteObject(m.radiationCorrection);
  DeleteObject(m.superposition);
  DeleteObject(m.precipitationCorrection);
}

void FreeSettingsArrays(ModelSettings& settings) {
  if (settings.meteoNames != nullptr) {
    for (int32_t i = settings.meteoCount; i >= 1; --i) std::free(settings.meteoNames[i]);
    std::free(settings.meteoNames);
    settings.meteoNames = nullptr;
  }
  settings.meteoCount = 0;
  // outputCodes is freed only when outputCount is positive, but the pointer is cleared in any
  // case.
  if (settings.outputCount > 0) std::free(settings.outputCodes);
  settings.outputCodes = nullptr;
  settings.outputCount = 0;
  std::free(settings.cellCounts);
  settings.cellCounts = nullptr;
  delete settings.haloSend;
  delete settings.haloReceive;
  settings.haloSend = settings.haloReceive = nullptr;
}
