// modelobject::WriteGrid and WriteGridMasked: ASCII grids with a six-line
// header, binary float/double grids whose 12-value header carries the
// statistics of the cells inside the row ranges.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridfilehelpers.h"
#include "framework/gridrowio.h"
#include "framework/modelobject.h"
#include "framework/parallelrows.h"
#include "framework/textnumberwriter.h"

namespace {

void HeaderLine(TextNumberWriter& out, const char* keyword, double value) {
  char number[32];
  out.Text(keyword);
  out.Char('\t');
  out.Text(std::string_view(number, FormatHeaderNumber(value, number)));
  out.Char('\n');
}

// The rule of modelobject::AddToStatistics, kept in registers for the
// millions of cells of a grid: a value is taken when it is above the
// threshold + 1; the first one taken sets minimum and maximum.
struct StatisticSums {
  double threshold;
  double weightSum = 0.0, sum = 0.0, squares = 0.0;
  // A value below the minimum cannot be above the maximum, so the pair is
  // the running minimum and maximum of the values taken.
  double minimum = std::numeric_limits<double>::infinity();
  double maximum = -std::numeric_limits<double>::infinity();
  void Add(double value, double weight) {
    if (!(value > threshold + 1.0)) return;
    minimum = std::min(minimum, value);
    maximum = std::max(maximum, value);
    sum += value * weight;
    weightSum += weight;
    squares += weight * value * value;
  }
  // Leaves the object's accumulator as the same values added one by one would.
  void StoreIn(modelobject& object) const {
    const bool started = minimum <= maximum;
    object.statWeightSum = weightSum;
    object.statMinimum = started ? minimum : 0.0;
    object.statMaximum = started ? maximum : 0.0;
    object.statSum = sum;
    object.statSumOfSquares = squares;
    object.statStarted = started;
  }
};

}  // namespace

void modelobject::WriteGrid(const char* fileName, double** grid, bool ascii, bool asDouble) {
  WriteGridFile(fileName, grid, ascii, asDouble, false);
}

void modelobject::WriteGridMasked(const char* fileName, double** grid, bool ascii, bool asDouble) {
  // The statistics and the file cover the row ranges only.
  if (grid != nullptr && rowRanges != nullptr) {
    for (int32_t r = 1; r <= nrows; ++r) {
      if (grid[r] == nullptr) continue;
      const RowRange range = rowRanges[r];
      for (int32_t c = 1; c <= ncols; ++c)
        if (range.last < 1 || c < range.first || c > range.last) grid[r][c] = nodata;
    }
  }
  WriteGridFile(fileName, grid, ascii, asDouble, true);
}

