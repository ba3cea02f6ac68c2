// siltingupclass: the set-up (glacier refusal, inputs, section, statistics,
// the five grids), the input grid, the tracers, flushing and the release.
#include "groundwater/siltingupclass.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <utility>

#include "app/tracerstate.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "framework/stringhelpers.h"
#include "framework/zonalstatistic.h"
#include "tables/multilayerlanduserecord.h"
#include "tables/soilrecord.h"

namespace {

// The registry names of the five grids, in the order of StateGrid.
constexpr const char* kStateGridNames[siltingupclass::kStateGrids] = {
    "SiltingUpDisposition", "RainPause", "KineticEnergy", "TimeSinceLastSoilTillage",
    "DirectRunoffSiltingUp"};


}  // namespace

siltingupclass::siltingupclass(int32_t* error, DiagnosticsLog* log,
                               StatisticsRegistryEntry* statistics, int32_t capacity,
                               const char* name, const ModuleSettings& settings)
    : teilmodellklasse(log, name, settings, 1, true) {
  *error = 0;
  // With the module off nothing is set up and *error stays 0.
  if (flowControl == 0) return;
  // An int thrown during set-up becomes *error; any other exception gives 103.
  try {
    *log << "file " << "siltingup" << ", compiled at " << __DATE__ << ", " << __TIME__
         << kEndEntry;
    ExchangeGridsBound();
    // Either glacier grid being present ends the set-up with code 2.
    if (FindGrid("GlacierizedCells", true) > 0 || FindGrid("GlacierCodes", true) > 0)
      Fatal(log, 2,
            "error: Silting-Up module cannot be used when glacier model is active. Remove grids "
            "for glacier codes and glaciated cell fractions from the grid list");
    // layerCount is taken from the first multilayer record, and only when the table has one.
    if (multilayerTable != nullptr && multilayerTable[0].code >= 1)
      layerCount = multilayerTable[1].numLayers;
    // This comes after layerCount, because the layer vectors are sized by it.
    BindInputGrids();
    ReadSection();
    CloseSectionFile();
    WarnSmallSandFractions();
    CreateStatistics(statistics, capacity);
    RegisterStateGrids();
    // The file names are needed only by RegisterStateGrids.
    gridFileNames.clear();
  } catch (int code) {
    *error = code;
  } catch (...) {
    *error = 103;
  }
  // On failure the control file is closed and everything owned is released.
  if (*error != 0) {
    if (controlFile != nullptr) std::fclose(controlFile);
    controlFile = nullptr;
    try {
      // An exception from the release is swallowed, so *error keeps the first code.
      FreeOwned();
    } catch (...) {
      // The first failure is the one reported.
    }
  }
}

void siltingupclass::BindInputGrids() {
  // Each grid is the one at the registry entry that RequireGrid returns for the name.
  auto take = [&](const std::string& n) { return gridRegistry[RequireGrid(n.c_str())].grid; };
  // The elevation is read from registry entry 2 directly.
  elevationGrid = gridRegistry[2].grid;
  // Both vectors hold layerCount + 1 entries; entry 0 stays null, and the layers are
  // 1..layerCount.
  landuseGrids.assign(static_cast<std::size_t>(layerCount) + 1, nullptr);
  coverageGrids.assign(static_cast<std::size_t>(layerCount) + 1, nullptr);
  for (int32_t k = 1; k <= layerCount; ++k) {
    landuseGrids[static_cast<std::size_t>(k)] = take(Numbered("landuse", k));
    coverageGrids[static_cast<std::size_t>(k)] = take(Numbered("vegetation_coverage_degree", k));
  }
  soilTypesGrid = take("soil_types");
  surfaceStorageGrid = take("SurfStorSiltingUp");
  // The HRU grids are bound only in HRU mode.
  if (hruMode != 0) {
    hruGrid = take("HydrologicResponseUnits");
    hruMasterGrid = take("MasterHydrologicResponseUnits");
  }
}

