// ModellApplication of pluvanvzo: the time loop with its Ctrl-C menu, the
// temperature pre-spin-up, spin-up repetitions and the exchange with an
// outside model through semaphore files.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <string>

#include "app/modellapplication.h"
#include "app/programentry.h"
#include "app/specialoutputclass.h"
#include "control/defaultini.h"
#include "evaporation/expokorrklasse.h"
#include "evaporation/interzeptionsmodellklasse.h"
#include "evaporation/verdunstungsmodellklasse.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/parallel.h"
#include "groundwater/gwflowclass.h"
#include "groundwater/irrigationclass.h"
#include "groundwater/siltingupclass.h"
#include "meteo/meteointerpol.h"
#include "meteo/precicorrclass.h"
#include "meteo/regionalsuperposition.h"
#include "routing/abflussmodellklasse.h"
#include "snow/schneemodellklasse.h"
#include "surfrout/surfaceroutingclass.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace {

// True for method codes 10 and 11 only; RunPreSpinUp fits the elevation regression for these
// before each interpolation.
bool FitsRegression(int32_t method) { return method == 10 || method == 11; }

}  // namespace

std::vector<std::string> ModellApplication::TimedModuleNames() {
  // Indexed by the TimedModule enum values, so these 14 names must stay in the same order as the
  // enum.
  return {"the loop (dates, interrupts, coupling)",
          "the meteorological interpolation",
          "the vegetation and periodic grids",
          "the radiation correction",
          "the evapotranspiration",
          "the irrigation",
          "the interception",
          "the snow and glacier model",
          "the silting-up",
          "the unsaturated zone",
          "the surface routing",
          "the groundwater flow",
          "the routing",
          "the outputs"};
}

void ModellApplication::WriteModuleTimings() {
  // Attaches the unsaturated zone's iteration and internal-step totals to its timing entry before
  // the entries are written; the header marks the write as collective.
  timings.SetSolverCounts(kTimeUnsatzon, unsatzon->iterationTotal, unsatzon->internalStepTotal);
  timings.Write(*log);
}

int ModellApplication::run() {
  try {
    int32_t runCounter = 1;
    if (spinUpSwitch > 0) {
      // The pre-spin-up runs only inside a spin-up. With no repetitions configured, the run ends
      // after the pre-spin-up alone.
      if (preSpinUpSwitch > 0) RunPreSpinUp();
      if (spinUpRepetitions <= 0) {
        endOfRun = 1;
        return ctrlCFlag;
      }
    }
    // endOfRun can already be set from set-up or from the spin-up branch, and then no step runs.
    if (endOfRun != 0) return ctrlCFlag;
    for (;;) {
      timings.BeginStep();
      // Polled on every process before every step, because PollInterrupt reduces and broadcasts
      // across all ranks.
      PollInterrupt();
      RunOneStep();
      timings.EndStep();
      // Only spin-up mode 1 repeats. With 3 repetitions, the run rewinds after passes 1 and 2; on
      // pass 3 the test 3 > 3 fails, and the loop returns.
      if (spinUpSwitch == 1 && endOfRun != 0 && spinUpRepetitions > runCounter) {
        *log << "INFO: SpinUp reached end of defined time range for run #" << runCounter
             << ", resetting inputs and starting again now (repetition " << runCounter + 1
             << " of " << spinUpRepetitions << ")" << kEndEntry;
        endOfRun = 0;
        // Interpolators are indexed from 1 to interpolatorCount. Each one is rewound and re-primed
        // with its first record.
        for (int32_t i = 1; i <= interpolatorCount; ++i) {
          interpolators[i]->RewindInput();
          interpolators[i]->ReadNextRecord();
        }
        ++runCounter;
      }
      if (endOfRun != 0) {
        WriteModuleTimings();
        // Returns 0 for a normal end, or 99 when Ctrl-C choice 1 ended the run.
        return ctrlCFlag;
      }
    }
  } catch (int) {
    *log << "FATAL: Exception in Modellapplication::run() caught!" << kEndEntry;
    throw;
  }
}

