// Fuzz target of the stack files (ASCII, float and double): read once on a
// model grid of one cell, which leaves the header behind when its geometry
// differs, then on the model grid that the header gives, as a zone grid of
// the same geometry would have set it. A level count asking for values that
// cannot be held must be refused before anything is allocated from it.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "fuzz_input_file.h"
#include "fuzz_model_object.h"

namespace {

// The stack's levels, or -1 when the reader refused it.
int ReadStackOnce(modelobject& object, const std::string& path) {
  double*** stack = nullptr;
  try {
    const int levels = object.ReadStack(path.c_str(), stack, false);
    object.FreeMatrix3D(stack, 1, object.nrows);
    return levels;
  } catch (int) {
    return -1;
  }
}

// Counts that the zone grid's header would let through.
bool IsCount(double value) { return value >= 1.0 && value < 2147483648.0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string& path = FuzzInputPath("stack");
  WriteFuzzInput(path, data, size);
  static const std::unique_ptr<modelobject> object = FuzzModelObject();
  SetModelGrid(*object, 1, 1, 0.0, 0.0, 1.0, -9999.0);
  std::fill(object->binaryHeader, object->binaryHeader + 12, 0.0);
  if (ReadStackOnce(*object, path) >= 0) return 0;
  const double* h = object->binaryHeader;
  const double columns = std::floor(h[0]), rows = std::floor(h[1]);
  if (!IsCount(columns) || !IsCount(rows)) return 0;
  SetModelGrid(*object, static_cast<int32_t>(columns), static_cast<int32_t>(rows), h[2], h[3],
               h[4], h[5]);
  ReadStackOnce(*object, path);
  return 0;
}
