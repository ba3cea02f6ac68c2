// zonalstatistic: the file (header, buffered lines) and the registration in
// the StatisticsRegistry.
#include <cinttypes>
#include <cstdio>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridfilehelpers.h"
#include "framework/zonalstatistic.h"

void zonalstatistic::OpenFile(const char* mode) {
  file = std::fopen(path, mode);
  if (file == nullptr) Fatal(log, 15, "error opening \n", path);
}

void zonalstatistic::CloseFile() {
  if (file == nullptr) return;
  // A write that failed on the way (a full disk) shows in the stream's error
  // flag or in the final flush of fclose: either way the lines are lost.
  const bool writeFailed = std::ferror(file) != 0;
  const int status = std::fclose(file);
  file = nullptr;
  if (status != 0 || writeFailed) Fatal(log, 16, "cannot close ", path);
}

void zonalstatistic::FlushLines() {
  if (type <= 0 || linesHeld <= 0) return;
  SigintPause pause(SigintPause::End::Handler);
  OpenFile("a+");
  for (int64_t i = 0; i < linesHeld; ++i) {
    const int64_t* date = lineDates.data() + i * 4;
    std::fprintf(file, "%2" PRId64 "\t%2" PRId64 "\t%2" PRId64 "\t%2" PRId64, date[0], date[1],
                 date[2], date[3]);
    const double* values = Line(i);
    for (int32_t k = 1; k <= columnCount; ++k) {
      if (precision <= 98)
        std::fprintf(file, "\t%.*f", precision, values[k]);
      else
        std::fprintf(file, "\t%.6g", values[k]);
    }
    std::fputc('\n', file);
  }
  CloseFile();
  // One entry once the lines are safe in the file, so that a failure above
  // is reported as a FATAL entry of its own.
  if (log != nullptr)
    *log << "write " << path << "("
         << static_cast<long long>((8 * static_cast<int64_t>(columnCount) + 32) * linesHeld)
         << " of " << static_cast<long long>(kStatisticBufferBytes) << " buffer-bytes)"
         << kEndEntry;
  linesHeld = 0;
  columnCount = 0;
}

int32_t zonalstatistic::FreeEntry(const StatisticsRegistryEntry* registry, int32_t capacity,
                                  int32_t from) {
  for (int32_t i = from; registry != nullptr && i < capacity; ++i)
    if (registry[i].latestValues == nullptr) return i;
  return -1;
}

int32_t zonalstatistic::WriteHeader(const char* statisticName, const char* moduleName,
                                    StatisticsRegistryEntry* registry, int32_t registryCapacity) {
  if (type <= 0 || rank != 0) return -1;
  const char* name = statisticName != nullptr ? statisticName : "";
  const char* module = moduleName != nullptr ? moduleName : "";
  SigintPause pause(SigintPause::End::Default);
  OpenFile("wt");

  int32_t entry = FreeEntry(registry, registryCapacity);
  if (entry >= 0 && !latestValues.empty()) {
    registry[entry] = block;
    registeredIn = registry + entry;
  } else {
    entry = -1;
  }

  const int32_t zoneColumns = ZoneColumns();
  std::fputs("YY\tMM\tDD\tHH", file);
  for (int32_t k = 1; k <= zoneColumns; ++k) {
    const double code = records[ZoneOfColumn(k)].code;
    std::fprintf(file, "\t\"%.0lf\"", code);
    latestValues[k] = 0.0;
    accumulator[k] = 0.0;
    codes[k] = static_cast<uint64_t>(static_cast<int64_t>(code));
  }
  std::fputs("\ttot_average\n", file);

  std::fprintf(file, "%s_submodel:%s\n", name, module);
  std::snprintf(label.data(), label.size(), "%s_submodel:%s", name, module);

  std::fputs("--\t--\t--\t--", file);
  for (int32_t k = 1; k <= zoneColumns; ++k) {
    shares[k] = records[ZoneOfColumn(k)].share;
    std::fprintf(file, "\t%.7lf", shares[k]);
  }
  std::fputs("\t1.0000\n", file);
  const int32_t total = zoneColumns + 1;
  latestValues[total] = 0.0;
  accumulator[total] = 0.0;
  codes[total] = 0;
  shares[total] = 1.0;

  CloseFile();
  return entry;
}

void zonalstatistic::ReleaseBuffers() {
  // The registry must not point into freed arrays.
  if (registeredIn != nullptr && registeredIn->latestValues == latestValues.data())
    *registeredIn = StatisticsRegistryEntry{};
  registeredIn = nullptr;
  lineDates = {};
  lineValues = {};
  latestValues = {};
  accumulator = {};
  shares = {};
  codes = {};
  label = {};
  listMap = {};
  listedCodes = {};
  periodWeightedSum = {};
  periodWeight = {};
  periodWeightSum = {};
  block = StatisticsRegistryEntry{};
  linesHeld = 0;
}

void zonalstatistic::Finish() {
  if (type <= 0) return;
  if (linesHeld > 0 && valid == 1) FlushLines();
  ReleaseBuffers();
  // Later calls find the statistic off instead of freed buffers.
  type = -1;
}
