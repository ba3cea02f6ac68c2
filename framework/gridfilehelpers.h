// What the grid and stack file services share: the file forms, a file handle
// that is closed on every path, the SIGINT guard of file operations, path
// prefixing, the header of the grid that sets the model grid and the
// geometry checks of file headers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

class DiagnosticsLog;

// Form of a grid or stack file, as recognised from its first bytes.
enum GridFileForm : int32_t {
  kFormUnknown = 0,
  kFormAscii = 1,
  kFormFloat = 2,
  kFormDouble = 3,
  kFormGif = 4,
};

// A binary grid or stack file says that it is binary by holding -9999 as its
// nodata value.
inline constexpr double kBinaryNodata = -9999.0;

// Owns an open FILE*. Close() reports a failed close; a handle still open
// when it goes out of scope (an error is on its way) is closed quietly.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(std::FILE* file) : file_(file) {}
  ~FileHandle() {
    if (file_ != nullptr) std::fclose(file_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  FileHandle& operator=(std::FILE* file) {
    if (file_ != nullptr) std::fclose(file_);
    file_ = file;
    return *this;
  }
  std::FILE* get() const { return file_; }
  explicit operator bool() const { return file_ != nullptr; }
  // The file handed on open, no longer closed by this handle.
  std::FILE* Release() {
    std::FILE* file = file_;
    file_ = nullptr;
    return file;
  }
  // True when the file was closed without error.
  bool Close() {
    std::FILE* file = file_;
    file_ = nullptr;
    return file == nullptr || std::fclose(file) == 0;
  }

 private:
  std::FILE* file_ = nullptr;
};

// SIGINT is ignored while a file is read or written; at the end a read gives
// it back its default action, a write arms the program's handler again.
class SigintPause {
 public:
  enum class End { Default, Handler };
  explicit SigintPause(End end);
  ~SigintPause();
  SigintPause(const SigintPause&) = delete;
  SigintPause& operator=(const SigintPause&) = delete;

 private:
  End end_;
};

// The file name with the directory put in front (see PrefixPath); a name of
// more than 1200 characters is error 17.
std::string PrefixedPath(const char* directory, const char* fileName, DiagnosticsLog* log);

// The last n characters of a name (the whole name when shorter; "" for none).
std::string TailOfName(const char* name, std::size_t n = 35);

// Size of a file in bytes (its position is kept); -1 when unknown.
long long FileBytes(std::FILE* file);

// Whether the cells that a file's header announces can be held, judged
// before anything is allocated from the header: their values and pointers
// must fit the address space of a process, and the file must be long enough
// for their values (binary values take their element size after the
// 12-value header, text values at least a digit and a separator each). A
// stack has the levels 0..levels in each cell; a grid passes no levels.
enum class HeaderCells { kFit, kBeyondMemory, kBeyondFile };
HeaderCells MeasureHeaderCells(int32_t form, std::FILE* file, double columns, double rows,
                               std::optional<double> levels = std::nullopt);

// Counts and geometry of the grid file that sets the model grid.
struct ModelGridHeader {
  int32_t columns = 0;
  int32_t rows = 0;
  double xll = 0.0;
  double yll = 0.0;
  double cellSize = 0.0;
  double nodata = 0.0;
};
// Reads the header of an ASCII, double or float grid file whose counts are
// to size the model grid, refusing counts that are no whole int, and cells
// that cannot be held (MeasureHeaderCells): errors 21 (not opened),
// 22 (unreadable or refused), 23 (not closed).
ModelGridHeader ReadModelGridHeader(const std::string& path, DiagnosticsLog* log);

// Header geometry compared as a file can hold it: a float file holds the
// model's values narrowed to floats, so those are what it must equal.
inline double AsStored(double value, int32_t form) {
  return form == kFormFloat ? static_cast<double>(static_cast<float>(value)) : value;
}
