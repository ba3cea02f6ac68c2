// zonalstatistic: construction, the file handles and the per-step hooks.
// The line buffer, the reduction over processes and the header with its
// registration are not part of this file yet: until they are, an active
// statistic accepts its calls and writes no lines.
#include "framework/zonalstatistic.h"

#include <cstring>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/modelobject.h"

zonalstatistic::zonalstatistic(int32_t* errorFlag, DiagnosticsLog* logPointer,
                               StatisticsRegistryEntry*, int32_t, double** weights,
                               int32_t rowCount, int32_t columnCount, ZoneRecord** records,
                               int32_t zones, int32_t code, int32_t digits, char* outputName,
                               const char* directory, int32_t listedCodeCount,
                               const int32_t* codes) {
  *errorFlag = 0;
  log = logPointer;
  if (code < 1001) {
    type = -1;
    valid = 1;
    return;
  }
  weightGrid = weights;
  zoneCount = zones;
  rows = rowCount;
  columns = columnCount;
  type = code / 1000;
  stepsPerLine = code % 1000;
  precision = digits;
  path = outputName;
  outputDirectory = directory;
  zoneRecords = records;
  listedCount = listedCodeCount < zones ? listedCodeCount : zones;
  listedCodes = codes;
  if (directory != nullptr && path != nullptr && path[0] != '/' && path[0] != '~') {
    if (std::strlen(directory) + std::strlen(path) > static_cast<std::size_t>(kTextBufferSize - 1)) {
      if (log != nullptr)
        *log << "FATAL: statistic file name longer than 1200 characters: " << directory << path
             << kEndEntry;
      *errorFlag = 1;
      valid = 0;
      return;
    }
    PrefixPath(directory, path, log);
  }
  if (zoneRecords != nullptr && *zoneRecords != nullptr) {
    for (int32_t z = 0; z <= zoneCount; ++z) {
      (*zoneRecords)[z].weight = 0.0;
      (*zoneRecords)[z].weightedSum = 0.0;
      (*zoneRecords)[z].weightSum = 0.0;
    }
  }
  valid = 1;
}

void zonalstatistic::OpenFile(const char* mode) {
  file = std::fopen(path, mode);
  if (file == nullptr) Fatal(log, 15, "error opening \n", path);
}

void zonalstatistic::CloseFile() {
  if (file == nullptr) return;
  const int status = std::fclose(file);
  file = nullptr;
  if (status != 0) Fatal(log, 16, "cannot close ", path);
}

void zonalstatistic::FlushLines() {}

void zonalstatistic::AddValue(int32_t, int32_t, int32_t, double, double) {}

void zonalstatistic::BeginStep() {}

void zonalstatistic::EndStep(int64_t, int64_t, int64_t, int64_t, int32_t) {}

int32_t zonalstatistic::WriteHeader(const char*, const char*, StatisticsRegistryEntry*, int32_t) {
  return -1;
}

void zonalstatistic::Finish() {}
