// Fuzz target of the grid files as the set-up meets them: the header of the
// grid that sets the model grid, then the whole grid read on that model grid
// (ASCII, float and double files). A header asking for cells that cannot be
// held must be refused before anything is allocated from it.
#include <cstdint>

#include "framework/gridfilehelpers.h"
#include "fuzz_input_file.h"
#include "fuzz_model_object.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string& path = FuzzInputPath("grid");
  WriteFuzzInput(path, data, size);
  static const std::unique_ptr<modelobject> object = FuzzModelObject();
  try {
    const ModelGridHeader h = ReadModelGridHeader(path, nullptr);
    SetModelGrid(*object, h.columns, h.rows, h.xll, h.yll, h.cellSize, h.nodata);
    double** grid = nullptr;
    object->ReadGrid(path.c_str(), grid, 0, true, false, 0.0, false, false, false, false);
    object->FreeMatrix(grid, 1, h.rows, 1, h.columns);
  } catch (int) {
    // The readers' own errors (21 to 24).
  }
  return 0;
}
