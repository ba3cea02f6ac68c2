// modelobject::WriteGrid and WriteGridMasked: ASCII grids with a six-line
// header, binary float/double grids whose 12-value header carries the
// statistics of the cells inside the row ranges.
#include <algorithm>
#include <string>
#include <vector>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridfilehelpers.h"
#include "framework/modelobject.h"
#include "framework/textnumberwriter.h"

namespace {

void HeaderLine(TextNumberWriter& out, const char* keyword, double value) {
  char number[32];
  out.Text(keyword);
  out.Char('\t');
  out.Text(std::string_view(number, FormatHeaderNumber(value, number)));
  out.Char('\n');
}

// Writes doubles as the file's element type.
bool WriteValues(std::FILE* file, bool asDouble, const double* values, std::size_t count,
                 std::vector<float>& floats) {
  if (asDouble) return std::fwrite(values, sizeof(double), count, file) == count;
  floats.resize(count);
  for (std::size_t i = 0; i < count; ++i) floats[i] = static_cast<float>(values[i]);
  return std::fwrite(floats.data(), sizeof(float), count, file) == count;
}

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
      for (int32_t r = 1; r <= nrows; ++r) {
        const double* row = rowOf(r);
        for (int32_t c = 1; c <= ncols; ++c) {
          if (c > 1) out.Char('\t');
          if (row != nullptr)
            out.General(row[c]);
          else if (masked)
            out.General(nodata);
          else
            out.Text("-9999");
        }
        out.Char('\n');
      }
      if (!out.Flush()) WriteError(path.c_str(), 18);
    }
    if (!file.Close()) Fatal(log, 27, "error closing ", path);
    return;
  }

  FileHandle file(std::fopen(path.c_str(), "wb"));
  if (!file) Fatal(log, 26, "error creating ", path, " for writing in binary mode.");
  double* h = binaryHeader;
  h[0] = ncols;
  h[1] = nrows;
  h[2] = xllcorner;
  h[3] = yllcorner;
  h[4] = cellSize;
  h[5] = nodata;
  std::fill(h + 6, h + 12, 0.0);
  std::vector<float> floats;
  if (!WriteValues(file.get(), asDouble, h, 12, floats)) WriteError(path.c_str(), 18);

  ResetStatistics(nodata);
  const std::vector<double> missingRow(static_cast<std::size_t>(ncols) + 1, nodata);
  for (int32_t r = 1; r <= nrows; ++r) {
    const double* row = rowOf(r);
    if (row != nullptr) {
      const RowRange range = rowRanges != nullptr ? rowRanges[r] : RowRange{};
      if (range.last < 1) {
        for (int32_t c = 1; c <= ncols; ++c) AddToStatistics(row[c], 1.0);
      } else {
        const double* weights =
            relCellArea != nullptr ? relCellArea[r] : nullptr;  // relative cell areas
        const int32_t from = std::max(range.first, 1);
        const int32_t to = std::min(range.last, ncols);
        for (int32_t c = from; c <= to; ++c)
          AddToStatistics(row[c], weights != nullptr ? weights[c] : 1.0);
      }
    } else {
      row = missingRow.data();
    }
    if (!WriteValues(file.get(), asDouble, row + 1, static_cast<std::size_t>(ncols), floats))
      WriteError(path.c_str(), 18);
  }

  GetStatistics(&h[6], &h[7], &h[8], &h[9], &h[10], &h[11]);
  if (std::fseek(file.get(), asDouble ? 48 : 24, SEEK_SET) != 0 ||
      !WriteValues(file.get(), asDouble, h + 6, 6, floats))
    WriteError(path.c_str(), 18);
  if (!file.Close()) Fatal(log, 27, "error closing ", path);
}
