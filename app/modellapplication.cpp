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

// OnFloatingPointError reads this pointer from the signal handler, so it must be null or point to
// an application whose fpeFlags entries are null or valid.
ModellApplication* currentApplication = nullptr;

void ModellApplication::WarnWithoutSubbasins(const char* module) {
  // A nonzero flow control means the unsaturated zone is on, and then there is nothing to warn
  // about. The qualified call below reaches the free function of the same name.
  if (unsatzon->GetFlowControl() != 0) return;
  ::WarnWithoutSubbasins(log, preprocessedName, module, "the unsaturated zone",
                         "[unsatzon_model]");
}

void ModellApplication::init(DiagnosticsLog* logPointer, int argc, char** argv, int position) {
  // The log is stored before anything else because SetUpRun logs from its first line. Only int
  // exceptions are logged and rethrown here; other types pass through without the FATAL entry.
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
  // The three buffers are zero-filled, so they hold empty strings until StoreControlFileName and
  // BuildRunTables write into them.
  controlFileText = static_cast<char*>(CheckedCalloc(kTextBufferSize, 1));
  preprocessedName = static_cast<char*>(CheckedCalloc(kTextBufferSize, 1));
  workText = static_cast<char*>(CheckedCalloc(kTextBufferSize, 1));
  // With fewer than two arguments there is no control file: the usage and the dump-option help are
  // logged and the code 2 is thrown before any table exists.
  if (argc < 2) {
    *log << "FATAL: \nusage: pluvanvzo<32|64> <1.cntrl-file> [<2.cntrl-file> ... "
            "[n.cntrl-file]] [-diagfile:<diagnostics_file> "
            "[-diaglevel:<FATAL|ERROR|WARNING|INFO|DEBUG>]] [-dumpmode[:<maxdumpfiles>]] "
            "[-closeAfterDump|-repairAfterDump]\n"
         << kEndEntry;
    LogDumpOptionsHelp(*log);
    throw 2;
  }
  StoreControlFileName(log, argv[position], controlFileText);
  BuildRunTables(log, argv[position], 2, "no free memory for creating grids ",
                 {gridRegistry, statisticsRegistry, statisticsCapacity, defaults, settings,
                  preprocessedName});
}

// The settings are rebuilt from the current members on every call. A call before
// ReadSpinUpAndCreateHrus sees spinUpSwitch 0 and null hruRecords, and a call after it sees their
// read values.
ModuleSettings ModellApplication::Settings() const {
  return MakeModuleSettings(settings, preprocessedName, gridRegistry, spinUpSwitch, hruRecords);
}

// Dereferences unsatzon, so it is only usable once CreateSoilModules has built that model.
ModuleSettings ModellApplication::SoilZoneSettings() const {
  ModuleSettings s = Settings();
  s.zoneCodeMap = unsatzon->subbasinIndexOfCode;
  s.zoneRecords = unsatzon->subbasinRecords;
  s.zoneCount = unsatzon->subbasinCount;
  s.highestZoneCode = unsatzon->highestSubbasinCode;
  return s;
}

void ModellApplication::CreateModules(int argc, char** argv) {
  // Registry slots for interpolator results start past the standard grids; for example, 30
  // standard grids give a first index of 32.
  nextRegistryIndex = settings.standardGridCount + 2;
  // Must run before CreateInterpolators and the tracer set-up, because Settings() and the tracer
  // constructor read spinUpSwitch and hruRecords.
  defaults->ReadSpinUpAndCreateHrus(&spinUpSwitch, &preSpinUpSwitch, &spinUpRepetitions,
                                    &hruRecords);
  CreateInterpolators();

  int32_t error = 0;
  tracerIni = new tracer_ini_class(&error, log, preprocessedName, &tracerCount, &tracers,
                                   settings.writeAscii, settings.writeDouble,
                                   settings.inputDirectory, settings.outputDirectory,
                                   settings.cellCounts, settings.haloSend, settings.haloReceive,
                                   spinUpSwitch, hruRecords);
  // Every constructor reports through error, and RaiseError checks it right after each
  // construction, before the object is wired any further.
  RaiseError(error);
  tracerIni->SetInitialised(1);

  // The order is fixed: soil modules read the meteorology modules (evapotranspiration, snow,
  // interception), runoff wiring reads the soil modules, and the carried states need both unsatzon
  // and evapotranspiration.
  CreateMeteorologyModules();
  CreateSoilModules(argc, argv);
  CreateRunoffModules();
  TakeOverCarriedStates();

  // Runs after every module has been created and registered its statistics, so all their entries
  // exist when the names are bound.
  defaults->BindExternalNames(statisticsRegistry, statisticsCapacity);
  *log << "end of initialization reached..." << kEndEntry;
  // ClearMemory flushes outputs and hands states over only when this is 1. A set-up that throws
  // earlier leaves it unset.
  initComplete = 1;
}

