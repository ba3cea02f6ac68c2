// meteointerpol: station files, regression files and grid lists. Headers,
// the search for the record of the model start, block-wise reading in step
// with the model time, the end of the data and the rewind for spin-up.
// Files are opened only while a header, a start record or a block is read
// (the grid list of method 9 stays open between steps).
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridfilehelpers.h"
#include "framework/stringhelpers.h"
#include "meteo/meteointerpol.h"

namespace {

bool IsBlank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The next token of the stream, across line ends; false at the end of the
// file. Tokens of any length are taken whole. The streams are this file's
// own, each read by one thread: the characters come without the stream's
// lock.
bool NextToken(std::FILE* stream, std::string& token) {
  token.clear();
  int c;
  while ((c = getc_unlocked(stream)) != EOF && IsBlank(c)) {
  }
  if (c == EOF) return false;
  do {
    token.push_back(static_cast<char>(c));
  } while ((c = getc_unlocked(stream)) != EOF && !IsBlank(c));
  // The blank that ended the token stays in the stream, so that a line end
  // after the last value is still there for SkipRestOfLine.
  if (c != EOF) std::ungetc(c, stream);
  return true;
}

// A token read as a number; false when it does not begin with one.
bool ParseNumber(const std::string& token, double* value) {
  const char* begin = token.c_str();
  // A token that is one decimal number in range reads as strtod reads it
  // (both round correctly), several times faster; anything else (a sign
  // +, hexadecimal, a number followed by text, overflow) goes to strtod.
  double number = 0.0;
  const auto [stop, error] = std::from_chars(begin, begin + token.size(), number);
  if (error == std::errc() && stop == begin + token.size()) {
    *value = number;
    return true;
  }
  char* end = nullptr;
  const double v = std::strtod(begin, &end);
  if (end == begin) return false;
  *value = v;
  return true;
}

bool ParseInteger(const std::string& token, int64_t* value) {
  const char* begin = token.c_str();
  char* end = nullptr;
  const long long v = std::strtoll(begin, &end, 10);
  if (end == begin) return false;
  *value = v;
  return true;
}

// Whole lines of any length (line 1, line 2 of a header).
bool ReadLine(std::FILE* stream, std::string& text) {
  text.clear();
  int c;
  while ((c = std::fgetc(stream)) != EOF && c != '\n') text.push_back(static_cast<char>(c));
  return c != EOF || !text.empty();
}

int64_t StationYear(int64_t year) { return year < 100 ? year + 1900 : year; }

// A record's date becomes the model's date and its date key: a date that a
// key cannot hold stops the run, naming the file and the value (error 51,
// as for a date that is no number).
void CheckRecordDate(DiagnosticsLog* log, const char* file, const MeteoDate& date) {
  if (!YearInRange(date.year))
    Fatal(log, 51, "error reading the date of a record of ", file, ": the year ", date.year,
          " lies outside the years ", kFirstYear, " to ", kLastYear);
  for (const auto& [what, value] :
       {std::pair{"month", date.month}, {"day", date.day}, {"hour", date.hour}}) {
    if (!DatePartInRange(value))
      Fatal(log, 51, "error reading the date of a record of ", file, ": the ", what, " ", value,
            " has more than nine digits");
  }
}

// The first five bytes of a text regression file: "jr?mo".
bool IsTextRegression(const unsigned char* b) {
  return b[0] == 'j' && b[1] == 'r' && b[3] == 'm' && b[4] == 'o';
}

}  // namespace

void meteointerpol::ReadStationHeader(int k) {
  const char* file = stationFileName[k];
  *log << "reading station description for " << variableName << " from " << file << " ..."
       << kEndEntry;
  std::FILE* stream = std::fopen(file, "r");
  if (stream == nullptr) Fatal(log, 49, "\nerror opening ", file);
  const int skip = 4 + additionalColumns[k];
  std::string text;
  ReadLine(stream, text);
  ReadLine(stream, text);
  std::fclose(stream);

  // Stations: the numbers after the label tokens of line 2.
  int32_t n = 0;
  {
    int position = 0;
    std::size_t at = 0;
    while (at < text.size()) {
      while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r')) ++at;
      if (at >= text.size()) break;
      std::size_t end = at;
      while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\r')
        ++end;
      double value = 0.0;
      if (position >= skip) {
        if (!ParseNumber(text.substr(at, end - at), &value)) break;
        ++n;
      }
      ++position;
      at = end;
    }
  }
  stationCount[k] = n;
  const std::size_t size = static_cast<std::size_t>(n) + 1;
  stationElevation[k].assign(size, 0.0);
  stationX[k].assign(size, 0.0);
  stationY[k].assign(size, 0.0);
  stationValue[k].assign(size, MissingValue());
  *log << " (" << n << ") Stationen " << kEndEntry;

  stream = std::fopen(file, "r");
  if (stream == nullptr) Fatal(log, 49, "error opening file ", file);
  ReadLine(stream, text);
  std::string token;
  for (std::vector<double>* target : {&stationElevation[k], &stationX[k], &stationY[k]}) {
    for (int i = 0; i < skip; ++i) NextToken(stream, token);
    for (int32_t i = 1; i <= n; ++i) {
      double value = 0.0;  // a token that is no number counts 0
      if (NextToken(stream, token) && !ParseNumber(token, &value)) value = 0.0;
      (*target)[static_cast<std::size_t>(i)] = value;
    }
  }
  if (std::fclose(stream) != 0) Fatal(log, 50, "error closing ", file);
}

