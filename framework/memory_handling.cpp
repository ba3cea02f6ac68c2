// Grid and stack allocation with block packing, and memory errors.
#include "framework/memory_handling.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"

namespace {

// No block reaches this many bytes, so every block stays addressable with a
// signed 32-bit byte count on any platform that the files travel to.
constexpr double kBlockLimit = 2147480000.0;
// Bytes reserved per block for the allocator's own bookkeeping.
constexpr double kOverhead = 24.0;
// The user address space of a 64-bit Linux process (four-level page tables,
// x86-64 and AArch64 alike): no allocation can go beyond it.
constexpr double kAddressSpaceBytes = 140737488355328.0;  // 2^47

double RowBytes(long ncols) { return (static_cast<double>(ncols) + 1.0) * sizeof(double); }
// One row and the bookkeeping must fit one block.
bool RowsTooLong(double rowBytes) { return rowBytes + kOverhead > kBlockLimit; }

double HalvingsToOne(double x) {
  double n = 0.0;
  while (x > 1.0) {
    x /= 2.0;
    n += 1.0;
  }
  return n;
}

// Frees the first `blocks` blocks of a plan for rows from `first` on: each
// block is one allocation, reached through the pointer of its first row.
void FreeBlocks(double** rows, long first, const std::vector<long>& blockRows,
                std::size_t blocks) {
  long r = first;
  for (std::size_t b = 0; b < blocks && b < blockRows.size(); ++b) {
    std::free(rows[r]);
    rows[r] = nullptr;
    r += blockRows[b];
  }
}

}  // namespace

bool FitsAddressSpace(double bytes) { return bytes < kAddressSpaceBytes; }

MatrixBlockPlan PlanMatrixBlocks(long first, long last, long ncols) {
  MatrixBlockPlan plan;
  const double rowBytes = RowBytes(ncols);
  if (RowsTooLong(rowBytes)) {
    plan.rowsTooLong = true;
    return plan;
  }
  double remaining = static_cast<double>(last - first + 2) * rowBytes;
  const double small = std::floor(0.1 * remaining);
  long r = first;
  while (remaining > 0 && r <= last) {
    const double k = std::ceil(HalvingsToOne(remaining + kOverhead));
    const double whole = std::pow(2.0, k);
    const double half = std::pow(2.0, k - 1.0);
    if ((remaining <= small && whole < kBlockLimit) || half < rowBytes + kOverhead) {
      plan.blockRows.push_back(last - r + 1);
      break;
    }
    long rows = static_cast<long>(std::floor(std::min(half - kOverhead, kBlockLimit) / rowBytes));
    rows = std::clamp(rows, 1L, last - r + 1);
    plan.blockRows.push_back(rows);
    r += rows;
    remaining = static_cast<double>(last + 1 - r) * rowBytes;
  }
  return plan;
}

double memory_handling::CeilLog2(double x) { return HalvingsToOne(x); }

double** memory_handling::matrix(long first, long last, long /*firstColumn*/, long ncols,
                                 long rowPointers) {
  const double rowBytes = RowBytes(ncols);
  if (RowsTooLong(rowBytes)) Fatal(log, 1, "too long matrix rows");
  const long pointers = rowPointers < 1 ? last : rowPointers;
  // What no process can address fails as its allocation would, without
  // planning blocks for it first (that alone took minutes and gigabytes).
  if (!FitsAddressSpace((static_cast<double>(pointers) + 1.0) * sizeof(double*)))
    Fatal(log, 1, "memory allocation error 1 in matrix()");
  if (!FitsAddressSpace(static_cast<double>(last - first + 1) * rowBytes))
    Fatal(log, 1, "memory allocation error 2 in matrix()");
  const MatrixBlockPlan plan = PlanMatrixBlocks(first, last, ncols);
  auto** rows = static_cast<double**>(std::calloc(static_cast<std::size_t>(pointers) + 1,
                                                  sizeof(double*)));
  if (rows == nullptr) Fatal(log, 1, "memory allocation error 1 in matrix()");
  long r = first;
  for (std::size_t b = 0; b < plan.blockRows.size(); ++b) {
    const long blockRows = plan.blockRows[b];
    auto* block = static_cast<double*>(
        std::calloc(static_cast<std::size_t>(blockRows) * (ncols + 1), sizeof(double)));
    if (block == nullptr) {
      // Exactly the blocks allocated so far: a plan made again for the rows
      // they hold would cut them differently.
      FreeBlocks(rows, first, plan.blockRows, b);
      std::free(rows);
      Fatal(log, 1, "memory allocation error 2 in matrix()");
    }
    for (long i = 0; i < blockRows; ++i) rows[r + i] = block + i * (ncols + 1);
    r += blockRows;
  }
  return rows;
}

void memory_handling::FreeMatrix(double** grid, long first, long last, long /*firstColumn*/,
                                 long ncols) {
  if (grid == nullptr) return;
  const MatrixBlockPlan plan = PlanMatrixBlocks(first, last, ncols);
  if (plan.rowsTooLong) Fatal(log, 1, "too long matrix rows");
  FreeBlocks(grid, first, plan.blockRows, plan.blockRows.size());
  std::free(grid);
}

double*** memory_handling::AllocMatrix3D(long first, long last, long firstColumn, long ncols,
                                         long levels, long rowPointers) {
  const long pointers = rowPointers < 1 ? last : rowPointers;
  auto*** stack = static_cast<double***>(
      std::calloc(static_cast<std::size_t>(pointers) + 1, sizeof(double**)));
  if (stack == nullptr) Fatal(log, 1, "memory allocation error (1) in 3_d_matrix()");
  for (long r = first; r <= last; ++r) {
    auto** columns = static_cast<double**>(
        std::calloc(static_cast<std::size_t>(ncols) + 1, sizeof(double*)));
    if (columns == nullptr) {
      FreeMatrix3D(stack, first, r - 1);
      Fatal(log, 1, "memory allocation error (2) in 3_d_matrix()");
    }
    auto* block = static_cast<double*>(std::calloc(
        static_cast<std::size_t>(ncols + 1) * static_cast<std::size_t>(levels + 1),
        sizeof(double)));
    if (block == nullptr) {
      std::free(columns);
      FreeMatrix3D(stack, first, r - 1);
      Fatal(log, 1, "memory allocation error (3) in 3_d_matrix()");
    }
    columns[0] = block;
    for (long c = std::max(firstColumn, 1L); c <= ncols; ++c) columns[c] = block + c * (levels + 1);
    stack[r] = columns;
  }
  return stack;
}

void memory_handling::FreeMatrix3D(double*** stack, long first, long last) {
  if (stack == nullptr) return;
  for (long r = first; r <= last; ++r) {
    if (stack[r] == nullptr) continue;
    std::free(stack[r][0]);
    std::free(stack[r]);
    stack[r] = nullptr;
  }
  std::free(stack);
}

void* memory_handling::CheckedCalloc(std::size_t bytes, int code) {
  void* block = std::calloc(bytes == 0 ? 1 : bytes, 1);
  if (block == nullptr) MemoryError(code);
  return block;
}

void memory_handling::MemoryError(int code) {
  Fatal(log, 81, "memory allocation error in ", moduleName != nullptr ? moduleName : "", " (",
        code, ")");
}
