// interzeptionsmodellklasse: the section "[interception_model]", the inputs,
// the storage, evaporation and throughfall grids of every layer with their
// statistics, the tracer inputs, flushing and the release.
#include "evaporation/interzeptionsmodellklasse.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/tracerstate.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridoutputnames.h"
#include "framework/gridregistry.h"
#include "framework/stringhelpers.h"
#include "framework/zonalstatistic.h"
#include "tables/multilayerlanduserecord.h"

// Sets up the interception storage of a base layer 0 and layerCount vegetation layers: the
// constructor reads "[interception_model]", derives each layer's file names from those read for
// layer 0, binds the input grids and registers, per layer, a storage, an evaporation and a
// throughfall grid, each with a zonal statistic. Every per-layer vector holds layerCount + 1
// entries. Failures during set-up are thrown as int codes and caught by the constructor, which
// closes the control file and frees what was made through FreeOutputs, the same routine
// ReleaseModule uses. SetupTracers binds each tracer's inflow concentration, and
// FlushOutputBuffers writes pending statistic lines.
interzeptionsmodellklasse::interzeptionsmodellklasse(int32_t* error, DiagnosticsLog* log,
                                                     StatisticsRegistryEntry* statistics,
                                                     int32_t capacity, const char* name,
                                                     const ModuleSettings& settings)
    : teilmodellklasse(log, name, settings, 1, true) {
  *error = 0;
  // A module that is off reads nothing, and *error stays 0.
  if (flowControl == 0) return;
  try {
    *log << "file " << "interzep" << ", compiled at " << __DATE__ << ", " << __TIME__
         << kEndEntry;
    ExchangeGridsBound();
    // The layer count comes from record 1 of the multilayer table only when record 0's code is at
    // least 1; otherwise the value it already has stands.
    if (multilayerTable != nullptr && multilayerTable[0].code >= 1)
      layerCount = multilayerTable[1].numLayers;
    // Entry 0 is the base layer, 1..layerCount are the vegetation layers; two layers give three
    // entries.
    const auto layers = static_cast<std::size_t>(layerCount) + 1;
    for (auto* names : {&evaporationStatisticsFiles, &storageStatisticsFiles,
                        &throughfallStatisticsFiles, &evaporationGridFiles, &storageGridFiles,
                        &throughfallGridFiles})
      names->assign(layers, Name{});
    // The order matters: ReadSection fills entry 0 of each name family, NameLayers derives the
    // others from it, and the control file is closed before the grids are looked up.
    ReadSection();
    NameLayers();
    CloseControlFile();
    FindInputs();
    RegisterOutputs(statistics, capacity);
    const int32_t glacier = FindGrid("GlacierizedCells", true);
    // "ice_firn" is looked up only when "GlacierizedCells" is absent, so at most one of the two
    // sets glacierGrid; with neither it keeps its value.
    const int32_t iceFirn = glacier > 0 ? 0 : FindGrid("ice_firn", true);
    if (glacier > 0) glacierGrid = gridRegistry[glacier].grid;
    if (iceFirn > 0) glacierGrid = gridRegistry[iceFirn].grid;
  } catch (int code) {
    *error = code;
  } catch (...) {
    *error = 103;
  }
  // After a failure the control file may still be open, and FreeOutputs frees any grids and
  // statistics already made, skipping null entries.
  if (*error != 0) {
    if (controlFile != nullptr) std::fclose(controlFile);
    controlFile = nullptr;
    FreeOutputs();
  }
}

void interzeptionsmodellklasse::ReadSection() {
  std::FILE* f = controlFile;
  auto word = [](Name& n) { return ScanTarget(n.data(), n.size()); };
  ReadValue(f, "%d", &method, " method for ", line);
  // Only entry 0 of each name family is read here; ReadValuePair reads a file name together with
  // its statistic code.
  ReadValue(f, "%s", word(throughfallGridFiles[0]), "name outflow grid for ", line);
  ReadValue(f, "%d", &throughfallWriteCode, "write code outflow grid for ", line);
  ReadValuePair(f, "%s%d", word(throughfallStatisticsFiles[0]), &throughfallStatisticCode,
                "name outflow statistics file for ", line);
  ReadValue(f, "%s", word(evaporationGridFiles[0]),
            "name potential interception evaporation grid for ", line);
  ReadValue(f, "%d", &evaporationWriteCode,
            "write code potential interception evaporation grid for ", line);
  ReadValuePair(f, "%s%d", word(evaporationStatisticsFiles[0]), &evaporationStatisticCode,
                "name potential interception statistics file for ", line);
  ReadValue(f, "%s", word(storageGridFiles[0]), "name interception storage grid for ", line);
  ReadValue(f, "%d", &storageWriteCode, "write code interception storage grid for ", line);
  ReadValuePair(f, "%s%d", word(storageStatisticsFiles[0]), &storageStatisticCode,
                "name interception storage statistics file for ", line);
  // Used by interception::Capacity when the land use gives no capacity of its own.
  ReadValue(f, "%lf", &capacityPerLai,
            "parameter interception storage maximum water layer thickness for ", line);
  // Mode 1 makes RegisterOutputs read the stored water of an earlier run from the storage grid
  // files; any other value starts from empty stores.
  ReadValue(f, "%d", &storageReadMode, "readgrid parameter for ", line);
}