bool meteointerpol::ReadStationRecord(std::FILE* stream, int k, MeteoDate* date, double* values) {
  std::string token;
  int64_t parts[4] = {};
  for (int i = 0; i < 4; ++i) {
    if (!NextToken(stream, token)) {
      *date = MeteoDate{};
      return false;
    }
    if (!ParseInteger(token, &parts[i]))
      Fatal(log, 51, "error reading the date of a record of ", stationFileName[k], ": \"", token,
            "\" is no number");
  }
  *date = MeteoDate{parts[3], parts[2], parts[1], parts[0]};
  for (int i = 0; i < additionalColumns[k]; ++i) NextToken(stream, token);
  if (values != nullptr) {
    // Values outside -N..N, and words such as NA, are missing.
    const double n = nodataValue;
    for (int32_t i = 1; i <= stationCount[k]; ++i) {
      double v = MissingValue();
      if (NextToken(stream, token) && ParseNumber(token, &v) && !(v >= -n && v <= n))
        v = MissingValue();
      values[i] = v;
    }
    SkipRestOfLine(stream);
  }
  return true;
}

std::FILE* meteointerpol::OpenAtStartRecord(int k, MeteoDate* current, long* lineStart) {
  const char* file = stationFileName[k];
  const MeteoDate& start = startDate;
  // A record that cannot be read stops the run with the file closed.
  FileHandle handle(std::fopen(file, "r"));
  if (!handle) Fatal(log, 49, "\nerror opening file ", file);
  std::FILE* stream = handle.get();
  *log << "looking for starting date " << start.day << "." << start.month << "." << start.year
       << " for " << variableName << " in " << file;
  std::string text;
  for (int i = 0; i < 4; ++i) ReadLine(stream, text);

  const int64_t none = -static_cast<int64_t>(nodataValue) - 1;
  *current = MeteoDate{none, none, none, none};
  *lineStart = 0;
  for (;;) {
    if (*current == start) return handle.Release();
    SkipRestOfLine(stream);  // the first time: line 5, the station names
    *lineStart = std::ftell(stream);
    if (!ReadStationRecord(stream, k, current, nullptr)) break;
    current->year = StationYear(current->year);
    if (current->day == 1 && (current->hour == 0 || current->hour > 23)) *log << ".";
  }
  handle.Close();
  *log << "FATAL: \nfile " << file << " dosnt contain date " << start.day << "." << start.month
       << "." << start.year << ", hour " << start.hour << "(feof)!" << kEndEntry;
  throw 51;
}

void meteointerpol::FindStationStartDate(int k) {
  std::fill(stationValue[k].begin(), stationValue[k].end(), MissingValue());
  MeteoDate current;
  long lineStart = 0;
  std::FILE* stream = OpenAtStartRecord(k, &current, &lineStart);
  // The values of the start record follow its date on the same line.
  const double n = nodataValue;
  std::string token;
  for (int32_t i = 1; i <= stationCount[k]; ++i) {
    double v = MissingValue();
    if (NextToken(stream, token) && ParseNumber(token, &v) && !(v >= -n && v <= n))
      v = MissingValue();
    stationValue[k][static_cast<std::size_t>(i)] = v;
  }
  SkipRestOfLine(stream);
  // As for every later record: a run that starts here interpolates the
  // record as a run that steps into it does.
  NoteEqualValues(k);
  *log << kEndEntry;
  resumePosition[k] = std::ftell(stream);
  startLinePosition[k] = lineStart;
  recordDate[k] = current;
  if (std::fclose(stream) != 0) Fatal(log, 50, "error closing ", stationFileName[k]);
}

