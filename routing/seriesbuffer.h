// The row buffer of a reservoir or abstraction series file: rows of a date
// and values, collected in a block of about 2 MiB and appended to the file
// when the block is full and on every flush. SIGINT is ignored while a block
// is written, so Ctrl-C never leaves half a row behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class DiagnosticsLog;

namespace routing {

inline constexpr long kSeriesBlockBytes = 2097152;

class SeriesBuffer {
 public:
  // `rowsPerBlock` rows of at most `maxValues` values each (at least 1 row).
  void Allocate(std::string fileName, long rowsPerBlock, int32_t maxValues);
  // Appends a row; a full block is written first. Error 65 when it cannot.
  void Append(DiagnosticsLog* log, int64_t year, int64_t month, int64_t day, int64_t hour,
              const double* values, int32_t count);
  // Writes the buffered rows ("%2.0lf" date, "\t%lg" values); nothing when
  // there are none.
  void Flush(DiagnosticsLog* log);
  long BufferedRows() const { return bufferedRows_; }
  long RowsPerBlock() const { return rowsPerBlock_; }
  const std::string& FileName() const { return fileName_; }

 private:
  std::string fileName_;
  long rowsPerBlock_ = 0;
  int32_t stride_ = 0;  // 4 date values + maxValues
  long bufferedRows_ = 0;
  int32_t valuesPerRow_ = 0;
  std::vector<double> rows_;
};

}  // namespace routing
