// Row transfers in chunks of rows: doubles as one scatter/gather list per
// chunk, floats through a conversion buffer.
#include "framework/gridrowio.h"

#include <algorithm>
#include <vector>

#include "framework/positionedio.h"

namespace {

// Rows per transfer: about 128 KiB, so that a chunk stays in cache while it
// is converted, and never more than 64 pieces per list.
constexpr std::size_t kChunkBytes = 128 << 10;
// Caps the pieces per list, which matters for short rows where 128 KiB would hold thousands of
// them.
constexpr std::size_t kMaxRowsPerCall = 64;

// A row of 1000 doubles (8000 bytes) gives 131072 / 8000 = 16 rows. A row of 100 floats (400
// bytes) gives 327, cut to 64. A row over 128 KiB gives 0, raised to 1. The max with 1 avoids a
// division by zero for empty rows.
std::size_t RowsPerChunk(std::size_t rowBytes) {
  return std::clamp<std::size_t>(kChunkBytes / std::max<std::size_t>(rowBytes, 1), 1,
                                 kMaxRowsPerCall);
}

// Moves a list of pieces at a byte offset: true when every byte moved.
using Mover = std::function<bool(bool write, std::vector<parallel::FilePiece>& pieces,
                                 long long offset)>;

// One iovec per piece, so a chunk of rows moves in a single positioned call at the given offset.
Mover DescriptorMover(int fd) {
  return [fd](bool write, std::vector<parallel::FilePiece>& pieces, long long offset) {
    std::vector<iovec> iov(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) iov[i] = {pieces[i].data, pieces[i].bytes};
    return positionedio::TransferFully(write, fd, iov.data(), static_cast<int>(iov.size()),
                                       offset);
  };
}

// Captures the file by reference, so the returned mover is used only while the file lives: within
// one ReadRowValues or WriteRowValues call.
Mover SharedMover(parallel::SharedFile& file) {
  return [&file](bool write, std::vector<parallel::FilePiece>& pieces, long long offset) {
    const int count = static_cast<int>(pieces.size());
    return write ? file.WriteAt(offset, pieces.data(), count)
                 : file.ReadAt(offset, pieces.data(), count);
  };
}

// The file holds the rows one after another, rowBytes each, from the given offset. Doubles are
// scattered straight into the destination rows, one piece per row. Floats are read into one
// contiguous buffer and then widened row by row.
bool ReadRows(const Mover& move, long long offset, bool asDouble, int32_t first, int32_t last,
              std::size_t valuesPerRow, const std::function<double*(int32_t)>& destination) {
  const std::size_t element = asDouble ? sizeof(double) : sizeof(float);
  const std::size_t rowBytes = valuesPerRow * element;
  const std::size_t chunk = RowsPerChunk(rowBytes);
  std::vector<parallel::FilePiece> pieces;
  std::vector<float> floats;
  for (int32_t r = first; r <= last;) {
    // The last chunk takes only the rows left; 1LL keeps last - r + 1 in 64 bits.
    const int32_t rows = static_cast<int32_t>(std::min<long long>(chunk, last - r + 1LL));
    if (asDouble) {
      pieces.resize(static_cast<std::size_t>(rows));
      for (int32_t i = 0; i < rows; ++i) pieces[i] = {destination(r + i), rowBytes};
      if (!move(false, pieces, offset)) return false;
    } else {
      floats.resize(static_cast<std::size_t>(rows) * valuesPerRow);
      // The whole chunk of floats moves as one piece.
      pieces.assign(1, {floats.data(), floats.size() * sizeof(float)});
      if (!move(false, pieces, offset)) return false;
      for (int32_t i = 0; i < rows; ++i) {
        const float* from = floats.data() + static_cast<std::size_t>(i) * valuesPerRow;
        // std::copy widens each float to a double as it stores it.
        std::copy(from, from + valuesPerRow, destination(r + i));
      }
    }
    // Advances by the bytes in the file, which for floats is half the memory the rows take.
    offset += static_cast<long long>(rows) * static_cast<long long>(rowBytes);
    r += rows;
  }
  return true;
}

// A row the source gives as null is written as a row of fill values. Values written as floats are
// narrowed with static_cast.
bool WriteRows(const Mover& move, long long offset, bool asDouble, int32_t first, int32_t last,
               std::size_t valuesPerRow, const std::function<const double*(int32_t)>& source,
               double fill) {
  const std::size_t element = asDouble ? sizeof(double) : sizeof(float);
  const std::size_t rowBytes = valuesPerRow * element;
  const std::size_t chunk = RowsPerChunk(rowBytes);
  // Made once and shared by every null row of every chunk.
  const std::vector<double> fillRow(valuesPerRow, fill);
  std::vector<parallel::FilePiece> pieces;
  std::vector<float> floats;
  for (int32_t r = first; r <= last;) {
    const int32_t rows = static_cast<int32_t>(std::min<long long>(chunk, last - r + 1LL));
    if (asDouble) {
      pieces.resize(static_cast<std::size_t>(rows));
      for (int32_t i = 0; i < rows; ++i) {
        const double* row = source(r + i);
        // The piece holds a non-const pointer, so the const source row is cast; it is only written
        // out.
        pieces[i] = {const_cast<double*>(row != nullptr ? row : fillRow.data()), rowBytes};
      }
    } else {
      floats.resize(static_cast<std::size_t>(rows) * valuesPerRow);
      for (int32_t i = 0; i < rows; ++i) {
        const double* row = source(r + i);
        if (row == nullptr) row = fillRow.data();
        float* to = floats.data() + static_cast<std::size_t>(i) * valuesPerRow;
        for (std::size_t k = 0; k < valuesPerRow; ++k) to[k] = static_cast<float>(row[k]);
      }
      pieces.assign(1, {floats.data(), floats.size() * sizeof(float)});
    }
    // Returns false on the first chunk that does not move in full; the chunks written before it
    // stay in the file.
    if (!move(true, pieces, offset)) return false;
    offset += static_cast<long long>(rows) * static_cast<long long>(rowBytes);
    r += rows;
  }
  return true;
}

}  // namespace

