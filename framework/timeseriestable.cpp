// TimeSeriesTable: opening (header lines, value count, block size), block
// loading and the cursor.
//
// Tables come from outside the model: the first data line is read into a
// bounded buffer, and the cursor only ever reads records that a block filled.
#include "framework/timeseriestable.h"

#include <algorithm>
#include <limits>
#include <sstream>

namespace {

constexpr double kMissing = -9999.0;

bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// File position of the stream; a read that stopped at the end of the file
// leaves the stream unable to tell, and the position is then the file size.
int64_t Position(std::ifstream& in, uint64_t fileSize) {
  if (in.eof()) return static_cast<int64_t>(fileSize);
  return static_cast<int64_t>(in.tellg());
}

}  // namespace

TimeSeriesTable::TimeSeriesTable(const std::string& fileName, int32_t unusedValue,
                                 uint64_t bytes) {
  path = fileName;
  unused = unusedValue;
  bufferBytes = bytes;
  Open(fileName, unusedValue, bytes);
}

TimeSeriesTable::~TimeSeriesTable() {
  FreeBuffers();
  if (stream.is_open()) stream.close();
}

int64_t TimeSeriesTable::Open(const std::string& fileName, int32_t unusedValue,
                              uint64_t bytes) {
  if (state != kNotOpened) return 0;
  path = fileName;
  unused = unusedValue;
  bufferBytes = bytes;

  if (stream.is_open()) stream.close();
  stream.clear();
  stream.open(path, std::ios::binary);
  if (!stream.is_open()) {
    state = kCannotOpen;
    return kCannotOpen;
  }
  auto fail = [this](uint32_t newState) {
    stream.close();
    state = newState;
    return static_cast<int64_t>(newState);
  };

  // Header lines: every line up to the first one that begins with a digit.
  int64_t headerLines = 0;
  for (;;) {
    const int c = stream.peek();
    if (c == std::char_traits<char>::eof()) return fail(kUnreadable);
    if (IsDigit(c)) break;
    stream.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    ++headerLines;
  }
  const std::streamoff first = stream.tellg();
  if (first < 0) {
    stream.close();
    throw 202;
  }
  readPosition = static_cast<uint64_t>(first);

  // The value count is the number of reals after the date on this line.
  int64_t year, month, day, hour;
  if (!(stream >> year >> month >> day >> hour)) return fail(kUnreadable);
  std::string rest;
  for (char c; stream.get(c) && c != '\n';) {
    if (rest.size() >= kMaxFirstLineBytes) {
      stream.close();
      throw 201;
    }
    rest.push_back(c);
  }
  std::istringstream values(rest);
  columns = 0;
  for (double v; values >> v;) ++columns;

  stream.clear();
  stream.seekg(0, std::ios::end);
  const std::streamoff end = stream.tellg();
  stream.close();
  if (end < 0) throw 202;
  fileSize = static_cast<uint64_t>(end);

  // A block holds at least one row: a buffer too small for a single row would
  // otherwise announce data and deliver none.
  capacity_ = std::max<int64_t>(1, static_cast<int64_t>(
                                       bufferBytes / (8 * static_cast<uint64_t>(columns) + 16)));
  rows = new TimeSeriesRow[capacity_ + 1]();
  valueBlock_ = new double[capacity_ * columns]();
  for (int64_t r = 0; r < capacity_; ++r) rows[r].values = valueBlock_ + r * columns;
  rowsInBlock = capacity_;
  cursor = 0;

  state = kMoreData;
  LoadBlock();
  return headerLines;
}

void TimeSeriesTable::LoadBlock() {
  if (rows == nullptr) return;
  stream.clear();
  stream.open(path, std::ios::binary);
  if (!stream.is_open()) {
    // The file went away between blocks: the reading ends here.
    state = kCannotOpen;
    rowsInBlock = 0;
    cursor = 0;
    return;
  }
  stream.seekg(static_cast<std::streamoff>(readPosition));
  int64_t c = 0;
  state = kMoreData;
  while (c < capacity_) {
    const int64_t position = Position(stream, fileSize);
    // Fewer than 10 bytes left: a line end or a few blanks, not another row.
    if (position >= 0 && static_cast<int64_t>(fileSize) - position <= 9) {
      state = kLastBlock;
      break;
    }
    TimeSeriesRow& row = rows[c];
    bool read = position >= 0 &&
                static_cast<bool>(stream >> row.year >> row.month >> row.day >> row.hour);
    for (int64_t j = 0; read && j < columns; ++j)
      read = static_cast<bool>(stream >> row.values[j]);
    if (!read) {
      // Rows before c hold valid data; the cursor shows where reading failed.
      state = kUnreadable;
      cursor = c;
      stream.close();
      return;
    }
    ++c;
  }
  rowsInBlock = c;
  cursor = 0;
  const int64_t position = Position(stream, fileSize);
  if (position >= 0) readPosition = static_cast<uint64_t>(position);
  stream.close();
}

void TimeSeriesTable::SetRow(int64_t row) {
  if (row >= -1 && row <= rowsInBlock) cursor = row;
}

void TimeSeriesTable::MoveRow(int64_t step) {
  // Compared before adding, so that no step can overflow the cursor.
  if (step >= -1 - cursor && step <= rowsInBlock - cursor) cursor += step;
}

void TimeSeriesTable::NextRow() {
  if (cursor < rowsInBlock - 1) {
    ++cursor;
    return;
  }
  if (state == kMoreData) {
    LoadBlock();
    if ((state == kMoreData || state == kLastBlock) && rowsInBlock == 0) state = kPastEnd;
    return;
  }
  // A read error or a vanished file is not turned into a normal end.
  if (state == kUnreadable || state == kCannotOpen) return;
  state = kPastEnd;
}

bool TimeSeriesTable::CursorOnRow() const {
  return rows != nullptr && cursor >= 0 && cursor < rowsInBlock && cursor < capacity_;
}

void TimeSeriesTable::GetDate(int32_t* yearOut, int32_t* monthOut, int32_t* dayOut,
                              int32_t* hourOut) {
  if (!CursorOnRow()) {
    *yearOut = *monthOut = *dayOut = *hourOut = static_cast<int32_t>(kMissing);
    return;
  }
  const TimeSeriesRow& row = rows[cursor];
  *yearOut = static_cast<int32_t>(row.year);
  *monthOut = static_cast<int32_t>(row.month);
  *dayOut = static_cast<int32_t>(row.day);
  *hourOut = static_cast<int32_t>(row.hour);
}

double TimeSeriesTable::GetValue(int64_t column) {
  if (column < 0 || column >= columns || !CursorOnRow()) return kMissing;
  return rows[cursor].values[column];
}

void TimeSeriesTable::FreeBuffers() {
  delete[] rows;
  delete[] valueBlock_;
  rows = nullptr;
  valueBlock_ = nullptr;
  capacity_ = 0;
  rowsInBlock = 0;
  cursor = 0;
}
