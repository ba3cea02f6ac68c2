// zonalstatistic: construction and the per-step accumulation (BeginStep,
// AddValue, EndStep with its reduction over processes).
#include "framework/zonalstatistic.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "framework/diagnosticslog.h"
#include "framework/modelobject.h"
#include "framework/parallel.h"

namespace {

// The failure of a step of the constructor; its message is already logged.
struct ConstructionFailed {};

}  // namespace

zonalstatistic::zonalstatistic(int32_t* errorFlag, DiagnosticsLog* logPointer,
                               StatisticsRegistryEntry*, int32_t, double** weights,
                               int32_t rowCount, int32_t columnCount, ZoneRecord** zoneRecords,
                               int32_t zones, int32_t code, int32_t digits, char* outputName,
                               const char* directory, int32_t listedCodeCount,
                               const int32_t* listed) {
  *errorFlag = 0;
  log = logPointer;
  if (code < 1001) {
    type = -1;
    valid = 1;
    return;
  }
  bool failed = false;
  try {
    weightGrid = weights;
    zoneCount = zones;
    rows = rowCount;
    columns = columnCount;
    type = code / 1000;
    stepsPerLine = code % 1000;
    precision = digits;
    path = outputName;
    outputDirectory = directory;
    records = zoneRecords != nullptr ? *zoneRecords : nullptr;
    rank = parallel::Rank();
    listedCount = std::max(0, std::min(zoneCount, listedCodeCount));
    if (listed == nullptr) listedCount = 0;

    if (directory != nullptr && path != nullptr && path[0] != '/' && path[0] != '~') {
      if (std::strlen(directory) + std::strlen(path) >
          static_cast<std::size_t>(kTextBufferSize - 1)) {
        if (log != nullptr)
          *log << "FATAL: statistic file name longer than 1200 characters: " << directory << path
               << kEndEntry;
        throw ConstructionFailed{};
      }
      PrefixPath(directory, path, log);
    }

    // Position i of the list names a zone at index i or above: the list
    // follows the ascending zone order of the zone table.
    if (listedCount >= 1) {
      listedCodes.assign(listed, listed + listedCount + 1);
      listMap.assign(static_cast<std::size_t>(listedCount) + 1, 0);
      for (int32_t i = 1; i <= listedCount; ++i) {
        int32_t found = 0;
        for (int32_t z = i; z <= zoneCount && records != nullptr; ++z) {
          if (static_cast<int32_t>(records[z].code) == listedCodes[i]) {
            found = z;
            break;
          }
        }
        if (found == 0) {
          if (log != nullptr)
            *log << "\n\n ------ error ------\n\n there is a code in the output list which no "
                    "zone exists for ("
                 << listedCodes[i] << ")" << kEndEntry;
          throw ConstructionFailed{};
        }
        // A list out of zone order would write fewer columns than its
        // header names: the columns would no longer match their codes.
        if (found <= listMap[i - 1]) {
          if (log != nullptr)
            *log << "FATAL: the codes of the output list do not follow the ascending order of "
                    "the zones ("
                 << listedCodes[i] << ")" << kEndEntry;
          throw ConstructionFailed{};
        }
        listMap[i] = found;
      }
    }

    // Line buffer: the column bound is the number of columns + 1.
    int32_t bound = 0;
    if (type == 1 || type == 3)
      bound = 2;
    else if (type == 2 || type == 4)
      bound = zoneCount + 1;
    else
      bound = listedCount + 1;
    // Doubles per line, values from index 1: 2 for types 1 and 3, one more
    // than the column bound otherwise.
    lineLength = type == 1 || type == 3 ? 2 : bound + 1;
    capacity = std::max<int64_t>(1, kStatisticBufferBytes / (8 * static_cast<int64_t>(bound) + 32));
    // The buffer's room is taken now, its pages only as lines arrive: a run
    // shorter than the buffer never touches most of it.
    lineDates.reserve(static_cast<std::size_t>(capacity) * 4);
    lineValues.reserve(static_cast<std::size_t>(capacity * lineLength));
    latestValues.assign(static_cast<std::size_t>(lineLength), 0.0);
    accumulator.assign(static_cast<std::size_t>(lineLength), 0.0);
    shares.assign(static_cast<std::size_t>(lineLength), 0.0);
    codes.assign(static_cast<std::size_t>(lineLength), 0);
    label.assign(kTextBufferSize - 1, '\0');
    block = StatisticsRegistryEntry{};
    block.columnBound = bound;
    block.latestValues = latestValues.data();
    block.accumulator = accumulator.data();
    block.shares = shares.data();
    block.label = label.data();
    block.codes = codes.data();

    for (int32_t z = 0; z <= zoneCount && records != nullptr; ++z) {
      records[z].weight = 0.0;
      records[z].weightedSum = 0.0;
      records[z].weightSum = 0.0;
    }
    sums.Resize(zoneCount + 1);

    if (stepsPerLine > 1) {
      periodWeightedSum.assign(static_cast<std::size_t>(zoneCount) + 1, 0.0);
      periodWeight.assign(static_cast<std::size_t>(zoneCount) + 1, 0.0);
      periodWeightSum.assign(static_cast<std::size_t>(zoneCount) + 1, 0.0);
    }
  } catch (const std::bad_alloc&) {
    if (log != nullptr)
      *log << "FATAL: no free memory in zonalstatistik::zonalstatistik " << kEndEntry;
    failed = true;
  } catch (...) {
    failed = true;  // a failed step; its message is logged
  }
  if (failed) {
    // The owner raises the flag; until then the statistic stays off, so
    // that no operation reaches the buffers it does not have.
    *errorFlag = 1;
    valid = 0;
    type = -1;
    return;
  }
  valid = 1;
}

