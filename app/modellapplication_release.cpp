// ModellApplication of pluvanvzo: the release of a run. The state file is
// shared, so the order is fixed: the routing creates it, the unsaturated
// zone, the surface routing and the snow model append their sections.
#include <cstdlib>
#include <initializer_list>

#include "app/modellapplication.h"
#include "app/specialoutputclass.h"
#include "control/defaultini.h"
#include "evaporation/expokorrklasse.h"
#include "evaporation/interzeptionsmodellklasse.h"
#include "evaporation/verdunstungsmodellklasse.h"
#include "framework/diagnosticslog.h"
#include "framework/gridregistry.h"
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

ModellApplication::~ModellApplication() {
  // releaseStarted stays false when ClearMemory never reached ReleaseModules, for example after a
  // failed init. The modules are then released here once, and never twice.
  if (!releaseStarted) {
    // Set-up failed: no state is written and nothing more is logged.
    ReleaseSilently(Modules(), [this] { ReleaseModules(); });
  }
  // FreeRun nulls every pointer it frees, so running it after ClearMemory's own FreeRun does
  // nothing further.
  FreeRun();
}

std::vector<modelobject*> ModellApplication::Modules() const {
  // Interpolators come first, then the listed modules; null entries of modules that were never
  // built are left out.
  return ExistingModules(interpolators, interpolatorCount,
                         {tracerIni, routing, groundwater, irrigation, siltingUp, surfaceRouting,
                          unsatzon, interception, snow, evapotranspiration, radiationCorrection,
                          superposition, precipitationCorrection, specialOutput, defaults});
}

void ModellApplication::ClearMemory() {
  try {
    *log << "reached end of simulation sucessfully" << kEndEntry;
    // initComplete is set only at the end of CreateModules, so a partly built run never flushes
    // outputs or hands states over.
    if (initComplete != 0) {
      FlushMeteorologyModules(*this);
      irrigation->FlushOutputBuffers();
      siltingUp->FlushOutputBuffers();
      unsatzon->FlushOutputBuffers();
      surfaceRouting->FlushOutputBuffers();
      groundwater->FlushOutputBuffers();
      routing->FlushOutputBuffers();
      specialOutput->FlushOutputBuffers();
      defaults->FlushGridStatistics();
      // Must precede ReleaseModules, whose FinishModel of the unsaturated zone writes the state
      // file with the carried states.
      HandOverCarriedStates();
    } else {
      // A run whose set-up did not complete writes no state.
      ClearInitialisedFlags(Modules());
    }
    // Sets releaseStarted, so the destructor does not release the modules a second time.
    ReleaseModules();

    delete[] gridRegistry;
    gridRegistry = nullptr;
    for (char** buffer : {&controlFileText, &preprocessedName, &workText}) {
      std::free(*buffer);
      *buffer = nullptr;
    }
    // The codes are freed only when there are any, and the pointer and count are reset either way
    // so later frees find nothing.
    if (settings.outputCount > 0) std::free(settings.outputCodes);
    settings.outputCodes = nullptr;
    settings.outputCount = 0;
    *log << "o.k.\n" << kEndEntry;
    *log << "deleting modules..." << kEndEntry;
    FreeRun();
  } catch (int) {
    // Guarded because the log pointer may already be null when this handler runs.
    if (log != nullptr)
      *log << "FATAL: Exception in Modellapplication::ClearMemory() caught!" << kEndEntry;
    throw;
  }
}

void ModellApplication::HandOverCarriedStates() {
  // Only the soil model writes a state file.
  if (unsatzon->GetFlowControl() == 0) return;
  unsatzon->SetCarriedStates(CarriedStatesText(defaults, evapotranspiration));
}

void ModellApplication::ReleaseModules() {
  releaseStarted = true;
  // The SIGFPE handler must not reach a module that is going away.
  for (auto& flag : fpeFlags) flag = nullptr;

  ReleaseInterpolators(interpolators, interpolatorCount, settings);

  for (teilmodellklasse* module : std::initializer_list<teilmodellklasse*>{
           snow, interception, siltingUp, irrigation, groundwater, superposition})
    if (module != nullptr) module->ReleaseTracers();

  // Read before ReleaseModule of the routing. The routing creates the state file first, then the
  // unsaturated zone is told whether that file exists.
  const bool routingActive = routing != nullptr && routing->GetFlowControl() != 0;
  if (routing != nullptr) routing->ReleaseModule();
  bool soilActive = routingActive;
  if (unsatzon != nullptr) {
    unsatzon->FinishModel(routingActive);
    // soilActive tells the surface routing whether either earlier model has written to the state
    // file it appends to.
    soilActive = soilActive || unsatzon->GetFlowControl() != 0;
  }
  if (siltingUp != nullptr) siltingUp->ReleaseModule();
  if (surfaceRouting != nullptr) surfaceRouting->FinishModel(soilActive);
  for (modelobject* module : std::initializer_list<modelobject*>{
           interception, irrigation, snow, evapotranspiration, radiationCorrection,
           superposition, precipitationCorrection, groundwater, tracerIni, specialOutput,
           defaults})
    if (module != nullptr) module->ReleaseModule();
}

void ModellApplication::FreeRun() {
  // Nulled again because FreeRun also runs from the destructor without ReleaseModules having run.
  for (auto& flag : fpeFlags) flag = nullptr;
  DeleteInterpolators(interpolators, interpolatorCount);
  DeleteObject(tracerIni);
  DeleteObject(routing);
  DeleteObject(groundwater);
  DeleteObject(irrigation);
  DeleteObject(siltingUp);
  DeleteObject(surfaceRouting);
  DeleteObject(unsatzon);
  DeleteMeteorologyModules(*this);
  DeleteObject(specialOutput);
  DeleteObject(defaults);

  FreeSettingsArrays(settings);
  delete[] gridRegistry;
  gridRegistry = nullptr;
  for (char** buffer : {&controlFileText, &preprocessedName, &workText}) {
    std::free(*buffer);
    *buffer = nullptr;
  }
  delete[] statisticsRegistry;
  statisticsRegistry = nullptr;
  if (hruRecords != nullptr) {
    // Element 0 is a placeholder record of its own.
    for (HruRecord* record : *hruRecords) delete record;
    delete hruRecords;
    hruRecords = nullptr;
  }
}
