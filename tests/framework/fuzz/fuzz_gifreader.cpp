// Fuzz target of the GIF reader: screen size, decoding, resampling onto a
// small grid that reaches beyond the image, and the value conversion.
#include <cstdint>
#include <vector>

#include "framework/gifreader.h"
#include "fuzz_input_file.h"

namespace {

// Rows 1..rows of columns 0..cols in the grid layout of the model.
struct Matrix {
  std::vector<double> cells;
  std::vector<double*> rows;
  Matrix(int32_t nrows, int32_t ncols, double value)
      : cells(static_cast<std::size_t>(nrows) * (ncols + 1), value), rows(nrows + 1, nullptr) {
    for (int32_t r = 1; r <= nrows; ++r) rows[r] = cells.data() + (r - 1) * (ncols + 1);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string& path = FuzzInputPath("gif");
  WriteFuzzInput(path, data, size);
  GifReader reader(path);
  try {
    int32_t width = 0, height = 0;
    reader.ReadScreenSize(&width, &height);
    // Large screens only cost time: the decoding writes within any size.
    if (static_cast<int64_t>(width) * height > (1 << 20)) return 0;
    Matrix image(height, width, 0.0);
    reader.Decode(image.rows.data());
    const int32_t gridRows = 6, gridColumns = 7;
    Matrix grid(gridRows, gridColumns, -9999.0);
    Matrix mask(gridRows, gridColumns, 1.0);
    mask.rows[2][3] = -9999.0;
    const double cell = 0.3 * (width > height ? width : height);
    reader.ResampleToGrid(image.rows.data(), 1, width, 1, height, 0.0, 0.0, 1.0, -1.3 * cell,
                          -0.7 * cell, cell, grid.rows.data(), 1, gridColumns, 1, gridRows,
                          mask.rows.data());
    reader.ConvertToValues(grid.rows.data(), 1, gridColumns, 1, gridRows, 8.9e-5, 0.0767, 6.0e-6,
                           0.098, 127);
  } catch (const GifError&) {
  }
  return 0;
}
