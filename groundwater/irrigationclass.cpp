// irrigationclass: the set-up (section, grids, accumulators, statistics),
// the wiring to the routing and the soil, the tracers and the release.
#include "groundwater/irrigationclass.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>

#include "app/tracerstate.h"
#include "framework/calendar.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "framework/parallel.h"
#include "framework/zonalstatistic.h"
#include "tables/irrigationrule.h"

// The constructor reads two statistic name and code pairs from the control file, binds the
// required grids and creates the statistics. Any failure ends in *error: a thrown int as its code,
// 1 for a failed allocation and 103 otherwise.
irrigationclass::irrigationclass(int32_t* error, DiagnosticsLog* log,
                                 StatisticsRegistryEntry* statistics, int32_t capacity,
                                 const char* name, const ModuleSettings& settings,
                                 IrrigationRule* table)
    : teilmodellklasse(log, name, settings, 1, true) {
  *error = 0;
  // In HRU mode or with flow control off, the module builds nothing and reports no error.
  if (hruMode != 0 || flowControl == 0) return;
  try {
    // The rules must be stored before WarnEntriesThatAreNoDates, which reads them.
    irrigationRules = table;
    *log << "file " << "irrigate" << ", compiled at " << __DATE__ << ", " << __TIME__ << kEndEntry;
    WarnEntriesThatAreNoDates();
    ExchangeGridsBound();
    // Both name buffers are zeroed, so a name that is never read stays an empty string. A null
    // from calloc becomes error 1 through bad_alloc.
    groundwaterStatisticName = static_cast<char*>(std::calloc(kTextBufferSize, 1));
    surfaceWaterStatisticName = static_cast<char*>(std::calloc(kTextBufferSize, 1));
    if (groundwaterStatisticName == nullptr || surfaceWaterStatisticName == nullptr)
      throw std::bad_alloc();
    // The groundwater name and code come from the next control-file entry, and the surface-water
    // pair from the one after; swapping the two calls would swap the statistics.
    ReadValuePair(controlFile, "%s%d", Word(groundwaterStatisticName, kTextBufferSize),
                  &groundwaterStatisticCode, "Name des GWSTANDstatfiles fuer ", line);
    ReadValuePair(controlFile, "%s%d", Word(surfaceWaterStatisticName, kTextBufferSize),
                  &surfaceWaterStatisticCode, "Name des GWSTANDstatfiles fuer ", line);
    CloseControlFile();
    BindGrids();
    CreateStatistics(statistics, capacity);
  } catch (int code) {
    *error = code;
  } catch (const std::bad_alloc&) {
    *error = 1;
  } catch (...) {
    *error = 103;
  }
  // On failure, the control file is closed if still open and everything built so far is freed. An
  // exception from FreeOwned is swallowed so that *error keeps the first code.
  if (*error != 0) {
    if (controlFile != nullptr) std::fclose(controlFile);
    controlFile = nullptr;
    try {
      FreeOwned();
    } catch (...) {
      // The first failure is the one reported.
    }
  }
}

// A schedule entry such as 31 April or month 13 can never apply: the rule
// is kept as read, and the user learns which entry it is.
void irrigationclass::WarnEntriesThatAreNoDates() {
  // Element 0 holds the number of rules in its code field; the rules themselves are at 1 to that
  // number. Without a table, nothing is checked.
  const int32_t rules = irrigationRules != nullptr ? irrigationRules[0].code : 0;
  for (int32_t k = 1; k <= rules; ++k) {
    const IrrigationRule& rule = irrigationRules[k];
    // Only schedule methods 1 and 2 have their month and day entries checked.
    if (rule.method != 1 && rule.method != 2) continue;
    // Schedule entries run from 1 to tabcnt; element 0 is not checked.
    for (int i = 1; i <= rule.tabcnt; ++i) {
      const long m = rule.month[static_cast<std::size_t>(i)];
      const long d = rule.day[static_cast<std::size_t>(i)];
      if (IsCalendarDate(m, d)) continue;
      *log << "WARNING: " << std::string(moduleName) << ": irrigation type " << rule.code << " ("
           << std::string(rule.name) << "), schedule entry " << i << ": month " << m << ", day "
           << d << " is no date, so the entry never applies" << kEndEntry;
    }
  }
}

