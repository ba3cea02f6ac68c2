// modelobject::ReadGrid: recognising the form of a grid file, checking its
// header against the model grid, reading the rows this process needs and
// filling holes. With several processes process 0 reads the header for all;
// binary grids in the plain mode are read in strips by every process through
// the shared file, all others by process 0 and sent to the owners of the
// cells, and the halo cells are exchanged at the end.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridfilehelpers.h"
#include "framework/gridregistry.h"
#include "framework/gridrowio.h"
#include "framework/modelobject.h"
#include "framework/parallel.h"
#include "framework/textnumberreader.h"

namespace {

constexpr int kOpenRetries = 5;
constexpr int kRetryWaitMs = 200;

std::FILE* OpenWithRetries(DiagnosticsLog* log, const std::string& path) {
  for (int retriesLeft = kOpenRetries;; --retriesLeft) {
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) return file;
    if (retriesLeft == 0) Fatal(log, 21, "still error opening ", path, " - no retry.");
    // Another program may still be writing the file: wait and try again.
    if (log != nullptr)
      *log << "FATAL: error opening " << path << ". Will try again in " << kRetryWaitMs
           << " ms... (retriesleft = " << retriesLeft << ")" << kEndEntry;
    std::this_thread::sleep_for(std::chrono::milliseconds(kRetryWaitMs));
  }
}

int32_t RecogniseGridForm(std::FILE* file) {
  unsigned char head[12 * sizeof(double)];
  const std::size_t got = std::fread(head, 1, sizeof head, file);
  std::rewind(file);
  if (got >= 4 && (std::memcmp(head, "ncol", 4) == 0 || std::memcmp(head, "NCOL", 4) == 0))
    return kFormAscii;
  if (got >= 12 * sizeof(double)) {
    double values[12];
    std::memcpy(values, head, sizeof values);
    if (values[5] == kBinaryNodata) return kFormDouble;
  }
  if (got >= 6 * sizeof(float)) {
    float values[6];
    std::memcpy(values, head, sizeof values);
    if (values[5] == static_cast<float>(kBinaryNodata)) return kFormFloat;
  }
  if (got >= 4 && std::memcmp(head, "GIF8", 4) == 0) return kFormGif;
  return kFormUnknown;
}

}  // namespace

void modelobject::CheckGridHeader(const char* path, int form, FileHandle& file) {
  double* h = binaryHeader;
  h[2] = std::floor(h[2]);
  h[3] = std::floor(h[3]);
  // Compared as doubles, so that a NaN or huge header value is a mismatch
  // rather than an undefined conversion.
  const bool matches = std::floor(h[0]) == ncols && std::floor(h[1]) == nrows &&
                       std::floor(AsStored(xllcorner, form)) == h[2] &&
                       std::floor(AsStored(yllcorner, form)) == h[3] &&
                       AsStored(cellSize, form) == h[4] && h[5] <= nodata;
  if (matches) return;
  const char* zoneFile = gridRegistry != nullptr ? gridRegistry[1].fileName : nullptr;
  if (log != nullptr) {
    *log << "FATAL: " << path << " has not the specified grid measures (in "
         << (moduleName ? moduleName : "") << ")!\n"
         << TailOfName(zoneFile) << " " << TailOfName(path) << "\n"
         << ncols << " " << h[0] << "\n"
         << nrows << " " << h[1] << "\n"
         << xllcorner << " " << h[2] << "\n"
         << yllcorner << " " << h[3] << "\n"
         << cellSize << " " << h[4] << "\n"
         << nodata << " " << h[5] << kEndEntry;
  }
  if (!file.Close()) Fatal(log, 23, "error closing grid ", path);
  throw 24;
}

