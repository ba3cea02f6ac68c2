// ModellApplication of pluvanvcz: the release of a run. The state file is
// shared, so the order is fixed: the routing creates it with its section,
// the soil model appends "[soil_model]" (or starts the file when the
// routing wrote none), the snow model appends its own.
#include <cstdlib>
#include <initializer_list>

#include "app/specialoutputclass.h"
#include "control/defaultini.h"
#include "evaporation/expokorrklasse.h"
#include "evaporation/interzeptionsmodellklasse.h"
#include "evaporation/verdunstungsmodellklasse.h"
#include "framework/diagnosticslog.h"
#include "framework/gridregistry.h"
#include "framework/statisticsregistry.h"
#include "meteo/meteointerpol.h"
#include "meteo/precicorrclass.h"
#include "meteo/regionalsuperposition.h"
#include "routing/abflussmodellklasse.h"
#include "snow/schneemodellklasse.h"
#include "soilmodel/infiltrationsmodellklasse.h"
#include "soilmodel/modellapplication.h"
#include "tables/tracer_ini_class.h"

ModellApplication::~ModellApplication() {
  if (!releaseStarted) {
    // Set-up failed: no state is written and nothing more is logged.
    log = nullptr;
    ReleaseSilently(Modules(), [this] { ReleaseModules(); });
  }
  FreeRun();
}

std::vector<modelobject*> ModellApplication::Modules() const {
  return ExistingModules(interpolators, interpolatorCount,
                         {evapotranspiration, snow, interception, soilModel, routing,
                          radiationCorrection, superposition, precipitationCorrection,
                          specialOutput, tracerIni, defaults});
}

void ModellApplication::ClearMemory() {
  try {
    *log << "end of simulation reached successfully!" << kEndEntry;
    *log << "free memory ..." << kEndEntry;
    if (initComplete == 1)
      FlushAtEnd();
    else
      ClearInitialisedFlags(Modules());  // a failed set-up writes no state
    ReleaseModules();
    FreeTables();
    *log << "o.k." << kEndEntry;
    // The closing "o.k.\n\nthe end." ends this entry.
    *log << "now removing modules...";
    FreeRun();
    initComplete = 0;
    *log << "o.k.\n\nthe end." << kEndEntry;
  } catch (int) {
    if (log != nullptr)
      *log << "FATAL: Exception in Modellapplication::ClearMemory() caught!" << kEndEntry;
    throw;
  }
}

void ModellApplication::FlushAtEnd() {
  for (int32_t i = 1; i <= interpolatorCount; ++i) interpolators[i]->FlushOutputBuffers();
  evapotranspiration->FlushOutputBuffers();
  snow->FlushOutputBuffers();
  interception->FlushOutputBuffers();
  soilModel->FlushOutputBuffers();
  routing->FlushOutputBuffers();
  superposition->FlushOutputBuffers();
  specialOutput->FlushOutputBuffers();
  defaults->FlushGridStatistics();
  // The soil model writes them into its state section when it is released.
  if (soilModel->GetFlowControl() != 0)
    soilModel->carriedToWrite = CarriedStatesText(defaults, evapotranspiration);
}

void ModellApplication::ReleaseModules() {
  releaseStarted = true;
  ReleaseInterpolators(interpolators, interpolatorCount, settings);
  if (log != nullptr) *log << "meteointerpolators are freed..." << kEndEntry;

  for (teilmodellklasse* module :
       std::initializer_list<teilmodellklasse*>{snow, interception, soilModel})
    if (module != nullptr) module->ReleaseTracers();

  // The routing starts the state file only when it writes its section.
  const bool routingWritesState =
      routing != nullptr && routing->GetFlowControl() > 0 && routing->initComplete == 1;
  if (soilModel != nullptr) soilModel->SetStateFileStarted(routingWritesState);
  // Every module is released, also after one has failed (a section that
  // could not be written raises once its module is released); the first
  // error is raised when all are.
  int firstError = 0;
  for (modelobject* module : std::initializer_list<modelobject*>{
           routing, soilModel, interception, snow, evapotranspiration, radiationCorrection,
           superposition, precipitationCorrection, tracerIni, specialOutput, defaults}) {
    if (module == nullptr) continue;
    try {
      module->ReleaseModule();
    } catch (int code) {
      if (firstError == 0) firstError = code;
    }
  }
  if (firstError != 0) throw firstError;
}

void ModellApplication::FreeRun() {
  DeleteInterpolators(interpolators, interpolatorCount);
  DeleteObject(tracerIni);
  DeleteObject(routing);
  DeleteObject(soilModel);
  DeleteMeteorologyModules(*this);
  DeleteObject(specialOutput);
  DeleteObject(defaults);

  FreeTables();
  delete[] statisticsRegistry;
  statisticsRegistry = nullptr;
}

void ModellApplication::FreeTables() {
  FreeSettingsArrays(settings);
  delete[] gridRegistry;
  gridRegistry = nullptr;
  for (char** text : {&controlFileName, &preprocessedName}) {
    std::free(*text);
    *text = nullptr;
  }
}
