// Positioned transfers of grid and stack rows between memory and a binary
// file of floats or doubles: doubles go straight between the rows and the
// file with a few scatter/gather calls per strip, floats through a small
// conversion buffer. A transfer that moves fewer bytes than asked for (a short
// file, a full disk) reports failure. The file is either a descriptor of one
// process or a file shared by all processes (each moving its own strip).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "framework/parallel.h"

// Reads rows first..last, `valuesPerRow` values each, from byte `offset` of
// the file on. destination(row) gives where a row's values go.
bool ReadRowValues(int fd, long long offset, bool asDouble, int32_t first, int32_t last,
                   std::size_t valuesPerRow, const std::function<double*(int32_t)>& destination);
bool ReadRowValues(parallel::SharedFile& file, long long offset, bool asDouble, int32_t first,
                   int32_t last, std::size_t valuesPerRow,
                   const std::function<double*(int32_t)>& destination);

// Writes rows first..last from byte `offset` on. source(row) is called once
// per row, in row order, right before the row is written; a null source
// writes the row as `fill` values.
bool WriteRowValues(int fd, long long offset, bool asDouble, int32_t first, int32_t last,
                    std::size_t valuesPerRow, const std::function<const double*(int32_t)>& source,
                    double fill);
bool WriteRowValues(parallel::SharedFile& file, long long offset, bool asDouble, int32_t first,
                    int32_t last, std::size_t valuesPerRow,
                    const std::function<const double*(int32_t)>& source, double fill);

// Reads or writes `count` values (widened from or narrowed to floats) at
// byte `offset`.
bool ReadValuesAt(int fd, long long offset, bool asDouble, double* values, std::size_t count);
bool WriteValuesAt(int fd, long long offset, bool asDouble, const double* values,
                   std::size_t count);
bool WriteValuesAt(parallel::SharedFile& file, long long offset, bool asDouble,
                   const double* values, std::size_t count);
