// abflussmodellklasse: construction in the order of its steps, the header of
// "[routing_model]", the records shared with the irrigation, and the
// release.
#include "routing/abflussmodellklasse.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "framework/routstatistic.h"
#include "framework/timeseriestable.h"

namespace {

// Moves past the rest of the current line, however long it is.
void SkipLine(std::FILE* stream) {
  // Stops at end of file as well, so a last line without a newline also ends the skip.
  int c;
  while ((c = std::fgetc(stream)) != EOF && c != '\n') {
  }
}

}  // namespace

// Any int thrown during set-up becomes *error, and any other exception becomes 103. The steps run
// in a fixed order, because each one reads further into the control file or uses counts set by an
// earlier step.
abflussmodellklasse::abflussmodellklasse(int32_t* error, DiagnosticsLog* logPointer,
                                         StatisticsRegistryEntry* statistics, int32_t capacity,
                                         const char* name, const ModuleSettings& settings,
                                         int32_t count, TracerSpec* specs, int32_t readMode)
    : teilmodellklasse(logPointer, name, settings, 1, true) {
  *error = 0;
  try {
    elementSettings = settings;
    startHour = settings.hour;
    startDay = settings.day;
    startMonth = settings.month;
    startYear = settings.year;
    statisticsRegistry = statistics;
    if (mpiRank != 0) {
      // The routing works on rank 0; the others keep the switch for the
      // lake exchange and nothing else.
      activeInControlFile = flowControl;
      // With flowControl 0, the getters return null and ReleaseModule skips the routing part on
      // these ranks.
      flowControl = 0;
      // The lake exchange gathers one storage per tracer on every rank.
      tracerCount = count;
      CloseControlFile();
      return;
    }
    activeInControlFile = 1;
    // With the routing off on rank 0, nothing is read or allocated.
    if (flowControl == 0) return;

    *log << "file " << "abfluss" << ", compiled at " << __DATE__ << ", " << __TIME__
         << kEndEntry;
    // Only flowControl 2 switches the compare mode on.
    compareMode = flowControl == 2 ? 1 : 0;
    // The per-subbasin tables hold indices 0..zoneCount, with subbasins counted from 1. Area
    // factors start at 1, and upstreamList has room for 2 x zoneCount + 1 entries.
    const std::size_t n = static_cast<std::size_t>(zoneCount);
    subbasinAreas.areaShare.assign(n + 1, 0.0);
    subbasinAreas.areaFactor.assign(n + 1, 1.0);
    // Shares are copied, entry 0 included, only when a zone table exists; otherwise they stay 0.
    for (std::size_t i = 0; i <= n && zoneRecords != nullptr; ++i)
      subbasinAreas.areaShare[i] = zoneRecords[i].share;
    topology.upstreamList.assign(2 * n + 1, 0);
    topology.downstream.assign(n + 1, 0);
    topology.elementOf.assign(n + 1, 0);
    observedColumn.assign(n + 1, 0);
    readgrids = readMode;

    // The header is read from the current file position, so it must come before the descriptions
    // are counted and read.
    ReadHeader();
    if (timeStep != 60.0)
      *log << "WARNING: the storage constants kh and kv of the routing descriptions count in "
              "routing time steps: with the time step of "
           << timeStep << " minutes of [" << std::string(moduleName)
           << "] they count in steps of that many minutes, not in hours as their unit [h] says"
           << kEndEntry;
    CountDescriptions();
    LogCounts();

    int32_t tracerError = 0;
    // A tracer error is rethrown as int so that the catch below stores it.
    SetupTracers(&tracerError, count, specs, statistics, capacity);
    if (tracerError != 0) throw static_cast<int>(tracerError);

    // Needs tracerCount from SetupTracers and descriptionCount from CountDescriptions.
    AllocateSharedRecords();
    ReadLakeSettings("[lake_model]");
    RegisterPrecOnLakes();
    ReadDescriptions();
    // Runs only after ReadDescriptions has filled elements.
    FinishElements();
    // Uses qstatFileName and qstatCode read by ReadHeader.
    CreateRoutedStatistic(statistics, capacity);
    // Uses subIntervals from the header and totals.zl from the counting.
    AllocateStepArrays();
    OpenObservedFile();
    CloseControlFile();
  } catch (int code) {
    *error = code;
  } catch (...) {
    *error = 103;
  }
  // On failure an open control file is closed here, so the handle does not outlive the set-up.
  if (*error != 0 && controlFile != nullptr) {
    std::fclose(controlFile);
    controlFile = nullptr;
  }
}

