// defaultini: construction, the hand-over of the settings, the sub-step
// count and the release of everything the set-up read or made.
#include "control/defaultini.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "framework/mpiruns.h"
#include "framework/zonalstatistic.h"

// Failures in the body reach the caller through *error: a thrown int becomes that code, anything
// else 103.
defaultini::defaultini(int32_t* error, DiagnosticsLog* logPointer, const char* controlFileText,
                       StatisticsRegistryEntry* statistics, int32_t capacity, int32_t variant,
                       GridRegistryEntry* registry)
    : modelobject(logPointer, controlFileText, 0, false, false, nullptr, nullptr, nullptr,
                  nullptr, nullptr, 0, nullptr) {
  *error = 0;
  try {
    statisticsRegistry = statistics;
    statisticsCapacity = capacity;
    *log << "file " << "defltuzr" << ", compiled at " << __DATE__ << ", " << __TIME__
         << kEndEntry;
    std::snprintf(moduleName, kModuleNameSize, "%s", "defaults");
    soilModelVariant = variant;
    gridRegistry = registry;
    // Holds the control-file name for GetSettings, which frees it; ReleaseModule frees it when
    // GetSettings never ran.
    nameBuffer = static_cast<char*>(CheckedCalloc(kTextBufferSize, 1));
    setupStep = 0;
  } catch (int code) {
    *error = code;
  } catch (...) {
    *error = 103;
  }
}

// Copies the name (cut to kTextBufferSize bytes, empty when the buffer is gone) and frees the
// buffer, so a second call hands out an empty name.
void defaultini::GetSettings(char* nameOut, ModelSettings* s) {
  std::snprintf(nameOut, kTextBufferSize, "%s", nameBuffer != nullptr ? nameBuffer : "");
  std::free(nameBuffer);
  nameBuffer = nullptr;

  s->messageInterval = outputMessageInterval;
  s->radiusWarning = radiusWarning;
  s->minToIntEnd = minToIntEnd;
  s->meteoCount = meteoCount;
  s->latitude = latitude;
  s->longitude = longitude;
  s->referenceMeridian = referenceMeridian;
  s->timeShift = timeShift;
  s->meteoNames = meteoNames;
  s->outputCount = outputListCount;
  // An empty output list hands over null rather than the pointer.
  s->outputCodes = outputListCount > 0 ? outputListCodes : nullptr;
  s->standardGridCount = standardGridCount;
  s->zoneCodeMap = zoneCodeMap;
  s->zoneRecords = zoneRecords;
  s->rowRanges = rowRanges;
  s->zoneCount = zoneCount;
  s->highestZoneCode = highestZoneCode;
  s->regionRecords = regionRecords;
  s->regionCount = regionCount;
  s->highestRegionCode = highestRegionCode;
  s->regionCodeMap = regionCodeMap;
  s->ncols = ncols;
  s->nrows = nrows;
  s->firstRow = firstRow;
  s->lastRow = lastRow;
  s->xllcorner = xllcorner;
  s->yllcorner = yllcorner;
  s->cellSize = cellSize;
  s->nodata = nodata;
  s->startHour = hour;
  s->startDay = day;
  s->startMonth = month;
  s->startYear = year;
  s->endHour = endHour;
  s->endDay = endDay;
  s->endMonth = endMonth;
  s->endYear = endYear;
  s->landuseTable = landuseTable;
  s->soilTable = soilTable;
  // The irrigation table is handed over only to the Richards model variant (2) with irrigation
  // switched on.
  s->irrigationTable = soilModelVariant == 2 && irrigationSwitch != 0 ? irrigationTable : nullptr;
  s->multilayerTable = multilayerTable;
  s->writeAscii = writeAscii;
  s->writeDouble = writeDouble;
  s->inputDirectory = inputDirectoryText;
  s->outputDirectory = outputDirectoryText;
  s->cellCounts = cellCounts;
  s->haloSend = haloSendList;
  s->haloReceive = haloReceiveList;
  // From here on FreeUnclaimedSettings leaves the handed-over pieces to the receiver.
  settingsHandedOver = true;
}

// Reads with a second stream. The current one is set aside because FindSection reads controlFile,
// and it is put back before the new stream is closed. A missing section gives 1; a section without
// a number is a control-file error.
int32_t defaultini::ReadSubstepCount() {
  std::FILE* saved = controlFile;
  controlFile = std::fopen(controlFileName, "r");
  if (controlFile == nullptr) {
    // Restored before Fatal, so the stream set aside is still the one ReleaseModule closes.
    controlFile = saved;
    Fatal(log, 28, "Error opening ", controlFileName);
  }
  int32_t count = 1;
  if (FindSection("[soil_surface_groundwater_substeps]", false) &&
      std::fscanf(controlFile, "%d", &count) != 1)
    ControlFileError("sub step counter from [soil_surface_groundwater_substeps] not found", "");
  std::FILE* stream = controlFile;
  controlFile = saved;
  if (std::fclose(stream) != 0) Fatal(log, 11, "error closing ", controlFileName);
  subStepCount = count;
  return count;
}

