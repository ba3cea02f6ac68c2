// Root class of the model: grid and stack allocation and memory errors.
//
// A grid is an array of row pointers (rows from 1, pointers outside the
// allocated rows are null); each row holds columns 0..ncols as doubles and is
// carved from a few large zeroed blocks. A stack gives each cell levels
// 0..levels, adjacent in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class DiagnosticsLog;

class memory_handling {
 public:
  virtual ~memory_handling() = default;

  // Stack of rows first..last, columns 0..ncols, levels 0..levels; row-pointer
  // array of rowPointers + 1 entries (or last + 1 when rowPointers < 1).
  virtual double*** AllocMatrix3D(long first, long last, long firstColumn, long ncols, long levels,
                                  long rowPointers);
  virtual void FreeMatrix3D(double*** stack, long first, long last);
  // Zeroed grid of rows first..last, columns 0..ncols (firstColumn is not
  // used: rows always start at column 0).
  virtual double** matrix(long first, long last, long firstColumn, long ncols, long rowPointers);
  // Releases a grid made by matrix() with the same rows and column count.
  virtual void FreeMatrix(double** grid, long first, long last, long firstColumn, long ncols);
  virtual void* CheckedCalloc(std::size_t bytes, int code);
  [[noreturn]] virtual void MemoryError(int code);
  // Number of halvings of x down to at most 1 (0 for x <= 1).
  virtual double CeilLog2(double x);

  int32_t initComplete = 0;
  DiagnosticsLog* log = nullptr;
  char* moduleName = nullptr;  // at most 100 characters
};

// Row counts of the blocks that matrix() carves for a grid, in row order.
// Exposed so that the packing can be checked without allocating.
struct MatrixBlockPlan {
  std::vector<long> blockRows;
  bool rowsTooLong = false;  // one row plus 24 bytes exceeds the block limit
};
MatrixBlockPlan PlanMatrixBlocks(long first, long last, long ncols);

// Whether so many bytes fit the address space of a process at all. What does
// not can never be allocated: a file header asking for it is refused before
// anything is planned or allocated from it.
bool FitsAddressSpace(double bytes);
