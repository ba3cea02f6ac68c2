// The model-wide settings that the set-up object hands to the application
// once the set-up is done, and the application passes on to every module.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/types.h"

struct RegionRecord;
struct LanduseRecord;
struct SoilRecord;
struct IrrigationRule;
struct MultilayerLanduseRecord;

struct ModelSettings {
  // "[output_interval]"
  int32_t messageInterval = 0;  // hours between progress messages
  int32_t radiusWarning = 0;    // 0 or 1
  double minToIntEnd = 0.0;     // minutes from a record's hour stamp to the end of its step

  // "[meteo_data_count]", "[coordinates]", "[meteo_names]"
  int32_t meteoCount = 0;
  double latitude = 0.0;
  double longitude = 0.0;
  double referenceMeridian = 0.0;
  double timeShift = 0.0;        // data time to local time, hours
  char** meteoNames = nullptr;  // 1..meteoCount; owned by the receiver

  // "[output_list]": ascending zone codes 1..outputCount, none when 0
  int32_t outputCount = 0;
  int32_t* outputCodes = nullptr;  // owned by the receiver

  int32_t standardGridCount = 0;

  // Zone tables of the zone grid (owned by the set-up object)
  int32_t* zoneCodeMap = nullptr;  // 0..highestZoneCode
  ZoneRecord* zoneRecords = nullptr;
  RowRange* rowRanges = nullptr;  // 1..nrows
  int32_t zoneCount = 0;
  int32_t highestZoneCode = 0;

  // Regression regions (owned by the set-up object)
  RegionRecord* regionRecords = nullptr;
  int32_t regionCount = 0;
  int32_t highestRegionCode = 0;
  int32_t* regionCodeMap = nullptr;

  // Grid geometry and this process's strip of rows
  int32_t ncols = 0;
  int32_t nrows = 0;
  int32_t firstRow = 0;
  int32_t lastRow = 0;
  double xllcorner = 0.0;
  double yllcorner = 0.0;
  double cellSize = 0.0;
  double nodata = 0.0;

  // "[model_time]"
  int64_t startHour = 0, startDay = 0, startMonth = 0, startYear = 0;
  int64_t endHour = 0, endDay = 0, endMonth = 0, endYear = 0;

  // Parameter tables (owned by the set-up object); the irrigation table only
  // for the Richards soil model
  LanduseRecord* landuseTable = nullptr;
  SoilRecord* soilTable = nullptr;
  IrrigationRule* irrigationTable = nullptr;
  MultilayerLanduseRecord* multilayerTable = nullptr;

  // Grid output form and directories (owned by the set-up object; may be null)
  bool writeAscii = false;
  bool writeDouble = false;
  const char* inputDirectory = nullptr;
  const char* outputDirectory = nullptr;

  // Domain decomposition (owned by the receiver)
  int64_t* cellCounts = nullptr;  // per rank, size + 1 entries
  std::vector<HaloRun>* haloSend = nullptr;
  std::vector<HaloRun>* haloReceive = nullptr;
};