void siltingupclass::WarnSmallSandFractions() {
  // Methods 1 and 2 count such a soil with 1 % sand (SandPercent).
  if (siltingMethod == 3 || soilTable == nullptr) return;
  // The soil count sits in soilTable[0].code.
  for (int32_t s = 1; s <= soilTable[0].code; ++s)
    if (soilTable[s].sand < 0.01)
      *log << "WARNING: " << std::string(moduleName) << ": the soil type " << soilTable[s].code
           << " (" << std::string(soilTable[s].name) << ") has a sand fraction of "
           << soilTable[s].sand
           << ", below 0.01: the silting-up laws take it as 0.01 (1 % sand)" << kEndEntry;
}

void siltingupclass::CreateStatistics(StatisticsRegistryEntry* statistics, int32_t capacity) {
  auto make = [&](ZoneRecord*& records, zonalstatistic*& statistic, Name& file, int32_t code,
                  const char* title) {
    // The statistic gets the address of the records pointer, not a copy of it.
    records = NewZoneStatisticRecords();
    int32_t failed = 0;
    statistic = new zonalstatistic(&failed, log, statistics, capacity, relCellArea, nrows, ncols,
                                   &records, zoneCount, code, 4, file.data(), outputDirectory,
                                   outputCount, outputCodes);
    // The failure code is thrown on to the constructor's catch.
    if (failed != 0) throw static_cast<int>(failed);
    statistic->WriteHeader(title, moduleName, statistics, capacity);
  };
  make(dispositionRecords, dispositionStatistic, dispositionStatisticName,
       dispositionStatisticCode, "Silting_up_disposition_");
  make(directRunoffRecords, directRunoffStatistic, directRunoffStatisticName,
       directRunoffStatisticCode, "Direct_Discharge_Silting_Up");
}

double** siltingupclass::NewZoneGrid() {
  // Only the own rows firstRow..lastRow are allocated.
  double** g = matrix(firstRow, lastRow, 1, ncols, nrows);
  for (int32_t r = firstRow; r <= lastRow; ++r)
    for (int32_t c = 1; c <= ncols; ++c) g[r][c] = zoneGridCells[r][c] == nodata ? nodata : 0.0;
  return g;
}

double*** siltingupclass::StateGridSlot(int32_t k) {
  // The members follow the order of kStateGridNames, so k must lie in 0..kStateGrids - 1.
  double** siltingupclass::*const slots[kStateGrids] = {
      &siltingupclass::dispositionGrid, &siltingupclass::rainPauseGrid,
      &siltingupclass::kineticEnergyGrid, &siltingupclass::tillageTimeGrid,
      &siltingupclass::directRunoffGrid};
  return &(this->*slots[k]);
}

void siltingupclass::RegisterStateGrids() {
  // An entry is free when its internal name is null or empty.
  auto isFree = [&](int32_t i) {
    return gridRegistry[i].internalName == nullptr || gridRegistry[i].internalName[0] == '\0';
  };
  for (int32_t k = 0; k < kStateGrids; ++k) {
    // Each grid takes the next free entry: the entries after the first free
    // one may be taken.
    int32_t i = 1;
    while (i < kGridRegistryFull && !isFree(i)) ++i;
    // With no free entry below kGridRegistryFull the set-up ends with code 12.
    if (i >= kGridRegistryFull)
      Fatal(log, 12, "no free grid left, allowed number of grids is (contact the author)",
            kGridRegistryFull, "!");
    double**& grid = *StateGridSlot(k);
    char* file = gridFileNames[static_cast<std::size_t>(k)].data();
    // In storage read mode 1 every state grid but the direct runoff is read from its file; the
    // direct runoff always starts as a new zone grid.
    if (storageReadMode == 1 && k != kDirectRunoff)
      ReadGrid(file, grid, 0, true, true, 0.0, false, false, false, false);
    else
      grid = NewZoneGrid();
    RegisterGrid(i, file, grid, nullptr, 1, kStateGridNames[k], gridWriteCodes[k], firstRow,
                 lastRow);
    // The entry is kept so that FreeOwned can unregister the grid.
    gridIndices[k] = i;
  }
}