void meteointerpol::FindGridListStartDate() {
  MeteoDate current;
  long lineStart = 0;
  std::FILE* stream = OpenAtStartRecord(0, &current, &lineStart);
  std::string token;
  gridName = NextToken(stream, token) ? token : std::string();
  SkipRestOfLine(stream);
  *log << kEndEntry;
  resumePosition[0] = std::ftell(stream);
  startLinePosition[0] = lineStart;
  recordDate[0] = current;
  if (std::fclose(stream) != 0) Fatal(log, 50, "error closing ", stationFileName[0]);
}

void meteointerpol::ReadStationBlock(int k) {
  const char* file = stationFileName[k];
  // A record that cannot be read stops the run with the file closed.
  FileHandle handle(std::fopen(file, "r"));
  if (!handle) Fatal(log, 49, "\nerror opening file ", file);
  std::FILE* stream = handle.get();
  std::fseek(stream, resumePosition[k], SEEK_SET);
  const std::size_t width = static_cast<std::size_t>(stationCount[k]) + 1;
  int32_t cursor = 0;
  // As with the stream's end-of-file flag: the record after the last line
  // is read too and, having no date, marks the end of the data (0.0.0).
  while (!std::feof(stream) && cursor < blockSize[k]) {
    ++cursor;
    const auto taken = static_cast<std::size_t>(cursor) + 1;
    if (blockDates[k].size() < taken) {
      blockDates[k].resize(taken);
      stationBlock[k].resize(taken * width);
    }
    double* values = stationBlock[k].data() + static_cast<std::size_t>(cursor) * width;
    if (!ReadStationRecord(stream, k, &blockDates[k][static_cast<std::size_t>(cursor)], values))
      for (std::size_t i = 1; i < width; ++i) values[i] = MissingValue();
  }
  blockCapacity[k] = std::feof(stream) ? cursor : blockSize[k];
  blockCursor[k] = blockCapacity[k] == 0 ? 0 : 1;
  resumePosition[k] = std::ftell(stream);
  if (!handle.Close()) Fatal(log, 50, "error closing ", file);
}

void meteointerpol::TakeStationRecord(int k) {
  const std::size_t cursor = static_cast<std::size_t>(blockCursor[k]);
  MeteoDate date = blockDates[k][cursor];
  if (date.year == 0) {
    if (date.month == 0 && date.day == 0) {
      endOfData = 1;  // no further record: the last date stays
      return;
    }
    date.year = 1900;
  } else if (date.year < 100) {
    date.year += 1900;
  }
  CheckRecordDate(log, stationFileName[k], date);
  // A record dated after the end of the model time (the next day's record
  // of daily data whose end hour is later in the day) is no step of the
  // run: the data end, and the last record's date and values stay.
  if (date.Key() > endKey) {
    endOfData = 1;
    return;
  }
  recordDate[k] = date;
  const int32_t n = stationCount[k];
  const double* values = stationBlock[k].data() + cursor * (static_cast<std::size_t>(n) + 1);
  for (int32_t i = 1; i <= n; ++i) stationValue[k][static_cast<std::size_t>(i)] = values[i];
  NoteEqualValues(k);
  ++blockCursor[k];
}

void meteointerpol::NoteEqualValues(int k) {
  double lowest = MissingValue(), highest = MissingValue();
  bool any = false;
  for (int32_t i = 1; i <= stationCount[k]; ++i) {
    const double v = stationValue[k][static_cast<std::size_t>(i)];
    if (!(v >= -nodataValue)) continue;
    if (!any || v < lowest) lowest = v;
    if (!any || v > highest) highest = v;
    any = true;
  }
  allValuesEqual[k] = lowest == highest ? 1 : 0;
}

void meteointerpol::ReadNextStationRecord(int k) {
  if (recordDate[k].Key() >= endKey) {
    endOfData = 1;
    return;
  }
  if (blockCursor[k] > blockCapacity[k]) ReadStationBlock(k);
  if (endOfData != 0) return;
  if (blockCursor[k] < 1 || blockCursor[k] > blockCapacity[k]) {
    endOfData = 1;
    return;
  }
  TakeStationRecord(k);
}

