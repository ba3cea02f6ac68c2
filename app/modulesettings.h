// What the application hands to every module it creates: the model-wide
// settings of the set-up, the pre-processed control file and the run's
// tables, gathered once so that a module constructor takes them in one piece.
#pragma once

#include <cstdint>
#include <vector>

#include "control/modelsettings.h"
#include "framework/modelobject.h"
#include "framework/types.h"

struct GridRegistryEntry;
struct LanduseRecord;
struct SoilRecord;
struct MultilayerLanduseRecord;

struct ModuleSettings {
  const char* controlFileName = nullptr;  // the pre-processed copy
  int32_t messageInterval = 0;            // hours between progress entries
  double latitude = 0.0;
  double longitude = 0.0;
  double referenceMeridian = 0.0;
  double minToIntEnd = 0.0;  // minutes from a record's hour stamp to the end of its step
  double xllcorner = 0.0;
  double yllcorner = 0.0;
  double cellSize = 0.0;
  double nodata = 0.0;
  int32_t outputCount = 0;
  int32_t* outputCodes = nullptr;  // 1..outputCount; element 0 receives the count
  GridRegistryEntry* gridRegistry = nullptr;

  // Zone tables the module works with: those of the zone grid, or for the
  // irrigation, groundwater and routing those of the soil-model zone grid.
  int32_t* zoneCodeMap = nullptr;
  ZoneRecord* zoneRecords = nullptr;
  RowRange* rowRanges = nullptr;
  int32_t zoneCount = 0;
  int32_t highestZoneCode = 0;

  int32_t ncols = 0;
  int32_t nrows = 0;
  int32_t firstRow = 0;
  int32_t lastRow = 0;

  // The end of the model time; the routing receives the start instead.
  int64_t hour = 0, day = 0, month = 0, year = 0;
  // The start of the model time.
  int64_t startHour = 0, startDay = 0, startMonth = 0, startYear = 0;
  double timeShift = 0.0;  // data time to local time, hours

  LanduseRecord* landuseTable = nullptr;
  SoilRecord* soilTable = nullptr;
  MultilayerLanduseRecord* multilayerTable = nullptr;

  bool writeAscii = false;
  bool writeDouble = false;
  const char* inputDirectory = nullptr;
  const char* outputDirectory = nullptr;
  void* passThrough = nullptr;  // the per-process cell counts
  std::vector<HaloRun>* haloSend = nullptr;
  std::vector<HaloRun>* haloReceive = nullptr;
  int32_t hruMode = 0;  // the spin-up switch
  std::vector<HruRecord*>* hruRecords = nullptr;
};

// The settings every module receives, with the zone tables of the zone grid
// and the end of the model time.
inline ModuleSettings MakeModuleSettings(const ModelSettings& s, const char* controlFileName,
                                         GridRegistryEntry* registry, int32_t hruMode,
                                         std::vector<HruRecord*>* hruRecords) {
  ModuleSettings m;
  m.controlFileName = controlFileName;
  m.messageInterval = s.messageInterval;
  m.latitude = s.latitude;
  m.longitude = s.longitude;
  m.referenceMeridian = s.referenceMeridian;
  m.minToIntEnd = s.minToIntEnd;
  m.xllcorner = s.xllcorner;
  m.yllcorner = s.yllcorner;
  m.cellSize = s.cellSize;
  m.nodata = s.nodata;
  m.outputCount = s.outputCount;
  m.outputCodes = s.outputCodes;
  m.gridRegistry = registry;
  m.zoneCodeMap = s.zoneCodeMap;
  m.zoneRecords = s.zoneRecords;
  m.rowRanges = s.rowRanges;
  m.zoneCount = s.zoneCount;
  m.highestZoneCode = s.highestZoneCode;
  m.ncols = s.ncols;
  m.nrows = s.nrows;
  m.firstRow = s.firstRow;
  m.lastRow = s.lastRow;
  m.hour = s.endHour;
  m.day = s.endDay;
  m.month = s.endMonth;
  m.year = s.endYear;
  m.startHour = s.startHour;
  m.startDay = s.startDay;
  m.startMonth = s.startMonth;
  m.startYear = s.startYear;
  m.timeShift = s.timeShift;
  m.landuseTable = s.landuseTable;
  m.soilTable = s.soilTable;
  m.multilayerTable = s.multilayerTable;
  m.writeAscii = s.writeAscii;
  m.writeDouble = s.writeDouble;
  m.inputDirectory = s.inputDirectory;
  m.outputDirectory = s.outputDirectory;
  m.passThrough = s.cellCounts;
  m.haloSend = s.haloSend;
  m.haloReceive = s.haloReceive;
  m.hruMode = hruMode;
  m.hruRecords = hruRecords;
  return m;
}

// Gives a module the model grid's geometry, the rows its process holds and
// the grid registry of the run.
inline void TakeGridGeometry(modelobject& m, const ModuleSettings& s) {
  m.gridRegistry = s.gridRegistry;
  m.ncols = s.ncols;
  m.nrows = s.nrows;
  m.firstRow = s.firstRow;
  m.lastRow = s.lastRow;
  m.xllcorner = s.xllcorner;
  m.yllcorner = s.yllcorner;
  m.cellSize = s.cellSize;
  m.nodata = s.nodata;
  m.rowRanges = s.rowRanges;
}

// Gives a module the zone tables it works on: the code map, the zone records
// and their counts.
inline void TakeZoneTables(modelobject& m, const ModuleSettings& s) {
  m.zoneCodeMap = s.zoneCodeMap;
  m.zoneRecords = s.zoneRecords;
  m.zoneCount = s.zoneCount;
  m.highestZoneCode = s.highestZoneCode;
}
