// The cell accessors of the grid exchanges: a cell's first value in a grid
// or a stack, null for a row that this process does not hold.
#pragma once

#include <cstdint>
#include <functional>

inline std::function<double*(int32_t, int32_t)> GridCells(double** grid) {
  return [grid](int32_t r, int32_t c) -> double* {
    return grid[r] != nullptr ? &grid[r][c] : nullptr;
  };
}

inline std::function<double*(int32_t, int32_t)> StackCells(double*** stack) {
  return [stack](int32_t r, int32_t c) -> double* {
    return stack[r] != nullptr ? stack[r][c] : nullptr;
  };
}