void irrigationclass::BindGrids() {
  // take keeps only the grid. Precipitation, irrigation amounts and root depth also keep their
  // registry index, because they are looked up again by index.
  auto take = [&](const char* n) { return gridRegistry[RequireGrid(n)].grid; };
  precipitationIndex = RequireGrid("precipitation");
  precipitationGrid = gridRegistry[precipitationIndex].grid;
  irrigationCodesGrid = take("irrigation_codes");
  maxPumpingGrid = take("Max_Pumping");
  amountsIndex = RequireGrid("irrigation_amounts");
  irrigationAmountsGrid = gridRegistry[amountsIndex].grid;
  sb1Grid = take("SB_1_grid");
  sbLowGrid = take("SBLOW_grid");
  sbHighGrid = take("SBHIGH_grid");
  etr2etpGrid = take("ETR2ETP");
  char rootDepthName[kModuleNameSize];
  // This yields the grid name "root_depth1", the root depth of layer 1.
  std::snprintf(rootDepthName, sizeof rootDepthName, "%s%d", "root_depth", 1);
  rootDepthIndex = RequireGrid(rootDepthName);
  rootDepthGrid = gridRegistry[rootDepthIndex].grid;
}

void irrigationclass::CreateStatistics(StatisticsRegistryEntry* statistics, int32_t capacity) {
  groundwaterRecords = NewZoneStatisticRecords();
  surfaceWaterRecords = NewZoneStatisticRecords();
  irrigationDemand.records = NewZoneStatisticRecords();
  irrigationDemand.subbasinCount = zoneCount;
  // The weights of all three record arrays are zeroed for zones 0 to zoneCount before any
  // statistic uses them.
  for (ZoneRecord* records : {groundwaterRecords, surfaceWaterRecords, irrigationDemand.records})
    for (int32_t s = 0; s <= zoneCount; ++s)
      records[s].weight = records[s].weightedSum = records[s].weightSum = 0.0;
  // Cell areas weight the statistics only when a "RelCellArea" grid is registered; otherwise the
  // weight grid passed on is null.
  double** weightGrid = FindGrid("RelCellArea", true) > 0 ? relCellArea : nullptr;
  auto make = [&](ZoneRecord** records, zonalstatistic*& statistic, char* file, int32_t code,
                  const char* title) {
    int32_t failed = 0;
    statistic = new zonalstatistic(&failed, log, statistics, capacity, weightGrid, nrows, ncols,
                                   records, zoneCount, code, 4, file, outputDirectory,
                                   outputCount, outputCodes);
    // The statistic pointer is already assigned when this throws, so FreeOwned finishes and
    // deletes the failed object too.
    if (failed != 0) throw static_cast<int>(failed);
    statistic->WriteHeader(title, moduleName, statistics, capacity);
  };
  make(&groundwaterRecords, groundwaterStatistic, groundwaterStatisticName,
       groundwaterStatisticCode, "irrigation water amount from groundwater [mm]");
  make(&surfaceWaterRecords, surfaceWaterStatistic, surfaceWaterStatisticName,
       surfaceWaterStatisticCode, "irrigation water amount from  surface water [mm]");
  // Each zone, including 0, starts with reservoir share 0 and cut factor 1.
  reservoirShare.assign(static_cast<std::size_t>(zoneCount) + 1, 0.0);
  cutFactor.assign(static_cast<std::size_t>(zoneCount) + 1, 1.0);
}

void irrigationclass::SetTotalRunoffArray(double** runoff) {
  if (flowControl != 0) totalRunoff = runoff;
}

IrrigationDemandTable* irrigationclass::GetIrrigationDemand() {
  // A caller gets null while the module is off or before the demand records exist.
  return flowControl != 0 && irrigationDemand.records != nullptr ? &irrigationDemand : nullptr;
}

void irrigationclass::SetRiverflowTable(RiverflowRecord* table) {
  if (flowControl != 0) riverflowTable = table;
}

// The routing holds its arrays on process 0 alone, where the irrigation
// computes: what process 0 has decides on every process, so that all stop
// together. 0: present, 1: missing, 2: the second one missing.
int irrigationclass::MissingOnProcessZero(const void* first, const void* second) {
  // For example, a null first array gives 1; a present first and a null second array give 2.
  int missing = first == nullptr ? 1 : (second == nullptr ? 2 : 0);
  // Every process takes the value process 0 found, so every process must make this call at the
  // same point.
  if (mpiSize > 1) parallel::Broadcast(&missing, 1, 0);
  return missing;
}

void irrigationclass::SetIrrigationLimits(double** fromRivers, double** fromReservoirs) {
  if (flowControl == 0) return;
  if (const int missing = MissingOnProcessZero(fromRivers, fromReservoirs); missing != 0)
    Fatal(log, 60, "if irrigation is modelled, also routing has to be modelled!",
          missing == 1 ? "\n(Adress of array maxirrig[] is NULL\n"
                       : "\n(Adress of array maxirrigFromReservoirs[] is NULL\n");
  maxirrig = fromRivers;
  maxirrigFromReservoirs = fromReservoirs;
}

void irrigationclass::SetRoutingTarget(RoutingTopology* topology) {
  if (flowControl == 0) return;
  // The same pointer is passed twice, so only 0 or 1 can come back.
  if (MissingOnProcessZero(topology, topology) != 0)
    Fatal(log, 60, "if irrigation is modelled, also routing has to be modelled! ",
          "\n(Adress of array routing-target is NULL)\n");
  routingTarget = topology;
}

