// ModellApplication of pluvanvcz: the time loop. Once per model time step,
// without sub-steps: the Ctrl-C menu when it was pressed, the meteorology,
// the vegetation of the day with the soil model's root zone, radiation,
// evapotranspiration, interception and snow, the soil step (infiltration,
// then the conceptual soil model), the real evapotranspiration, the routing
// and the outputs.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/programentry.h"
#include "app/specialoutputclass.h"
#include "control/defaultini.h"
#include "evaporation/expokorrklasse.h"
#include "evaporation/interzeptionsmodellklasse.h"
#include "evaporation/verdunstungsmodellklasse.h"
#include "framework/diagnosticslog.h"
#include "meteo/meteointerpol.h"
#include "meteo/precicorrclass.h"
#include "meteo/regionalsuperposition.h"
#include "routing/abflussmodellklasse.h"
#include "snow/schneemodellklasse.h"
#include "soilmodel/infiltrationsmodellklasse.h"
#include "soilmodel/modellapplication.h"

namespace {

// The longest menu answer read; the rest of a longer word is passed over.
constexpr std::size_t kAnswerLength = 300;

}  // namespace

int ModellApplication::run() {
  try {
    while (endOfRun == 0) RunOneStep();
    return ctrlCFlag;
  } catch (int) {
    *log << "FATAL: Exception in Modellapplication::run() caught!" << kEndEntry;
    throw;
  }
}

int ModellApplication::ReadMenuAnswer() {
  int c;
  do {
    c = std::getchar();
  } while (c != EOF && std::isspace(c));
  std::string word;
  for (; c != EOF && !std::isspace(c); c = std::getchar())
    if (word.size() < kAnswerLength) word.push_back(static_cast<char>(c));
  errno = 0;
  char* end = nullptr;
  const long answer = std::strtol(word.c_str(), &end, 10);
  // A number too large for a long is no menu answer either.
  if (errno == ERANGE || answer < -1000 || answer > 1000) return 0;
  return static_cast<int>(answer);
}

void ModellApplication::AnswerMenu() {
  ctrlCFlag = 0;
  *log << "SKIP: \nCtrl-C: cancel the model? \n0 = no (continue)\n1 = cancel with next interval "
          "(writing all grids and buffers)\n2 = cancel now without saving buffers!\n3 = flush "
          "buffers and go on with simulation\n\nchoose one of the above options: "
       << kEndEntry;
  int answer = ReadMenuAnswer();
  if (answer < 0 || answer > 3) answer = 0;
  ctrlCFlag = answer;
  switch (answer) {
    case 1:
      EndAtDataDate(interpolators, interpolatorCount,
                    {radiationCorrection, superposition, evapotranspiration, snow, interception,
                     soilModel, routing, defaults, specialOutput},
                    &hour, &day, &month, &year);
      ctrlCFlag = 99;
      break;
    case 2:
      *log << "WARNING: program manually killed by pressing Ctrl-C and selecting 2!"
           << kEndEntry;
      throw 98;
    case 3:
      FlushMenuOutputBuffers();
      ctrlCFlag = 0;
      break;
    default:
      break;
  }
  ArmInterruptHandler();
}

void ModellApplication::FlushMenuOutputBuffers() {
  FlushMeteorologyModules(*this);
  soilModel->FlushOutputBuffers();
  routing->FlushOutputBuffers();
  specialOutput->FlushOutputBuffers();
  defaults->FlushGridStatistics();
}

void ModellApplication::RunOneStep() {
  if (ctrlCFlag == 1) AnswerMenu();
  StepDate(interpolators, interpolatorCount, &hour, &day, &month, &year);

  const ModuleSettings moduleSettings = Settings();
  MeteorologyModules meteorology = SharedModules(moduleSettings);
  InterpolateMeteorology(meteorology, hour, day, month, year);

  // The vegetation of the day, and the soil model's root zone with it.
  const int32_t stepMinutes = VegetationStepMinutes(evapotranspiration);
  defaults->RereadPeriodicGrids(hour, day, month, year);
  defaults->UpdateVegetationAndStorages(
      hour, day, month, year, stepMinutes, soilModel->Grid(bodenmodellklasse::kSBold),
      soilModel->Grid(bodenmodellklasse::kSSP), soilModel->Grid(bodenmodellklasse::kNFKia),
      soilModel->Grid(bodenmodellklasse::kSBia));
  WriteMeteorologyGrids(meteorology);

  radiationCorrection->RunStep(hour, day, month, year);
  evapotranspiration->ComputePotentialEvapotranspiration(hour, day, month, year);
  evapotranspiration->ComputeSnowEvaporation(hour, day, month, year);
  if (interceptionFirst) {
    interception->RunStep(hour, day, month, year);
    snow->RunSnowStep(hour, day, month, year);
    snow->RunGlacierStep(hour, day, month, year);
  } else {
    snow->RunSnowStep(hour, day, month, year);
    snow->RunGlacierStep(hour, day, month, year);
    interception->RunStep(hour, day, month, year);
  }
  soilModel->RunStep(hour, day, month, year);
  // The glacier sub-basins of this step were those of the old list: the new
  // one counts from the next step, in both models.
  if (snow->GlacierListRefreshed()) soilModel->RefreshGlacierSubbasins();
  evapotranspiration->ComputeRealEvapotranspiration(hour, day, month, year);
  routing->RunStep(hour, day, month, year);
  WriteStepOutputs(defaults, specialOutput, hour, day, month, year);
  // The run ends when every input has passed the end of the model time.
  endOfRun = EndOfData(interpolators, interpolatorCount) ? 1 : 0;
}
