// Helpers shared by the grid and stack file services.
#include "framework/gridfilehelpers.h"

#include <csignal>
#include <cstring>

#include "app/programentry.h"
#include "framework/fatal.h"
#include "framework/memory_handling.h"
#include "framework/modelobject.h"

SigintPause::SigintPause(End end) : end_(end) { std::signal(SIGINT, SIG_IGN); }

SigintPause::~SigintPause() {
  if (end_ == End::Default)
    ResetInterruptHandler();
  else
    ArmInterruptHandler();
}

std::string PrefixedPath(const char* directory, const char* fileName, DiagnosticsLog* log) {
  const char* name = fileName != nullptr ? fileName : "";
  if (std::strlen(name) > static_cast<std::size_t>(kTextBufferSize - 1))
    Fatal(log, 17, "file name longer than 1200 characters: ", name);
  char path[kTextBufferSize];
  std::strcpy(path, name);
  PrefixPath(directory, path, log);
  return path;
}

std::string TailOfName(const char* name, std::size_t n) {
  if (name == nullptr) return "";
  std::size_t length = std::strlen(name);
  return length <= n ? std::string(name) : std::string(name + length - n);
}

long long FileBytes(std::FILE* file) {
  long here = std::ftell(file);
  if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
  long end = std::ftell(file);
  if (std::fseek(file, here, SEEK_SET) != 0) return -1;
  return static_cast<long long>(end);
}

HeaderCells MeasureHeaderCells(int32_t form, std::FILE* file, double columns, double rows,
                               std::optional<double> levels) {
  const double perCell = levels ? *levels + 1.0 : 1.0;
  // Row pointers, a stack's column pointers, then the values (columns from 0).
  const double pointers = (rows + 1.0) + (levels ? rows * (columns + 1.0) : 0.0);
  const double held = rows * (columns + 1.0) * perCell;
  if (!FitsAddressSpace(8.0 * (pointers + held))) return HeaderCells::kBeyondMemory;
  const double values = columns * rows * perCell;
  const double needed = form == kFormDouble  ? 8.0 * (values + 12.0)
                        : form == kFormFloat ? 4.0 * (values + 12.0)
                                             : 2.0 * values - 1.0;
  const long long fileBytes = FileBytes(file);
  if (fileBytes >= 0 && needed > static_cast<double>(fileBytes)) return HeaderCells::kBeyondFile;
  return HeaderCells::kFit;
}
