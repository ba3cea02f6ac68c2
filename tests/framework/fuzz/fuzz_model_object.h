// A model object on one process for the fuzz targets of the grid and stack
// readers: no log (errors are raised codes only), the whole model grid its
// own, the geometry set from a header as the set-up sets it.
#pragma once

#include <memory>

#include "framework/modelobject.h"

inline std::unique_ptr<modelobject> FuzzModelObject() {
  return std::make_unique<modelobject>(nullptr, "fuzz.$$$", 0, false, false, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, 0, nullptr);
}

inline void SetModelGrid(modelobject& object, int32_t columns, int32_t rows, double xll,
                         double yll, double cellSize, double nodata) {
  object.ncols = columns;
  object.nrows = rows;
  object.xllcorner = xll;
  object.yllcorner = yll;
  object.cellSize = cellSize;
  object.nodata = nodata;
  object.firstRow = 1;
  object.lastRow = rows;
}
