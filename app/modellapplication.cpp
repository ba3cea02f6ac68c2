// ModellApplication of pluvanvzo: the set-up of one run. The set-up object
// first, then every module in a fixed order, each wired to those before it.
// The order fixes the registry indices and the order of the collective
// calls, so every process creates the same modules in the same order.
#include "app/modellapplication.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <new>
#include <string>

#include "app/programentry.h"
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
#include "groundwater/gwflowclass.h"
#include "groundwater/irrigationclass.h"
#include "groundwater/siltingupclass.h"
#include "meteo/meteointerpol.h"
#include "meteo/precicorrclass.h"
#include "meteo/regionalsuperposition.h"
#include "routing/abflussmodellklasse.h"
#include "snow/schneemodellklasse.h"
#include "surfrout/surfaceroutingclass.h"
#include "tables/tracer_ini_class.h"
#include "unsatzon/unsatzonmodellklasse.h"

ModellApplication* currentApplication = nullptr;

namespace {

// A module constructor reports its failure through its error out-parameter.
void Check(int32_t error) {
  if (error != 0) throw static_cast<int>(error);
}

// Whether the section of the pre-processed control file switches its module
// on: its first value is a number other than 0.
bool SwitchedOnInControlFile(const char* fileName, const char* section) {
  modelobject reader(nullptr, fileName, 0, false, false, nullptr, nullptr, nullptr, nullptr,
                     nullptr, 0, nullptr);
  reader.controlFile = std::fopen(fileName, "r");
  if (reader.controlFile == nullptr) return false;
  int32_t value = 0;
  const bool on = reader.FindSection(section, false) &&
                  std::fscanf(reader.controlFile, "%d", &value) == 1 && value != 0;
  std::fclose(reader.controlFile);
  reader.controlFile = nullptr;
  return on;
}

}  // namespace

void ModellApplication::WarnWithoutSubbasins(const char* module) {
  if (unsatzon->GetFlowControl() != 0) return;
  const std::string section = "[" + std::string(module) + "]";
  if (!SwitchedOnInControlFile(preprocessedName, section.c_str())) return;
  *log << "WARNING: the module " << module << " is switched on in " << section
       << " but stays off: it works on the sub-basins of the unsaturated zone, which is "
          "switched off in [unsatzon_model]"
       << kEndEntry;
}

void ModellApplication::init(DiagnosticsLog* logPointer, int argc, char** argv, int position) {
  log = logPointer;
  try {
    SetUpRun(argc, argv, position);
    CreateModules(argc, argv);
  } catch (int) {
    *log << "FATAL: exceptions in ModellApplication::init() caught!" << kEndEntry;
    throw;
  }
}

void ModellApplication::SetUpRun(int argc, char** argv, int position) {
  *log << "file " << "modapuzr" << ", compiled at " << __DATE__ << ", " << __TIME__ << kEndEntry;
  ctrlCFlag = 0;
  endOfRun = 0;
  controlFileText = static_cast<char*>(CheckedCalloc(kTextBufferSize, 1));
  preprocessedName = static_cast<char*>(CheckedCalloc(kTextBufferSize, 1));
  workText = static_cast<char*>(CheckedCalloc(kTextBufferSize, 1));
  if (argc < 2) {
    *log << "FATAL: \nusage: pluvanvzo<32|64> <1.cntrl-file> [<2.cntrl-file> ... "
            "[n.cntrl-file]] [-diagfile:<diagnostics_file> "
            "[-diaglevel:<FATAL|ERROR|WARNING|INFO|DEBUG>]] [-dumpmode[:<maxdumpfiles>]] "
            "[-closeAfterDump|-repairAfterDump]\n"
         << kEndEntry;
    LogDumpOptionsHelp(*log);
    throw 2;
  }
  if (std::strlen(argv[position]) > static_cast<std::size_t>(kTextBufferSize - 1))
    Fatal(log, 28, "error opening ", argv[position],
          " (the name is longer than 1200 characters)");
  std::snprintf(controlFileText, kTextBufferSize, "%s", argv[position]);

  gridRegistry = new (std::nothrow) GridRegistryEntry[kGridRegistrySize];
  if (gridRegistry == nullptr) Fatal(log, 1, "no free memory for creating grids ");
  InitialiseGridRegistry(gridRegistry);
  statisticsRegistry = new StatisticsRegistryEntry[kStatisticsRegistrySize]();
  statisticsCapacity = kStatisticsRegistryCapacity;

  int32_t error = 0;
  defaults = new defaultini(&error, log, argv[position], statisticsRegistry, statisticsCapacity,
                            2, gridRegistry);
  Check(error);
  bool done = false;
  while (!done) defaults->InitStep(&done);
  defaults->CreateGridStatistics();
  defaults->GetSettings(preprocessedName, &settings);
  defaults->SetInitialised(1);
}