void ModellApplication::StepDate(int64_t* h, int64_t* d, int64_t* m, int64_t* y) {
  ::StepDate(interpolators, interpolatorCount, h, d, m, y);
}

void ModellApplication::RunOneStep() {
  StepDate(&hour, &day, &month, &year);

  // The date is stepped before this block, so the waiting test compares the new step's date with
  // the date of the last coupling.
  if (defaults->IsCouplingActive()) {
    couplingPeriod = defaults->GetCouplingPeriod();
    if (ShouldWaitForCoupling()) {
      WaitForFile(defaults->GetSemaphoreFileName(), defaults->GetWaitInterval());
      couplingHour = hour;
      couplingDay = day;
      couplingMonth = month;
      couplingYear = year;
      defaults->ReadExternalGrids(year, month, day, hour);
      if (defaults->UsesExternalGroundwaterTable())
        unsatzon->AdaptToGroundwaterTable(defaults->GetExternalTimeStep());
    }
  }

  // Rebuilt each step so the meteorology modules see the current settings members.
  const ModuleSettings moduleSettings = Settings();
  MeteorologyModules meteorology = SharedModules(moduleSettings);
  timings.Lap(kTimeLoop);
  InterpolateMeteorology(meteorology, hour, day, month, year);
  timings.Lap(kTimeMeteorology);
  defaults->RereadPeriodicGrids(hour, day, month, year);
  defaults->UpdateVegetationParameters(hour, day, month, year,
                                       VegetationStepMinutes(evapotranspiration));
  timings.Lap(kTimeVegetation);
  WriteMeteorologyGrids(meteorology);
  timings.Lap(kTimeOutputs);

  // Start of the step of every sub-model.
  radiationCorrection->RunStep(hour, day, month, year);
  timings.Lap(kTimeRadiation);
  evapotranspiration->ComputePotentialEvapotranspiration(hour, day, month, year);
  timings.Lap(kTimeEvapotranspiration);
  irrigation->RunStep(hour, day, month, year);
  timings.Lap(kTimeIrrigation);
  evapotranspiration->ComputeSnowEvaporation(hour, day, month, year);
  timings.Lap(kTimeEvapotranspiration);
  // The same interceptionFirst flag picks the input grid of the silting-up and the unsaturated
  // zone. This order must therefore agree with theirs.
  if (interceptionFirst) {
    interception->RunStep(hour, day, month, year);
    timings.Lap(kTimeInterception);
    snow->RunSnowStep(hour, day, month, year);
    timings.Lap(kTimeSnow);
  } else {
    snow->RunSnowStep(hour, day, month, year);
    timings.Lap(kTimeSnow);
    interception->RunStep(hour, day, month, year);
    timings.Lap(kTimeInterception);
  }
  siltingUp->RunStep(hour, day, month, year);
  timings.Lap(kTimeSilting);
  unsatzon->BeginTimeStep(hour, day, month, year);
  timings.Lap(kTimeUnsatzon);
  surfaceRouting->BeginTimeStep(hour, day, month, year);
  timings.Lap(kTimeSurfaceRouting);
  evapotranspiration->BeginRealEvapotranspiration(hour, day, month, year);
  timings.Lap(kTimeEvapotranspiration);
  groundwater->BeginTimeStep(hour, day, month, year);
  timings.Lap(kTimeGroundwater);

  // Sub-steps of soil, surface and groundwater.
  const int32_t subSteps = unsatzon->GetSubStepCount();
  for (int32_t i = 1; i <= subSteps; ++i) {
    unsatzon->RunStep(hour, day, month, year);
    timings.Lap(kTimeUnsatzon);
    surfaceRouting->RunStep(hour, day, month, year);
    timings.Lap(kTimeSurfaceRouting);
    evapotranspiration->ProcessSubstep(hour, day, month, year);
    timings.Lap(kTimeEvapotranspiration);
    groundwater->RunStep(hour, day, month, year);
    timings.Lap(kTimeGroundwater);
    specialOutput->Collect(hour, day, month, year, true, i);
    timings.Lap(kTimeOutputs);
  }

  // End of the step: runoff, routing and outputs.
  snow->RunGlacierStep(hour, day, month, year);
  timings.Lap(kTimeSnow);
  unsatzon->ComputeDrainablePoreVolume();
  unsatzon->ConcentrateRunoff(hour, day, month, year);
  // The reservoirs of this step ran by the old glacier list: the new one
  // counts from the next step, in both models.
  if (snow->GlacierListRefreshed()) unsatzon->RefreshGlacierSubbasins();
  timings.Lap(kTimeUnsatzon);
  surfaceRouting->ConcentrateRunoff(hour, day, month, year);
  timings.Lap(kTimeSurfaceRouting);
  evapotranspiration->FinishEvapotranspirationStep(hour, day, month, year);
  timings.Lap(kTimeEvapotranspiration);
  groundwater->WriteStepOutput(hour, day, month, year);
  timings.Lap(kTimeGroundwater);
  routing->RunStep(hour, day, month, year);
  timings.Lap(kTimeRouting);
  WriteStepOutputs(defaults, specialOutput, hour, day, month, year);
  timings.Lap(kTimeOutputs);
  // The run ends when every input has passed the end of the model time.
  if (EndOfData(interpolators, interpolatorCount)) endOfRun = 1;

  // Reported after the end test, so a final step reports with endOfRun set and closes every
  // coupling period.
  if (defaults->IsCouplingActive()) ReportToOutsideModel();
  timings.Lap(kTimeLoop);
}

