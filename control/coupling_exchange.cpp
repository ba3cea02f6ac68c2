// External coupling during the run: the grids the outside model left are
// read at the start of a coupling period; chosen grids and zone statistics
// are summed over the period and written for the outside model at its end.
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <exception>
#include <string>

#include "app/programentry.h"
#include "control/defaultini.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridfilehelpers.h"

namespace {

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Indices of a statistic's values, 1..last. Zone statistics end with a total
// column (code 0) at the column bound, which the outside model does not get;
// discharge statistics have no total column, so their last sub-basin stands
// at the column bound and is written too.
int64_t LastIndex(const StatisticsRegistryEntry& s) {
  // Without codes, or with a bound of 0 or 1, the last index is bound - 1, so a bound of 1 gives
  // no values.
  if (s.columnBound <= 1 || s.codes == nullptr) return s.columnBound - 1;
  const bool zoneColumns = s.codes[1] != 0;
  // Example: bound 5 with codes 3, 4, 8, 9, 0 gives 4, leaving out the total column; codes 3, 4,
  // 8, 9, 7 give 5. A first code of 0 always gives bound - 1.
  return zoneColumns && s.codes[s.columnBound] != 0 ? s.columnBound : s.columnBound - 1;
}

}  // namespace

// A cell is in the domain when the zone grid has its row and the cell's value is not the missing
// value.
bool defaultini::InDomain(int32_t r, int32_t c) const {
  return zoneGrid != nullptr && zoneGrid[r] != nullptr && zoneGrid[r][c] != nodata;
}

// Reads every grid the outside model left into its bound grid. Each file is then renamed (rename
// code 1), deleted (0) or left in place (any other code), and the semaphore file is removed last.
// Always returns 0, because every failure goes to Fatal.
int32_t defaultini::ReadExternalGrids(int64_t year, int64_t month, int64_t day, int64_t hour) {
  for (ExternalCoupling::ReadEntry& entry : coupling.readGrids) {
    try {
      ReadGrid(entry.fileName.c_str(), entry.grid, entry.fillCode, false, true, 0.0, true, true,
               false, true);
    } catch (const std::exception&) {
      Fatal(log, 1001, "error reading external grid ", entry.fileName);
    }
    ArmInterruptHandler();
    const std::string path = PrefixedPath(inputDirectory, entry.fileName.c_str(), log);
    if (entry.renameCode == 1) {
      // The processor clock makes a new name for every read.
      char renamed[2 * kTextBufferSize];
      // The precision pads each number with zeros, to four digits for the year and two for month,
      // day and hour (month 3 becomes 03); the clock value is appended last.
      std::snprintf(renamed, sizeof renamed, "%s_%.4" PRId64 "_%.2" PRId64 "_%.2" PRId64
                    "_%.2" PRId64 "_%ld",
                    path.c_str(), year, month, day, hour, static_cast<long>(std::clock()));
      if (std::rename(path.c_str(), renamed) != 0)
        Fatal(log, 1002, "error renaming external grid ", path, " nach ", renamed);
    } else if (entry.renameCode == 0) {
      if (std::remove(path.c_str()) != 0) Fatal(log, 1002, "error deleting external grid ", path);
    }
  }
  if (std::remove(coupling.semaphoreFile.c_str()) != 0)
    Fatal(log, 1001, "error deleting semaphore file ", coupling.semaphoreFile);
  return 0;
}

// Adds the current step to the period's sums: the grids of the write entries that have a sum, and
// the latest values of the Sum, Mean and SumTotal statistics. It also counts the step.
void defaultini::AccumulateExternalOutputs() {
  for (ExternalCoupling::WriteEntry& entry : coupling.writeGrids) {
    // Totals of the run add every step, as the statistics of those codes do.
    if (entry.sum == nullptr || entry.grid == nullptr) continue;
    for (int32_t r = 1; r <= nrows; ++r)
      for (int32_t c = 1; c <= ncols; ++c)
        entry.sum[r][c] = InDomain(r, c) ? entry.sum[r][c] + entry.grid[r][c] : nodata;
  }
  for (ExternalCoupling::StatisticEntry& entry : coupling.statistics) {
    const std::string& code = entry.code;
    // Statistics with any other code are not summed; their file gets the latest value only.
    if (code != "Sum" && code != "Mean" && !StartsWith(code, "SumTotal")) continue;
    StatisticsRegistryEntry& s = entry.bound;
    for (int64_t i = 1; i <= LastIndex(s); ++i) s.accumulator[i] += s.latestValues[i];
  }
  ++coupling.stepsInPeriod;
}