abflussmodellklasse::~abflussmodellklasse() {
  // FreeArrays nulls what it frees, so running after ReleaseModule frees nothing twice.
  FreeArrays();
  // Without a release the registry may be gone: only the grid goes.
  if (PrecOnLakes != nullptr) FreeMatrix(PrecOnLakes, 1, nrows, 1, ncols);
}

void abflussmodellklasse::ReadHeader() {
  // All four values must be read; the rest of the line is then skipped.
  if (std::fscanf(controlFile, "%lf%lf%lf%d", &qmin, &qmax, &tableIntervals, &subIntervals) != 4)
    Fatal(log, 17,
          "values for min/max specific discharge and/or discharge and time interval splitting   "
          "\nnot found in control file");
  SkipLine(controlFile);
  // The channel tables take logarithms of qmin and qmax / qmin, divide by
  // the intervals and size their arrays by the intervals and sub-intervals.
  const std::string section = SectionName();
  // The tests are negated so that NaN fails them too.
  if (!(qmin > 0.0) || !std::isfinite(qmin))
    Fatal(log, 17, "error in control file, the minimum specific discharge of ", section,
          " must be above 0 (given: ", qmin, ")");
  if (!(qmax >= qmin) || !std::isfinite(qmax))
    Fatal(log, 17, "error in control file, the maximum specific discharge of ", section,
          " must not be below the minimum ", qmin, " (given: ", qmax, ")");
  // tableIntervals is a double and must lie from 1 up to below 1e7.
  if (!(tableIntervals >= 1.0) || !(tableIntervals < 1e7))
    Fatal(log, 17, "error in control file, the number of intervals of the tables of ", section,
          " must be 1 or more (given: ", tableIntervals, ")");
  if (subIntervals < 1)
    Fatal(log, 17, "error in control file, the number of time sub-intervals of ", section,
          " must be 1 or more (given: ", subIntervals, ")");

  ReadValuePair(controlFile, "%s%d", Word(qstatFileName), &qstatCode,
                "name of the Qstatfiles for ", line);
  ReadValue(controlFile, "%s", Word(observedFileName), "name of spec.discharge files for ", line);
  ReadValue(controlFile, "%d", &columnDescriptorCount, "number column descriptors for", line);
  // The descriptor pairs follow their count and come before the R-square offset.
  ReadColumnPairs();
  ReadValue(controlFile, "%d", &r2StartOffset,
            "Zeitoffset fuer Beginn der R-square-Berechnung fuer ", line);
}

void abflussmodellklasse::ReadColumnPairs() {
  // With no pairs nothing is read, not even the end of the line.
  if (columnDescriptorCount <= 0) return;
  // Each pair is a sub-basin code, read as a 64-bit number, followed by an observed column.
  for (int32_t i = 1; i <= columnDescriptorCount; ++i) {
    long long code = 0;
    int column = 0;
    if (std::fscanf(controlFile, "%lld", &code) != 1)
      Fatal(log, 17, "error reading a subbasin index for column indexing in routing model");
    if (std::fscanf(controlFile, "%d", &column) != 1)
      Fatal(log, 17, "error reading a column number for column indexing in routing model");
    // A negative column would read before the observed rows.
    if (column < 0)
      Fatal(log, 17, "error reading a column number for column indexing in routing model: ",
            column);
    // One pair list may serve several models: pairs of other models'
    // sub-basins are left out.
    const int32_t index = SubbasinIndex(code);
    // Index 0 means the code is not a subbasin of this model.
    if (index == 0) {
      *log << "WARNING: observed discharge column " << column << " is given for code " << code
           << ", which is no subbasin of this model: the pair is ignored" << kEndEntry;
      continue;
    }
    // A later pair for the same subbasin replaces the earlier column; subbasins without a pair
    // keep column 0.
    observedColumn[index] = column;
  }
  SkipLine(controlFile);
}

std::string abflussmodellklasse::SectionName() const {
  std::string name = "[";
  name += moduleName;
  name += "]";
  return name;
}