MeteorologyModules ModellApplication::SharedModules(const ModuleSettings& moduleSettings) {
  return SharedModulesOf(*this, moduleSettings);
}

void ModellApplication::CreateInterpolators() {
  const ModuleSettings s = Settings();
  MeteorologyModules shared = SharedModules(s);
  // The index is taken only when the interpolator set-up returns a positive one; otherwise the
  // value reserved in CreateModules stays.
  if (const int32_t last = ::CreateInterpolators(shared, "irrigation_amounts"); last > 0)
    nextRegistryIndex = last;
}

void ModellApplication::CreateMeteorologyModules() {
  const ModuleSettings s = Settings();
  MeteorologyModules shared = SharedModules(s);
  ::CreateMeteorologyModules(shared, false);
  // Slots 0 to 3 follow the order in the header's fpeFlags comment. The members are filled by the
  // free CreateMeteorologyModules call just above, so the flags can only be taken after it.
  fpeFlags[0] = &radiationCorrection->fpeFlag;
  fpeFlags[1] = &evapotranspiration->fpeFlag;
  fpeFlags[2] = &snow->fpeFlag;
  fpeFlags[3] = &interception->fpeFlag;

  int32_t error = 0;
  siltingUp = new siltingupclass(&error, log, statisticsRegistry, statisticsCapacity,
                                 "SiltingUpModel", Settings());
  RaiseError(error);
  siltingUp->SelectInputGrid(interceptionFirst);
}

void ModellApplication::CreateSoilModules(int argc, char** argv) {
  // Read before the unsaturated zone, the surface routing and the groundwater, whose constructors
  // all take the count.
  subStepCount = defaults->ReadSubstepCount();
  int32_t error = 0;
  unsatzon = new unsatzonmodellklasse(&error, log, statisticsRegistry, statisticsCapacity,
                                      "unsatzon_model", Settings(), settings.irrigationTable,
                                      subStepCount);
  // The flag is stored before the error check. If the check throws, the destructor's
  // ReleaseModules and FreeRun clear the whole table again.
  fpeFlags[kFpeUnsatzon] = &unsatzon->fpeFlag;
  RaiseError(error);
  unsatzon->ComputeDrainablePoreVolume();
  unsatzon->SelectInputGrid(interceptionFirst);

  // Read only once unsatzon exists, because the same options go to unsatzon, snow and
  // surfaceRouting, and those are the only three modules that receive them.
  dumpOptions = ReadDumpOptions(argc, argv, log);
  unsatzon->SetDumpOptions(dumpOptions);
  evapotranspiration->ReadLakeSettings("[lake_model]");
  snow->ReadLakeSettings("[lake_model]");
  // The snow model takes the heat-transfer and layered-snow settings from the unsaturated zone, so
  // that zone must be built and read first.
  snow->SetHeatTransfer(unsatzon->IsHeatTransferOn());
  snow->LinkSnowLayers(unsatzon->IsLayeredSnowOn(), unsatzon->GetSnowTypeTable(),
                       unsatzon->GetFreshSnowTemperatureOffset());
  snow->SetDumpOptions(dumpOptions);

  // The surface routing works on the unsaturated zone's sub-basins, by
  // which the baseflow, the recession constants and the routing's reading
  // of its runoff are numbered.
  surfaceRouting = new surfaceroutingclass(&error, log, statisticsRegistry, statisticsCapacity,
                                           "SurfaceRoutingModel", SoilZoneSettings(),
                                           subStepCount);
  // Slot 8 is the last of the nine slots (kFpeModules). Irrigation, groundwater and routing fill
  // slots 5 to 7 below.
  fpeFlags[8] = &surfaceRouting->fpeFlag;
  RaiseError(error);
  surfaceRouting->SetDumpOptions(dumpOptions);
  WarnWithoutSubbasins("SurfaceRoutingModel");

  irrigation = new irrigationclass(&error, log, statisticsRegistry, statisticsCapacity,
                                   "irrigation", SoilZoneSettings(), settings.irrigationTable);
  fpeFlags[5] = &irrigation->fpeFlag;
  RaiseError(error);

  groundwater = new gwflowclass(&error, log, statisticsRegistry, statisticsCapacity,
                                "groundwater_flow", SoilZoneSettings(), settings.irrigationTable,
                                subStepCount);
  fpeFlags[6] = &groundwater->fpeFlag;
  RaiseError(error);
  WarnWithoutSubbasins("irrigation");
  WarnWithoutSubbasins("groundwater_flow");

  evapotranspiration->SetSubStepCount(subStepCount);
  // groundwaterModelOn is 1 exactly when the groundwater model's flow control is nonzero; the sign
  // of a nonzero value does not matter.
  unsatzon->groundwaterModelOn = groundwater->GetFlowControl() != 0 ? 1 : 0;

  // Tracer set-up, in this order; some modules count as set up only now.
  auto setUp = [&](teilmodellklasse* module, bool markInitialised) {
    // error is captured by reference, so every tracer set-up reuses the one code, and RaiseError
    // checks it before the next module starts.
    module->SetupTracers(&error, tracerCount, tracers, statisticsRegistry, statisticsCapacity);
    RaiseError(error);
    if (markInitialised) module->SetInitialised(1);
  };
  // Irrigation, snow and groundwater are not yet marked initialised here; CreateRunoffModules
  // marks irrigation and groundwater after their wiring, and snow only when its flow control is
  // positive.
  setUp(irrigation, false);
  setUp(snow, false);
  setUp(interception, true);
  setUp(siltingUp, true);
  setUp(groundwater, false);
  setUp(unsatzon, true);
  setUp(surfaceRouting, true);
}

