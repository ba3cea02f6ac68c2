// routstatistic: the routed-discharge table with its observed-values entry
// and the goodness-of-fit blocks.
#include "framework/routstatistic.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "framework/fitmeasures.h"
#include "framework/gridfilehelpers.h"

namespace {

constexpr std::size_t kObservedLabelSize = 500;
// Printed before the first fit block and after each block.
constexpr const char* kSeparator = "----------------------\n";

}  // namespace

routstatistic::routstatistic(int32_t* errorFlag, DiagnosticsLog* logPointer,
                             StatisticsRegistryEntry* registry, int32_t registryCapacity,
                             double** weights, int32_t rowCount, int32_t columnCount,
                             ZoneRecord** zoneRecords, const double* perZoneArray, int32_t zones,
                             int32_t code, int32_t digits, char* outputName, const char* directory,
                             int32_t listedCodeCount, const int32_t* listed)
    : zonalstatistic(errorFlag, logPointer, registry, registryCapacity, weights, rowCount,
                     columnCount, zoneRecords, zones, code, digits, outputName, directory,
                     listedCodeCount, listed) {
  // Set before the early return, so the third header line can use it even without an observed
  // block.
  perZone = perZoneArray;
  // With code 1000 or below, or after an earlier error, the observed vectors stay empty, so
  // WriteHeader does not register an observed entry.
  if (code <= 1000 || *errorFlag != 0) return;
  try {
    // A line has no total column.
    block.columnBound -= 1;
    // Types 1 and 3 get two slots. The other types get one slot per column plus index 0 and one
    // spare; for example, a columnBound of 5 after the decrement gives 7 slots.
    const std::size_t length =
        type == 1 || type == 3 ? 2 : static_cast<std::size_t>(block.columnBound) + 2;
    observedValues.assign(length, 0.0);
    observedSecond.assign(length, 0.0);
    observedPerZone.assign(length, 0.0);
    observedCodes.assign(length, 0);
    observedLabel.assign(kObservedLabelSize, '\0');
    std::snprintf(observedLabel.data(), observedLabel.size(), "observed Runoff");
    // observedBlock points into the vectors above, so they must not be resized while the block is
    // registered; Finish unregisters it before releasing them.
    observedBlock = StatisticsRegistryEntry{};
    observedBlock.columnBound = block.columnBound;
    observedBlock.latestValues = observedValues.data();
    observedBlock.accumulator = observedSecond.data();
    observedBlock.shares = observedPerZone.data();
    observedBlock.label = observedLabel.data();
    observedBlock.codes = observedCodes.data();
  } catch (...) {
    *errorFlag = 1;
    valid = 0;
  }
}

int32_t routstatistic::WriteHeader(const char* statisticName, const char* moduleName,
                                   StatisticsRegistryEntry* registry, int32_t registryCapacity) {
  // A type of 0 or below means the table is switched off; the result matches the case where no
  // observed entry could be registered.
  if (type <= 0) return -1;
  const char* name = statisticName != nullptr ? statisticName : "";
  const char* module = moduleName != nullptr ? moduleName : "";
  SigintPause pause(SigintPause::End::Default);
  OpenFile("wt");

  int32_t observedEntry = -1;
  const int32_t entry = FreeEntry(registry, registryCapacity);
  // The observed block goes only into the slot right after the routed block, and only while that
  // slot is unused. Otherwise the routed block stays registered and -1 is returned.
  if (entry >= 0 && !latestValues.empty()) {
    registry[entry] = block;
    registeredIn = registry + entry;
    if (entry + 1 < registryCapacity && registry[entry + 1].latestValues == nullptr &&
        !observedValues.empty()) {
      registry[entry + 1] = observedBlock;
      observedRegisteredIn = registry + entry + 1;
      observedEntry = entry + 1;
    }
  }

  const int32_t zoneColumns = ZoneColumns();
  std::fputs("YY\tMM\tDD\tHH", file);
  for (int32_t k = 1; k <= zoneColumns; ++k) {
    const double code = records[ZoneOfColumn(k)].code;
    // Zone codes are printed in quotes with no decimals; for example, 1234.0 prints as "1234".
    std::fprintf(file, "\t\"%.0lf\"", code);
    latestValues[k] = 0.0;
    observedValues[k] = 0.0;
    codes[k] = observedCodes[k] = static_cast<uint64_t>(static_cast<int64_t>(code));
  }
  std::fputs("\n", file);

  std::fprintf(file, "%s_submodel:%s\n", name, module);
  // The registry label repeats the second header line; snprintf cuts it to the label's size.
  std::snprintf(label.data(), label.size(), "%s_submodel:%s", name, module);

  std::fputs("--\t--\t--\t--", file);
  for (int32_t k = 1; k <= zoneColumns; ++k) {
    // Without perZone, every zone prints 0.
    const double value = perZone != nullptr ? perZone[ZoneOfColumn(k)] : 0.0;
    shares[k] = observedPerZone[k] = value;
    std::fprintf(file, "\t%.7lf", value);
  }
  std::fputs("\n", file);
  CloseFile();
  return observedEntry;
}