int32_t abflussmodellklasse::SubbasinIndex(int64_t code) const {
  // The range is checked before zoneCodeMap is read, and only indices 1..zoneCount are accepted,
  // so 0 always means not found.
  if (code < 0 || code > highestZoneCode || zoneCodeMap == nullptr) return 0;
  const int32_t index = zoneCodeMap[code];
  return index >= 1 && index <= zoneCount ? index : 0;
}

// The channel total adds ol and sumtrib, while the tributary total adds joined as well.
void abflussmodellklasse::LogCounts() {
  *log << "number inbetween areas (routings)    : " << descriptionCount << kEndEntry;
  *log << "number tributaries  total      (OL)  : " << totals.ol + totals.joined + totals.sumtrib
       << kEndEntry;
  *log << " - flowing into another at the end   : " << totals.ol << kEndEntry;
  *log << " - flowing into another at the start : " << totals.joined + totals.sumtrib
       << kEndEntry;
  *log << "so the total of routingchannels is   : " << totals.ol + totals.sumtrib << kEndEntry;
  *log << "number of inflows              (ZL)  : " << totals.zl << kEndEntry;
  *log << "number of abstractions         (AL)  : " << totals.al << kEndEntry;
  *log << "number reservoirs              (SP)  : " << totals.sp << kEndEntry;
}

void abflussmodellklasse::AllocateSharedRecords() {
  // Rows 0..tracerCount are the tracers and columns 0..zoneCount the subbasins; the elements
  // receive both matrices in FinishElements.
  maxirrig = matrix(0, tracerCount, 0, zoneCount, tracerCount);
  maxirrigFromReservoirs = matrix(0, tracerCount, 0, zoneCount, tracerCount);
  irrigationTaken.assign(static_cast<std::size_t>(zoneCount) + 1, 0);
  // Cleared before the resize so that no element from an earlier set-up survives; index 0 stays
  // unused.
  elements.clear();
  elements.resize(static_cast<std::size_t>(descriptionCount) + 1);
}

void abflussmodellklasse::RegisterPrecOnLakes() {
  // Slot 0 is never used; a slot is free only when both its grid and its name are null.
  int32_t index = 1;
  // A stack's entry holds no grid but is taken all the same.
  while (index < kGridRegistryFull &&
         (gridRegistry[index].grid != nullptr || gridRegistry[index].internalName != nullptr))
    ++index;
  if (index >= kGridRegistryFull) Fatal(log, 12, "no more free grids in memory, (max. 1000)!");
  // Rank 0 gathers the lake cells of every process into it.
  PrecOnLakes = matrix(1, nrows, 1, ncols, nrows);
  RegisterGrid(index, "PrecOnLakes", PrecOnLakes, nullptr, 0, "PrecOnLakes", 0, 1, lastRow);
  // The index is kept for UnregisterGrid in ReleaseModule.
  precOnLakesIndex = index;
}

void abflussmodellklasse::ReadLakeSettings(const char* section) {
  // Without a lake_codes grid, lakeModel and readgrids keep their values.
  if (FindGrid("lake_codes") == 0) {
    *log << "INFO: no LAKE-grid was found in " << std::string(moduleName) << "\n"
         << "Lake modelling is switched off for " << std::string(moduleName) << ".\n"
         << kEndEntry;
    return;
  }
  // After construction (the ranks above 0) the control file is closed.
  const bool opened = controlFile == nullptr;
  // The file is opened here only if it was closed, and then closed again here, both on success and
  // before an exception is passed on.
  if (opened) {
    controlFile = std::fopen(controlFileName, "r");
    if (controlFile == nullptr) Fatal(log, 28, "error opening ", controlFileName);
  }
  try {
    FindSection(section, true);
    ReadValue(controlFile, "%d", &lakeModel, "flow control parameter for ", line);
    // A non-zero hruMode switches off the lake model and the grid reading, whatever the file says.
    if (hruMode != 0) {
      lakeModel = 0;
      readgrids = 0;
    } else if (lakeModel == 0) {
      readgrids = 0;
    } else {
      // The three lines between the switch and readgrids are skipped.
      for (int i = 0; i < 3; ++i) SkipLine(controlFile);
      ReadValue(controlFile, "%d", &readgrids, "readgrids for ", line);
    }
  } catch (...) {
    if (opened && controlFile != nullptr) {
      std::fclose(controlFile);
      controlFile = nullptr;
    }
    throw;
  }
  if (opened) CloseControlFile();
}