void interzeptionsmodellklasse::NameLayers() {
  for (auto* names : {&evaporationStatisticsFiles, &storageStatisticsFiles,
                      &throughfallStatisticsFiles, &evaporationGridFiles, &storageGridFiles,
                      &throughfallGridFiles})
    for (int32_t l = 1; l <= layerCount; ++l) {
      // Built from layer 0's name in the same family, e.g. from the throughfall grid name for
      // every throughfall grid.
      const std::string name = LayerFileName((*names)[0].data(), l);
      // A cut name would be another file.
      if (name.size() >= kTextBufferSize)
        Fatal(log, 17, "file name of vegetation layer ", l, " of ", std::string(moduleName),
              " longer than 1200 characters: ", name);
      // Copies the terminator as well, which the size check above guarantees fits the buffer.
      std::memcpy((*names)[static_cast<std::size_t>(l)].data(), name.c_str(), name.size() + 1);
    }
}

void interzeptionsmodellklasse::FindInputs() {
  const auto layers = static_cast<std::size_t>(layerCount) + 1;
  // Looks up a grid that must be registered under the given name.
  auto take = [&](const std::string& n) { return gridRegistry[RequireGrid(n.c_str())].grid; };
  for (auto* family : {&landuseGrids, &leafAreaIndexGrids, &coverageGrids,
                       &potTranspirationGrids, &potInterceptionEvapGrids,
                       &realTranspirationGrids})
    family->assign(layers, nullptr);
  // Land use, leaf area index and coverage exist only for the vegetation layers; entry 0 of these
  // stays null.
  for (int32_t l = 1; l <= layerCount; ++l) {
    const auto k = static_cast<std::size_t>(l);
    landuseGrids[k] = take(Numbered("landuse", l));
    leafAreaIndexGrids[k] = take(Numbered("leaf_area_index", l));
    coverageGrids[k] = take(Numbered("vegetation_coverage_degree", l));
  }
  // The transpiration and interception-evaporation demands exist for layer 0 too.
  for (int32_t l = 0; l <= layerCount; ++l) {
    const auto k = static_cast<std::size_t>(l);
    potTranspirationGrids[k] = take(Numbered("pot_transpiration", l));
    potInterceptionEvapGrids[k] = take(Numbered("potential_InterceptionEvap", l));
    realTranspirationGrids[k] = take(Numbered("real_transpiration", l));
  }
  // Methods 1 and 2 take the outflow of the snow cover when there is one.
  if (method == 1 || method == 2)
    inputGrid =
        gridRegistry[RequireOneOfThreeGrids("snowcover_outflow", "precipitation", "ungueltiger_Name")]
            .grid;
  else
    inputGrid = take("precipitation");
  elevationGrid = take("[elevation_model]");
}

double** interzeptionsmodellklasse::NewGrid() {
  // Rows firstRow..lastRow, columns 1..ncols; the caller owns it and FreeOutputs frees it with
  // FreeMatrix.
  double** g = matrix(firstRow, lastRow, 1, ncols, nrows);
  for (int32_t r = firstRow; r <= lastRow; ++r)
    for (int32_t c = 1; c <= ncols; ++c) g[r][c] = zoneGridCells[r][c] == nodata ? nodata : 0.0;
  return g;
}

zonalstatistic* interzeptionsmodellklasse::NewStatistic(Name& file, int32_t code,
                                                        ZoneRecord*& records, const char* title,
                                                        int32_t layer,
                                                        StatisticsRegistryEntry* statistics,
                                                        int32_t capacity) {
  // The records are stored through the caller's reference into the per-layer vector, so after a
  // failure FreeOutputs still frees them.
  records = NewZoneStatisticRecords();
  int32_t failed = 0;
  auto* s = new zonalstatistic(&failed, log, statistics, capacity, relCellArea, nrows, ncols,
                               &records, zoneCount, code, 5, file.data(), outputDirectory,
                               outputCount, outputCodes);
  if (failed != 0) {
    delete s;
    // The statistic is deleted before the code is thrown, so its slot stays null.
    throw static_cast<int>(failed);
  }
  char heading[200];
  // Example: title "throughfall_in_mm_layer_" and layer 2 give the heading
  // "throughfall_in_mm_layer_2_"; snprintf cuts anything past 199 characters.
  std::snprintf(heading, sizeof heading, "%s%d_", title, layer);
  s->WriteHeader(heading, moduleName, statistics, capacity);
  return s;
}

