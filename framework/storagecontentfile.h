// The frame that every section of the state file (StorageContentFile)
// shares: which read modes read it, the default name, the search for a
// section, reading a label line whole, and the check of a parameter that a
// section repeats with its fatal report.
//
// The file is text with one section per module, each opened by its tag in
// brackets. The routing creates it with its "[routing_model]" section, the
// other modules append theirs; a label is the rest of a line after its
// values, and a reader skips it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class DiagnosticsLog;

namespace storagefile {

// The name the routing writes to when the owner of the state settings gave
// none.
inline constexpr const char* kDefaultName = "storage.ftz";

// Read modes 0, 2 and 4 read nothing; every other mode reads the section.
inline bool ReadsSection(int32_t readMode) {
  return readMode != 0 && readMode != 2 && readMode != 4;
}

// The stored-parameter check: a stored value b and the current value a
// mismatch when b is not 0 and |(b - a) / b| > 1e-5, or when b is 0 and a
// is not.
bool StoredValueMismatch(double stored, double current);

// "FATAL: " + who + "error in storage file content reading " + what, the
// two values, "Pluvan throws..."; raises code. who is "" for most modules.
[[noreturn]] void ReportMismatch(DiagnosticsLog* log, int code, const std::string& what,
                                 double current, double stored, const char* who = "");

// The next number of a section that repeats a parameter; a file that holds
// none there is error 71 naming what was read and the file.
double ReadStoredNumber(std::FILE* file, DiagnosticsLog* log, const char* what,
                        const std::string& fileName);

// Closes a section's file on every way out of its reader, a mismatch
// included, and forgets it.
struct CloseOnExit {
  std::FILE*& file;
  ~CloseOnExit() {
    if (file != nullptr) std::fclose(file);
    file = nullptr;
  }
};

// Reads whole lines (of any length) until one contains text; false at the
// end of the file. The file then stands at the start of the next line.
bool FindLineContaining(std::FILE* file, const char* text);

// The rest of the current line without its line end (of any length); the
// file then stands at the start of the next line.
std::string RestOfLine(std::FILE* file);

}  // namespace storagefile