// Each loop runs over all elements before the next loop starts, so the control file is read
// element by element for the reservoir rules first, then again for the abstraction rules.
void abflussmodellklasse::FinishElements() {
  for (int32_t k = 1; k <= elementCount; ++k) elements[k]->ReadReservoirRules(controlFile);
  for (int32_t k = 1; k <= elementCount; ++k) elements[k]->ReadAbstractionRules(controlFile);
  maxStorageElements = 0.0;
  // Each element receives the running value and returns the next one, starting from 0.
  for (int32_t k = 1; k <= elementCount; ++k)
    maxStorageElements = elements[k]->MaxStorageElements(maxStorageElements);
  for (int32_t k = 1; k <= elementCount; ++k) {
    elements[k]->CheckSubbasinAreas();
    elements[k]->WriteWqTables();
    elements[k]->SetIrrigationLimits(maxirrig, maxirrigFromReservoirs);
    elements[k]->SetIrrigationTakenFlags(irrigationTaken.data());
  }
}

void abflussmodellklasse::CreateRoutedStatistic(StatisticsRegistryEntry* registry,
                                                int32_t capacity) {
  // The statistic sums in its records: a copy of the zone table, so that the
  // zone table the other modules share keeps its weights.
  routedRecords = static_cast<ZoneRecord*>(
      CheckedCalloc(sizeof(ZoneRecord) * (static_cast<std::size_t>(zoneCount) + 1), 1));
  // Entry 0 is copied too; without a zone table the records stay zero from calloc.
  for (int32_t i = 0; i <= zoneCount && zoneRecords != nullptr; ++i) routedRecords[i] = zoneRecords[i];
  int32_t statisticError = 0;
  routedStatistic = std::make_unique<routstatistic>(
      &statisticError, log, registry, capacity, nullptr, 1, 1, &routedRecords,
      subbasinAreas.areaShare.data(), zoneCount, qstatCode, 5, qstatFileName, outputDirectory,
      outputCount, outputCodes);
  // A statistic error is rethrown as int for the constructor's catch.
  if (statisticError != 0) throw static_cast<int>(statisticError);

  FindSection("[output_interval]", true);
  // The two lines after the section name are skipped to reach the measure.
  SkipLine(controlFile);
  SkipLine(controlFile);
  ReadValue(controlFile, "%d", &outputMeasure, "routed discharge measure in [output_interval]",
            line);
  // 0 gives millimetres per subbasin, 1 gives cubic metres per second, and any other value an
  // unknown measure.
  const char* title = outputMeasure == 0   ? "routed discharge [mm per subbasin] "
                      : outputMeasure == 1 ? "routed discharge [ m3 per sec ] "
                                           : "routed discharge (unknown measure)";
  routedStatisticEntry = routedStatistic->WriteHeader(title, moduleName, registry, capacity);
}

// Flat vectors with pointer tables over them give channelLines[t][p] and subFlow[t][s][p]. With
// tracerCount 1, zoneCount 3, totals.zl 1 and subIntervals 2 there are 2 tracers, 5 positions and
// 3 intervals, so subFlowStorage holds 30 doubles and subFlow[1][2] starts at (1 x 3 + 2) x 5 =
// 25. The storage vectors must not be resized afterwards, or the pointer tables dangle.
void abflussmodellklasse::AllocateStepArrays() {
  const std::size_t tracers = static_cast<std::size_t>(tracerCount) + 1;
  const std::size_t positions = static_cast<std::size_t>(zoneCount + totals.zl) + 1;
  const std::size_t intervals = static_cast<std::size_t>(subIntervals) + 1;
  // The channel-line pointers start null for every tracer and position.
  channelLineStorage.assign(tracers * positions, nullptr);
  channelLineTracers.assign(tracers, nullptr);
  for (std::size_t t = 0; t < tracers; ++t)
    channelLineTracers[t] = channelLineStorage.data() + t * positions;
  channelLines = channelLineTracers.data();

  subFlowStorage.assign(tracers * intervals * positions, 0.0);
  subFlowRows.assign(tracers * intervals, nullptr);
  subFlowTracers.assign(tracers, nullptr);
  for (std::size_t t = 0; t < tracers; ++t) {
    subFlowTracers[t] = subFlowRows.data() + t * intervals;
    for (std::size_t s = 0; s < intervals; ++s)
      subFlowRows[t * intervals + s] = subFlowStorage.data() + (t * intervals + s) * positions;
  }
  subFlow = subFlowTracers.data();
}

