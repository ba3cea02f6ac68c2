// Tracer bookkeeping of the sub-models: per tracer the decay factor of a
// step, a concentration statistic per zone, the storage and flux
// concentration grids of the module (registered so that other modules find
// them by name), and the mixing of concentrations.
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "app/teilmodellklasse.h"
#include "app/tracerkernels.h"
#include "app/tracerstate.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "framework/zonalstatistic.h"
#include "tables/tracerspec.h"

namespace {

// File names and their buffers: at most 1200 characters.
constexpr std::size_t kFileNameBuffer = 1201;

const char* Text(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

// "<prefix><3 of the name><5 of the module>.<3 of the extension>" into a new
// 1201-byte buffer. A name that would not fit is refused rather than cut,
// since a cut name would be another file.
char* teilmodellklasse::TracerFileName(const TracerSpec& spec, const char* extension) {
  char* name = static_cast<char*>(CheckedCalloc(kFileNameBuffer, 1));
  const int length = std::snprintf(name, kFileNameBuffer, "%s%.3s%.5s.%.3s", Text(spec.path),
                                   Text(spec.name), Text(moduleName), Text(extension));
  if (length < 0 || static_cast<std::size_t>(length) >= kFileNameBuffer) {
    std::free(name);
    Fatal(log, 17, "tracer file name of module ", Text(moduleName),
          " longer than 1200 characters (path prefix ", Text(spec.path), ")");
  }
  return name;
}

void teilmodellklasse::SetupTracers(int32_t* error, int32_t count, TracerSpec* specs,
                                    StatisticsRegistryEntry* registry, int32_t capacity) {
  *error = 0;
  // A module switched off carries no tracer: it has no step to carry them
  // in, and its set-up may not have given it grids. The next module then
  // takes the tracer from the water that really comes.
  if (flowControl == 0) return;
  try {
    tracerCount = count;
    if (count < 1) return;
    tracers = specs;
    tracerStates = new (std::nothrow) TracerState[static_cast<std::size_t>(count) + 1]{};
    if (tracerStates == nullptr) {
      tracerCount = 0;
      MemoryError(1);
    }
    for (int32_t i = 1; i <= count; ++i) SetupTracer(i, registry, capacity);
  } catch (int code) {
    *error = code;
  } catch (...) {
    *error = 103;
  }
}

void teilmodellklasse::SetupTracerStatistic(int32_t i, StatisticsRegistryEntry* registry,
                                            int32_t capacity, double** weightGrid,
                                            int32_t rows, int32_t columns) {
  SetupTracerStatistic(i, registry, capacity, weightGrid, rows, columns, zoneRecords, zoneCount);
}

void teilmodellklasse::SetupTracerStatistic(int32_t i, StatisticsRegistryEntry* registry,
                                            int32_t capacity, double** weightGrid,
                                            int32_t rows, int32_t columns,
                                            const ZoneRecord* zones, int32_t count) {
  TracerSpec& spec = tracers[i];
  TracerState& state = tracerStates[i];
  // The statistic's accumulator: the zones with empty sums.
  state.zoneRecords = static_cast<ZoneRecord*>(
      CheckedCalloc(sizeof(ZoneRecord) * (static_cast<std::size_t>(count) + 1), 1));
  for (int32_t k = 0; k <= count && zones != nullptr; ++k) {
    state.zoneRecords[k].code = zones[k].code;
    state.zoneRecords[k].share = zones[k].share;
  }

  state.statisticFileName = TracerFileName(spec, spec.statext);
  int32_t statisticError = 0;
  state.statistic = new zonalstatistic(&statisticError, log, registry, capacity, weightGrid, rows,
                                       columns, &state.zoneRecords, count, spec.statcode, 99,
                                       state.statisticFileName, outputDirectory, outputCount,
                                       outputCodes);
  if (statisticError != 0) throw statisticError;
  char work[300];
  std::snprintf(work, sizeof work, "tracer concentration for tracer %d (%s) ", i,
                Text(spec.name));
  state.statistic->WriteHeader(work, moduleName, registry, capacity);
}

void teilmodellklasse::SetupTracer(int32_t i, StatisticsRegistryEntry* registry,
                                   int32_t capacity) {
  TracerSpec& spec = tracers[i];
  TracerState& state = tracerStates[i];
  if (spec.radioactive == 1) spec.decayFactor = tracer::DecayFactorPerStep(timeStep, spec.half_time);
  SetupTracerStatistic(i, registry, capacity, relCellArea, nrows, ncols);

  char work[300];
  int32_t storageIndex = 1;
  while (storageIndex < kGridRegistryFull && gridRegistry[storageIndex].internalName != nullptr)
    ++storageIndex;
  if (storageIndex == kGridRegistryFull)
    Fatal(log, 12,
          "no free grid left. Please contact the author to set the number of available grids to "
          "a larger value ",
          kGridRegistryFull);

  std::snprintf(work, sizeof work, "concstor_tracer_%d_%s", i, moduleName);
  state.storageFileName = TracerFileName(spec, spec.gridext);
  if (storageReadMode == 1) {
    ReadGrid(state.storageFileName, state.storageGrid, 1, true, true, 0.0, true, true, false,
             true);
    // Keep the rows the reader allocated, so that exactly those are freed.
    state.storageFirstRow = 0;
    state.storageLastRow = -1;
    for (int32_t r = 1; r <= nrows; ++r) {
      if (state.storageGrid[r] == nullptr) continue;
      if (state.storageFirstRow == 0) state.storageFirstRow = r;
      state.storageLastRow = r;
    }
  } else {
    state.storageGrid = matrix(1, nrows, 1, ncols, nrows);
    state.storageFirstRow = 1;
    state.storageLastRow = nrows;
    // Nothing stored yet: 0 inside the domain, nodata outside.
    for (int32_t r = firstRow; r <= lastRow; ++r) {
      if (r < 1 || r > nrows || zoneGridCells == nullptr || zoneGridCells[r] == nullptr) continue;
      for (int32_t c = 1; c <= ncols; ++c)
        state.storageGrid[r][c] = zoneGridCells[r][c] == nodata ? nodata : 0.0;
    }
  }
  RegisterGrid(storageIndex, state.storageFileName, state.storageGrid, nullptr, 0, work,
               spec.gridcode, 1, nrows);
  state.storageIndex = storageIndex;

  // The flux grid takes the next free entry (1000, a full table, is refused
  // by the registration).
  int32_t fluxIndex = storageIndex + 1;
  while (fluxIndex < kGridRegistryFull && gridRegistry[fluxIndex].internalName != nullptr)
    ++fluxIndex;
  std::snprintf(work, sizeof work, "concflux_tracer_%d_%s", i, moduleName);
  state.fluxGrid = matrix(1, nrows, 1, ncols, nrows);
  RegisterGrid(fluxIndex, state.storageFileName, state.fluxGrid, nullptr, 0, work, 0, 1, nrows);
  state.fluxIndex = fluxIndex;
}

void teilmodellklasse::ReleaseTracers() {
  if (tracerStates == nullptr) return;
  for (int32_t i = 1; i <= tracerCount; ++i) {
    TracerState& state = tracerStates[i];
    if (state.storageIndex > 0) UnregisterGrid(state.storageIndex);
    if (state.fluxIndex > 0) UnregisterGrid(state.fluxIndex);
    state.storageIndex = 0;
    state.fluxIndex = 0;
    // The statistic writes the lines it still holds; the memory goes even
    // when that fails.
    struct Release {
      teilmodellklasse* module;
      TracerState& state;
      ~Release() { module->FreeTracerMemory(state); }
    } release{this, state};
    if (state.statistic != nullptr) state.statistic->Finish();
  }
}

void teilmodellklasse::FreeTracerMemory(TracerState& state) {
  if (state.storageGrid != nullptr)
    FreeMatrix(state.storageGrid, state.storageFirstRow, state.storageLastRow, 1, ncols);
  state.storageGrid = nullptr;
  if (state.fluxGrid != nullptr) FreeMatrix(state.fluxGrid, 1, nrows, 1, ncols);
  state.fluxGrid = nullptr;
  std::free(state.storageFileName);
  state.storageFileName = nullptr;
  delete state.statistic;
  state.statistic = nullptr;
  std::free(state.statisticFileName);
  state.statisticFileName = nullptr;
  std::free(state.zoneRecords);
  state.zoneRecords = nullptr;
}

teilmodellklasse::~teilmodellklasse() {
  // What a release did not reach (a set-up that failed half-way, a module
  // whose own finishing replaces the release) goes with the module; the
  // registry may be gone by now and is not touched.
  if (tracerStates == nullptr) return;
  for (int32_t i = 1; i <= tracerCount; ++i) FreeTracerMemory(tracerStates[i]);
  delete[] tracerStates;
  tracerStates = nullptr;
}

double teilmodellklasse::TracerMass(double concentration, double volume) {
  return concentration * volume;
}

double teilmodellklasse::MixConcentration(double c1, double c2, double v1, double v2) {
  return tracer::MixConcentration(c1, c2, v1, v2);
}

double teilmodellklasse::ConcentrationAfterLoss(double concentration, double volume,
                                                double lostVolume) {
  return tracer::ConcentrationAfterLoss(concentration, volume, lostVolume);
}