ModuleSettings ModellApplication::Settings() const {
  return MakeModuleSettings(settings, preprocessedName, gridRegistry, spinUpSwitch, hruRecords);
}

ModuleSettings ModellApplication::SoilZoneSettings() const {
  ModuleSettings s = Settings();
  s.zoneCodeMap = unsatzon->subbasinIndexOfCode;
  s.zoneRecords = unsatzon->subbasinRecords;
  s.zoneCount = unsatzon->subbasinCount;
  s.highestZoneCode = unsatzon->highestSubbasinCode;
  return s;
}

void ModellApplication::CreateModules(int argc, char** argv) {
  nextRegistryIndex = settings.standardGridCount + 2;
  defaults->ReadSpinUpAndCreateHrus(&spinUpSwitch, &preSpinUpSwitch, &spinUpRepetitions,
                                    &hruRecords);
  CreateInterpolators();

  int32_t error = 0;
  tracerIni = new tracer_ini_class(&error, log, preprocessedName, &tracerCount, &tracers,
                                   settings.writeAscii, settings.writeDouble,
                                   settings.inputDirectory, settings.outputDirectory,
                                   settings.cellCounts, settings.haloSend, settings.haloReceive,
                                   spinUpSwitch, hruRecords);
  Check(error);
  tracerIni->SetInitialised(1);

  CreateMeteorologyModules();
  CreateSoilModules(argc, argv);
  CreateRunoffModules();
  TakeOverCarriedStates();

  defaults->BindExternalNames(statisticsRegistry, statisticsCapacity);
  *log << "end of initialization reached..." << kEndEntry;
  initComplete = 1;
}

void ModellApplication::CreateInterpolators() {
  interpolatorCount = settings.meteoCount;
  interpolators = static_cast<meteointerpol**>(CheckedCalloc(
      (static_cast<std::size_t>(interpolatorCount) + 1) * sizeof(meteointerpol*), 1));
  for (int32_t i = 1; i <= interpolatorCount; ++i) {
    int32_t index = 1;
    while (index < kGridRegistryFull && gridRegistry[index].internalName != nullptr &&
           gridRegistry[index].internalName[0] != '\0')
      ++index;
    if (index >= kGridRegistryFull)
      Fatal(log, 12, "no more free grids in memeory, (max. ", kGridRegistryFull, ")!");
    nextRegistryIndex = index;
    int32_t error = 0;
    interpolators[i] = new meteointerpol(&error, log, statisticsRegistry, statisticsCapacity,
                                         settings.meteoNames[i], Settings(), index);
    Check(error);
    interpolators[i]->SetRadiusWarning(settings.radiusWarning);
    interpolators[i]->SetHourShift(settings.minToIntEnd / 60.0);
    if (std::strstr(settings.meteoNames[i], "irrigation_amounts") != nullptr)
      interpolators[i]->SetRadiusWarning(0);
    interpolators[i]->SetInitialised(1);
  }
}