bool meteointerpol::ReadRegressionRecord(std::FILE* stream, MeteoDate* date, double* values) {
  if (regressionIsText) {
    char text[kTextBufferSize];
    if (std::fgets(text, sizeof text, stream) == nullptr) {
      *date = MeteoDate{};
      return false;
    }
    if (std::strchr(text, '\n') == nullptr) SkipRestOfLine(stream);
    long long y = 0, m = 0, d = 0, h = 0;
    std::sscanf(text, "%lld%lld%lld%lld%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf", &y, &m, &d, &h,
                &values[1], &values[2], &values[3], &values[4], &values[5], &values[6],
                &values[7], &values[8], &values[9], &values[10], &values[11]);
    *date = MeteoDate{h, d, m, y};
    return true;
  }
  // 15 little-endian fields of 8 bytes: four integers, eleven reals.
  unsigned char record[120];
  if (std::fread(record, 1, sizeof record, stream) != sizeof record) {
    *date = MeteoDate{};
    return false;
  }
  int64_t parts[4];
  std::memcpy(parts, record, sizeof parts);
  std::memcpy(&values[1], record + 32, 11 * sizeof(double));
  *date = MeteoDate{parts[3], parts[2], parts[1], parts[0]};
  return true;
}

namespace {

void StoreRegression(RegressionCoefficients& r, const double* v) {
  r.intercept[1] = v[1];
  r.gradient[1] = v[2];
  r.lowerInversion = v[3];
  r.intercept[2] = v[4];
  r.gradient[2] = v[5];
  r.upperInversion = v[6];
  r.intercept[3] = v[7];
  r.gradient[3] = v[8];
  r.trend[0] = v[9];
  r.trend[1] = v[10];
  r.trend[2] = v[11];
}

}  // namespace

void meteointerpol::FindRegressionStartDate(int) {
  const char* file = regressionFileName;
  const MeteoDate& start = startDate;
  regressionIsText = false;
  std::FILE* stream = std::fopen(file, "rb");
  if (stream == nullptr) Fatal(log, 49, "\nerror opening file ", file);
  *log << "looking for starting date " << start.day << "." << start.month << "." << start.year
       << " for " << variableName << " in " << file;
  unsigned char head[5] = {};
  if (std::fread(head, 1, 5, stream) == 5 && IsTextRegression(head)) {
    regressionIsText = true;
    SkipRestOfLine(stream);
  } else {
    std::clearerr(stream);
    std::fseek(stream, 0, SEEK_SET);
  }
  dataDate = MeteoDate{0, 0, 0, 0};
  long recordStart = 0;
  double values[12] = {};
  while (!(dataDate == start) && !std::feof(stream)) {
    recordStart = std::ftell(stream);
    if (!ReadRegressionRecord(stream, &dataDate, values)) break;
    if (dataDate.year <= 999) dataDate.year += 1900;
    StoreRegression(regression, values);
    if (dataDate.day == 1 && (dataDate.hour == 0 || dataDate.hour > 23)) *log << ".";
  }
  *log << kEndEntry;
  if (!(dataDate == start)) {
    std::fclose(stream);
    Fatal(log, 51, "\nEOF reached: ", file, ", date ", start.day, ".", start.month, ".",
          start.year, ", ", start.hour, ". h not found!");
  }
  regressionResumePosition = std::ftell(stream);
  regressionStartPosition = recordStart;
  if (std::fclose(stream) != 0) Fatal(log, 50, "error closing ", file);
}

void meteointerpol::ReadRegressionBlock(int) {
  const char* file = regressionFileName;
  std::FILE* stream = std::fopen(file, regressionIsText ? "r" : "rb");
  if (stream == nullptr) {
    if (regressionIsText) Fatal(log, 49, "\nerror opening file ", file);
    Fatal(log, 49, "error opening regression file ", file, " in binary mode");
  }
  std::fseek(stream, regressionResumePosition, SEEK_SET);
  int32_t cursor = 0;
  while (!std::feof(stream) && cursor < kRegressionBlock) {
    ++cursor;
    double* values = regressionBlock.data() + static_cast<std::size_t>(cursor) * 12;
    ReadRegressionRecord(stream, &regressionDates[static_cast<std::size_t>(cursor)], values);
  }
  regressionBlockCapacity = std::feof(stream) ? cursor : kRegressionBlock;
  regressionCursor = regressionBlockCapacity == 0 ? 0 : 1;
  regressionResumePosition = std::ftell(stream);
  if (std::fclose(stream) != 0) Fatal(log, 50, "error closing ", file);
}