// Frees only what GetSettings would have handed over, and nulls each pointer so a later call frees
// nothing twice.
void defaultini::FreeUnclaimedSettings() {
  if (settingsHandedOver) return;
  if (meteoNames != nullptr) {
    for (int32_t i = 1; i <= meteoCount; ++i) std::free(meteoNames[i]);
    std::free(meteoNames);
  }
  std::free(outputListCodes);
  std::free(cellCounts);
  delete haloSendList;
  delete haloReceiveList;
  meteoNames = nullptr;
  outputListCodes = nullptr;
  cellCounts = nullptr;
  haloSendList = haloReceiveList = nullptr;
}

// Releases in this order: the coupling sums and the tables first, and the start-time stack is
// written out before the vegetation grids go. The grid statistics go before the registry's grids,
// and the base class last.
void defaultini::ReleaseModule() {
  ReleaseCoupling();
  FreeParameterTables();
  landuseLayerGrids.clear();
  landuseLayerGrids.shrink_to_fit();
  // The per-cell start times of the first layer as the run leaves them, for
  // a later run; all of the fix points, levels 0..maxFixPoints. A run whose
  // set-up failed writes nothing.
  if (multipleStartTimesIndex > 0 && initComplete != 0 && gridRegistry != nullptr) {
    const char* file = gridRegistry[multipleStartTimesIndex].fileName;
    // A null file name still gives the name "_End".
    WriteEntryStack(multipleStartTimesIndex, std::string(file != nullptr ? file : "") + "_End");
  }
  ReleaseVegetationGrids();
  multipleStartTimesIndex = 0;
  FinishGridStatistics();

  // The variable grids' table.
  variableReadCodes.clear();
  variableReadCodes.shrink_to_fit();
  soilStorageGrid = nullptr;

  if (gridRegistry != nullptr) {
    // Covers the standard grids plus two, the zone grid and the elevation model, and never reaches
    // kGridRegistryFull.
    for (int32_t i = 1; i <= standardGridCount + 2 && i < kGridRegistryFull; ++i) {
      GridRegistryEntry& entry = gridRegistry[i];
      const long first = static_cast<long>(entry.firstRow);
      const long last = static_cast<long>(entry.lastRow);
      // Each matrix is freed with the columns it was made with; the run table's rows are wider
      // than ncols.
      const long columns = entry.grid != nullptr && entry.grid == runTableGrid
                               ? static_cast<long>(RunTableLastPosition(ncols))
                               : ncols;
      if (entry.grid != nullptr) FreeMatrix(entry.grid, first, last, 1, columns);
      if (entry.backupGrid != nullptr) FreeMatrix(entry.backupGrid, first, last, 1, ncols);
      if (entry.stack != nullptr) FreeMatrix3D(entry.stack, first, last);
      entry.grid = nullptr;
      entry.backupGrid = nullptr;
      entry.stack = nullptr;
      delete entry.statistic;
      entry.statistic = nullptr;
      std::free(entry.zoneRecordCopy);
      entry.zoneRecordCopy = nullptr;
      UnregisterGrid(i);
      // The output base name of a standard grid is its output name, owned here.
      if (entry.ownsOutputBaseName == 0) entry.outputBaseName = nullptr;
      // The entry's five name strings are freed and nulled.
      for (char** name : {&entry.statisticName, &entry.statisticFileName, &entry.outputName,
                          &entry.periodUnit, &entry.datedFileName}) {
        std::free(*name);
        *name = nullptr;
      }
    }
  }
  runTableGrid = nullptr;
  zoneGrid = elevationGrid = relCellArea = nullptr;
  cellSizeX = cellSizeY = cellArea = coordX = coordY = GeometryGrid{};

  std::free(rowRanges);
  std::free(zoneCodeMap);
  std::free(zoneRecords);
  rowRanges = nullptr;
  zoneCodeMap = nullptr;
  zoneRecords = nullptr;
  // Region records are freed only together with an existing region code map.
  if (regionCodeMap != nullptr) {
    std::free(regionCodeMap);
    std::free(regionRecords);
    regionCodeMap = nullptr;
    regionRecords = nullptr;
  }
  std::free(inputDirectoryText);
  std::free(outputDirectoryText);
  inputDirectoryText = outputDirectoryText = nullptr;
  // These point into the texts freed above, so they are nulled with them.
  inputDirectory = outputDirectory = nullptr;
  // Frees the handed-over pieces only if GetSettings never ran.
  FreeUnclaimedSettings();
  std::free(nameBuffer);
  nameBuffer = nullptr;
  if (controlFile != nullptr) {
    // Left open by a failed step.
    std::fclose(controlFile);
    controlFile = nullptr;
  }
  // The base module is released last.
  modelobject::ReleaseModule();
}