void ModellApplication::CreateMeteorologyModules() {
  int32_t error = 0;
  // Its failures leave its constructor as raised codes.
  superposition = new RegionalSuperposition(&error, log, statisticsRegistry, statisticsCapacity,
                                            "RegionalSuperposition", Settings(),
                                            settings.regionCount, settings.regionCodeMap,
                                            settings.highestRegionCode);

  precipitationCorrection = new precicorrclass(&error, log, interpolators, settings.meteoNames,
                                               preprocessedName, interpolatorCount, Settings());
  Check(error);
  precipitationCorrection->SetMaxElevation(defaults->GetMaxElevation());
  precipitationCorrection->SetInitialised(1);

  radiationCorrection = new expokorrklasse(&error, log, statisticsRegistry, statisticsCapacity,
                                           "radiation_correction", Settings());
  fpeFlags[0] = &radiationCorrection->fpeFlag;
  Check(error);
  radiationCorrection->SetInitialised(1);

  evapotranspiration =
      new verdunstungsmodellklasse(&error, log, statisticsRegistry, statisticsCapacity,
                                   "evapotranspiration", Settings());
  fpeFlags[1] = &evapotranspiration->fpeFlag;
  Check(error);
  evapotranspiration->SetRadiationCorrectionGrid(radiationCorrection->GetCorrectionFactorGrid());

  snow = new schneemodellklasse(&error, log, statisticsRegistry, statisticsCapacity,
                                "snow_model", Settings());
  fpeFlags[2] = &snow->fpeFlag;
  Check(error);
  snow->SetRadiationCorrectionGrid(radiationCorrection->GetCorrectionFactorGrid());
  evapotranspiration->SetSolidSnowStorageGrid(snow->GetSolidSnowStorage());
  evapotranspiration->SetSnowMethod(snow->GetActiveMethod());
  evapotranspiration->SetInitialised(1);

  interception = new interzeptionsmodellklasse(&error, log, statisticsRegistry,
                                               statisticsCapacity, "interception_model",
                                               Settings());
  fpeFlags[3] = &interception->fpeFlag;
  Check(error);
  // Any switch but 0 is on.
  interceptionMethod = interception->GetFlowControl() != 0 ? interception->GetMethod() : 0;
  interceptionFirst = interception->GetFlowControl() != 0 && interceptionMethod > 10;
  snow->SelectInputGrid(interceptionFirst);

  siltingUp = new siltingupclass(&error, log, statisticsRegistry, statisticsCapacity,
                                 "SiltingUpModel", Settings());
  Check(error);
  siltingUp->SelectInputGrid(interceptionFirst);
}

void ModellApplication::CreateSoilModules(int argc, char** argv) {
  subStepCount = defaults->ReadSubstepCount();
  int32_t error = 0;
  unsatzon = new unsatzonmodellklasse(&error, log, statisticsRegistry, statisticsCapacity,
                                      "unsatzon_model", Settings(), settings.irrigationTable,
                                      subStepCount);
  fpeFlags[kFpeUnsatzon] = &unsatzon->fpeFlag;
  Check(error);
  unsatzon->ComputeDrainablePoreVolume();
  unsatzon->SelectInputGrid(interceptionFirst);

  dumpOptions = ReadDumpOptions(argc, argv, log);
  unsatzon->SetDumpOptions(dumpOptions);
  evapotranspiration->ReadLakeSettings("[lake_model]");
  snow->ReadLakeSettings("[lake_model]");
  snow->SetHeatTransfer(unsatzon->IsHeatTransferOn());
  snow->LinkSnowLayers(unsatzon->IsLayeredSnowOn(), unsatzon->GetSnowTypeTable(),
                       unsatzon->GetFreshSnowTemperatureOffset());
  snow->SetDumpOptions(dumpOptions);

  surfaceRouting = new surfaceroutingclass(&error, log, statisticsRegistry, statisticsCapacity,
                                           "SurfaceRoutingModel", Settings(), subStepCount);
  Check(error);
  surfaceRouting->SetDumpOptions(dumpOptions);

  irrigation = new irrigationclass(&error, log, statisticsRegistry, statisticsCapacity,
                                   "irrigation", SoilZoneSettings(), settings.irrigationTable);
  fpeFlags[5] = &irrigation->fpeFlag;
  Check(error);

  groundwater = new gwflowclass(&error, log, statisticsRegistry, statisticsCapacity,
                                "groundwater_flow", SoilZoneSettings(), settings.irrigationTable,
                                subStepCount);
  fpeFlags[6] = &groundwater->fpeFlag;
  Check(error);
  WarnWithoutSubbasins("irrigation");
  WarnWithoutSubbasins("groundwater_flow");

  evapotranspiration->SetSubStepCount(subStepCount);
  unsatzon->groundwaterModelOn = groundwater->GetFlowControl() != 0 ? 1 : 0;

  // Tracer set-up, in this order; some modules count as set up only now.
  auto setUp = [&](teilmodellklasse* module, bool markInitialised) {
    module->SetupTracers(&error, tracerCount, tracers, statisticsRegistry, statisticsCapacity);
    Check(error);
    if (markInitialised) module->SetInitialised(1);
  };
  setUp(irrigation, false);
  setUp(snow, false);
  setUp(interception, true);
  setUp(siltingUp, true);
  setUp(groundwater, false);
  setUp(unsatzon, true);
  setUp(surfaceRouting, true);
}