void siltingupclass::SelectInputGrid(bool first) {
  if (flowControl == 0) return;
  // The flag is updated on every call, but the input grid is chosen only while it is still null.
  interceptionFirst = first;
  if (inputGrid != nullptr) return;
  const std::string throughfall = Numbered("throughfall", 0);
  // Snow cover outflow comes first in the list when `first` is true, and throughfall comes first
  // otherwise.
  const int32_t i = first ? RequireOneOfThreeGrids("snowcover_outflow", throughfall.c_str(),
                                                   "precipitation")
                          : RequireOneOfThreeGrids(throughfall.c_str(), "snowcover_outflow",
                                                   "precipitation");
  inputGrid = gridRegistry[i].grid;
}

void siltingupclass::SetupTracers(int32_t* error, int32_t count, TracerSpec* specs,
                                  StatisticsRegistryEntry* registry, int32_t capacity) {
  *error = 0;
  if (flowControl == 0) return;
  try {
    teilmodellklasse::SetupTracers(error, count, specs, registry, capacity);
    // A failure of the base set-up goes on to the catch below with its code.
    if (*error != 0) throw static_cast<int>(*error);
    // The concentration of the water that arrives.
    const char* sources[4] = {"interception_model", "snow_model", "irrigation", "input"};
    for (int32_t t = 1; t <= tracerCount; ++t) {
      // Each name is cut to 99 characters by snprintf.
      char names[4][100];
      for (int32_t s = 0; s < 4; ++s)
        std::snprintf(names[s], sizeof names[s], "concflux_tracer_%1d_%s", t, sources[s]);
      // Tracer t reads the concentration of its arriving water from one of four grids: the
      // interception, snow, irrigation or input flux.
      tracerStates[t].inflowGrid =
          gridRegistry[RequireOneOfFourGrids(names[0], names[1], names[2], names[3])].grid;
    }
  } catch (int code) {
    *error = code;
  } catch (...) {
    *error = 103;
  }
}

void siltingupclass::ReleaseTracers() {
  // The base tracers are released only when the module is active.
  if (flowControl != 0) teilmodellklasse::ReleaseTracers();
}

void siltingupclass::FlushOutputBuffers() {
  if (flowControl == 0) return;
  // Statistics that were never created are skipped.
  for (zonalstatistic* s : {dispositionStatistic, directRunoffStatistic})
    if (s != nullptr) s->FlushLines();
  for (int32_t t = 1; t <= tracerCount && tracerStates != nullptr; ++t)
    if (tracerStates[t].statistic != nullptr) tracerStates[t].statistic->FlushLines();
}

void siltingupclass::FreeOwned() {
  // Everything goes, even when the last lines of a statistic cannot be
  // written; that failure is raised afterwards.
  std::exception_ptr failure;
  const std::pair<zonalstatistic**, ZoneRecord**> statistics[] = {
      {&dispositionStatistic, &dispositionRecords}, {&directRunoffStatistic, &directRunoffRecords}};
  for (const auto& [statistic, records] : statistics) {
    if (*statistic != nullptr) {
      try {
        (*statistic)->Finish();
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
    // The statistic and its records are freed even when Finish threw.
    delete *statistic;
    *statistic = nullptr;
    std::free(*records);
    *records = nullptr;
  }
  for (int32_t k = 0; k < kStateGrids; ++k) {
    double**& grid = *StateGridSlot(k);
    if (grid == nullptr) continue;
    const int32_t index = gridIndices[k];
    // The grid is unregistered only if its registry entry still points at it. This test runs
    // before the grid is freed.
    const bool registered = index > 0 && gridRegistry[index].grid == grid;
    FreeMatrix(grid, firstRow, lastRow, 1, ncols);
    grid = nullptr;
    if (registered) UnregisterGrid(index);
    gridIndices[k] = 0;
  }
  minRainPause.clear();
  parameterSource.clear();
  landuseGrids.clear();
  coverageGrids.clear();
  expressions.clear();
  firstNonFiniteCell.reset();
  nonFiniteWarned.clear();
  gridFileNames.clear();
  // Raised only after everything is released; the constructor swallows it.
  if (failure) std::rethrow_exception(failure);
}

void siltingupclass::ReleaseModule() {
  // The module's own grids and statistics go before the base release.
  if (flowControl != 0) FreeOwned();
  modelobject::ReleaseModule();
}