void modelobject::WriteGridFile(const char* fileName, double** grid, bool ascii, bool asDouble,
                                bool masked) {
  SigintPause pause(SigintPause::End::Handler);
  const std::string path = PrefixedPath(outputDirectory, fileName, log);
  auto rowOf = [&](int32_t r) -> const double* { return grid != nullptr ? grid[r] : nullptr; };

  if (ascii) {
    FileHandle file(std::fopen(path.c_str(), "w"));
    if (!file) Fatal(log, 26, "error creating ", path, " for writing in text mode.");
    {
      TextNumberWriter out(file.get());
      out.Text("ncols\t");
      out.Text(std::to_string(ncols));
      out.Text("\nnrows\t");
      out.Text(std::to_string(nrows));
      out.Char('\n');
      HeaderLine(out, "xllcorner", xllcorner);
      HeaderLine(out, "yllcorner", yllcorner);
      HeaderLine(out, "cellsize", cellSize);
      HeaderLine(out, "nodata_value", nodata);
      // Turning the numbers into text is most of the writing, and process
      // 0 writes every grid of the run: the rows of a batch are formatted
      // on the threads, each into its own slice, and written in order.
      const std::size_t rowBytes = static_cast<std::size_t>(std::max(ncols, 1)) * 33 + 2;
      const auto batch = static_cast<int32_t>(
          std::clamp<std::size_t>((std::size_t{8} << 20) / rowBytes, 1, std::max(nrows, 1)));
      // Room for the longest rows; a row's text is mostly far shorter, and
      // the pages past it are never touched.
      const auto text =
          std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(batch) * rowBytes);
      std::vector<std::size_t> lengths(static_cast<std::size_t>(batch));
      const bool team = static_cast<int64_t>(nrows) * ncols >= 4096;
      for (int32_t first = 1; first <= nrows; first += batch) {
        const int32_t last = std::min(nrows, first + batch - 1);
        ParallelRows(
            first, last,
            [&](int32_t r) {
              const auto slot = static_cast<std::size_t>(r - first);
              char* const start = text.get() + slot * rowBytes;
              char* p = start;
              const double* row = rowOf(r);
              for (int32_t c = 1; c <= ncols; ++c) {
                if (c > 1) *p++ = '\t';
                if (row != nullptr) {
                  p += FormatGeneral(row[c], p);
                } else if (masked) {
                  p += FormatGeneral(nodata, p);
                } else {
                  std::memcpy(p, "-9999", 5);
                  p += 5;
                }
              }
              *p++ = '\n';
              lengths[slot] = static_cast<std::size_t>(p - start);
            },
            team);
        for (int32_t r = first; r <= last; ++r) {
          const auto slot = static_cast<std::size_t>(r - first);
          out.Text(std::string_view(text.get() + slot * rowBytes, lengths[slot]));
        }
      }
      if (!out.Flush()) WriteError(path.c_str(), 18);
    }
    if (!file.Close()) Fatal(log, 27, "error closing ", path);
    return;
  }

  FileHandle file(std::fopen(path.c_str(), "wb"));
  if (!file) Fatal(log, 26, "error creating ", path, " for writing in binary mode.");
  const int fd = fileno(file.get());
  const long long element = asDouble ? 8 : 4;
  double* h = binaryHeader;
  h[0] = ncols;
  h[1] = nrows;
  h[2] = xllcorner;
  h[3] = yllcorner;
  h[4] = cellSize;
  h[5] = nodata;
  std::fill(h + 6, h + 12, 0.0);
  if (!WriteValuesAt(fd, 0, asDouble, h, 12)) WriteError(path.c_str(), 18);

  // Statistics of the cells inside each row's range (every cell of a row
  // whose range is empty), weighted by the relative cell areas when given,
  // gathered while each row is on its way to the file.
  ResetStatistics(nodata);
  StatisticSums sums{nodata};
  auto rowToWrite = [&](int32_t r) -> const double* {
    const double* row = rowOf(r);
    if (row == nullptr) return nullptr;
    // A local copy stays in registers; the row could alias the shared one.
    StatisticSums local = sums;
    const RowRange range = rowRanges != nullptr ? rowRanges[r] : RowRange{};
    if (range.last < 1) {
      for (int32_t c = 1; c <= ncols; ++c) local.Add(row[c], 1.0);
    } else {
      const double* weights = relCellArea != nullptr ? relCellArea[r] : nullptr;
      const int32_t from = std::max(range.first, 1);
      const int32_t to = std::min(range.last, ncols);
      if (weights != nullptr) {
        for (int32_t c = from; c <= to; ++c) local.Add(row[c], weights[c]);
      } else {
        for (int32_t c = from; c <= to; ++c) local.Add(row[c], 1.0);
      }
    }
    sums = local;
    return row + 1;
  };
  if (!WriteRowValues(fd, 12 * element, asDouble, 1, nrows, static_cast<std::size_t>(ncols),
                      rowToWrite, nodata))
    WriteError(path.c_str(), 18);
  sums.StoreIn(*this);

  GetStatistics(&h[6], &h[7], &h[8], &h[9], &h[10], &h[11]);
  if (!WriteValuesAt(fd, 6 * element, asDouble, h + 6, 6)) WriteError(path.c_str(), 18);
  if (!file.Close()) Fatal(log, 27, "error closing ", path);
}