void ModellApplication::BindRouting(abflussmodellklasse& routing, const RoutingBindings& b) {
  const bool active = routing.GetFlowControl() > 0;
  if (active) routing.SetDischargeInput(b.runoff);
  routing.BindLakeGrids(b.interceptionFirst);
  if (!active) return;
  routing.InitRouting();
  routing.SetIrrigationDemand(b.irrigationDemand);
  if (b.groundwater != nullptr) b.groundwater->SetRiverflowTable(b.riverflowTable);
  routing.SetRiverflowTable(b.riverflowTable);
  routing.ReadStorageSection(b.storageFileName, b.storageReadMode);
  routing.SetInitialised(1);
}

void ModellApplication::CreateRunoffModules() {
  int32_t error = 0;
  // The routing counts its time from the start of the model time.
  ModuleSettings routingSettings = SoilZoneSettings();
  routingSettings.hour = settings.startHour;
  routingSettings.day = settings.startDay;
  routingSettings.month = settings.startMonth;
  routingSettings.year = settings.startYear;
  routing = new abflussmodellklasse(&error, log, statisticsRegistry, statisticsCapacity,
                                    "routing_model", routingSettings, tracerCount, tracers,
                                    unsatzon->storageReadMode);
  fpeFlags[7] = &routing->fpeFlag;
  Check(error);
  WarnWithoutSubbasins("routing_model");

  // The routing takes the surface routing's runoff when that model is on,
  // else the unsaturated zone's.
  RoutingBindings bindings;
  bindings.runoff = unsatzon->GetTotalRunoff();
  if (surfaceRouting->GetFlowControl() > 0) {
    surfaceRouting->SetBaseflowArray(unsatzon->GetBaseflow());
    surfaceRouting->SetDirectRunoffRecession(unsatzon->GetDirectRunoffRecession());
    surfaceRouting->SetInterflowRecession(unsatzon->GetInterflowRecession());
    surfaceRouting->ReadStorageSection(unsatzon->GetStorageFileName(),
                                       unsatzon->storageReadMode);
    unsatzon->SetNoRetention(true);
    bindings.runoff = surfaceRouting->GetTotalRunoff();
  }
  bindings.interceptionFirst = interceptionFirst;
  bindings.irrigationDemand = irrigation->GetIrrigationDemand();
  bindings.riverflowTable = unsatzon->GetRiverflowTable();
  bindings.groundwater = groundwater;
  bindings.storageFileName = unsatzon->GetStorageFileName();
  bindings.storageReadMode = unsatzon->storageReadMode;
  BindRouting(*routing, bindings);

  irrigation->SetRiverflowTable(unsatzon->GetRiverflowTable());
  irrigation->SetTotalRunoffArray(unsatzon->GetTotalRunoff());
  irrigation->LinkTracerStorages();
  irrigation->SetIrrigationLimits(routing->GetMaxIrrigation(),
                                  routing->GetMaxIrrigationFromReservoirs());
  irrigation->SetRoutingTarget(routing->GetRoutingTopology());
  irrigation->SetSubbasinAreas(routing->GetSubbasinAreas());
  irrigation->SetInitialised(1);

  groundwater->SetTotalRunoffArray(unsatzon->GetTotalRunoff());
  groundwater->SetInitialised(1);

  if (snow->GetFlowControl() > 0) {
    snow->SetTotalRunoffArray(unsatzon->GetTotalRunoff());
    unsatzon->SetGlacierRunoffFromSnow(snow->DeliversGlacierRunoff());
    snow->ReadStorageSection(unsatzon->GetStorageFileName(), unsatzon->storageReadMode);
    snow->SetInitialised(1);
  }

  specialOutput = new SpecialOutputClass(&error, log, statisticsRegistry, statisticsCapacity,
                                         "special_output", Settings(), subStepCount);
  Check(error);
}