bool ModellApplication::ShouldWaitForCoupling() const {
  // The first call after set-up compares against -1 dates, so H, D, M and Y all wait at the first
  // step. For example, with 'D', couplingDay 4 and day 5, the loop waits; an unknown code never
  // waits.
  switch (couplingPeriod) {
    case 'I':
      return true;
    case 'H':
      return hour != couplingHour;
    case 'D':
      return day != couplingDay;
    case 'M':
      return month != couplingMonth;
    case 'Y':
      return year != couplingYear;
    default:
      return false;
  }
}

void ModellApplication::ReportToOutsideModel() {
  // The date of the next record decides whether a period has ended.
  if (interpolatorCount >= 1) StepDate(&hour, &day, &month, &year);
  couplingPeriod = defaults->GetCouplingPeriod();
  // With period 'D' and the next record on day 6 after couplingDay 5, the period has ended. 'I'
  // and the end of the run end every period.
  const bool periodEnded = couplingPeriod == 'I' || endOfRun != 0 ||
                           (couplingPeriod == 'H' && hour != couplingHour) ||
                           (couplingPeriod == 'D' && day != couplingDay) ||
                           (couplingPeriod == 'M' && month != couplingMonth) ||
                           (couplingPeriod == 'Y' && year != couplingYear);
  if (!periodEnded) {
    defaults->AccumulateExternalOutputs();
    return;
  }
  // With period 'H', an hour change within the same day gives dayEnded 0, and the statistics are
  // written as hourly only.
  const int32_t dayEnded = day != couplingDay || endOfRun != 0 ? 1 : 0;
  const int32_t monthEnded = month != couplingMonth || endOfRun != 0 ? 1 : 0;
  const int32_t yearEnded = year != couplingYear || endOfRun != 0 ? 1 : 0;
  defaults->WriteExternalStatistics(couplingDay, couplingMonth, couplingYear, dayEnded,
                                    monthEnded, yearEnded);
  WriteSemaphoreFile(defaults->GetInformFileName(), defaults->GetInformFileContent());
}

int ModellApplication::ReadMenuChoice() {
  int c;
  do {
    c = std::getchar();
  } while (c != EOF && std::isspace(c));
  // Leading whitespace is skipped and one character is consumed, so "  3" gives 3. A letter, EOF
  // or "12" gives 0 and 1 respectively, and the rest of the line stays in standard input.
  return c >= '0' && c <= '9' ? c - '0' : 0;
}

