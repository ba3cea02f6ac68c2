// ModellApplication of pluvanvcz: the set-up of one run. The set-up object
// first, then every module in a fixed order, each wired to those before it:
// the interpolators and the modules up to the interception as in pluvanvzo
// (app/sharedrun.h), then the infiltration model with the conceptual soil
// model under it, the routing of the soil model's runoff and the special
// output. No sub-model carries a tracer.
#include "soilmodel/modellapplication.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "app/specialoutputclass.h"
#include "control/defaultini.h"
#include "evaporation/expokorrklasse.h"
#include "evaporation/interzeptionsmodellklasse.h"
#include "evaporation/verdunstungsmodellklasse.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "framework/statisticsregistry.h"
#include "meteo/meteointerpol.h"
#include "meteo/precicorrclass.h"
#include "meteo/regionalsuperposition.h"
#include "routing/abflussmodellklasse.h"
#include "snow/schneemodellklasse.h"
#include "soilmodel/infiltrationsmodellklasse.h"
#include "tables/tracer_ini_class.h"

ModellApplication* currentApplication = nullptr;

void ModellApplication::init(DiagnosticsLog* logPointer, int argc, char** argv, int position) {
  log = logPointer;
  try {
    SetUp(argc, argv, position);
    CreateModules();
    CreateSoilAndRunoffModules();
  } catch (int) {
    *log << "FATAL: exceptions in ModellApplication::init() caught!" << kEndEntry;
    // Only int codes get this entry; the code is passed on to the caller.
    throw;
  }
  // Set only after every module was built; ClearMemory flushes and writes state only then.
  initComplete = 1;
}

MeteorologyModules ModellApplication::SharedModules(const ModuleSettings& moduleSettings) {
  return SharedModulesOf(*this, moduleSettings);
}

// Made anew at each call, so a module built later sees the registry as the earlier ones left it.
ModuleSettings ModellApplication::Settings() const {
  return MakeModuleSettings(settings, preprocessedName, gridRegistry, 0, nullptr);
}

void ModellApplication::SetUp(int argc, char** argv, int position) {
  *log << "file " << "modappli" << ", compiled at " << __DATE__ << ", " << __TIME__
       << kEndEntry;
  ctrlCFlag = 0;
  endOfRun = 0;
  // Both buffers are zeroed and freed with std::free in FreeTables.
  controlFileName = static_cast<char*>(CheckedCalloc(kTextBufferSize, 1));
  preprocessedName = static_cast<char*>(CheckedCalloc(kTextBufferSize, 1));
  // Without a control-file argument the run stops with code 2.
  if (argc <= 1) {
    *log << "FATAL: \nusage: pluvanvcz<32|64> <1.cntrl-file> [<2.cntrl-file> ... "
            "[n.cntrl-file]] [-diagfile:<diagnostics_file> "
            "[-diaglevel:<FATAL|ERROR|WARNING|INFO|DEBUG>]]\n"
         << kEndEntry;
    throw 2;
  }
  StoreControlFileName(log, argv[position], controlFileName);
  // Fills the grid and statistics registries, the defaults, the settings and the pre-processed
  // file name, all of which Settings() and every module constructor depend on.
  BuildRunTables(log, controlFileName, 1, "no free grid found in memory(1) \n",
                 {gridRegistry, statisticsRegistry, statisticsCapacity, defaults, settings,
                  preprocessedName});
}

void ModellApplication::CreateModules() {
  const ModuleSettings s = Settings();
  MeteorologyModules shared = SharedModules(s);
  CreateInterpolators(shared, nullptr);

  int32_t error = 0;
  tracerIni = new tracer_ini_class(&error, log, preprocessedName, &tracerCount, &tracers,
                                   settings.writeAscii, settings.writeDouble,
                                   settings.inputDirectory, settings.outputDirectory,
                                   settings.cellCounts, settings.haloSend, settings.haloReceive,
                                   0, nullptr);
  // Each constructor reports through `error`, which is checked right after it, before the next
  // module is built.
  RaiseError(error);
  // The section is read and checked, but no sub-model carries a tracer.
  tracerCount = 0;
  tracerIni->SetInitialised(1);

  CreateMeteorologyModules(shared, true);
}

void ModellApplication::CreateSoilAndRunoffModules() {
  int32_t error = 0;
  // Its section is "[infiltration_model]", read after the soil model's "[soil_model]".
  soilModel = new infiltrationsmodellklasse(&error, log, statisticsRegistry, statisticsCapacity,
                                            "infiltration_model", Settings());
  RaiseError(error);
  // The soil model's input follows the same interceptionFirst flag that orders interception and
  // snow in RunOneStep.
  soilModel->SelectInputGrid(interceptionFirst);

  // Every tracer set-up receives tracerCount 0, and each module is marked initialised only after
  // its tracers are set up.
  snow->SetupTracers(&error, tracerCount, tracers, statisticsRegistry, statisticsCapacity);
  RaiseError(error);
  interception->SetupTracers(&error, tracerCount, tracers, statisticsRegistry,
                             statisticsCapacity);
  RaiseError(error);
  interception->SetInitialised(1);
  soilModel->SetupTracers(&error, tracerCount, tracers, statisticsRegistry, statisticsCapacity);
  RaiseError(error);
  soilModel->SetInitialised(1);

  evapotranspiration->ReadLakeSettings("[lake_model]");
  snow->ReadLakeSettings("[lake_model]");

  // The routing works on the soil model's sub-basins: without them it stays
  // off, which the log says when its section switches it on.
  routing = new abflussmodellklasse(
      &error, log, statisticsRegistry, statisticsCapacity, "routing_model",
      RoutingSettings(Settings(), settings, soilModel->subbasinIndexOfCode,
                      soilModel->subbasinRecords, soilModel->subbasinCount,
                      soilModel->highestSubbasinCode),
      tracerCount, tracers, soilModel->storageReadMode);
  RaiseError(error);
  if (soilModel->GetFlowControl() == 0)
    WarnWithoutSubbasins(log, preprocessedName, "routing_model", "the soil model",
                         "[soil_model]");
  // The routing reads the soil model's total runoff and shares its state file.
  RoutingBindings bindings;
  bindings.runoff = soilModel->GetTotalRunoff();
  bindings.interceptionFirst = interceptionFirst;
  bindings.storageFileName = soilModel->GetStorageFileName();
  bindings.storageReadMode = soilModel->storageReadMode;
  BindRouting(*routing, bindings);

  // A snow model that runs adds its runoff to the soil model's total runoff and reads its state
  // from the soil model's state file.
  if (snow->GetFlowControl() > 0) {
    snow->SetTotalRunoffArray(soilModel->GetTotalRunoff());
    soilModel->SetGlacierRunoffFromSnow(snow->DeliversGlacierRunoff());
    snow->ReadStorageSection(soilModel->GetStorageFileName(), soilModel->storageReadMode);
    snow->SetInitialised(1);
  }

  specialOutput = new SpecialOutputClass(&error, log, statisticsRegistry, statisticsCapacity,
                                         "special_output", Settings(), 1);
  RaiseError(error);

  // The carried states come back from the state file only when the soil model runs and state is
  // read; FlushAtEnd hands them back to the soil model for writing.
  if (soilModel->GetFlowControl() != 0 && soilModel->storageReadMode == 1)
    TakeOverCarriedStates(log, defaults, evapotranspiration, soilModel->carriedRead,
                          soilModel->GetStorageFileName());
}
