// modelobject: construction, control-file reading, dates, the statistics
// accumulator and the release of the object's own buffers.
#include "framework/modelobject.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <ctime>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/parallel.h"
#include "framework/stringhelpers.h"

namespace {

// fgets is given kLineChars + 1 = 1200 bytes, so it stores at most 1199 characters and the zero,
// well inside the 1201-byte line buffer.
constexpr int kLineChars = kTextBufferSize - 2;  // 1199 characters and the zero

// Copies text into a buffer of `size` bytes; false when it does not fit.
bool CopyText(char* buffer, std::size_t size, const char* text) {
  std::size_t n = std::strlen(text);
  // n counts no terminator, so a 1201-byte buffer takes a text of at most 1200 characters; a
  // 1201-character text returns false with the buffer untouched.
  if (n >= size) return false;
  std::memcpy(buffer, text, n + 1);
  return true;
}

// Reads the rest of the current line (at most 1199 characters) into `line`.
void ReadRestOfLine(std::FILE* stream, char* line) {
  // A null line buffer means the caller does not want the rest of the line, so it is only skipped.
  if (line == nullptr) {
    SkipRestOfLine(stream);
    return;
  }
  line[0] = '\0';
  // A read that finds nothing still leaves an empty string rather than whatever the buffer held
  // before.
  if (std::fgets(line, kLineChars + 1, stream) == nullptr) line[0] = '\0';
}

}  // namespace

modelobject::modelobject(DiagnosticsLog* logPointer, const char* controlFileNameText, int,
                         bool writeAsciiFlag, bool writeDoubleFlag, const char* inputDir,
                         const char* outputDir, void* passThroughPointer,
                         std::vector<HaloRun>* haloSendList,
                         std::vector<HaloRun>* haloReceiveList, int32_t hruModeFlag,
                         std::vector<HruRecord*>* hruRecordList) {
  log = logPointer;
  initComplete = 0;
  writeAscii = writeAsciiFlag;
  writeDouble = writeDoubleFlag;
  inputDirectory = inputDir;
  outputDirectory = outputDir;
  passThrough = passThroughPointer;
  haloSend = haloSendList;
  haloReceive = haloReceiveList;
  hruMode = hruModeFlag;
  hruRecords = hruRecordList;

  // The buffers come zeroed, so every one starts as an empty string; a failed allocation ends in
  // MemoryError with code 1.
  moduleName = static_cast<char*>(CheckedCalloc(kModuleNameSize, 1));
  controlFileName = static_cast<char*>(CheckedCalloc(kTextBufferSize, 1));
  text = static_cast<char*>(CheckedCalloc(kTextBufferSize, 1));
  line = static_cast<char*>(CheckedCalloc(kTextBufferSize, 1));

  mpiRank = parallel::Rank();
  mpiSize = parallel::Size();

  // Without a name, the control file name stays the empty string from calloc.
  if (controlFileNameText != nullptr &&
      !CopyText(controlFileName, kTextBufferSize, controlFileNameText))
    Fatal(log, 17, "control file name longer than 1200 characters: ", controlFileNameText);

  // Entry 0 is padding, so month m indexes its own day count; February always has 28 here.
  static constexpr int32_t kDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  std::memcpy(daysPerMonth, kDays, sizeof kDays);
  // These are the weights of DateKey, so endKey equals DateKey of the end date: 2000-01-01 hour 0
  // gives 186000000 + 7750 + 250 = 186008000.
  yearFactor = 93000;
  monthFactor = 7750;
  dayFactor = 250;
  hourFactor = 1;
}

modelobject::~modelobject() {
  // After ReleaseModule these pointers are null and free does nothing, so a module that was
  // released is not freed twice.
  std::free(moduleName);
  std::free(controlFileName);
  std::free(text);
  std::free(line);
}

void modelobject::AppendToModelLog(int, const char* entry) {
  // Only rank 0 gets past here, so the file written is always modell_0.log.
  if (mpiRank != 0) return;
  char fileName[32];
  std::snprintf(fileName, sizeof fileName, "modell_%d.log", mpiRank);
  std::FILE* file = std::fopen(fileName, "a");
  if (file == nullptr) return;
  std::time_t now = std::time(nullptr);
  char stamp[32];
  if (ctime_r(&now, stamp) == nullptr) stamp[0] = '\0';
  std::fprintf(file, "%s: %s\n", stamp, entry);
  std::fclose(file);
}