void ModellApplication::TakeOverCarriedStates() {
  if (unsatzon->GetFlowControl() == 0 || unsatzon->storageReadMode != 1) return;
  // Each process read its own file; process 0's states hold for all, so
  // that every process reads the grids with the others.
  storagefile::CarriedStates states;
  int64_t shared[9] = {};
  if (parallel::Rank() == 0) {
    shared[0] = storagefile::ReadCarriedStates(unsatzon->CarriedStatesRead(), states) ? 0 : 1;
    const int64_t values[8] = {states.vegetation, states.hour,       states.day,
                               states.month,      states.year,       states.fromUpdate,
                               states.sunshine,   states.daylightSteps};
    std::copy(values, values + 8, shared + 1);
  }
  parallel::Broadcast(shared, 9, 0);
  if (shared[0] != 0) {
    if (parallel::Rank() == 0)
      Fatal(log, 71, "error reading the states carried behind the number of sub-basins in the ",
            "state file ", unsatzon->GetStorageFileName(), ":", unsatzon->CarriedStatesRead());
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
      missing += missing.empty() ? "" : " and ";
      missing += "the relative sunshine of the last daylight, SSDTemp (it starts at 0.5)";
    }
  }
  if (!missing.empty() && parallel::Rank() == 0)
    *log << "WARNING: the state file " << unsatzon->GetStorageFileName() << " does not carry "
         << missing
         << " (a file of an older version, or of a run without them): this run does not "
            "continue the earlier one exactly"
         << kEndEntry;
}

extern "C" void OnFloatingPointError(int signalNumber, siginfo_t* info, void*) {
  // Only async-signal-safe work here.
  if (info != nullptr && info->si_code > 0) {
    // Raised by a trapping instruction: returning would execute it again
    // forever, so the process ends here.
    static const char kTrap[] = "floating point exception trapped: program ended\n";
    ssize_t ignored = write(STDERR_FILENO, kTrap, sizeof kTrap - 1);
    (void)ignored;
    _exit(128 + signalNumber);
  }
  ModellApplication* app = currentApplication;
  if (app == nullptr) return;
  volatile std::sig_atomic_t* unsat = app->fpeFlags[ModellApplication::kFpeUnsatzon];
  if (unsat != nullptr && *unsat != 0) return;
  for (volatile std::sig_atomic_t* flag : app->fpeFlags)
    if (flag != nullptr) *flag = 1;
  static const char kNotice[] = "floating point error\n";
  ssize_t ignored = write(STDOUT_FILENO, kNotice, sizeof kNotice - 1);
  (void)ignored;
}

void ArmFloatingPointHandler() {
  struct sigaction action {};
  action.sa_sigaction = OnFloatingPointError;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGFPE, &action, nullptr);
}
