// The frame that every section of the state file (StorageContentFile)
// shares: which read modes read it, the default name, the search for a
// section, reading a label line whole, and the check of a parameter that a
// section repeats with its fatal report.
//
// The file is text with one section per module, each opened by its tag in
// brackets. The routing creates it with its "[routing_model]" section, the
// other modules append theirs; a label is the rest of a line after its
// values, and a reader skips it. What this system keeps beyond the
// long-standing layout stands behind the first label of a line, as pieces:
// numbers closed by a label of their own in parentheses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

class DiagnosticsLog;

namespace storagefile {

// The name the routing writes to when the owner of the state settings gave
// none.
inline constexpr const char* kDefaultName = "storage.ftz";

// Writes one section into the state file at path, appended or into a new
// file: write(file) returns false when a write failed. A section cut short
// must not look like a whole one to the next run, so after a failed write
// or close the file goes back to the size it had. True when the section was
// written whole; false also when the file does not open.
bool WriteSectionOrCutBack(const std::string& path, bool append,
                           const std::function<bool(std::FILE*)>& write);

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

// One piece added behind a label: its numbers and their label.
struct Labelled {
  std::vector<double> values;
  std::string label;
};

// The pieces that follow the first label of a label line ("(...)", up to its
// first ")"): numbers, each group closed by its label in parentheses. A
// line without them gives none; false when the text after the first label
// does not follow that form.
bool AddedPieces(const std::string& rest, std::vector<Labelled>& pieces);

// The numbers that stand before the first label of a label line, and that
// label ("(...)" up to its first ")"; "" when the line has none). False when
// a word before the label is not a number.
bool LeadingValues(const std::string& rest, std::vector<double>& values, std::string& label);

// A whole number within the range of an int.
bool AsInt(double value, int32_t& out);

// Whether the piece has this label and this many numbers.
bool IsPiece(const Labelled& piece, const std::string& label, std::size_t count);

// The states of modules without a section of their own that a restart must
// take over to continue a run exactly. They stand as pieces behind the
// first label of the soil model's section, where every process finds them
// in its own file.
struct CarriedStates {
  // The date whose table values the vegetation grids hold: that of the
  // last end-of-day update (fromUpdate), or, before the first, the start
  // date whose values the set-up filled in.
  bool vegetation = false;
  int64_t hour = 0, day = 0, month = 0, year = 0;
  bool fromUpdate = false;
  // Penman-Monteith's relative sunshine "SSDTemp" was written as a grid
  // beside the state file; daylightSteps counts the daylight steps summed
  // in it so far (0 between two daylight periods, when it holds their mean).
  bool sunshine = false;
  int32_t daylightSteps = 0;
};

// The pieces of the states held, each behind a blank; "" when none is.
std::string CarriedStatesText(const CarriedStates& states);

// The states that the rest of a label line (its first label included)
// holds; pieces of other labels are left to their readers. False when a
// piece of these labels is malformed: the wrong count of numbers, a date
// that is none, a count that is no whole number of 0 or more, or a label
// given twice.
bool ReadCarriedStates(const std::string& rest, CarriedStates& states);

}  // namespace storagefile