void modelobject::ReadGrid(const char* fileName, double**& grid, int mode, bool allocate,
                           bool verbose, double fillValue, bool holeFlag, bool keepWhole,
                           bool local, bool halo) {
  SigintPause pause(SigintPause::End::Default);
  const std::string path = PrefixedPath(inputDirectory, fileName, log);
  // Read together by all processes: process 0 reads the header and tells
  // the others, each gets its rows (read in strips or sent by process 0).
  const bool together = mpiSize > 1 && !local;
  if (together && !ExchangeGridsBound()) {
    RequireGrid("MPIRegions");
    RequireGrid("MPIHelper");
    Fatal(log, 33, "reading ", path, ": the domain decomposition holds no grids yet");
  }

  int32_t form = kFormUnknown;
  FileHandle file;
  std::optional<TextNumberReader> text;
  int failure = 0;
  if (mpiRank == 0) {
    try {
      file = OpenWithRetries(log, path);
      form = RecogniseGridForm(file.get());
      if (form == kFormUnknown)
        Fatal(log, 22,
              "could not recognise file format (neither ascii, nor single, double, or GIF) for ",
              path);
      if (verbose && log != nullptr)
        *log << "reading " << path << " for " << (moduleName ? moduleName : "") << "..."
             << kEndEntry;
      ReadGridHeader(path, form, file, text);
      CheckGridHeader(path.c_str(), form, file);
    } catch (int code) {
      // The others wait for the header: they learn of the failure first.
      if (!together) throw;
      failure = code;
    }
  }
  if (together) {
    double shared[8] = {static_cast<double>(failure), static_cast<double>(form)};
    std::copy(binaryHeader, binaryHeader + 6, shared + 2);
    parallel::Broadcast(shared, 8, 0);
    if (shared[0] != 0.0) throw static_cast<int>(shared[0]);
    form = static_cast<int32_t>(shared[1]);
    std::copy(shared + 2, shared + 8, binaryHeader);
  }

  // Rows: binary files in mode 0 are read in strips, each process its own
  // rows; otherwise process 0 reads the whole grid.
  const bool strips = (form == kFormFloat || form == kFormDouble) && mode == 0 && !keepWhole;
  int32_t ownFirst = firstRow;
  int32_t ownLast = lastRow;
  if (halo) {
    if (ownFirst > 1) --ownFirst;
    if (ownLast < nrows) ++ownLast;
  }
  int32_t first = ownFirst;
  int32_t last = ownLast;
  if (mpiRank == 0 && !strips) {
    first = 1;
    last = nrows;
  }
  if (first < 1 || last > nrows || first > last)
    Fatal(log, 22, "error reading grid ", path, ": the rows ", first, " to ", last,
          " of this process are not rows of the model grid");

  // A grid allocated here is freed again when the read fails.
  struct AllocationGuard {
    modelobject* object;
    double**& grid;
    long first, last, ncols;
    bool armed;
    ~AllocationGuard() {
      if (armed) {
        object->FreeMatrix(grid, first, last, 1, ncols);
        grid = nullptr;
      }
    }
  };
  AllocationGuard guard{this, grid, first, last, ncols, false};
  if (allocate) {
    grid = matrix(first, last, 1, ncols, nrows);
    guard.armed = true;
    for (int32_t r = first; r <= last; ++r)
      for (int32_t c = 1; c <= ncols; ++c) grid[r][c] = nodata;
  } else {
    bool held = grid != nullptr;
    for (int32_t r = first; held && r <= last; ++r) held = grid[r] != nullptr;
    if (!held)
      Fatal(log, 22, "error reading grid ", path,
            " no memory allocated (pointer given to function is NULL)");
  }

  const long long element = form == kFormDouble ? 8 : 4;
  auto rowStart = [&](int32_t r) { return &grid[r][1]; };
  if (together && strips) {
    // Every process reads its own rows straight from the file.
    file.Close();
    parallel::SharedFile shared;
    if (!shared.OpenForReading(path.c_str())) Fatal(log, 21, "error opening ", path);
    const long long offset = (12 + static_cast<long long>(first - 1) * ncols) * element;
    const bool read = ReadRowValues(shared, offset, form == kFormDouble, first, last,
                                    static_cast<std::size_t>(ncols), rowStart);
    const bool closed = shared.Close();
    // A short strip on any process is an error of all.
    if (parallel::Maximum(read ? 0 : 1) != 0)
      Fatal(log, 22, "error reading double grid ", path);
    if (!closed) Fatal(log, 23, "error closing grid ", path);
  } else if (mpiRank == 0) {
    switch (form) {
      case kFormAscii:
        for (int32_t r = 1; r <= nrows; ++r)
          for (int32_t c = 1; c <= ncols; ++c)
            if (!text->ReadDouble(grid[r][c]))
              Fatal(log, 22, "error reading ascii grid ", path, " in ASCII-Format in row ", r,
                    ", col ", c);
        break;
      case kFormFloat:
      case kFormDouble: {
        // Row r starts at element 12 + (r - 1) * ncols. A row that the file
        // does not hold in full is an error, also in a strip: the missing
        // cells must not stay nodata unnoticed.
        const long long offset = (12 + static_cast<long long>(first - 1) * ncols) * element;
        if (!ReadRowValues(fileno(file.get()), offset, form == kFormDouble, first, last,
                           static_cast<std::size_t>(ncols), rowStart))
          Fatal(log, 22, "error reading double grid ", path);
        break;
      }
      case kFormGif:
        ReadGifGrid(path.c_str(), grid);
        break;
    }
    text.reset();
    if (!file.Close()) Fatal(log, 23, "error closing grid ", path);

    if (mode == 1 || mode == 2) {
      if (verbose && log != nullptr)
        *log << "... " << path << " checking nodata values and replace" << kEndEntry;
      FillGridHoles(grid, mode, binaryHeader[5], fillValue, holeFlag, path.c_str());
    }
  }
  // With the local flag the other processes only receive their nodata rows.
  if (local && mpiRank != 0) {
    guard.armed = false;
    return;
  }

  // Process 0 sends every other process its own cells.
  if (together && !strips) MPIScatterGrid(0, grid);

  // Process 0 keeps only its own rows unless it was asked for the whole grid.
  if (mpiRank == 0 && allocate && !strips && !keepWhole && (ownFirst != first || ownLast != last)) {
    double** own = matrix(ownFirst, ownLast, 1, ncols, nrows);
    for (int32_t r = ownFirst; r <= ownLast; ++r)
      std::memcpy(own[r], grid[r], sizeof(double) * (static_cast<std::size_t>(ncols) + 1));
    FreeMatrix(grid, first, last, 1, ncols);
    grid = own;
    guard.first = ownFirst;
    guard.last = ownLast;
  }
  if (together && halo) MPIExchangeHalo(0, grid);
  guard.armed = false;
}

void modelobject::ReadGridHeader(const std::string& path, int32_t form, FileHandle& file,
                                 std::optional<TextNumberReader>& text) {
  double* h = binaryHeader;
  switch (form) {
    case kFormAscii:
      text.emplace(file.get());
      for (int pair = 1; pair <= 6; ++pair)
        if (!text->SkipWord() || !text->ReadDouble(h[pair - 1]))
          Fatal(log, 22, "error reading ascii value #", pair, " from ", path);
      break;
    case kFormFloat:
      for (int i = 1; i <= 12; ++i) {
        float value = 0.0f;
        if (std::fread(&value, sizeof value, 1, file.get()) != 1)
          Fatal(log, 22, "error reading double value #", i, " from the header of ", path);
        h[i - 1] = value;
      }
      break;
    case kFormDouble:
      if (std::fread(h, sizeof(double), 12, file.get()) != 12)
        Fatal(log, 22, "error reading double value from the header of ", path);
      break;
    case kFormGif:
      h[0] = ncols;
      h[1] = nrows;
      h[2] = xllcorner;
      h[3] = yllcorner;
      h[4] = cellSize;
      h[5] = nodata;
      break;
  }
}
