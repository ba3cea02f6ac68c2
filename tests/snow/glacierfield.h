// A small field of glacier grids for the tests of the dynamic glaciers:
// every grid of the glacier arithmetic over rows and columns from 1 (with
// a spare border row and column), the firn stack, full row ranges, and the
// glacier list the operations build.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/types.h"
#include "snow/glacierupdate.h"

namespace glaciertest {

constexpr double kNodata = -9999.0;

class Grid {
 public:
  Grid(int32_t rows, int32_t cols, double value)
      : data_(static_cast<std::size_t>((rows + 2) * (cols + 2)), value),
        rows_(static_cast<std::size_t>(rows + 2)) {
    for (int32_t r = 0; r < rows + 2; ++r) rows_[r] = &data_[static_cast<std::size_t>(r * (cols + 2))];
  }
  double** get() { return rows_.data(); }
  double* operator[](int32_t r) { return rows_[static_cast<std::size_t>(r)]; }

 private:
  std::vector<double> data_;
  std::vector<double*> rows_;
};

class Stack {
 public:
  Stack(int32_t rows, int32_t cols, int32_t levels, double value)
      : data_(static_cast<std::size_t>((rows + 2) * (cols + 2) * (levels + 1)), value),
        cells_(static_cast<std::size_t>((rows + 2) * (cols + 2))),
        rows_(static_cast<std::size_t>(rows + 2)) {
    for (std::size_t i = 0; i < cells_.size(); ++i)
      cells_[i] = &data_[i * static_cast<std::size_t>(levels + 1)];
    for (int32_t r = 0; r < rows + 2; ++r)
      rows_[static_cast<std::size_t>(r)] = &cells_[static_cast<std::size_t>(r * (cols + 2))];
  }
  double*** get() { return rows_.data(); }
  double* at(int32_t r, int32_t c) { return rows_[static_cast<std::size_t>(r)][c]; }

 private:
  std::vector<double> data_;
  std::vector<double*> cells_;
  std::vector<double**> rows_;
};

// A catchment of one sub-basin (1) over the whole field, no glacier, no
// firn, elevations falling from 3000 m by 10 m per row.
struct GlacierField {
  GlacierField(int32_t rows_, int32_t cols_, int32_t firnLevels = 2)
      : rows(rows_),
        cols(cols_),
        fraction(rows_, cols_, kNodata),
        code(rows_, cols_, kNodata),
        fractionOld(rows_, cols_, kNodata),
        codeOld(rows_, cols_, kNodata),
        massBalance(rows_, cols_, 0.0),
        oldMassBalance(rows_, cols_, 0.0),
        elevation(rows_, cols_, 0.0),
        subbasin(rows_, cols_, 1.0),
        firn(rows_, cols_, firnLevels, 0.0),
        ranges(static_cast<std::size_t>(rows_ + 1)) {
    settings.firnLevels = firnLevels;
    settings.numElevBands = 3;
    for (int32_t r = 1; r <= rows; ++r) {
      ranges[static_cast<std::size_t>(r)] = {1, cols};
      for (int32_t c = 1; c <= cols; ++c) elevation[r][c] = 3000.0 - 10.0 * r;
    }
  }
  ~GlacierField() { glacierdyn::DeleteGlacierList(list, index); }

  // A glacier cell: code and fraction, also as the values at the last update.
  void Set(int32_t r, int32_t c, double cellCode, double f) {
    code[r][c] = codeOld[r][c] = cellCode;
    fraction[r][c] = fractionOld[r][c] = f;
  }
  void SetFirn(int32_t r, int32_t c, double total) {
    double* stack = firn.at(r, c);
    stack[0] = total;
    for (int32_t l = 1; l <= settings.firnLevels; ++l) stack[l] = total / settings.firnLevels;
  }
  // Cells outside the catchment: sub-basin nodata.
  void Outside(int32_t r, int32_t c) { subbasin[r][c] = kNodata; }

  glacierdyn::GlacierGrids Grids() {
    glacierdyn::GlacierGrids g;
    g.fraction = fraction.get();
    g.code = code.get();
    g.fractionOld = fractionOld.get();
    g.codeOld = codeOld.get();
    g.massBalance = massBalance.get();
    g.oldMassBalance = oldMassBalance.get();
    g.firnStack = firn.get();
    g.elevation = elevation.get();
    g.subbasin = subbasin.get();
    g.rowRanges = ranges.data();
    g.rows = rows;
    g.columns = cols;
    g.cellSize = 100.0;
    g.nodata = kNodata;
    return g;
  }
  glacierdyn::GlacierWork Work(DiagnosticsLog* log = nullptr) {
    return glacierdyn::GlacierWork(list, index, Grids(), settings, log);
  }
  GlacierRecord& Glacier(int32_t glacierCode) { return *list.at(index.at(glacierCode)); }
  // The summed fraction of a glacier's cells.
  double FractionSum(int32_t glacierCode) {
    double sum = 0.0;
    for (int32_t r = 1; r <= rows; ++r)
      for (int32_t c = 1; c <= cols; ++c)
        if (code[r][c] == glacierCode) sum += fraction[r][c];
    return sum;
  }

  int32_t rows, cols;
  Grid fraction, code, fractionOld, codeOld, massBalance, oldMassBalance, elevation, subbasin;
  Stack firn;
  std::vector<RowRange> ranges;
  glacierdyn::GlacierSettings settings;
  glacierdyn::GlacierList list;
  glacierdyn::GlacierIndex index;
};

}  // namespace glaciertest
