// Row transfers with preadv/pwritev (doubles) and chunked pread/pwrite
// through a float buffer.
#include "framework/gridrowio.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

// Rows per system call: about 128 KiB, so that a chunk stays in cache while
// it is converted, and never more than the scatter list allows.
constexpr std::size_t kChunkBytes = 128 << 10;
constexpr std::size_t kMaxRowsPerCall = 64;

std::size_t RowsPerChunk(std::size_t rowBytes) {
  return std::clamp<std::size_t>(kChunkBytes / std::max<std::size_t>(rowBytes, 1), 1,
                                 kMaxRowsPerCall);
}

// Moves every byte of the list, continuing after partial transfers; false at
// the end of the file or on an error.
bool TransferFully(bool write, int fd, iovec* iov, int count, long long offset) {
  while (count > 0) {
    const ssize_t n = write ? ::pwritev(fd, iov, count, static_cast<off_t>(offset))
                            : ::preadv(fd, iov, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    offset += n;
    std::size_t left = static_cast<std::size_t>(n);
    while (count > 0 && left >= iov->iov_len) {
      left -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<char*>(iov->iov_base) + left;
      iov->iov_len -= left;
    }
  }
  return true;
}

bool TransferBuffer(bool write, int fd, void* data, std::size_t bytes, long long offset) {
  iovec one{data, bytes};
  return TransferFully(write, fd, &one, 1, offset);
}

}  // namespace

bool ReadRowValues(int fd, long long offset, bool asDouble, int32_t first, int32_t last,
                   std::size_t valuesPerRow, const std::function<double*(int32_t)>& destination) {
  const std::size_t element = asDouble ? sizeof(double) : sizeof(float);
  const std::size_t rowBytes = valuesPerRow * element;
  const std::size_t chunk = RowsPerChunk(rowBytes);
  std::vector<iovec> iov;
  std::vector<float> floats;
  for (int32_t r = first; r <= last;) {
    const int32_t rows = static_cast<int32_t>(std::min<long long>(chunk, last - r + 1LL));
    if (asDouble) {
      iov.resize(static_cast<std::size_t>(rows));
      for (int32_t i = 0; i < rows; ++i) iov[i] = {destination(r + i), rowBytes};
      if (!TransferFully(false, fd, iov.data(), rows, offset)) return false;
    } else {
      floats.resize(static_cast<std::size_t>(rows) * valuesPerRow);
      if (!TransferBuffer(false, fd, floats.data(), floats.size() * sizeof(float), offset))
        return false;
      for (int32_t i = 0; i < rows; ++i) {
        const float* from = floats.data() + static_cast<std::size_t>(i) * valuesPerRow;
        std::copy(from, from + valuesPerRow, destination(r + i));
      }
    }
    offset += static_cast<long long>(rows) * static_cast<long long>(rowBytes);
    r += rows;
  }
  return true;
}

bool WriteRowValues(int fd, long long offset, bool asDouble, int32_t first, int32_t last,
                    std::size_t valuesPerRow, const std::function<const double*(int32_t)>& source,
                    double fill) {
  const std::size_t element = asDouble ? sizeof(double) : sizeof(float);
  const std::size_t rowBytes = valuesPerRow * element;
  const std::size_t chunk = RowsPerChunk(rowBytes);
  const std::vector<double> fillRow(valuesPerRow, fill);
  std::vector<iovec> iov;
  std::vector<float> floats;
  for (int32_t r = first; r <= last;) {
    const int32_t rows = static_cast<int32_t>(std::min<long long>(chunk, last - r + 1LL));
    if (asDouble) {
      iov.resize(static_cast<std::size_t>(rows));
      for (int32_t i = 0; i < rows; ++i) {
        const double* row = source(r + i);
        iov[i] = {const_cast<double*>(row != nullptr ? row : fillRow.data()), rowBytes};
      }
      if (!TransferFully(true, fd, iov.data(), rows, offset)) return false;
    } else {
      floats.resize(static_cast<std::size_t>(rows) * valuesPerRow);
      for (int32_t i = 0; i < rows; ++i) {
        const double* row = source(r + i);
        if (row == nullptr) row = fillRow.data();
        float* to = floats.data() + static_cast<std::size_t>(i) * valuesPerRow;
        for (std::size_t k = 0; k < valuesPerRow; ++k) to[k] = static_cast<float>(row[k]);
      }
      if (!TransferBuffer(true, fd, floats.data(), floats.size() * sizeof(float), offset))
        return false;
    }
    offset += static_cast<long long>(rows) * static_cast<long long>(rowBytes);
    r += rows;
  }
  return true;
}

bool ReadValuesAt(int fd, long long offset, bool asDouble, double* values, std::size_t count) {
  return ReadRowValues(fd, offset, asDouble, 0, 0, count, [values](int32_t) { return values; });
}

bool WriteValuesAt(int fd, long long offset, bool asDouble, const double* values,
                   std::size_t count) {
  return WriteRowValues(
      fd, offset, asDouble, 0, 0, count, [values](int32_t) { return values; }, 0.0);
}