bool ReadRowValues(int fd, long long offset, bool asDouble, int32_t first, int32_t last,
                   std::size_t valuesPerRow, const std::function<double*(int32_t)>& destination) {
  return ReadRows(DescriptorMover(fd), offset, asDouble, first, last, valuesPerRow, destination);
}

bool ReadRowValues(parallel::SharedFile& file, long long offset, bool asDouble, int32_t first,
                   int32_t last, std::size_t valuesPerRow,
                   const std::function<double*(int32_t)>& destination) {
  return ReadRows(SharedMover(file), offset, asDouble, first, last, valuesPerRow, destination);
}

bool WriteRowValues(int fd, long long offset, bool asDouble, int32_t first, int32_t last,
                    std::size_t valuesPerRow, const std::function<const double*(int32_t)>& source,
                    double fill) {
  return WriteRows(DescriptorMover(fd), offset, asDouble, first, last, valuesPerRow, source,
                   fill);
}

bool WriteRowValues(parallel::SharedFile& file, long long offset, bool asDouble, int32_t first,
                    int32_t last, std::size_t valuesPerRow,
                    const std::function<const double*(int32_t)>& source, double fill) {
  return WriteRows(SharedMover(file), offset, asDouble, first, last, valuesPerRow, source, fill);
}

// A flat run of count values is treated as the single row 0, and the destination ignores the row
// number.
bool ReadValuesAt(int fd, long long offset, bool asDouble, double* values, std::size_t count) {
  return ReadRowValues(fd, offset, asDouble, 0, 0, count, [values](int32_t) { return values; });
}

bool WriteValuesAt(int fd, long long offset, bool asDouble, const double* values,
                   std::size_t count) {
  // The fill value is used only when values is null.
  return WriteRowValues(
      fd, offset, asDouble, 0, 0, count, [values](int32_t) { return values; }, 0.0);
}

bool WriteValuesAt(parallel::SharedFile& file, long long offset, bool asDouble,
                   const double* values, std::size_t count) {
  return WriteRowValues(
      file, offset, asDouble, 0, 0, count, [values](int32_t) { return values; }, 0.0);
}