void interzeptionsmodellklasse::RegisterOutputs(StatisticsRegistryEntry* statistics,
                                                int32_t capacity) {
  const auto layers = static_cast<std::size_t>(layerCount) + 1;
  // All slots are sized and nulled first, so FreeOutputs after a failure part-way sees null in
  // every slot not yet made.
  for (auto* grids : {&evaporationGrids, &storageGrids, &throughfallGrids}) grids->assign(layers, nullptr);
  for (auto* indices : {&storageIndices, &evaporationIndices, &throughfallIndices})
    indices->assign(layers, 0);
  for (auto* tables : {&evaporationStatistics, &throughfallStatistics, &storageStatistics})
    tables->assign(layers, nullptr);
  for (auto* records : {&evaporationZoneRecords, &storageZoneRecords, &throughfallZoneRecords})
    records->assign(layers, nullptr);

  // An entry is free when it has no internal name or an empty one.
  auto isFree = [&](int32_t i) {
    return gridRegistry[i].internalName == nullptr || gridRegistry[i].internalName[0] == '\0';
  };
  // The search starts at entry 1; entry 0 is never given out.
  int32_t i = 1;
  while (i < kGridRegistryFull && !isFree(i)) ++i;
  if (i >= kGridRegistryFull) Fatal(log, 12, "no free grid left", kGridRegistryFull);
  // The next free entry; a full table reaches 1000, which the registration
  // refuses (12).
  auto next = [&]() {
    const int32_t index = i;
    ++i;
    while (i < kGridRegistryFull && !isFree(i)) ++i;
    return index;
  };
  for (int32_t l = 0; l <= layerCount; ++l) {
    const auto k = static_cast<std::size_t>(l);
    // The state of an earlier run, or an empty store.
    int32_t index = next();
    if (storageReadMode == 1)
      ReadGrid(storageGridFiles[k].data(), storageGrids[k], 0, true, true, 0.0, false, false,
               false, false);
    else
      storageGrids[k] = NewGrid();
    RegisterGrid(index, storageGridFiles[k].data(), storageGrids[k], nullptr, 1,
                 Numbered("interception_storage", l).c_str(), storageWriteCode, firstRow,
                 lastRow);
    // Kept so that FreeOutputs can find and unregister the entry.
    storageIndices[k] = index;
    index = next();
    evaporationGrids[k] = NewGrid();
    RegisterGrid(index, evaporationGridFiles[k].data(), evaporationGrids[k], nullptr, 1,
                 Numbered("interception_evaporation", l).c_str(), evaporationWriteCode,
                 firstRow, lastRow);
    evaporationIndices[k] = index;
    index = next();
    throughfallGrids[k] = NewGrid();
    RegisterGrid(index, throughfallGridFiles[k].data(), throughfallGrids[k], nullptr, 1,
                 Numbered("throughfall", l).c_str(), throughfallWriteCode, firstRow, lastRow);
    throughfallIndices[k] = index;

    evaporationStatistics[k] = NewStatistic(
        evaporationStatisticsFiles[k], evaporationStatisticCode, evaporationZoneRecords[k],
        "interception_evaporation_in_mm_layer_", l, statistics, capacity);
    storageStatistics[k] =
        NewStatistic(storageStatisticsFiles[k], storageStatisticCode, storageZoneRecords[k],
                     "interception_storage_in_mm_layer_", l, statistics, capacity);
    throughfallStatistics[k] = NewStatistic(
        throughfallStatisticsFiles[k], throughfallStatisticCode, throughfallZoneRecords[k],
        "throughfall_in_mm_layer_", l, statistics, capacity);
  }
}

