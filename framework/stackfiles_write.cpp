// modelobject::WriteStack: ASCII stacks (twelve header lines, one value per
// line) and binary float/double stacks (12-value header, then every cell's
// levels in row and column order).
#include <algorithm>
#include <string>
#include <vector>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridfilehelpers.h"
#include "framework/modelobject.h"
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
        for (int32_t c = 1; c <= ncols; ++c)
          for (int k = 0; k < perCell; ++k) {
            out.General(row != nullptr ? row[c][k] : nodata);
            out.Char('\n');
          }
      }
      if (!out.Flush()) WriteError(path.c_str(), 18);
    }
    if (!file.Close()) Fatal(log, 27, "error closing ", path);
    return;
  }

  if (mpiSize > 1) SeveralProcessesUnsupported(26, "writing stack", path.c_str());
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
    for (int32_t c = 1; c <= ncols; ++c)
      for (int k = 0; k < perCell; ++k, ++i) {
        const double value = row != nullptr ? row[c][k] : nodata;
        if (asDouble)
          doubles[i] = value;
        else
          floats[i] = static_cast<float>(value);
      }
    put(rowValues);
  }
  if (!file.Close()) Fatal(log, 27, "error closing ", path);
}
