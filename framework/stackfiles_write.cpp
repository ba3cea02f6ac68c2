// modelobject::WriteStack: ASCII stacks (twelve header lines, one value per
// line) and binary float/double stacks (12-value header, then every cell's
// levels in row and column order). With several processes a binary stack is
// written by all of them into one shared file, each its own stretch of
// cells; an ASCII stack is written by process 0 after the gather.
//
// Once the domain decomposition exists, cells outside the domain are written
// as nodata whatever the number of processes: no process holds every row, so
// only then do the files of one and of several processes agree.
#include <algorithm>
#include <string>
#include <vector>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridfilehelpers.h"
#include "framework/gridrowio.h"
#include "framework/modelobject.h"
#include "framework/parallel.h"
#include "framework/textnumberwriter.h"

void modelobject::WriteStack(const char* fileName, double*** stack, int levels, bool ascii,
                             bool asDouble) {
  SigintPause pause(SigintPause::End::Handler);
  const std::string path = PrefixedPath(outputDirectory, fileName, log);
  double* h = binaryHeader;
  h[0] = ncols;
  h[1] = nrows;
  h[2] = xllcorner;
  h[3] = yllcorner;
  h[4] = cellSize;
  h[5] = nodata;
  std::fill(h + 6, h + 11, 0.0);
  h[11] = levels;
  const int perCell = std::max(levels, -1) + 1;
  auto rowOf = [&](int32_t r) -> double** { return stack != nullptr ? stack[r] : nullptr; };
  // Whether a cell lies outside the domain of the decomposition.
  const bool decomposed = ExchangeGridsBound();
  auto outside = [&](int32_t r, int32_t c) {
    return decomposed && mpiRegions[r] != nullptr && !(mpiRegions[r][c] > nodata);
  };

  if (ascii) {
    // Process 0 holds the gathered stack and writes it alone.
    if (mpiRank != 0) return;
    FileHandle file(std::fopen(path.c_str(), "w"));
    if (!file) Fatal(log, 26, "error opening ", path);
    {
      TextNumberWriter out(file.get());
      static const char* const kKeywords[12] = {"stack_ncols", "nrows",  "xll",     "yll",
                                                "cs",          "nodata", "cnt",     "min",
                                                "max",         "sum",    "average", "numlevels"};
      char number[32];
      for (int i = 0; i < 12; ++i) {
        out.Text(kKeywords[i]);
        out.Char('\t');
        out.Text(std::string_view(number, FormatHeaderNumber(h[i], number)));
        out.Char('\n');
      }
      for (int32_t r = 1; r <= nrows; ++r) {
        double** row = rowOf(r);
        for (int32_t c = 1; c <= ncols; ++c) {
          const bool blank = row == nullptr || outside(r, c);
          for (int k = 0; k < perCell; ++k) {
            out.General(blank ? nodata : row[c][k]);
            out.Char('\n');
          }
        }
      }
      if (!out.Flush()) WriteError(path.c_str(), 18);
    }
    if (!file.Close()) Fatal(log, 27, "error closing ", path);
    return;
  }

  if (mpiSize > 1) {
    WriteSharedStack(path, stack, levels, asDouble);
    return;
  }
  FileHandle file(std::fopen(path.c_str(), "wb"));
  if (!file) Fatal(log, 26, "error opening ", path);
  // One buffer per row in the file's element type; a row that this process
  // does not hold is written as nodata.
  const std::size_t rowValues = static_cast<std::size_t>(ncols) * perCell;
  std::vector<double> doubles(asDouble ? std::max<std::size_t>(rowValues, 12) : 0);
  std::vector<float> floats(asDouble ? 0 : std::max<std::size_t>(rowValues, 12));
  auto put = [&](std::size_t count) {
    const bool written =
        asDouble ? std::fwrite(doubles.data(), sizeof(double), count, file.get()) == count
                 : std::fwrite(floats.data(), sizeof(float), count, file.get()) == count;
    if (!written) WriteError(path.c_str(), 18);
  };
  for (int i = 0; i < 12; ++i) {
    if (asDouble)
      doubles[i] = h[i];
    else
      floats[i] = static_cast<float>(h[i]);
  }
  put(12);
  for (int32_t r = 1; r <= nrows; ++r) {
    double** row = rowOf(r);
    std::size_t i = 0;
    for (int32_t c = 1; c <= ncols; ++c) {
      const bool blank = row == nullptr || outside(r, c);
      for (int k = 0; k < perCell; ++k, ++i) {
        const double value = blank ? nodata : row[c][k];
        if (asDouble)
          doubles[i] = value;
        else
          floats[i] = static_cast<float>(value);
      }
    }
    put(rowValues);
  }
  if (!file.Close()) Fatal(log, 27, "error closing ", path);
}