void interzeptionsmodellklasse::SetupTracers(int32_t* error, int32_t count, TracerSpec* specs,
                                             StatisticsRegistryEntry* registry,
                                             int32_t capacity) {
  *error = 0;
  if (flowControl == 0) return;
  // The base set-up runs first; on its failure no inflow grid is bound.
  teilmodellklasse::SetupTracers(error, count, specs, registry, capacity);
  if (*error != 0) return;
  try {
    // The input concentration: of the snow cover's outflow, else of the
    // irrigation, else given as input.
    char names[3][100];
    for (int32_t t = 1; t <= tracerCount; ++t) {
      const char* sources[3] = {"snow_model", "irrigation", "input"};
      // For tracer 1 the candidates are "concflux_tracer_1_snow_model",
      // "concflux_tracer_1_irrigation" and "concflux_tracer_1_input".
      for (int32_t s = 0; s < 3; ++s)
        std::snprintf(names[s], sizeof names[s], "concflux_tracer_%1d_%s", t, sources[s]);
      tracerStates[t].inflowGrid =
          gridRegistry[RequireOneOfThreeGrids(names[0], names[1], names[2])].grid;
    }
  } catch (int code) {
    *error = code;
  } catch (...) {
    *error = 103;
  }
}

void interzeptionsmodellklasse::ReleaseTracers() {
  if (flowControl != 0) teilmodellklasse::ReleaseTracers();
}

// A module that is off reports method 0.
int32_t interzeptionsmodellklasse::GetMethod() { return flowControl != 0 ? method : 0; }

void interzeptionsmodellklasse::FlushOutputBuffers() {
  if (flowControl == 0) return;
  // The three statistic vectors have the same size after RegisterOutputs and are empty after
  // FreeOutputs, so indexing by one of them covers all three; null slots are skipped.
  for (std::size_t k = 0; k < evaporationStatistics.size(); ++k)
    for (zonalstatistic* s : {evaporationStatistics[k], storageStatistics[k],
                              throughfallStatistics[k]})
      if (s != nullptr) s->FlushLines();
  for (int32_t t = 1; t <= tracerCount && tracerStates != nullptr; ++t)
    if (tracerStates[t].statistic != nullptr) tracerStates[t].statistic->FlushLines();
}

void interzeptionsmodellklasse::FreeOutputs() {
  auto finish = [](zonalstatistic*& s, ZoneRecord*& records) {
    if (s != nullptr) {
      // The memory goes even when the last lines cannot be written.
      struct Free {
        zonalstatistic*& s;
        ZoneRecord*& records;
        ~Free() {
          delete s;
          s = nullptr;
          std::free(records);
          records = nullptr;
        }
      } free{s, records};
      s->Finish();
    }
    // Reached when the statistic was never made but its records were; after the guard ran, records
    // is already null and std::free of null does nothing.
    std::free(records);
    records = nullptr;
  };
  for (std::size_t k = 0; k < throughfallStatistics.size(); ++k) {
    finish(throughfallStatistics[k], throughfallZoneRecords[k]);
    finish(evaporationStatistics[k], evaporationZoneRecords[k]);
    finish(storageStatistics[k], storageZoneRecords[k]);
  }
  auto release = [&](std::vector<double**>& grids, std::vector<int32_t>& indices) {
    for (std::size_t k = 0; k < grids.size(); ++k) {
      if (grids[k] == nullptr) continue;
      const int32_t index = k < indices.size() ? indices[k] : 0;
      // Only an entry that still holds this grid gives the row bounds and is unregistered; index 0
      // means the grid was never registered, and the module's rows are used.
      const bool registered = index > 0 && gridRegistry[index].grid == grids[k];
      const int64_t first = registered ? gridRegistry[index].firstRow : firstRow;
      const int64_t last = registered ? gridRegistry[index].lastRow : lastRow;
      FreeMatrix(grids[k], first, last, 1, ncols);
      grids[k] = nullptr;
      if (registered) UnregisterGrid(index);
    }
  };
  release(evaporationGrids, evaporationIndices);
  release(storageGrids, storageIndices);
  release(throughfallGrids, throughfallIndices);
  // Emptying the vectors lets a second call pass through without freeing anything twice.
  for (auto* tables : {&evaporationStatistics, &throughfallStatistics, &storageStatistics})
    tables->clear();
  for (auto* records : {&evaporationZoneRecords, &storageZoneRecords, &throughfallZoneRecords})
    records->clear();
  for (auto* grids : {&evaporationGrids, &storageGrids, &throughfallGrids}) grids->clear();
  for (auto* names : {&evaporationStatisticsFiles, &storageStatisticsFiles,
                      &throughfallStatisticsFiles, &evaporationGridFiles, &storageGridFiles,
                      &throughfallGridFiles})
    names->clear();
}

void interzeptionsmodellklasse::ReleaseModule() {
  // A module that is off made nothing of its own; the base release runs either way.
  if (flowControl != 0) FreeOutputs();
  modelobject::ReleaseModule();
}