void irrigationclass::SetSubbasinAreas(SubbasinAreaTable* areas) {
  if (flowControl == 0) return;
  if (MissingOnProcessZero(areas, areas) != 0)
    Fatal(log, 60, "if irrigation is modelled, also routing has to be modelled!",
          " \n(Adress of array abfrel is NULL)\n");
  subbasinAreas = areas;
}

void irrigationclass::SetupTracers(int32_t* error, int32_t count, TracerSpec* specs,
                                   StatisticsRegistryEntry* registry, int32_t capacity) {
  *error = 0;
  if (flowControl == 0 || hruMode != 0) return;
  try {
    // The base call sets tracerCount; its nonzero error is rethrown so the catch keeps that code.
    teilmodellklasse::SetupTracers(error, count, specs, registry, capacity);
    if (*error != 0) throw static_cast<int>(*error);
    for (int32_t t = 1; t <= tracerCount; ++t) {
      char name[kModuleNameSize];
      // For example, tracer 2 looks up "concflux_tracer_2_input", which must already be registered
      // or RequireGrid handles the miss.
      std::snprintf(name, sizeof name, "concflux_tracer_%1d_%s", t, "input");
      tracerStates[t].inflowGrid = gridRegistry[RequireGrid(name)].grid;
    }
  } catch (int code) {
    *error = code;
  } catch (...) {
    *error = 103;
  }
}

void irrigationclass::LinkTracerStorages() {
  if (flowControl == 0 || hruMode != 0 || tracerCount < 1) return;
  // The array is allocated only once with null entries, tracerCount + 1 long, and index 0 unused.
  // Later calls overwrite the same entries.
  if (storageConcentrationGrids == nullptr)
    storageConcentrationGrids = new double**[static_cast<std::size_t>(tracerCount) + 1]();
  for (int32_t t = 1; t <= tracerCount; ++t) {
    char name[kModuleNameSize];
    // For example, tracer 1 binds "concstor_tracer_1_unsatzon_model".
    std::snprintf(name, sizeof name, "concstor_tracer_%d_%s", t, "unsatzon_model");
    storageConcentrationGrids[t] = gridRegistry[RequireGrid(name)].grid;
  }
}

void irrigationclass::ReleaseTracers() {
  if (flowControl == 0 || hruMode != 0) return;
  teilmodellklasse::ReleaseTracers();
  // FreeOwned deletes the same array, so it is nulled here to avoid a second delete.
  delete[] storageConcentrationGrids;
  storageConcentrationGrids = nullptr;
}

void irrigationclass::FlushOutputBuffers() {
  if (flowControl == 0 || hruMode != 0) return;
  // Flushing writes buffered lines without finishing the statistics, so both stay usable.
  for (zonalstatistic* s : {groundwaterStatistic, surfaceWaterStatistic})
    if (s != nullptr) s->FlushLines();
  for (int32_t t = 1; t <= tracerCount && tracerStates != nullptr; ++t)
    if (tracerStates[t].statistic != nullptr) tracerStates[t].statistic->FlushLines();
}

void irrigationclass::FreeOwned() {
  // Everything goes, even when the last lines of a statistic cannot be
  // written; that failure is raised afterwards.
  std::exception_ptr failure;
  // Finish is attempted on each statistic and the first exception is kept, but each statistic is
  // deleted either way.
  for (zonalstatistic** statistic : {&groundwaterStatistic, &surfaceWaterStatistic}) {
    if (*statistic != nullptr) {
      try {
        (*statistic)->Finish();
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
    delete *statistic;
    *statistic = nullptr;
  }
  for (ZoneRecord** records : {&groundwaterRecords, &surfaceWaterRecords, &irrigationDemand.records}) {
    std::free(*records);
    *records = nullptr;
  }
  irrigationDemand.subbasinCount = 0;
  std::free(groundwaterStatisticName);
  std::free(surfaceWaterStatisticName);
  groundwaterStatisticName = surfaceWaterStatisticName = nullptr;
  // Only work grids marked as owned are freed; the others belong to other modules.
  for (WorkGrid& w : workGrids)
    if (w.owned) FreeMatrix(w.work, 1, nrows, 1, ncols);
  workGrids.clear();
  workGridsReady = false;
  delete[] storageConcentrationGrids;
  storageConcentrationGrids = nullptr;
  // The saved failure is raised only after all memory is released, so a caller never sees a
  // half-freed module.
  if (failure) std::rethrow_exception(failure);
}

void irrigationclass::ReleaseModule() {
  // In HRU mode, neither this module's memory nor the base class release is touched.
  if (hruMode != 0) return;
  if (flowControl != 0) FreeOwned();
  // The base release runs even when flow control is off and FreeOwned was skipped.
  modelobject::ReleaseModule();
}
