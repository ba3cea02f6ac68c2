// One zone-statistics table per quantity: per-cell values summed by zone,
// reduced over the MPI processes and written as one tab-separated line per
// aggregation period, with the latest line published in the
// StatisticsRegistry.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "framework/statisticsregistry.h"
#include "framework/types.h"
#include "framework/zonesums.h"

class DiagnosticsLog;

// Lines are buffered in this many bytes before they go to the file.
inline constexpr int64_t kStatisticBufferBytes = 2097152;

class zonalstatistic {
 public:
  // Never throws: *errorFlag becomes 0, or 1 when the statistic cannot be
  // built. A code below 1001 makes a statistic that is off; otherwise the
  // type is code / 1000 and the steps per line code % 1000. zoneRecords
  // points at the owner's array pointer; the array (indices 0..zoneCount,
  // code and share filled) is used in place as the accumulator. outputName
  // is the caller's 1201-byte buffer; it is rewritten in place to the full
  // path. Listed codes are indices 1..listedCodeCount.
  zonalstatistic(int32_t* errorFlag, DiagnosticsLog* log, StatisticsRegistryEntry* registry,
                 int32_t capacity, double** weightGrid, int32_t rows, int32_t columns,
                 ZoneRecord** zoneRecords, int32_t zoneCount, int32_t code, int32_t precision,
                 char* outputName, const char* outputDirectory, int32_t listedCodeCount,
                 const int32_t* listedCodes);
  virtual ~zonalstatistic() = default;
  zonalstatistic(const zonalstatistic&) = delete;
  zonalstatistic& operator=(const zonalstatistic&) = delete;

  // Opens the path with the mode; error 15 when it cannot be opened.
  virtual void OpenFile(const char* mode);
  // Error 16 when closing (or an earlier write) fails.
  virtual void CloseFile();
  // Appends the buffered lines to the file.
  virtual void FlushLines();
  virtual void AddValue(int32_t row, int32_t column, int32_t zone, double value, double weight);
  virtual void BeginStep();
  // Ends a step: the cells' sums and what the records hold go into the
  // records, with reduce above 0 added up over all processes on process 0
  // (collective; the others keep zeros). Only process 0 keeps lines.
  virtual void EndStep(int64_t year, int64_t month, int64_t day, int64_t hour, int32_t reduce);
  // Creates the file with its three header lines and registers the
  // statistic; the index of the registry entry filled, or -1 when the
  // statistic is off, this is not process 0 or no entry was free.
  virtual int32_t WriteHeader(const char* statisticName, const char* moduleName,
                              StatisticsRegistryEntry* registry, int32_t capacity);
  // Writes what is left and frees the buffers; the statistic is off after it.
  virtual void Finish();

  // The rule of AddValue without the virtual call, for cell loops: the
  // zone's weight grows by w; a cell inside the weighting grid with a value
  // g above -9999 counts with weight g * w, any other cell with w. The
  // cells' contributions are summed exactly (ZoneSums) and reach the
  // records at EndStep, so that no order or split of the cells changes a
  // line.
  void AddCell(int32_t row, int32_t column, int32_t zone, double value, double weight) {
    AddCellTo(sums, row, column, zone, value, weight);
  }
  // AddCell into other sums of the same count (a thread's own, merged into
  // sums later with ZoneSums::Merge).
  void AddCellTo(ZoneSums& into, int32_t row, int32_t column, int32_t zone, double value,
                 double weight) const {
    if (type <= 0) return;
    assert(zone >= 0 && zone <= zoneCount);
    if (weightGrid != nullptr && row >= 1 && row <= rows && column >= 1 && column <= columns &&
        weightGrid[row] != nullptr) {
      const double g = weightGrid[row][column];
      if (g > nodata) {
        into.Add(zone, weight, value * g * weight, g * weight);
        return;
      }
    }
    into.Add(zone, weight, value * weight, weight);
  }

  // AddCell for the cells first..last of one grid row, all in one zone and
  // with one weight, values[c] the value of cell c.
  void AddRun(int32_t row, int32_t first, int32_t last, int32_t zone, const double* values,
              double weight) {
    if (type <= 0 || first > last) return;
    assert(zone >= 0 && zone <= zoneCount);
    const double* g = weightGrid != nullptr && row >= 1 && row <= rows ? weightGrid[row] : nullptr;
    for (int32_t c = first; c <= last; ++c) {
      if (g != nullptr && c >= 1 && c <= columns && g[c] > nodata)
        sums.Add(zone, weight, values[c] * g[c] * weight, g[c] * weight);
      else
        sums.Add(zone, weight, values[c] * weight, weight);
    }
  }