int32_t zonalstatistic::ZoneColumns() const {
  if (type == 2 || type == 4) return zoneCount;
  if (type == 5 || type == 6) return listedCount;
  return 0;
}

void zonalstatistic::AddValue(int32_t row, int32_t column, int32_t zone, double value,
                              double weight) {
  AddCell(row, column, zone, value, weight);
}

void zonalstatistic::BeginStep() {
  if (type <= 0) return;
  ++stepsSinceLine;
  for (int32_t z = 0; z <= zoneCount; ++z) {
    records[z].weight = 0.0;
    records[z].weightedSum = 0.0;
    records[z].weightSum = 0.0;
  }
  sums.Clear();
}

double zonalstatistic::ZoneValue(const ZoneRecord& record) {
  // A zone can have cells (weight above 0) whose weights in the weighting
  // grid are all 0: its weight sum is 0, and dividing would write inf or NaN
  // into the table.
  if (record.weight > 0.0 && record.weightSum != 0.0) return record.weightedSum / record.weightSum;
  return 0.0;
}

void zonalstatistic::AddPeriodSums(int32_t firstZone) {
  const bool mean = type == 1 || type == 2 || type == 5;
  for (int32_t z = firstZone; z <= zoneCount; ++z) {
    records[z].weightedSum += periodWeightedSum[z];
    if (mean) {
      records[z].weight += periodWeight[z];
      records[z].weightSum += periodWeightSum[z];
    }
  }
}

void zonalstatistic::KeepPeriodSums() {
  for (int32_t z = 0; z <= zoneCount; ++z) {
    periodWeightedSum[z] = records[z].weightedSum;
    periodWeight[z] = records[z].weight;
    periodWeightSum[z] = records[z].weightSum;
  }
}

void zonalstatistic::ClearPeriodSums() {
  std::fill(periodWeightedSum.begin(), periodWeightedSum.end(), 0.0);
  std::fill(periodWeight.begin(), periodWeight.end(), 0.0);
  std::fill(periodWeightSum.begin(), periodWeightSum.end(), 0.0);
}

void zonalstatistic::TakeSums(bool reduce) {
  // The records hold zeros after BeginStep, or what the owner wrote there
  // itself (a value per zone on process 0): one more term of each sum. The
  // sums are added up as integers and rounded once, so every process count
  // writes the same line.
  sums.AddRecords(records, zoneCount + 1);
  if (reduce) sums.ReduceToRoot();
  sums.StoreIn(records, zoneCount + 1);
  sums.Clear();
}

void zonalstatistic::StartLine(int64_t year, int64_t month, int64_t day, int64_t hour) {
  columnCount = 0;
  ++linesHeld;
  if (lineDates.size() < static_cast<std::size_t>(linesHeld) * 4) {
    lineDates.resize(static_cast<std::size_t>(linesHeld) * 4, 0);
    lineValues.resize(static_cast<std::size_t>(linesHeld * lineLength), 0.0);
  }
  int64_t* date = lineDates.data() + (linesHeld - 1) * 4;
  date[0] = block.year = year;
  date[1] = block.month = month;
  date[2] = block.day = day;
  date[3] = block.hour = hour;
}

void zonalstatistic::StoreColumn(double value) {
  ++columnCount;
  Line(linesHeld - 1)[columnCount] = value;
  latestValues[static_cast<std::size_t>(columnCount)] = value;
}

void zonalstatistic::EndStep(int64_t year, int64_t month, int64_t day, int64_t hour,
                             int32_t reduce) {
  if (type <= 0) return;
  TakeSums(reduce > 0);
  if (rank != 0) return;

  if (stepsPerLine > 1) AddPeriodSums(0);
  const bool completes = stepsSinceLine == stepsPerLine;
  if (completes) StartLine(year, month, day, hour);

  double weightedSums = 0.0;
  double weightSums = 0.0;
  for (int32_t z = 1; z <= zoneCount; ++z) {
    lastZoneValue = ZoneValue(records[z]);
    weightedSums += records[z].weightedSum;
    weightSums += records[z].weightSum;
    if (!completes) continue;
    if (type == 2 || type == 4) {
      StoreColumn(lastZoneValue);
    } else if ((type == 5 || type == 6) && columnCount < listedCount &&
               static_cast<int32_t>(records[z].code) == listedCodes[columnCount + 1]) {
      StoreColumn(lastZoneValue);
    }
  }
  const double total = weightSums > 0.0 ? weightedSums / weightSums : 0.0;

  if (stepsPerLine > 1) KeepPeriodSums();
  if (completes) {
    StoreColumn(total);
    if (stepsPerLine > 1) ClearPeriodSums();
    stepsSinceLine = 0;
    if (linesHeld >= capacity) FlushLines();
  }
}