void ModellApplication::PollInterrupt() {
  int pressed = ctrlCFlag;
  // Any rank's Ctrl-C counts: the maximum goes to rank 0 and back to all ranks. A value other than
  // 1, such as a 99 left by choice 1, opens no menu.
  parallel::ReduceMax(&pressed, 1, 0);
  parallel::Broadcast(&pressed, 1, 0);
  ctrlCFlag = 0;
  if (parallel::Rank() == 0 && pressed == 1) {
    *log << "SKIP: \n\nCtrl-C: cancel the model? \n0 = no (continue)\n1 = cancel with next "
            "interval (writing all grids and buffers)\n2 = cancel now without saving buffers!\n"
            "3 = flush buffers and go on\n\nchoose one of the above options: "
         << kEndEntry;
    ctrlCFlag = ReadMenuChoice();
  }
  int choice = ctrlCFlag;
  // Only rank 0 can hold a nonzero choice here, since the other ranks cleared their flag above.
  // Every rank then acts on the same choice.
  parallel::ReduceMax(&choice, 1, 0);
  parallel::Broadcast(&choice, 1, 0);
  ctrlCFlag = choice;

  if (choice <= 0) {
    if (pressed == 1) {
      ctrlCFlag = 0;
      // The handler is re-armed only after a press; a step without one leaves it alone.
      ArmInterruptHandler();
    }
    return;
  }
  switch (choice) {
    case 1: {
      EndAtDataDate(interpolators, interpolatorCount,
                    {radiationCorrection, superposition, evapotranspiration, snow, interception,
                     siltingUp, irrigation, unsatzon, surfaceRouting, groundwater, routing,
                     defaults, specialOutput},
                    &hour, &day, &month, &year);
      // 99 signals the end by choice 1. run returns it once endOfRun is set.
      ctrlCFlag = 99;
      ArmInterruptHandler();
      break;
    }
    case 2:
      *log << "WARNING: program manually killed by pressing Ctrl-C and selecting 2!"
           << kEndEntry;
      log->Close();
      delete log;
      log = nullptr;
      std::cout.flush();
      // std::_Exit runs no destructors or atexit handlers and need not flush stdio, so the log and
      // streams are closed and flushed before it.
      std::fflush(nullptr);
      // No buffer is written and nothing is released.
      std::_Exit(98);
    case 3:
      FlushMenuOutputBuffers();
      ctrlCFlag = 0;
      ArmInterruptHandler();
      break;
    // Choices 4 to 9 act like 0.
    default:
      ctrlCFlag = 0;
      ArmInterruptHandler();
      break;
  }
}

// Unlike ClearMemory, no carried states are handed over here and nothing is released, so the run
// can go on.
void ModellApplication::FlushMenuOutputBuffers() {
  FlushMeteorologyModules(*this);
  siltingUp->FlushOutputBuffers();
  irrigation->FlushOutputBuffers();
  unsatzon->FlushOutputBuffers();
  surfaceRouting->FlushOutputBuffers();
  groundwater->FlushOutputBuffers();
  routing->FlushOutputBuffers();
  defaults->FlushGridStatistics();
  specialOutput->FlushOutputBuffers();
}