  // Adds to a zone's three sums what an owner sums itself (a cell's
  // weight, weighted value and weight sum), exactly as AddCell does.
  void AddSums(int32_t zone, double weight, double weightedSum, double weightSum) {
    if (type <= 0) return;
    assert(zone >= 0 && zone <= zoneCount);
    sums.Add(zone, weight, weightedSum, weightSum);
  }

  // Number of zone columns of a line (the total column aside).
  int32_t ZoneColumns() const;
  // Zone index of zone column k (1-based).
  int32_t ZoneOfColumn(int32_t k) const { return type == 5 || type == 6 ? listMap[k] : k; }
  bool HasZoneColumns() const { return type == 2 || type == 4 || type == 5 || type == 6; }

  // Type -1 marks a statistic that is off; otherwise code / 1000.
  int32_t type = -1;
  int32_t stepsPerLine = 0;  // code % 1000
  int32_t precision = 0;     // 99 or more: "%.6g"
  int32_t valid = 0;         // 1 once built
  DiagnosticsLog* log = nullptr;
  double** weightGrid = nullptr;
  int32_t rows = 0;
  int32_t columns = 0;
  double nodata = -9999.0;
  ZoneRecord* records = nullptr;  // the owner's array, indices 0..zoneCount
  // The cells' sums of the step so far, records 0..zoneCount; EndStep adds
  // what the owner wrote into the records itself and rounds them into it.
  ZoneSums sums;
  int32_t zoneCount = 0;
  int32_t listedCount = 0;
  std::vector<int32_t> listedCodes;  // indices 1..listedCount
  std::vector<int32_t> listMap;      // list position -> zone index
  char* path = nullptr;              // the caller's buffer
  const char* outputDirectory = nullptr;
  std::FILE* file = nullptr;
  int32_t rank = 0;

  // ---- line buffer ----
  int64_t capacity = 0;  // lines
  int64_t linesHeld = 0;
  int32_t lineLength = 0;          // doubles per line, values from index 1
  std::vector<int64_t> lineDates;  // year, month, day, hour per line
  std::vector<double> lineValues;  // capacity x lineLength
  int32_t columnCount = 0;         // of the last stored line
  int32_t stepsSinceLine = 0;

  // ---- what the registry shows ----
  StatisticsRegistryEntry block;
  std::vector<double> latestValues;
  std::vector<double> accumulator;
  std::vector<double> shares;
  std::vector<uint64_t> codes;
  std::vector<char> label;  // 1200 characters
  StatisticsRegistryEntry* registeredIn = nullptr;
  double lastZoneValue = 0.0;

  // ---- sums of the steps of the period so far (steps per line above 1) ----
  std::vector<double> periodWeightedSum;
  std::vector<double> periodWeight;
  std::vector<double> periodWeightSum;

 protected:
  double* Line(int64_t index) { return lineValues.data() + index * lineLength; }
  // Opens a new line dated (year, month, day, hour) in the buffer and the
  // registry block.
  void StartLine(int64_t year, int64_t month, int64_t day, int64_t hour);
  // Stores a value at the next column of the newest line and of the latest
  // values.
  void StoreColumn(double value);
  // Adds the sums of the period so far to the records: all three for the
  // mean types, the weighted sum only for the sum types.
  void AddPeriodSums(int32_t firstZone);
  void KeepPeriodSums();
  void ClearPeriodSums();
  // Rounds the cells' sums, with what the records hold as one more term,
  // into the records; with reduce the sums of all processes go to process
  // 0 first (collective; the others keep zeros).
  void TakeSums(bool reduce);
  // Zone value of one record: weighted sum / weight sum, 0 without weight.
  static double ZoneValue(const ZoneRecord& record);
  // First free registry entry below the capacity, or -1.
  static int32_t FreeEntry(const StatisticsRegistryEntry* registry, int32_t capacity,
                           int32_t from = 0);
  // Frees the line buffer and the arrays the registry points into.
  void ReleaseBuffers();
};
