// Buffered series files of reservoirs and abstractions.
#include "routing/seriesbuffer.h"

#include <algorithm>
#include <cstdio>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridfilehelpers.h"

namespace routing {

// A block holds at least one row, and each row has 4 date slots plus `maxValues` values. For
// example, 7084 rows with maxValues 32 give 7084*36 doubles. Any rows still buffered are
// discarded.
void SeriesBuffer::Allocate(std::string fileName, long rowsPerBlock, int32_t maxValues) {
  fileName_ = std::move(fileName);
  rowsPerBlock_ = std::max(1L, rowsPerBlock);
  stride_ = 4 + maxValues;
  rows_.assign(static_cast<size_t>(rowsPerBlock_) * stride_, 0.0);
  bufferedRows_ = 0;
  valuesPerRow_ = 0;
}

void SeriesBuffer::Append(DiagnosticsLog* log, int64_t year, int64_t month, int64_t day,
                          int64_t hour, const double* values, int32_t count) {
  // `stride_` is 0 until Allocate has run, so appending before then does nothing.
  if (stride_ == 0) return;
  // A full block is written out before the new row, which keeps the write inside `rows_`.
  if (bufferedRows_ >= rowsPerBlock_) Flush(log);
  // Values beyond `maxValues` are dropped.
  count = std::min(count, stride_ - 4);
  double* row = rows_.data() + static_cast<size_t>(bufferedRows_) * stride_;
  row[0] = static_cast<double>(year);
  row[1] = static_cast<double>(month);
  row[2] = static_cast<double>(day);
  row[3] = static_cast<double>(hour);
  std::copy(values, values + count, row + 4);
  // Flush writes this count of values for every buffered row.
  valuesPerRow_ = count;
  ++bufferedRows_;
}

void SeriesBuffer::Flush(DiagnosticsLog* log) {
  if (bufferedRows_ <= 0) return;
  // SIGINT is held off for the whole block write.
  SigintPause pause(SigintPause::End::Handler);
  if (log != nullptr) {
    *log << "flushing to disk: " << fileName_ << " (" << kSeriesBlockBytes << " buffersize)"
         << kEndEntry;
  }
  // "a+" creates the file if it is absent and appends, so the header written earlier stays.
  FileHandle file(std::fopen(fileName_.c_str(), "a+"));
  if (file.get() == nullptr) Fatal(log, 65, "error opening reservoir file ", fileName_);
  for (long r = 0; r < bufferedRows_; ++r) {
    const double* row = rows_.data() + static_cast<size_t>(r) * stride_;
    std::fprintf(file.get(), "%2.0lf\t%2.0lf\t%2.0lf\t%2.0lf", row[0], row[1], row[2], row[3]);
    for (int32_t v = 0; v < valuesPerRow_; ++v) std::fprintf(file.get(), "\t%lg", row[4 + v]);
    std::fputc('\n', file.get());
  }
  const bool closed = file.Close();
  // The buffer is emptied before a failed close is reported.
  bufferedRows_ = 0;
  valuesPerRow_ = 0;
  if (!closed) Fatal(log, 65, "error writing reservoir file ", fileName_);
}

}  // namespace routing
