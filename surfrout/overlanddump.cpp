// The dump file of a non-finite water surface (see the header).
#include "surfrout/overlanddump.h"

#include <cstdio>

namespace overland {

// Month, day and hour are zero-padded to two digits; the year is printed at its full width.
std::string HeadDumpFileName(int32_t row, int32_t col, int32_t iteration, int64_t year,
                             int64_t month, int64_t day, int64_t hour) {
  char date[64];
  std::snprintf(date, sizeof date, "%lld%02lld%02lld%02lld", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day),
                static_cast<long long>(hour));
  return "surfrout_dump_row_" + std::to_string(row) + "_col_" + std::to_string(col) +
         "_iteration_" + std::to_string(iteration) + "_" + date + ".dmp";
}

bool WriteHeadDump(const std::string& path, const double (&values)[kHeadDumpValues]) {
  // Mode "wb" truncates, so a repeated dump for the same cell, iteration and hour replaces the
  // earlier file.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  // The file is closed even after a short write; success needs all 59 doubles written and fclose,
  // which flushes the buffer, to succeed as well.
  const bool written = std::fwrite(values, sizeof(double), kHeadDumpValues, f) ==
                       static_cast<std::size_t>(kHeadDumpValues);
  return (std::fclose(f) == 0) && written;
}

}  // namespace overland