void modelobject::SetEndDate(int64_t y, int64_t m, int64_t d, int64_t h) {
  endYear = y;
  endMonth = m;
  endDay = d;
  endHour = h;
  endKey = y * yearFactor + m * monthFactor + d * dayFactor + h * hourFactor;
}

void modelobject::SetMessageInterval(int32_t hours) { messageInterval = hours; }
int32_t modelobject::GetMessageInterval() { return messageInterval; }
double modelobject::GetHourShift() { return hourShift; }

void modelobject::ControlFileError(const char* what, const char* where) {
  Fatal(log, 17, "error in control file, ", what, "; ", where, "not found!");
}

void modelobject::WriteError(const char* fileName, int code) {
  Fatal(log, 18, "write error ", fileName, " ! (", code, ")");
}

void modelobject::ReadError(const char* fileName, int code) {
  Fatal(log, 19, "read error ", fileName, " ! (", code, ")");
}

bool modelobject::ScanValue(std::FILE* stream, const ScanTarget& target,
                            const char* description) {
  switch (target.kind) {
    case ScanTarget::Kind::Int:
      return std::fscanf(stream, "%d", static_cast<int*>(target.target)) == 1;
    case ScanTarget::Kind::Long:
      return std::fscanf(stream, "%ld", static_cast<long*>(target.target)) == 1;
    case ScanTarget::Kind::Double:
      return std::fscanf(stream, "%lf", static_cast<double*>(target.target)) == 1;
    case ScanTarget::Kind::Float:
      return std::fscanf(stream, "%f", static_cast<float*>(target.target)) == 1;
    case ScanTarget::Kind::Word: {
      if (target.capacity < 2) return false;
      char format[32];
      // The width keeps room for the zero: capacity 32 builds "%31s".
      std::snprintf(format, sizeof format, "%%%zus", target.capacity - 1);
      if (std::fscanf(stream, format, static_cast<char*>(target.target)) != 1) return false;
      // The next character is put back, so the following ReadRestOfLine still sees the line end.
      int next = std::fgetc(stream);
      if (next != EOF) std::ungetc(next, stream);
      // A word that filled the buffer and goes on would have been cut.
      if (next != EOF && !std::isspace(next)) ControlFileError(description, moduleName);
      return true;
    }
  }
  return false;
}

int modelobject::ReadValue(std::FILE* stream, const char*, ScanTarget target,
                           const char* description, char* restOfLine) {
  // On failure the next word, at most 999 characters, is logged to show the user where reading
  // stopped; ControlFileError does not return, so 1 means success.
  if (!ScanValue(stream, target, description)) {
    *log << "--> In .\n  Next line in Pluvan control file: " << kEndEntry;
    char word[1000] = "";
    if (std::fscanf(stream, "%999s", word) != 1) word[0] = '\0';
    *log << std::string(word) << kEndEntry;
    ControlFileError(description, moduleName);
  }
  ReadRestOfLine(stream, restOfLine);
  return 1;
}

int modelobject::ReadValuePair(std::FILE* stream, const char*, ScanTarget first,
                               ScanTarget second, const char* description, char* restOfLine) {
  // The second value is scanned only when the first one was read.
  if (!ScanValue(stream, first, description) || !ScanValue(stream, second, description))
    ControlFileError(description, moduleName);
  ReadRestOfLine(stream, restOfLine);
  return 2;
}

bool modelobject::FindSection(const char* section, bool mustExist) {
  std::FILE* stream = controlFile;
  bool found = false;
  if (stream != nullptr) {
    // Each search starts from the top, so sections can be looked up in any order. Only the first
    // word of each line is compared, and the rest of the line is consumed.
    std::rewind(stream);
    char word[kTextBufferSize];
    while (std::fscanf(stream, "%1199s", word) == 1) {
      int c;
      while ((c = std::fgetc(stream)) != EOF && c != '\n') {
      }
      // A name on a last line without a line end does not count.
      if (c == EOF) break;
      if (std::strcmp(word, section) == 0) {
        found = true;
        break;
      }
    }
  }
  // "(EOF)" is passed as the place, so the message ends in "(EOF)not found!".
  if (!found && mustExist) ControlFileError(section, "(EOF)");
  return found;
}

void modelobject::ResetStatistics(double threshold) {
  statThreshold = threshold;
  statWeightSum = statMinimum = statMaximum = statSum = statSumOfSquares = 0.0;
  statStarted = false;
}