void ModellApplication::RunPreSpinUp() {
  // Without an interpolator there is no temperature to run through.
  if (interpolatorCount < 1 || interpolators[1]->variableName != "temperature")
    Fatal(log, 1035,
          "temperature interpolation not found. This is required for pre-SpinUp! (no regions "
          "should be used for pre-SpinUp)");
  meteointerpol* temperature = interpolators[1];
  while (endOfRun == 0) {
    // Polled once per record, because PollInterrupt is collective on every rank.
    PollInterrupt();
    temperature->GetDataDate(&hour, &day, &month, &year);
    if (FitsRegression(temperature->method)) temperature->FitElevationRegression(0);
    // One line per day: at the step that ends the day.
    if (static_cast<double>(hour) + settings.minToIntEnd / 60.0 == 24.0)
      *log << std::setw(20) << "temperature pre-SpinUp " << day << "." << month << "." << year
           << " " << hour << ". h " << kEndEntry;
    temperature->Interpolate(hour, day, month, year);
    temperature->WriteResultGrid();
    unsatzon->RunPreSpinUpStep(hour, day, month, year);
    temperature->ReadNextRecord();
    if (temperature->IsEndOfData() != 0) endOfRun = 1;
  }
  *log << "INFO: pre-SpinUp reached end of defined time range. Soil-temperatures are going to "
          "be set now."
       << kEndEntry;
  unsatzon->FinishPreSpinUp();
  // The temperature input is reset to its first record so the main loop starts from the beginning
  // of the data.
  endOfRun = 0;
  temperature->RewindInput();
  temperature->ReadNextRecord();
}

std::clock_t ModellApplication::Delay(std::clock_t ticks) {
  const std::clock_t start = std::clock();
  std::clock_t now = start;
  // A clock that cannot be read ends the wait rather than spinning forever.
  while (now != static_cast<std::clock_t>(-1) && now - start < ticks) now = std::clock();
  return now;
}

int ModellApplication::WaitForFile(const char* fileName, int64_t ticks) {
  bool entryOpen = false;
  try {
    *log << "waiting for external synchronisation file " << fileName << "...";
    entryOpen = true;
    for (;;) {
      // A file counts as present as soon as it can be opened for reading.
      if (std::FILE* file = std::fopen(fileName, "rb")) {
        std::fclose(file);
        *log << "found it! " << kEndEntry;
        return 1;
      }
      if (ctrlCFlag != 0) {
        ctrlCFlag = 0;
        // The menu is an entry of its own; the waiting entry starts again
        // after the answer.
        *log << kEndEntry;
        entryOpen = false;
        *log << "SKIP: \n\nCtrl-C pressed while waiting for " << fileName
             << "\nCancel the model? \n0 = no (continue)\n2 = cancel now without saving "
                "buffers!\n\nchoose one of the above options: "
             << kEndEntry;
        int choice = ReadMenuChoice();
        // Choices 1 and 3 stay in ctrlCFlag for the next PollInterrupt. Choice 2 throws 98, which
        // the handler below logs and rethrows.
        if (choice > 3) choice = 0;
        ctrlCFlag = choice;
        if (choice == 2) throw 98;
        ArmInterruptHandler();
        *log << "waiting for external synchronisation file " << fileName << "...";
        entryOpen = true;
      }
      Delay(static_cast<std::clock_t>(ticks));
      ArmInterruptHandler();
    }
  } catch (int) {
    // entryOpen marks a "waiting for…" entry that is still unterminated; it is closed before the
    // FATAL entry.
    if (entryOpen) *log << kEndEntry;
    *log << "FATAL: Exception in Modellapplication::WaitForFile() caught!" << kEndEntry;
    throw;
  }
}

void ModellApplication::WriteSemaphoreFile(const char* target, const char* content) {
  std::FILE* file = std::fopen(kTemporarySemaphoreFile, "w");
  if (file == nullptr)
    Fatal(log, 26, "error creating ", kTemporarySemaphoreFile, " for writing");
  // fputs returns a non-negative value on success. A null content gives an empty file.
  bool written = content == nullptr || std::fputs(content, file) >= 0;
  if (std::fclose(file) != 0) written = false;
  // The outside model starts reading when the file appears under its name:
  // an incomplete file must not be announced.
  if (!written) Fatal(log, 18, "write error ", kTemporarySemaphoreFile, " ! (", 18, ")");
  // Renaming announces the finished file in one step. On POSIX, rename also replaces an existing
  // target of the same name.
  if (std::rename(kTemporarySemaphoreFile, target) != 0)
    Fatal(log, 18, "error renaming ", kTemporarySemaphoreFile, " to ", target);
}
