// schneemodellklasse: what the application hands over after construction
// (lake settings, input water, switches of the unsaturated zone, dump
// options, runoff arrays), the accessors, the output flush and the tracer
// set-up.
#include <cstdio>
#include <string>

#include "app/tracerstate.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "framework/zonalstatistic.h"
#include "snow/schneemodellklasse.h"

void schneemodellklasse::SetRadiationCorrectionGrid(double** grid) {
  if (flowControl != 0) radiationCorrectionGrid = grid;
}

double** schneemodellklasse::GetSolidSnowStorage() {
  // Callers get nullptr from an inactive model and must check for it.
  return flowControl != 0 ? grids[kSolid].grid : nullptr;
}

void schneemodellklasse::SetTotalRunoffArray(double** runoff) {
  if (flowControl == 0) return;
  totalRunoff = runoff;
  // Handing over the runoff array marks the model as initialised.
  SetInitialised(1);
}

bool schneemodellklasse::DeliversGlacierRunoff() {
  // True only for an active model that has both a glacier fraction grid and a runoff array.
  return flowControl != 0 && glacierFractionGrid != nullptr && totalRunoff != nullptr;
}

// Only a positive flowControl reports the method; zero and negative values give 0.
int32_t schneemodellklasse::GetActiveMethod() { return flowControl > 0 ? method : 0; }

void schneemodellklasse::SetHeatTransfer(bool on) { heatTransferOn = on; }
bool schneemodellklasse::IsHeatTransferOn() { return heatTransferOn; }

void schneemodellklasse::SetDumpOptions(const DumpOptions& options) { dumpOptions = options; }

// An inactive model has no cells to take lake water as rain.
void schneemodellklasse::ReadLakeSettings(const char* section) {
  if (flowControl == 0) return;
  // The lake grid is optional: without it, lake modelling is off and the control file is not
  // opened.
  if (FindGrid("lake_codes", true) <= 0) {
    *log << "INFO: no LAKE-grid was found in " << std::string(moduleName) << "\n"
         << "Lake modelling is switched off for " << std::string(moduleName) << "."
         << kEndEntry;
    lakeModelling = 0;
    return;
  }
  controlFile = std::fopen(controlFileName, "r");
  if (controlFile == nullptr) Fatal(log, 28, "error opening ", std::string(controlFileName));
  try {
    FindSection(section, true);
    // The value is read first, and HRU mode then overrides it.
    ReadValue(controlFile, "%d", &lakeModelling, "flow control parameter for ", line);
    if (hruMode != 0) lakeModelling = 0;
    if (lakeModelling != 0) {
      lakeCodeGrid = gridRegistry[RequireGrid("lake_codes")].grid;
      // "ponding_storage" is preferred, and "ponding_storage_top" is the fallback.
      const int32_t pond = FindGrid("ponding_storage", true) > 0
                               ? FindGrid("ponding_storage", true)
                               : FindGrid("ponding_storage_top", true);
      if (pond <= 0) {
        *log << "FATAL: \n\n=======================================\n"
             << "!!!! ERROR !!!! \n\n"
             << "\nLAKE-grid was found, but no POND-Grid. For using lakes,"
             << "\nboth grids as well as the MAXPOND grid must be present."
             << "\n\n=======================================\n"
             << kEndEntry;
        throw 28;
      }
      pondingGrid = gridRegistry[pond].grid;
    }
  } catch (...) {
    std::fclose(controlFile);
    controlFile = nullptr;
    lakeModelling = 0;
    lakeCodeGrid = pondingGrid = nullptr;
    throw;
  }
  // The member is cleared before fclose, so a failing close leaves no pointer to a closed stream.
  std::FILE* stream = controlFile;
  controlFile = nullptr;
  if (std::fclose(stream) != 0)
    Fatal(log, 11, "error closing ", std::string(controlFileName),
          "after reading initialization method for ", std::string(section));
}

void schneemodellklasse::SelectInputGrid(bool first) {
  if (flowControl == 0) return;
  // Always recorded; the input grid itself is chosen only on the first call.
  interceptionFirst = first;
  if (inputWaterGrid != nullptr) return;
  // The third name never matches: either of the first two must be there.
  const int32_t index = first
                            ? RequireOneOfThreeGrids("throughfall0", "precipitation",
                                                     "ungueltiger_Name")
                            : RequireGrid("precipitation");
  inputWaterGrid = gridRegistry[index].grid;
}

void schneemodellklasse::FlushOutputBuffers() {
  if (flowControl == 0) return;
  for (SnowStatistic& s : statistics)
    if (s.table != nullptr) s.table->FlushLines();
  for (SnowStatistic& s : glacierStatistics)
    if (s.table != nullptr) s.table->FlushLines();
  for (int32_t i = 1; i <= tracerCount && tracerStates != nullptr; ++i)
    if (tracerStates[i].statistic != nullptr) tracerStates[i].statistic->FlushLines();
}

void schneemodellklasse::SetupTracers(int32_t* error, int32_t count, TracerSpec* specs,
                                      StatisticsRegistryEntry* registry, int32_t capacity) {
  *error = 0;
  if (flowControl == 0) return;
  teilmodellklasse::SetupTracers(error, count, specs, registry, capacity);
  if (*error != 0 || tracerCount < 1) return;
  try {
    for (int32_t j = 1; j <= tracerCount; ++j) {
      // The water an irrigation brings carries the tracer of its source;
      // otherwise the tracer comes with the input water.
      char irrigation[100];
      char input[100];
      // %1d is only a minimum width, so tracer 12 gives "concflux_tracer_12_...". The irrigation
      // grid wins over the input grid.
      std::snprintf(irrigation, sizeof irrigation, "concflux_tracer_%1d_%s", j, "irrigation");
      std::snprintf(input, sizeof input, "concflux_tracer_%1d_%s", j, "input");
      const int32_t index = RequireOneOfThreeGrids(irrigation, input, "ungueltiger_Name");
      tracerStates[j].inflowGrid = gridRegistry[index].grid;
    }
  } catch (int code) {
    *error = code;
  } catch (...) {
    *error = 103;
  }
}

void schneemodellklasse::ReleaseTracers() {
  if (flowControl != 0) teilmodellklasse::ReleaseTracers();
}