void meteointerpol::ReadNextRegressionRecord(int) {
  if (method == 2 && dataDate.Key() >= endKey) {
    endOfData = 1;
    return;
  }
  if (endOfData != 0) return;
  if (regressionCursor > regressionBlockCapacity) ReadRegressionBlock(1);
  if (endOfData != 0) return;
  if (regressionCursor < 1 || regressionCursor > regressionBlockCapacity) {
    endOfData = 1;
    return;
  }
  const std::size_t cursor = static_cast<std::size_t>(regressionCursor);
  MeteoDate date = regressionDates[cursor];
  if (date.year == 0 && date.month == 0 && date.day == 0) {
    endOfData = 1;
    return;
  }
  if (date.year <= 999) date.year += 1900;
  CheckRecordDate(log, regressionFileName, date);
  if (date.Key() > endKey) {  // after the end of the model time: no step
    endOfData = 1;
    return;
  }
  dataDate = date;
  StoreRegression(regression, regressionBlock.data() + cursor * 12);
  ++regressionCursor;
}

void meteointerpol::ReadNextGridFileName() {
  const char* file = stationFileName[0];
  if (recordDate[0].Key() >= endKey) {
    endOfData = 1;
    if (gridListHandle != nullptr) std::fclose(gridListHandle);
    gridListHandle = nullptr;
    return;
  }
  if (endOfData != 0) return;
  if (gridListHandle == nullptr) {
    gridListHandle = std::fopen(file, "r");
    if (gridListHandle == nullptr) Fatal(log, 49, "\nerror opening file ", file);
    std::fseek(gridListHandle, resumePosition[0], SEEK_SET);
  }
  MeteoDate date;
  std::string token;
  if (!ReadStationRecord(gridListHandle, 0, &date, nullptr) ||
      !NextToken(gridListHandle, token)) {
    endOfData = 1;
    std::fclose(gridListHandle);
    gridListHandle = nullptr;
    return;
  }
  date.year = StationYear(date.year);
  CheckRecordDate(log, file, date);
  if (date.Key() > endKey) {  // after the end of the model time: no step
    endOfData = 1;
    std::fclose(gridListHandle);
    gridListHandle = nullptr;
    return;
  }
  recordDate[0] = date;
  gridName = token;
  SkipRestOfLine(gridListHandle);
}

void meteointerpol::ReadNextRecord() {
  if (IsStationMethod()) {
    for (int k = 0; k < stationFileCount; ++k) {
      ReadNextStationRecord(k);
      if (k == 0) dataDate = recordDate[0];
    }
    bool agree = true;
    for (int k = 0; k < stationFileCount; ++k) agree = agree && recordDate[k] == dataDate;
    if (!agree) {
      *log << "FATAL: error reading date from stationfiles:" << kEndEntry;
      for (int k = 0; k < stationFileCount; ++k)
        *log << "file " << stationFileName[k] << ": YYYY=" << recordDate[k].year
             << ", MM=" << recordDate[k].month << ", DD=" << recordDate[k].day
             << ", HH=" << recordDate[k].hour << kEndEntry;
      *log << kEndEntry;
      throw 73;
    }
  }
  if (IsRegressionMethod()) {
    const MeteoDate station = dataDate;
    ReadNextRegressionRecord(1);
    if (method == 3 && endOfData == 0 && !(dataDate == station)) {
      *log << "FATAL: "
              "-----------------------------------------------------------------------------\n"
              "error in date column of "
           << variableName << " for IDW*Regress \n\nDate from station/regress file "
           << stationFileName[0] << ":\n"
           << station.day << "." << station.month << "." << station.year << " " << station.hour
           << " h\n\nbut date from regres file " << regressionFileName << ":\n"
           << dataDate.day << "." << dataDate.month << "." << dataDate.year << " "
           << dataDate.hour
           << " h\n\n-----------------------------------------------------------------------------"
              "\n"
           << kEndEntry;
      throw 52;
    }
  }
  if (method == 9) {
    ReadNextGridFileName();
    dataDate = recordDate[0];
  }
}

void meteointerpol::RewindInput() {
  endOfData = 0;
  if (IsStationMethod()) {
    for (int k = 0; k < stationFileCount; ++k) {
      resumePosition[k] = startLinePosition[k];
      blockCursor[k] = blockCapacity[k] + 1;
      recordDate[k] = startDate;
    }
  }
  if (method == 9) {
    if (gridListHandle != nullptr) std::fclose(gridListHandle);
    gridListHandle = nullptr;
    resumePosition[0] = startLinePosition[0];
    recordDate[0] = startDate;
  }
  if (IsRegressionMethod()) {
    regressionResumePosition = regressionStartPosition;
    regressionCursor = regressionBlockCapacity + 1;
    dataDate = startDate;
  }
}
