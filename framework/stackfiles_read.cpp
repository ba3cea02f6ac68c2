// modelobject::ReadStack: ASCII and binary float/double stack files, with an
// exact header check and a level count that must fit the file before
// anything is allocated. With several processes binary stacks are read in
// strips by every process through the shared file; ASCII stacks (and whole
// stacks) are read by process 0 and sent to the owners of the cells.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridfilehelpers.h"
#include "framework/gridregistry.h"
#include "framework/gridrowio.h"
#include "framework/modelobject.h"
#include "framework/parallel.h"
#include "framework/textnumberreader.h"

namespace {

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
  const bool together = mpiSize > 1;
  if (together && !ExchangeGridsBound()) {
    RequireGrid("MPIRegions");
    RequireGrid("MPIHelper");
    Fatal(log, 33, "reading ", path, ": the domain decomposition holds no grids yet");
  }

  double* h = binaryHeader;
  int32_t form = kFormUnknown;
  FileHandle file;
  std::optional<TextNumberReader> text;
  int failure = 0;
  if (mpiRank == 0) {
    try {
      file = std::fopen(path.c_str(), "rb");
      if (!file) Fatal(log, 21, "error opening ", path);
      if (log != nullptr)
        *log << "reading " << path << " for " << (moduleName ? moduleName : "") << "..."
             << kEndEntry;
      form = ReadStackHeader(path, file, text);
      CheckStackHeader(path.c_str(), form, file);
      CheckStackLevels(path, form, file);
    } catch (int code) {
      // The others wait for the header: they learn of the failure first.
      if (!together) throw;
      failure = code;
    }
  }
  if (together) {
    double shared[9] = {static_cast<double>(failure), static_cast<double>(form)};
    std::copy(h, h + 6, shared + 2);
    shared[8] = h[11];
    parallel::Broadcast(shared, 9, 0);
    if (shared[0] != 0.0) throw static_cast<int>(shared[0]);
    form = static_cast<int32_t>(shared[1]);
    std::copy(shared + 2, shared + 8, h);
    h[11] = shared[8];
  }
  const int levels = static_cast<int>(std::floor(h[11]));
  const std::size_t perCell = static_cast<std::size_t>(levels) + 1;

  // Binary stacks are read in strips (each process its own rows) unless the
  // whole stack is to be kept; ASCII stacks go through process 0.
  const bool strips = form != kFormAscii && !keepWhole;
  const bool whole = mpiRank == 0 && !strips;
  const int32_t first = whole ? 1 : firstRow;
  const int32_t last = whole ? nrows : lastRow;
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
  if (together && !strips && mpiRank != 0) {
    // Cells that process 0 does not send (those of other processes) hold
    // nodata in every level.
    for (int32_t r = first; r <= last; ++r)
      std::fill(result[r][1], result[r][1] + static_cast<std::size_t>(ncols) * perCell, nodata);
  }

  const std::size_t rowValues = static_cast<std::size_t>(ncols) * perCell;
  if (together && strips) {
    // Every process reads its own rows straight from the file.
    file.Close();
    parallel::SharedFile shared;
    if (!shared.OpenForReading(path.c_str())) Fatal(log, 21, "error opening ", path);
    const long long element = form == kFormDouble ? 8 : 4;
    const long long offset =
        (12 + static_cast<long long>(first - 1) * static_cast<long long>(rowValues)) * element;
    const bool read = ReadRowValues(shared, offset, form == kFormDouble, first, last, rowValues,
                                    [&](int32_t r) { return result[r][1]; });
    const bool closed = shared.Close();
    // A short strip on any process is an error of all.
    if (parallel::Maximum(read ? 0 : 1) != 0)
      Fatal(log, 22,
            form == kFormDouble ? "error reading double stack " : "error reading float stack ",
            path);
    if (!closed) Fatal(log, 23, "error closing stack (2) ", path);
  } else if (mpiRank == 0) {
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
  }

  if (together && !strips) {
    MPIScatterStack(0, result, levels);
    // Process 0 keeps only its own rows unless it was asked for the whole.
    if (mpiRank == 0 && !keepWhole) {
      double*** own = AllocMatrix3D(firstRow, lastRow, 1, ncols, levels, nrows);
      for (int32_t r = firstRow; r <= lastRow; ++r)
        std::copy(result[r][0], result[r][0] + (static_cast<std::size_t>(ncols) + 1) * perCell,
                  own[r][0]);
      FreeMatrix3D(result, first, last);
      guard.first = firstRow;
      guard.last = lastRow;
      guard.stack = own;
      result = own;
    }
  }

  guard.stack = nullptr;
  stack = result;
  return levels;
}

int32_t modelobject::ReadStackHeader(const std::string& path, FileHandle& file,
                                     std::optional<TextNumberReader>& text) {
  double* h = binaryHeader;
  char head[5] = {};
  if (std::fread(head, 1, sizeof head, file.get()) == sizeof head &&
      std::memcmp(head, "stack", 5) == 0) {
    std::rewind(file.get());
    text.emplace(file.get());
    for (int pair = 1; pair <= 12; ++pair)
      if (!text->SkipWord() || !text->ReadDouble(h[pair - 1]))
        Fatal(log, 22, "error reading ascii value #", pair, " from ", path);
    return kFormAscii;
  }
  std::rewind(file.get());
  unsigned char raw[12 * sizeof(double)];
  if (std::fread(raw, 1, sizeof raw, file.get()) != sizeof raw)
    Fatal(log, 22, "error reading from ", path);
  std::memcpy(h, raw, sizeof raw);
  if (h[5] == kBinaryNodata) return kFormDouble;
  float values[12];
  std::memcpy(values, raw, sizeof values);
  if (values[5] != static_cast<float>(kBinaryNodata))
    Fatal(log, 22, "could not recognise file format (ascii, double or double) for stack ", path);
  for (int i = 0; i < 12; ++i) h[i] = values[i];
  std::fseek(file.get(), static_cast<long>(sizeof values), SEEK_SET);
  return kFormFloat;
}

void modelobject::CheckStackLevels(const std::string& path, int32_t form, FileHandle& file) {
  // The level count comes from the file: refuse one that is negative or asks
  // for more values than memory or the file can hold before allocating from
  // it.
  const double* h = binaryHeader;
  const double levelValue = std::floor(h[11]);
  if (!(levelValue >= 0.0 && levelValue < 2147483647.0))
    Fatal(log, 22, "error reading from ", path, ": the level count ", h[11], " is not valid");
  switch (MeasureHeaderCells(form, file.get(), ncols, nrows, levelValue)) {
    case HeaderCells::kFit:
      return;
    case HeaderCells::kBeyondMemory:
      Fatal(log, 22, "error reading from ", path, ": the level count ", h[11],
            " asks for more values than a process can address");
    case HeaderCells::kBeyondFile:
      Fatal(log, 22, "error reading from ", path, ": the file is too short for the level count ",
            h[11]);
  }
}
