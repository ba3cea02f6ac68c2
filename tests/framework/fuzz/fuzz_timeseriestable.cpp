// Fuzz target of the dated-table reader: the input is the table file, read
// with a tiny block (many block loads) and with a roomy one, walked to its
// end while every accessor is asked at every row.
#include <cstdint>

#include "framework/timeseriestable.h"
#include "fuzz_input_file.h"

namespace {

void Walk(const std::string& path, uint64_t bufferBytes) {
  try {
    TimeSeriesTable table(path, 0, bufferBytes);
    int32_t y, m, d, h;
    volatile double sink = 0.0;
    for (int step = 0; step < 20000; ++step) {
      table.GetDate(&y, &m, &d, &h);
      for (int64_t c = -1; c <= table.columns; ++c) sink = sink + table.GetValue(c);
      if (step % 7 == 3) {
        table.SetRow(table.rowsInBlock);
        sink = sink + table.GetValue(0);
        table.MoveRow(-table.rowsInBlock - 1);
        sink = sink + table.GetValue(0);
        table.MoveRow(table.rowsInBlock);
      }
      table.NextRow();
      if (table.state != TimeSeriesTable::kMoreData && table.state != TimeSeriesTable::kLastBlock)
        break;
    }
  } catch (int) {
    // 201 and 202 are the reader's own errors.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string& path = FuzzInputPath("table");
  WriteFuzzInput(path, data, size);
  Walk(path, 40);
  Walk(path, 1000);
  return 0;
}