void ModellApplication::WireSurfaceRouting(surfaceroutingclass& model,
                                           const SurfaceRoutingWiring& wiring) {
  // A flow control of 0 or below leaves the model unwired. CreateRunoffModules tests the same
  // condition (> 0) before calling this.
  if (model.GetFlowControl() <= 0) return;
  model.SetBaseflowArray(wiring.baseflow);
  model.SetDirectRunoffRecession(wiring.kelsqd);
  model.SetInterflowRecession(wiring.kelsqi);
  model.glacierRunoff = wiring.glacierRunoff;
  // The state section is read last, after the arrays and constants it may fill are set.
  model.ReadStorageSection(wiring.storageFileName, wiring.storageReadMode);
}

void ModellApplication::CreateRunoffModules() {
  int32_t error = 0;
  // The routing gets the unsaturated zone's sub-basin tables and storage read mode directly, so
  // the zone numbering is shared between both models.
  routing = new abflussmodellklasse(
      &error, log, statisticsRegistry, statisticsCapacity, "routing_model",
      RoutingSettings(Settings(), settings, unsatzon->subbasinIndexOfCode,
                      unsatzon->subbasinRecords, unsatzon->subbasinCount,
                      unsatzon->highestSubbasinCode),
      tracerCount, tracers, unsatzon->storageReadMode);
  fpeFlags[7] = &routing->fpeFlag;
  RaiseError(error);
  WarnWithoutSubbasins("routing_model");

  // The routing takes the surface routing's runoff when that model is on,
  // else the unsaturated zone's.
  RoutingBindings bindings;
  // This default holds while the surface routing is off. When it is on, its runoff replaces the
  // default, the unsaturated zone is switched to no retention, and it is wired from that zone's
  // baseflow and recession constants.
  bindings.runoff = unsatzon->GetTotalRunoff();
  if (surfaceRouting->GetFlowControl() > 0) {
    SurfaceRoutingWiring wiring;
    wiring.baseflow = unsatzon->GetBaseflow();
    wiring.kelsqd = unsatzon->GetDirectRunoffRecession();
    wiring.kelsqi = unsatzon->GetInterflowRecession();
    wiring.storageFileName = unsatzon->GetStorageFileName();
    wiring.storageReadMode = unsatzon->storageReadMode;
    wiring.glacierRunoff = unsatzon->GetGlacierRunoff();
    WireSurfaceRouting(*surfaceRouting, wiring);
    unsatzon->SetNoRetention(true);
    bindings.runoff = surfaceRouting->GetTotalRunoff();
  }
  bindings.interceptionFirst = interceptionFirst;
  bindings.irrigationDemand = irrigation->GetIrrigationDemand();
  bindings.riverflowTable = unsatzon->GetRiverflowTable();
  bindings.storageFileName = unsatzon->GetStorageFileName();
  bindings.storageReadMode = unsatzon->storageReadMode;
  BindRouting(*routing, bindings);
  // The groundwater keeps the riverflow table of a routing that runs.
  if (routing->GetFlowControl() > 0) groundwater->SetRiverflowTable(bindings.riverflowTable);

  irrigation->SetRiverflowTable(unsatzon->GetRiverflowTable());
  // Irrigation reads the unsaturated zone's total runoff even while the surface routing feeds the
  // routing. Its limits, targets and areas come from the routing, so it is marked initialised only
  // after all setters.
  irrigation->SetTotalRunoffArray(unsatzon->GetTotalRunoff());
  irrigation->LinkTracerStorages();
  irrigation->SetIrrigationLimits(routing->GetMaxIrrigation(),
                                  routing->GetMaxIrrigationFromReservoirs());
  irrigation->SetRoutingTarget(routing->GetRoutingTopology());
  irrigation->SetSubbasinAreas(routing->GetSubbasinAreas());
  irrigation->SetInitialised(1);

  groundwater->SetTotalRunoffArray(unsatzon->GetTotalRunoff());
  groundwater->SetInitialised(1);

  // A snow model that is off is neither wired nor marked initialised, and reads no state section.
  if (snow->GetFlowControl() > 0) {
    snow->SetTotalRunoffArray(unsatzon->GetTotalRunoff());
    unsatzon->SetGlacierRunoffFromSnow(snow->DeliversGlacierRunoff());
    snow->ReadStorageSection(unsatzon->GetStorageFileName(), unsatzon->storageReadMode);
    snow->SetInitialised(1);
  }

  // Created last. It therefore appears in no fpeFlags slot and takes no part in the tracer set-up.
  specialOutput = new SpecialOutputClass(&error, log, statisticsRegistry, statisticsCapacity,
                                         "special_output", Settings(), subStepCount);
  RaiseError(error);
}

