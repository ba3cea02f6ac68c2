// modelobject::ReadGifGrid: a GIF image read as a model grid, the part of the
// grid reader that handles GIF files on the process that reads the file.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "framework/fatal.h"
#include "framework/gifreader.h"
#include "framework/modelobject.h"

void modelobject::ReadGifGrid(const char* path, double** grid) {
  GifReader reader(path);
  double** image = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  try {
    reader.ReadScreenSize(&width, &height);
    image = matrix(1, height, 1, width, height);
    reader.Decode(image);
    reader.ResampleToGrid(image, 1, width, 1, height, gifOriginX, gifOriginY, gifCellSize,
                          xllcorner, yllcorner, cellSize, grid, 1, ncols, 1, nrows, gifMask);
    // The threshold is an integer read from the control file; kept within
    // the integer range so that no stored value can overflow the conversion.
    const double t = gifConversion[2];
    const int32_t threshold =
        std::isnan(t) ? 0
                      : static_cast<int32_t>(std::clamp(t, -2147483648.0, 2147483647.0));
    reader.ConvertToValues(grid, 1, ncols, 1, nrows, gifConversion[0], gifConversion[1],
                           gifConversion[3], gifConversion[4], threshold);
  } catch (const GifError& error) {
    FreeMatrix(image, 1, height, 1, width);
    Fatal(log, 22, "error reading GIF ", path, " (", error.what(), ")");
  } catch (...) {
    FreeMatrix(image, 1, height, 1, width);
    throw;
  }
  FreeMatrix(image, 1, height, 1, width);
}
