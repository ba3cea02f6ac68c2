// modelobject::ReadStack: ASCII and binary float/double stack files, with an
// exact header check and a level count that must fit the file before
// anything is allocated.
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridfilehelpers.h"
#include "framework/gridregistry.h"
#include "framework/modelobject.h"
#include "framework/parallel.h"
#include "framework/textnumberreader.h"

namespace {

constexpr double kBinaryNodata = -9999.0;

// Reads `count` elements of the file's type into doubles; returns how many
// were read.
std::size_t ReadStackValues(std::FILE* file, int32_t form, double* target, std::size_t count,
                            std::vector<float>& floats) {
  if (form == kFormDouble) return std::fread(target, sizeof(double), count, file);
  floats.resize(count);
  const std::size_t got = std::fread(floats.data(), sizeof(float), count, file);
  for (std::size_t i = 0; i < got; ++i) target[i] = floats[i];
  return got;
}

}  // namespace

void modelobject::CheckStackHeader(const char* path, int form, FileHandle& file) {
  const double* h = binaryHeader;
  // Exact, at the precision the file holds: a float file carries the model's
  // values narrowed to floats.
  const bool matches = std::floor(h[0]) == ncols && std::floor(h[1]) == nrows &&
                       h[2] == AsStored(xllcorner, form) && h[3] == AsStored(yllcorner, form) &&
                       h[4] == AsStored(cellSize, form) && h[5] == AsStored(nodata, form);
  if (matches) return;
  const char* zoneFile = gridRegistry != nullptr ? gridRegistry[1].fileName : nullptr;
  if (log != nullptr) {
    *log << "FATAL: " << path << " has not the specified grid measures (in "
         << (moduleName ? moduleName : "") << ")\n"
         << TailOfName(zoneFile) << " " << TailOfName(path) << "\n"
         << ncols << " " << h[0] << "\n"
         << nrows << " " << h[1] << "\n"
         << xllcorner << " " << h[2] << "\n"
         << yllcorner << " " << h[3] << "\n"
         << cellSize << " " << h[4] << "\n"
         << nodata << " " << h[5] << kEndEntry;
  }
  if (!file.Close()) Fatal(log, 23, "error closing stack (1) ", path);
  throw 24;
}

int modelobject::ReadStack(const char* fileName, double***& stack, bool keepWhole) {
  SigintPause pause(SigintPause::End::Default);
  const std::string path = PrefixedPath(inputDirectory, fileName, log);
  if (mpiSize > 1) SeveralProcessesUnsupported(22, "reading stack", path.c_str());

  FileHandle file(std::fopen(path.c_str(), "rb"));
  if (!file) Fatal(log, 21, "error opening ", path);
  if (log != nullptr)
    *log << "reading " << path << " for " << (moduleName ? moduleName : "") << "..." << kEndEntry;

  double* h = binaryHeader;
  int32_t form = kFormUnknown;
  std::optional<TextNumberReader> text;
  char head[5] = {};
  if (std::fread(head, 1, sizeof head, file.get()) == sizeof head &&
      std::memcmp(head, "stack", 5) == 0) {
    form = kFormAscii;
    std::rewind(file.get());
    text.emplace(file.get());
    for (int pair = 1; pair <= 12; ++pair)
      if (!text->SkipWord() || !text->ReadDouble(h[pair - 1]))
        Fatal(log, 22, "error reading ascii value #", pair, " from ", path);
  } else {
    std::rewind(file.get());
    unsigned char raw[12 * sizeof(double)];
    if (std::fread(raw, 1, sizeof raw, file.get()) != sizeof raw)
      Fatal(log, 22, "error reading from ", path);
    std::memcpy(h, raw, sizeof raw);
    if (h[5] == kBinaryNodata) {
      form = kFormDouble;
    } else {
      float values[12];
      std::memcpy(values, raw, sizeof values);
      if (values[5] != static_cast<float>(kBinaryNodata))
        Fatal(log, 22, "could not recognise file format (ascii, double or double) for stack ",
              path);
      form = kFormFloat;
      for (int i = 0; i < 12; ++i) h[i] = values[i];
      std::fseek(file.get(), static_cast<long>(sizeof values), SEEK_SET);
    }
  }
  CheckStackHeader(path.c_str(), form, file);

  // The level count comes from the file: refuse one that is negative or asks
  // for more values than the file can hold before allocating from it. Binary
  // values take their element size after the 12-value header, text values at
  // least a digit and a separator each.
  const double levelValue = std::floor(h[11]);
  const long long fileBytes = FileBytes(file.get());
  const double values = static_cast<double>(ncols) * nrows * (levelValue + 1.0);
  const double needed = form == kFormDouble  ? 8.0 * (values + 12.0)
                        : form == kFormFloat ? 4.0 * (values + 12.0)
                                             : 2.0 * values - 1.0;
  if (!(levelValue >= 0.0 && levelValue < 2147483647.0))
    Fatal(log, 22, "error reading from ", path, ": the level count ", h[11], " is not valid");
  if (fileBytes >= 0 && needed > static_cast<double>(fileBytes))
    Fatal(log, 22, "error reading from ", path, ": the file is too short for the level count ",
          h[11]);
  const int levels = static_cast<int>(levelValue);
  const std::size_t perCell = static_cast<std::size_t>(levels) + 1;

  // Binary stacks are read in strips (each process its own rows) unless the
  // whole stack is to be kept; ASCII stacks go through process 0.
  const bool strips = form != kFormAscii && !keepWhole;
  const int32_t first = strips ? firstRow : 1;
  const int32_t last = strips ? lastRow : nrows;
  if (first < 1 || last > nrows || first > last)
    Fatal(log, 22, "error reading stack ", path, ": the rows ", first, " to ", last,
          " of this process are not rows of the model grid");

  struct StackGuard {
    modelobject* object;
    double*** stack;
    long first, last;
    ~StackGuard() { object->FreeMatrix3D(stack, first, last); }
  } guard{this, AllocMatrix3D(first, last, 1, ncols, levels, nrows), first, last};
  double*** result = guard.stack;

  if (form == kFormAscii) {
    for (int32_t r = 1; r <= nrows; ++r)
      for (int32_t c = 1; c <= ncols; ++c)
        for (int k = 0; k <= levels; ++k)
          if (!text->ReadDouble(result[r][c][k]))
            Fatal(log, 22, "error reading ascii stack ", path, "at row ", r, ", column ", c,
                  ", level ", k);
  } else {
    const long long offset = static_cast<long long>(first - 1) * ncols * (levels + 1) + 12;
    if (std::fseek(file.get(), static_cast<long>(offset * (form == kFormDouble ? 8 : 4)),
                   SEEK_SET) != 0)
      Fatal(log, 22, "error reading from ", path);
    // Cells 1..ncols of a row lie one after another in the row's block.
    std::vector<float> floats;
    const std::size_t rowValues = static_cast<std::size_t>(ncols) * perCell;
    for (int32_t r = first; r <= last; ++r) {
      const std::size_t got = ReadStackValues(file.get(), form, result[r][1], rowValues, floats);
      if (got != rowValues)
        Fatal(log, 22,
              form == kFormDouble ? "error reading double stack " : "error reading float stack ",
              path, "at row ", r, ", column ", static_cast<long>(got / perCell) + 1);
    }
  }
  text.reset();
  if (!file.Close())
    Fatal(log, 23, parallel::kMpiBuild ? "error closing stack (2) " : "error closing stack (3) ",
          path);

  guard.stack = nullptr;
  stack = result;
  return levels;
}