void ModellApplication::TakeOverCarriedStates() {
  // Carried states are taken over only from a state file that the unsaturated zone actually read
  // (read mode 1 with the zone on).
  if (unsatzon->GetFlowControl() == 0 || unsatzon->storageReadMode != 1) return;
  ::TakeOverCarriedStates(log, defaults, evapotranspiration, unsatzon->CarriedStatesRead(),
                          unsatzon->GetStorageFileName());
}

extern "C" void OnFloatingPointError(int signalNumber, siginfo_t* info, void*) {
  // Only async-signal-safe work here.
  if (info != nullptr && info->si_code > 0) {
    // Raised by a trapping instruction: returning would execute it again
    // forever, so the process ends here.
    static const char kTrap[] = "floating point exception trapped: program ended\n";
    ssize_t ignored = write(STDERR_FILENO, kTrap, sizeof kTrap - 1);
    (void)ignored;
    // _exit skips atexit handlers and stdio flushing. SIGFPE, usually 8, gives exit status 136.
    _exit(128 + signalNumber);
  }
  ModellApplication* app = currentApplication;
  if (app == nullptr) return;
  volatile std::sig_atomic_t* unsat = app->fpeFlags[ModellApplication::kFpeUnsatzon];
  // A flag of the unsaturated zone that is already raised means an earlier signal has not yet been
  // handled. That signal is then ignored entirely, with no notice printed.
  if (unsat != nullptr && *unsat != 0) return;
  // Raises every flag whose module exists; slots still null before or after a run are skipped.
  for (volatile std::sig_atomic_t* flag : app->fpeFlags)
    if (flag != nullptr) *flag = 1;
  static const char kNotice[] = "floating point error\n";
  ssize_t ignored = write(STDOUT_FILENO, kNotice, sizeof kNotice - 1);
  (void)ignored;
}

void ArmFloatingPointHandler() {
  struct sigaction action {};
  action.sa_sigaction = OnFloatingPointError;
  // SA_SIGINFO selects the three-argument handler and supplies the siginfo_t it inspects. No other
  // flag is set, and no signal is blocked during the handler.
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGFPE, &action, nullptr);
}