// Swapping with empty vectors releases their memory, which clear would keep. Every pointer is
// nulled, so a second call finds nothing left to free. The matrices are freed with the bounds they
// were allocated with, so tracerCount and zoneCount must not change in between.
void abflussmodellklasse::FreeArrays() {
  elements.clear();
  if (maxirrig != nullptr) FreeMatrix(maxirrig, 0, tracerCount, 0, zoneCount);
  if (maxirrigFromReservoirs != nullptr)
    FreeMatrix(maxirrigFromReservoirs, 0, tracerCount, 0, zoneCount);
  maxirrig = maxirrigFromReservoirs = nullptr;
  routedStatistic.reset();
  std::free(routedRecords);
  routedRecords = nullptr;
  observedTable.reset();
  for (auto* pointers : {&observedWindow, &fitSumsLin, &fitSumsLog, &subFlowRows})
    std::vector<double*>().swap(*pointers);
  for (auto* values : {&fitStorage, &observedStorage, &subFlowStorage, &stepFlowStorage, &simulated})
    std::vector<double>().swap(*values);
  std::vector<double**>().swap(subFlowTracers);
  std::vector<double*>().swap(stepFlowRows);
  stepFlow = nullptr;
  std::vector<double**>().swap(channelLineTracers);
  std::vector<double*>().swap(channelLineStorage);
  subFlow = nullptr;
  channelLines = nullptr;
  topology = RoutingTopology{};
  subbasinAreas = SubbasinAreaTable{};
  std::vector<int32_t>().swap(observedColumn);
}

void abflussmodellklasse::ReleaseModule() {
  // The storage section is written and the fit statistics are reported only after a completed
  // initialisation. The fit statistics need observedTable, so they come before its reset.
  if (flowControl > 0) {
    if (initComplete != 0) WriteStorageSection();
    storageFileName.reset();
    ReleaseTracers();
    if (initComplete != 0 && mpiRank == 0 && observedTable != nullptr &&
        routedStatistic != nullptr)
      routedStatistic->WriteFitStatistics(fitSumsLin.data(), fitSumsLog.data());
    observedTable.reset();
    if (routedStatistic != nullptr) routedStatistic->Finish();
    for (int32_t k = 1; k < static_cast<int32_t>(elements.size()); ++k) {
      if (elements[k] == nullptr) continue;
      // A release after a failed set-up is silent, the elements too.
      elements[k]->log = log;
      elements[k]->ReleaseModule();
    }
    FreeArrays();
  }
  // The grid is unregistered before it is freed, so the registry keeps no pointer to freed memory;
  // the base release comes last.
  if (PrecOnLakes != nullptr) {
    UnregisterGrid(precOnLakesIndex);
    FreeMatrix(PrecOnLakes, 1, nrows, 1, ncols);
    PrecOnLakes = nullptr;
    precOnLakesIndex = 0;
  }
  teilmodellklasse::ReleaseModule();
}

int32_t abflussmodellklasse::CountOccurrences(const char* textToSearch, const char* pattern) {
  // Counts overlapping matches, since each search restarts one character after the last hit: the
  // pattern aa in aaa counts 2. Null text, a null pattern or an empty pattern gives 0.
  if (textToSearch == nullptr || pattern == nullptr || pattern[0] == '\0') return 0;
  int32_t count = 0;
  for (const char* at = std::strstr(textToSearch, pattern); at != nullptr;
       at = std::strstr(at + 1, pattern))
    ++count;
  return count;
}

double** abflussmodellklasse::GetMaxIrrigation() {
  // Returns null whenever flowControl is 0, which the constructor sets on every rank other than 0.
  return flowControl != 0 ? maxirrig : nullptr;
}
double** abflussmodellklasse::GetMaxIrrigationFromReservoirs() {
  return flowControl != 0 ? maxirrigFromReservoirs : nullptr;
}
RoutingTopology* abflussmodellklasse::GetRoutingTopology() {
  return flowControl != 0 ? &topology : nullptr;
}
SubbasinAreaTable* abflussmodellklasse::GetSubbasinAreas() {
  return flowControl != 0 ? &subbasinAreas : nullptr;
}

