// Reader of dated text tables (observed discharge, external inflows and
// abstractions) of any length through a memory block of bounded size.
//
// Format: header lines (any line whose first character is not a digit), then
// rows of year, month, day, hour and n values, read as one stream of numbers;
// n is the number of values on the first data line. A cursor walks the rows;
// the next block is loaded from the file when the cursor runs past the rows
// in memory.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

struct TimeSeriesRow {
  int64_t year = 0;
  int64_t month = 0;
  int64_t day = 0;
  int64_t hour = 0;
  double* values = nullptr;  // n values; null in the spare record
};

class TimeSeriesTable {
 public:
  enum State : uint32_t {
    kNotOpened = 0,
    kMoreData = 1,      // a block is loaded and more data follow in the file
    kLastBlock = 2,     // a block is loaded and it holds the last rows
    kCannotOpen = 3,    // the file cannot be opened
    kPastEnd = 4,       // the cursor has passed the last row of the last block
    kUnreadable = 5,    // a date or a value cannot be read
  };
  // Longest first data line that the value count is taken from (error 201).
  static constexpr std::size_t kMaxFirstLineBytes = 1 << 20;

  TimeSeriesTable() = default;
  // Opens the table at once (see Open); `unused` has no effect.
  TimeSeriesTable(const std::string& fileName, int32_t unused, uint64_t bufferBytes);
  ~TimeSeriesTable();
  TimeSeriesTable(const TimeSeriesTable&) = delete;
  TimeSeriesTable& operator=(const TimeSeriesTable&) = delete;

  // Returns the number of header lines, or 3 / 5 with that state when the
  // file cannot be opened / holds no readable data line; 0 without doing
  // anything when the table is not in state 0. Raises 201 when the first
  // data line is too long, 202 when its file position cannot be taken.
  int64_t Open(const std::string& fileName, int32_t unused, uint64_t bufferBytes);
  // Loads the block that begins at the read position.
  void LoadBlock();
  // The cursor moves only within -1..rowsInBlock; other targets leave it.
  void SetRow(int64_t row);
  void MoveRow(int64_t step);
  // Next row, loading the next block when the cursor is at the end of this
  // one; callers look at `state` afterwards.
  void NextRow();
  // Date and values of the cursor row. A cursor that stands on no row read
  // gives -9999 for each date field and value.
  void GetDate(int32_t* yearOut, int32_t* monthOut, int32_t* dayOut, int32_t* hourOut);
  double GetValue(int64_t column);
  void FreeBuffers();

  // ---- state, public like the fields of the model objects ----
  std::ifstream stream;  // open only while a block is read
  std::string path;
  TimeSeriesRow* rows = nullptr;  // capacity + 1 records
  uint64_t bufferBytes = 0;
  int64_t cursor = 0;
  int64_t rowsInBlock = 0;
  int64_t columns = 0;
  uint64_t fileSize = 0;
  uint64_t readPosition = 0;
  int32_t unused = 0;
  uint32_t state = kNotOpened;

 private:
  // True when the cursor stands on a record that holds read data.
  bool CursorOnRow() const;

  int64_t capacity_ = 0;            // rows per block
  double* valueBlock_ = nullptr;    // the value arrays of all records
};