void modelobject::WriteSharedStack(const std::string& path, double*** stack, int levels,
                                   bool asDouble) {
  if (!ExchangeGridsBound()) {
    RequireGrid("MPIRegions");
    RequireGrid("MPIHelper");
    Fatal(log, 33, "writing ", path, ": the domain decomposition holds no grids yet");
  }
  const long long perCell = std::max(levels, -1) + 1;
  const long long cells = static_cast<long long>(ncols) * nrows;
  auto owned = [&](int32_t r, int32_t c) {
    return r >= firstRow && r <= lastRow && mpiRegions[r] != nullptr &&
           mpiRegions[r][c] == static_cast<double>(mpiRank);
  };
  // The cells are shared out in row order, the highest rank first: each
  // process writes from its first own cell up to the first own cell of the
  // next lower rank, so that every cell of the file, inside the domain or
  // not, is written exactly once and each process's part is contiguous.
  long long firstOwn = cells;
  long long lastOwn = -1;
  for (int32_t r = firstRow; r <= lastRow; ++r)
    for (int32_t c = 1; c <= ncols; ++c)
      if (owned(r, c)) {
        const long long at = static_cast<long long>(r - 1) * ncols + (c - 1);
        firstOwn = std::min(firstOwn, at);
        lastOwn = at;
      }
  std::vector<int64_t> starts(static_cast<std::size_t>(mpiSize));
  parallel::AllGather(firstOwn, starts.data());
  const long long begin = mpiRank == mpiSize - 1 ? 0 : starts[mpiRank];
  const long long end = mpiRank == 0 ? cells : starts[mpiRank - 1];
  if (parallel::Maximum(begin <= firstOwn && lastOwn < end ? 0 : 1) != 0)
    Fatal(log, 122, "writing ", path, ": the cells of the processes are not in row order");

  parallel::SharedFile file;
  if (!file.OpenForWriting(path.c_str())) Fatal(log, 26, "error opening ", path);
  const long long element = asDouble ? 8 : 4;
  bool written = true;
  if (mpiRank == 0) written = WriteValuesAt(file, 0, asDouble, binaryHeader, 12);
  // The stretch goes out in pieces of about 1 MiB, one after the other.
  const long long chunkCells = std::max<long long>(1, (1 << 20) / (element * perCell));
  std::vector<double> values;
  for (long long from = begin; from < end && written; from += chunkCells) {
    const long long to = std::min(end, from + chunkCells);
    values.clear();
    for (long long at = from; at < to; ++at) {
      const auto r = static_cast<int32_t>(at / ncols + 1);
      const auto c = static_cast<int32_t>(at % ncols + 1);
      const bool own = owned(r, c) && stack != nullptr && stack[r] != nullptr;
      for (long long k = 0; k < perCell; ++k) values.push_back(own ? stack[r][c][k] : nodata);
    }
    written = WriteValuesAt(file, (12 + from * perCell) * element, asDouble, values.data(),
                            values.size());
  }
  const bool closed = file.Close();
  if (parallel::Maximum(written ? 0 : 1) != 0) WriteError(path.c_str(), 18);
  if (!closed) Fatal(log, 27, "error closing ", path);
}