void modelobject::AddToStatistics(double value, double weight) {
  // Only values above threshold + 1 count, and NaN fails the test too: with threshold -9999, a
  // value of -9998.5 is taken but -9998 is not.
  if (!(value > statThreshold + 1.0)) return;
  // The first value taken sets both extremes; later, a value below the minimum cannot also be
  // above the maximum, so else-if suffices.
  if (!statStarted) {
    statStarted = true;
    statMinimum = statMaximum = value;
  } else if (value < statMinimum) {
    statMinimum = value;
  } else if (value > statMaximum) {
    statMaximum = value;
  }
  statSum += value * weight;
  statWeightSum += weight;
  statSumOfSquares += weight * value * value;
}

void modelobject::GetStatistics(double* weightSum, double* minimum, double* maximum, double* sum,
                                double* mean, double* standardDeviation) {
  *weightSum = statWeightSum;
  *minimum = statMinimum;
  *maximum = statMaximum;
  *sum = statSum;
  *mean = statWeightSum > 0.0 ? statSum / statWeightSum : -9999.0;
  // This is the weighted variance with weightSum - 1 as divisor, given only above a weight sum of
  // 2. For 1, 2 and 3 with weight 1: (14 - 36/3) / 2 = 1, so the deviation is 1. A variance of
  // zero or below is returned as it stands instead of passing it to sqrt.
  if (statWeightSum > 2.0) {
    double variance =
        (statSumOfSquares - statSum * statSum / statWeightSum) / (statWeightSum - 1.0);
    *standardDeviation = variance > 0.0 ? std::sqrt(variance) : variance;
  } else {
    *standardDeviation = -9999.0;
  }
}

double modelobject::InterpolateLinear(double x0, double y0, double x1, double y1, double x) {
  // Equal abscissae would divide by zero, so y0 is taken.
  if (x1 == x0) return y0;
  // For (0, 10), (2, 20) and x = 1, this gives 0.5 * 20 + 0.5 * 10 = 15; an x outside x0..x1
  // extrapolates.
  return (x - x0) / (x1 - x0) * y1 + (x1 - x) / (x1 - x0) * y0;
}

void modelobject::SetInitialised(int32_t flag) { initComplete = flag; }

void modelobject::SetGifGeoreference(double** mask, double originX, double originY,
                                     double size) {
  gifMask = mask;
  gifOriginX = originX;
  gifOriginY = originY;
  gifCellSize = size;
}

void modelobject::ReleaseModule() {
  if (log != nullptr)
    *log << "DEBUG: deleting module " << std::string(moduleName ? moduleName : "") << kEndEntry;
  std::free(moduleName);
  std::free(controlFileName);
  std::free(text);
  std::free(line);
  // Nulling the pointers lets the destructor run afterwards without freeing anything again.
  moduleName = controlFileName = text = line = nullptr;
}

void PrefixPath(const char* directory, char* fileName, DiagnosticsLog* log) {
  // Names beginning with '/' or '~', and a null directory, leave the name as it is.
  if (directory == nullptr || fileName[0] == '/' || fileName[0] == '~') return;
  std::size_t d = std::strlen(directory);
  std::size_t n = std::strlen(fileName);
  // A 1000-character directory with a 201-character name makes 1201 characters and is refused,
  // since the buffer holds 1200 and the zero.
  if (d + n > static_cast<std::size_t>(kTextBufferSize - 1))
    Fatal(log, 17, "file name longer than 1200 characters: ", directory, fileName);
  // The regions overlap, so memmove shifts the name and its zero right by d before the directory
  // is copied in front.
  std::memmove(fileName + d, fileName, n + 1);
  std::memcpy(fileName, directory, d);
}

const HruRecord* modelobject::FindHruMaster(double unit, int32_t first, int32_t last) const {
  // The unit is truncated to an integer id; id 0 and ids past the list give no master, so the list
  // is used from index 1.
  const auto id = static_cast<int64_t>(unit);
  if (hruRecords == nullptr || id < 1 || id >= static_cast<int64_t>(hruRecords->size()))
    return nullptr;
  const HruRecord* master = (*hruRecords)[static_cast<std::size_t>(id)];
  // The master must lie in rows first..last and columns 1..ncols, or its values are not held here.
  if (master == nullptr || master->row < first || master->row > last || master->column < 1 ||
      master->column > ncols)
    return nullptr;
  return master;
}

void modelobject::MissingHruMaster(const std::string& who, int32_t row, int32_t column,
                                   double unit) const {
  Fatal(log, 33, who, ": the cell in row ", row, ", column ", column,
        " belongs to the hydrologic response unit ", static_cast<int64_t>(unit),
        ", whose master cell is not among the cells of this process");
}