void routstatistic::StoreLine(int64_t year, int64_t month, int64_t day, int64_t hour) {
  if (type <= 0) return;
  // The routed values exist on process 0 only: nothing to combine.
  TakeSums(false);
  // When a line spans two or more steps, each step adds to the period sums, and the sums are kept
  // until stepsSinceLine reaches stepsPerLine. With a single step, steps before the last one only
  // return.
  if (stepsPerLine >= 2) {
    AddPeriodSums(1);
    if (stepsSinceLine != stepsPerLine) {
      KeepPeriodSums();
      return;
    }
  } else if (stepsSinceLine != stepsPerLine) {
    return;
  }

  StartLine(year, month, day, hour);
  observedBlock.year = year;
  observedBlock.month = month;
  observedBlock.day = day;
  observedBlock.hour = hour;
  for (int32_t z = 1; z <= zoneCount; ++z) {
    // The value is weightedSum / weightSum. For example, with weight 4, weightSum 2 and
    // weightedSum 10 it is (4/2)*(10/4) = 5.
    const ZoneRecord& r = records[z];
    // As for zone statistics: no value without a weight sum to divide by.
    lastZoneValue = r.weight > 0.0 && r.weightSum != 0.0
                        ? (r.weight / r.weightSum) * (r.weightedSum / r.weight)
                        : 0.0;
    // Types 2 and 4 store every zone. Types 5 and 6 store a zone only when its code equals the
    // next listed code, so the records must run in the order of the listed codes.
    if (type == 2 || type == 4) {
      StoreColumn(lastZoneValue);
    } else if ((type == 5 || type == 6) && columnCount < listedCount &&
               static_cast<int32_t>(r.code) == listedCodes[columnCount + 1]) {
      StoreColumn(lastZoneValue);
    }
  }
  if (stepsPerLine >= 2) ClearPeriodSums();
  stepsSinceLine = 0;
  // Lines are buffered and written only once capacity lines are held.
  if (linesHeld >= capacity) FlushLines();
}

void routstatistic::WriteFitStatistics(double* const* lin, double* const* log) {
  if (type <= 0) return;
  // Lines still buffered are written first, so they come before the fit blocks appended below.
  FlushLines();
  SigintPause pause(SigintPause::End::Default);
  OpenFile("a+");

  struct Block {
    double* const* records;
    const char* label;
    const char* zeroLabel;
    bool explained;  // the bias-free measure
  };
  // The R-square blocks use NashSutcliffe and the coeff.var blocks use ExplainedVariance, each on
  // the linear or the log records.
  const Block blocks[4] = {
      {lin, "lin. R-square\t%d", "LIN. R-SQUARE\t%d", false},
      {log, "log. R-square\t%d", "LOG. R-SQUARE\t%d", false},
      {lin, "coeff.var.lin\t%d", "COEFF.VAR.LIN\t%d", true},
      {log, "coeff.var.log\t%d", "COEFF.VAR.LOG\t%d", true},
  };
  // An all-zero record stands in when a shift has no records.
  static const double kNoPairs[kFitRecordSize] = {};
  auto record = [&](const Block& b, int32_t shiftIndex, int32_t zone) -> const double* {
    if (b.records == nullptr || b.records[shiftIndex] == nullptr) return kNoPairs;
    // Each shift holds zoneCount + 1 records, from zone 0 upward, each kFitRecordSize doubles
    // long.
    return b.records[shiftIndex] + static_cast<std::ptrdiff_t>(zone) * kFitRecordSize;
  };
  auto measure = [&](const Block& b, int32_t shiftIndex, int32_t zone) {
    const double* r = record(b, shiftIndex, zone);
    return b.explained ? ExplainedVariance(r) : NashSutcliffe(r);
  };

  const int32_t zoneColumns = ZoneColumns();
  std::fputs(kSeparator, file);
  for (int32_t b = 0; b < 4; ++b) {
    for (int32_t shiftIndex = 0; shiftIndex < kFitShiftCount; ++shiftIndex) {
      // Index 0 gives shift -10 and index 20 gives +10; the zero shift prints the upper-case
      // label.
      const int32_t shift = shiftIndex - 10;
      std::fprintf(file, shift != 0 ? blocks[b].label : blocks[b].zeroLabel, shift);
      for (int32_t k = 1; k <= zoneColumns; ++k)
        std::fprintf(file, "\t%.*lf", precision - 1,
                     measure(blocks[b], shiftIndex, ZoneOfColumn(k)));
      std::fputc('\n', file);
      // The owner reads the zero-shift bias-free measure of every zone from
      // its zone records.
      if (b == 2 && shift == 0) {
        // With weight 1, weightedSum / weight yields the zero-shift coeff.var.lin measure.
        for (int32_t z = 1; z <= zoneCount; ++z) {
          records[z].weight = 1.0;
          records[z].weightedSum = measure(blocks[b], shiftIndex, z);
        }
      }
    }
    std::fputs(kSeparator, file);
  }
  CloseFile();
}

void routstatistic::Finish() {
  if (type <= 0) return;
  // The slot is cleared only if it still points to this object's data, so a slot taken over by
  // another entry is left alone.
  if (observedRegisteredIn != nullptr &&
      observedRegisteredIn->latestValues == observedValues.data())
    *observedRegisteredIn = StatisticsRegistryEntry{};
  observedRegisteredIn = nullptr;
  observedValues = {};
  observedSecond = {};
  observedPerZone = {};
  observedCodes = {};
  observedLabel = {};
  observedBlock = StatisticsRegistryEntry{};
  zonalstatistic::Finish();
}