// Ends the period: it counts this step too, adds this step's values in while writing, then resets
// the step count. Example: three accumulated steps make steps 4, so a Mean cell holding 6 with a
// current value of 2 is written as 2.
void defaultini::WriteExternalStatistics(int64_t day, int64_t month, int64_t year,
                                         int32_t dayEnded, int32_t monthEnded,
                                         int32_t yearEnded) {
  ++coupling.stepsInPeriod;  // the writing step counts
  const double steps = coupling.stepsInPeriod;

  for (ExternalCoupling::WriteEntry& entry : coupling.writeGrids) {
    const std::string& code = entry.code;
    const bool total = StartsWith(code, "SumTotal");
    // Entries without a sum grid are written from their grid as it is now.
    if (entry.sum == nullptr || entry.grid == nullptr) {
      WriteGrid(entry.fileName.c_str(), entry.grid, writeAscii, writeDouble);
      continue;
    }
    for (int32_t r = 1; r <= nrows; ++r)
      for (int32_t c = 1; c <= ncols; ++c) {
        double& sum = entry.sum[r][c];
        if (!InDomain(r, c))
          sum = nodata;
        else if (code == "Mean")
          sum = (sum + entry.grid[r][c]) / steps;
        else
          sum += entry.grid[r][c];
      }
    WriteGrid(entry.fileName.c_str(), entry.sum, writeAscii, writeDouble);
    // SumTotal sums are not reset, so they grow over the run; when a day, month or year ended, a
    // dated copy is also written. Day copies go to codes starting "SumTotal_D", month copies to
    // those starting "SumTotal_M" or "SumTotal_DM", year copies only to exactly SumTotal_Y, _MY
    // and _DMY.
    if (total) {
      // Splits at the last slash or backslash so the prefix goes before the file part: "out/x.asc"
      // becomes "out/SumTotal_EndOf_Day_..._x.asc".
      const std::size_t separator = entry.fileName.find_last_of("/\\");
      const std::string directory =
          separator == std::string::npos ? "" : entry.fileName.substr(0, separator + 1);
      const std::string base =
          separator == std::string::npos ? entry.fileName : entry.fileName.substr(separator + 1);
      char name[3 * kTextBufferSize];
      auto writeCopy = [&]() { WriteGrid(name, entry.sum, writeAscii, writeDouble); };
      if (dayEnded != 0 && StartsWith(code, "SumTotal_D")) {
        std::snprintf(name, sizeof name, "%sSumTotal_EndOf_Day_%.04d_%.02d_%.02d_%s",
                      directory.c_str(), static_cast<int>(year), static_cast<int>(month),
                      static_cast<int>(day), base.c_str());
        writeCopy();
      }
      if (monthEnded != 0 &&
          (StartsWith(code, "SumTotal_M") || StartsWith(code, "SumTotal_DM"))) {
        std::snprintf(name, sizeof name, "%sSumTotal_EndOf_Month_%.04d_%.02d_%s",
                      directory.c_str(), static_cast<int>(year), static_cast<int>(month),
                      base.c_str());
        writeCopy();
      }
      if (yearEnded != 0 &&
          (code == "SumTotal_Y" || code == "SumTotal_MY" || code == "SumTotal_DMY")) {
        std::snprintf(name, sizeof name, "%sSumTotal_EndOf_Year_%.04d_%s", directory.c_str(),
                      static_cast<int>(year), base.c_str());
        writeCopy();
      }
    } else {
      // Sum and Mean start the next period at 0 on domain cells.
      for (int32_t r = 1; r <= nrows; ++r)
        for (int32_t c = 1; c <= ncols; ++c) entry.sum[r][c] = InDomain(r, c) ? 0.0 : nodata;
    }
  }

  // Each statistic file has a header line with the label (cut to 100 characters plus "...") and
  // the zone count, then one line per index: code, tab, value.
  for (ExternalCoupling::StatisticEntry& entry : coupling.statistics) {
    // The outside model reads these files once the inform file appears: a
    // file that cannot be written stops the run before that.
    const std::string path = PrefixedPath(outputDirectory, entry.fileName.c_str(), log);
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) Fatal(log, 26, "error creating ", path, " for writing in text mode.");
    StatisticsRegistryEntry& s = entry.bound;
    const std::string label = s.label != nullptr ? s.label : "";
    // Collects every print and close failure, checked once after the file is closed.
    bool written = label.size() > 100
                       ? std::fprintf(file, "%s...; %d Gebiete\n", label.substr(0, 100).c_str(),
                                      zoneCount) >= 0
                       : std::fprintf(file, "%s; %d zones\n", label.c_str(), zoneCount) >= 0;
    const std::string& code = entry.code;
    for (int64_t i = 1; i <= LastIndex(s); ++i) {
      double value = s.latestValues[i];
      // Sum adds the period sum to the latest value, then resets it. SumTotal keeps the new
      // running total. Mean divides by the steps, then resets. Any other code writes the latest
      // value.
      if (code == "Sum") {
        value += s.accumulator[i];
        s.accumulator[i] = 0.0;
      } else if (StartsWith(code, "SumTotal")) {
        value += s.accumulator[i];
        s.accumulator[i] = value;
      } else if (code == "Mean") {
        value = (value + s.accumulator[i]) / steps;
        s.accumulator[i] = 0.0;
      }
      if (std::fprintf(file, "%" PRIu64 "\t%g\n", s.codes[i], value) < 0) written = false;
    }
    if (std::fclose(file) != 0) written = false;
    if (!written) Fatal(log, 18, "write error ", path, " ! (", 18, ")");
  }
  coupling.stepsInPeriod = 0;
}
