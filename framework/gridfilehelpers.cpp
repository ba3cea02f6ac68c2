// Helpers shared by the grid and stack file services.
#include "framework/gridfilehelpers.h"

#include <cmath>
#include <csignal>
#include <cstring>

#include "app/programentry.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/memory_handling.h"
#include "framework/modelobject.h"

SigintPause::SigintPause(End end) : end_(end) { std::signal(SIGINT, SIG_IGN); }

SigintPause::~SigintPause() {
  if (end_ == End::Default)
    ResetInterruptHandler();
  else
    ArmInterruptHandler();
}

std::string PrefixedPath(const char* directory, const char* fileName, DiagnosticsLog* log) {
  const char* name = fileName != nullptr ? fileName : "";
  if (std::strlen(name) > static_cast<std::size_t>(kTextBufferSize - 1))
    Fatal(log, 17, "file name longer than 1200 characters: ", name);
  char path[kTextBufferSize];
  std::strcpy(path, name);
  PrefixPath(directory, path, log);
  return path;
}

std::string TailOfName(const char* name, std::size_t n) {
  if (name == nullptr) return "";
  std::size_t length = std::strlen(name);
  return length <= n ? std::string(name) : std::string(name + length - n);
}

long long FileBytes(std::FILE* file) {
  long here = std::ftell(file);
  if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
  long end = std::ftell(file);
  if (std::fseek(file, here, SEEK_SET) != 0) return -1;
  return static_cast<long long>(end);
}

HeaderCells MeasureHeaderCells(int32_t form, std::FILE* file, double columns, double rows,
                               std::optional<double> levels) {
  const double perCell = levels ? *levels + 1.0 : 1.0;
  // Row pointers, a stack's column pointers, then the values (columns from 0).
  const double pointers = (rows + 1.0) + (levels ? rows * (columns + 1.0) : 0.0);
  const double held = rows * (columns + 1.0) * perCell;
  if (!FitsAddressSpace(8.0 * (pointers + held))) return HeaderCells::kBeyondMemory;
  const double values = columns * rows * perCell;
  const double needed = form == kFormDouble  ? 8.0 * (values + 12.0)
                        : form == kFormFloat ? 4.0 * (values + 12.0)
                                             : 2.0 * values - 1.0;
  const long long fileBytes = FileBytes(file);
  if (fileBytes >= 0 && needed > static_cast<double>(fileBytes)) return HeaderCells::kBeyondFile;
  return HeaderCells::kFit;
}

namespace {

// A header count as read must be a whole number of cells that an int holds.
bool CountFits(double value) { return value >= 1.0 && value < 2147483648.0; }

}  // namespace

ModelGridHeader ReadModelGridHeader(const std::string& path, DiagnosticsLog* log) {
  FileHandle file(std::fopen(path.c_str(), "rb"));
  if (!file) Fatal(log, 21, "error opening ", path);

  double header[12] = {};
  char head[4] = {};
  const bool ascii = std::fread(head, 1, 4, file.get()) == 4 && std::memcmp(head, "ncol", 4) == 0;
  std::rewind(file.get());
  int32_t form = kFormAscii;
  if (ascii) {
    // Six lines of one word and one number; only their order counts.
    for (int i = 0; i < 6; ++i)
      if (std::fscanf(file.get(), "%*s%lf", &header[i]) != 1)
        Fatal(log, 22, "error reading ", path);
  } else {
    double doubles[12] = {};
    const bool twelve = std::fread(doubles, sizeof(double), 12, file.get()) == 12;
    std::rewind(file.get());
    float floats[6] = {};
    if (twelve && doubles[5] == kBinaryNodata) {
      form = kFormDouble;
      if (std::fread(header, sizeof(double), 12, file.get()) != 12)
        Fatal(log, 22, "error reading double value from the header of ", path);
    } else if (std::fread(floats, sizeof(float), 6, file.get()) == 6 &&
               floats[5] == static_cast<float>(kBinaryNodata)) {
      form = kFormFloat;
      std::rewind(file.get());
      for (int i = 1; i <= 12; ++i) {
        float value = 0.0f;
        if (std::fread(&value, sizeof value, 1, file.get()) != 1)
          Fatal(log, 22, "error reading double value #", i, " from the header of ", path);
        header[i - 1] = value;
      }
    } else {
      Fatal(log, 22, "could not recognise file format (ascii, double or double) for ", path);
    }
  }
  // The counts size every grid of the run: a value that is no count would
  // make them meaningless (or overflow), and cells that no process can hold,
  // or that the file does not hold, must stop the run here, before the
  // first grid is planned and allocated from them.
  const double columns = std::floor(header[0]);
  const double rows = std::floor(header[1]);
  if (!CountFits(columns) || !CountFits(rows))
    Fatal(log, 22, "error reading ", path, ": the header gives ", header[0], " columns and ",
          header[1], " rows");
  ModelGridHeader result;
  result.columns = static_cast<int32_t>(columns);
  result.rows = static_cast<int32_t>(rows);
  switch (MeasureHeaderCells(form, file.get(), columns, rows)) {
    case HeaderCells::kFit:
      break;
    case HeaderCells::kBeyondMemory:
      Fatal(log, 22, "error reading ", path, ": the header gives ", result.columns,
            " columns and ", result.rows, " rows, more cells than a process can address");
    case HeaderCells::kBeyondFile:
      Fatal(log, 22, "error reading ", path, ": the header gives ", result.columns,
            " columns and ", result.rows, " rows, more cells than the file holds (",
            FileBytes(file.get()), " bytes)");
  }
  result.xll = header[2];
  result.yll = header[3];
  result.cellSize = header[4];
  result.nodata = header[5];
  if (!file.Close()) Fatal(log, 23, "error closing grid ", path);
  return result;
}
