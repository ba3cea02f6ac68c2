// gwflowclass: per tracer and layer a concentration statistic and a storage
// grid, per tracer the grid of the new concentrations of the layer being
// balanced, and their release.
//
// The decay factor of a sub-step stays with the model: other modules read
// the tracer's shared factor as the factor of a whole model step.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app/tracerkernels.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "framework/zonalstatistic.h"
#include "groundwater/gwflowclass.h"
#include "tables/tracerspec.h"

namespace {

// Text maps a null C string to an empty one, so the snprintf calls with "%s" and the std::string
// built from them never receive a null pointer.
const char* Text(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

void gwflowclass::SetupTracers(int32_t* error, int32_t count, TracerSpec* specs,
                               StatisticsRegistryEntry* registry, int32_t capacity) {
  *error = 0;
  // With flow control off, nothing is set up, *error stays 0, and tracerCount keeps its earlier
  // value.
  if (flowControl == 0) return;
  try {
    // tracerCount and tracers are stored before the count check, so a count below 1 leaves
    // gwTracers empty and ReleaseTracers then returns at once.
    tracerCount = count;
    tracers = specs;
    if (count < 1) return;
    const int32_t n = layerCount;
    // Tracer t is element t - 1.
    gwTracers.resize(static_cast<std::size_t>(count));
    for (Tracer& tracer : gwTracers) tracer.layers.resize(static_cast<std::size_t>(n) + 1);

    // freeEntry returns the first registry entry from 1 upward whose internalName is null. Each
    // index it finds must be filled by RegisterGrid before the next call, or two grids would get
    // the same entry.
    auto freeEntry = [&]() {
      for (int32_t i = 1; i < kGridRegistryFull; ++i)
        if (gridRegistry[i].internalName == nullptr) return i;
      Fatal(log, 12, "no free grid left ", kGridRegistryFull);
    };
    // A name that snprintf reports as failed or cut off is fatal rather than shortened, so every
    // returned string is shorter than kTextBufferSize.
    auto format = [&](const char* pattern, auto... values) {
      char buffer[kTextBufferSize];
      const int length = std::snprintf(buffer, sizeof buffer, pattern, values...);
      if (length < 0 || length >= static_cast<int>(sizeof buffer))
        Fatal(log, 17, "tracer file name of module ", std::string(moduleName),
              " longer than 1200 characters");
      return std::string(buffer);
    };

    for (int32_t t = 1; t <= count; ++t) {
      // Specs are read from index 1 to count; element 0 is not used here.
      const TracerSpec& spec = specs[t];
      Tracer& tracer = gwTracers[static_cast<std::size_t>(t - 1)];
      tracer.radioactive = spec.radioactive == 1;
      tracer.evaporating = spec.evaporating != 0;
      // A non-positive subStepCount counts as 1: a timeStep of 86400 s with 4 sub-steps gives the
      // decay factor for 21600 s.
      if (tracer.radioactive)
        tracer.decayPerSubStep = tracer::DecayFactorPerStep(
            timeStep / static_cast<double>(subStepCount > 0 ? subStepCount : 1), spec.half_time);
      for (int32_t j = 1; j <= n; ++j) {
        TracerLayer& tl = tracer.layers[static_cast<std::size_t>(j)];
        // When the module has no zone records, the layer's records keep their default values.
        tl.zoneRecords.assign(static_cast<std::size_t>(zoneCount) + 1, ZoneRecord{});
        for (int32_t z = 0; z <= zoneCount && zoneRecords != nullptr; ++z) {
          tl.zoneRecords[static_cast<std::size_t>(z)].code = zoneRecords[z].code;
          tl.zoneRecords[static_cast<std::size_t>(z)].share = zoneRecords[z].share;
        }
        // Path, up to 3 characters of the tracer name, up to 4 of the module name, the layer, '.',
        // and the extension. For example, "out/", "tritium", "gwflow", layer 2 and "txt" give
        // "out/trigwfl2.txt".
        const std::string statisticName = format("%s%.3s%.4s%.1d.%s", Text(spec.path),
                                                 Text(spec.name), moduleName, j, Text(spec.statext));
        // format keeps the name below kTextBufferSize, so this copy, including its terminator,
        // fits the buffer.
        tl.statisticFile = std::make_unique<char[]>(kTextBufferSize);
        std::memcpy(tl.statisticFile.get(), statisticName.c_str(), statisticName.size() + 1);
        ZoneRecord* records = tl.zoneRecords.data();
        int32_t statisticError = 0;
        tl.statistic = new zonalstatistic(&statisticError, log, registry, capacity, relCellArea,
                                          nrows, ncols, &records, zoneCount, spec.statcode, 99,
                                          tl.statisticFile.get(), outputDirectory, outputCount,
                                          outputCodes);
        // The statistic that failed stays in tl.statistic, so ReleaseTracers still deletes it; the
        // code reaches *error through the int handler.
        if (statisticError != 0) throw statisticError;
        char title[300];
        std::snprintf(title, sizeof title, "tracer concentration for tracer %d in layer %d (%s) ",
                      t, j, Text(spec.name));
        tl.statistic->WriteHeader(title, moduleName, registry, capacity);

        const int32_t index = freeEntry();
        const std::string name = format("concstor_tracer_%d_layer_%d_%s", t, j, moduleName);
        // Unlike the statistic name, the layer number comes before the module name here.
        tl.storageFile = format("%s%.3s%.1d%.4s.%s", Text(spec.path), Text(spec.name), j,
                                moduleName, Text(spec.gridext));
        if (storageReadMode == 1) {
          tl.storage = ReadHeldGrid(tl.storageFile);
        } else {
          // A concentration, as the balance, the soil and a restart read it,
          // for every tracer.
          tl.storage = NewHeldGrid(spec.gwini, nodata);
          Exchange(0, tl.storage);
        }
        RegisterGrid(index, tl.storageFile.c_str(), tl.storage, nullptr, 1, name.c_str(),
                     spec.gridcode, heldFirst, heldLast);
        // ReleaseTracers unregisters this index only while the entry still holds tl.storage.
        tl.storageIndex = index;
      }
      const int32_t index = freeEntry();
      const std::string name = format("concflux_tracer_%d_%s", t, moduleName);
      // Each tracer gets one scratch grid, started at 0, shared by all its layers.
      tracer.scratch = NewHeldGrid(0.0, 0.0);
      RegisterGrid(index, name.c_str(), tracer.scratch, nullptr, 1, name.c_str(), 0, heldFirst,
                   heldLast);
      tracer.scratchIndex = index;
    }
  } catch (int code) {
    *error = code;
  } catch (...) {
    *error = 103;
  }
}

void gwflowclass::ReleaseTracers() {
  if (gwTracers.empty()) return;
  for (Tracer& t : gwTracers) {
    for (TracerLayer& tl : t.layers) {
      // An entry that meanwhile holds another grid is left registered; only this module's grid is
      // freed.
      if (tl.storageIndex > 0 && gridRegistry[tl.storageIndex].grid == tl.storage)
        UnregisterGrid(tl.storageIndex);
      tl.storageIndex = 0;
      FreeHeldGrid(tl.storage);
      // The statistic writes its remaining lines; the memory goes even when
      // that fails.
      std::unique_ptr<zonalstatistic> statistic(tl.statistic);
      tl.statistic = nullptr;
      if (statistic != nullptr) statistic->Finish();
    }
    if (t.scratchIndex > 0 && gridRegistry[t.scratchIndex].grid == t.scratch)
      UnregisterGrid(t.scratchIndex);
    t.scratchIndex = 0;
    FreeHeldGrid(t.scratch);
  }
  // Clearing makes a second call return at the empty check.
  gwTracers.clear();
}
