// The frame shared by the sections of the state file.
#include "framework/storagecontentfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"

namespace storagefile {

bool WriteSectionOrCutBack(const std::string& path, bool append,
                           const std::function<bool(std::FILE*)>& write) {
  // The size is taken before opening, so a failed section goes back to exactly what earlier
  // sections left. When the file does not exist yet, or is opened with "w", the cut goes back to
  // 0.
  long long sizeBefore = 0;
  struct stat before {};
  if (append && ::stat(path.c_str(), &before) == 0) sizeBefore = before.st_size;
  std::FILE* file = std::fopen(path.c_str(), append ? "a" : "w");
  if (file == nullptr) return false;
  const bool clean = write(file);
  // The close is checked too, since buffered data is only written out there. The file is always
  // closed before any truncate, even after a failed write.
  const bool written = std::fclose(file) == 0 && clean;
  if (!written && ::truncate(path.c_str(), sizeBefore) != 0) {
    // A file that cannot be cut (a device) keeps what was written.
  }
  return written;
}

bool StoredValueMismatch(double stored, double current) {
  // For example, a stored 100 against a current 100.0005 differs by 5e-6 and passes, while against
  // 100.002 it differs by 2e-5 and is a mismatch.
  if (stored != 0.0) return std::fabs((stored - current) / stored) > 1e-5;
  return current != 0.0;
}

void ReportMismatch(DiagnosticsLog* log, int code, const std::string& what, double current,
                    double stored, const char* who) {
  Fatal(log, code, who, "error in storage file content reading ", what,
        ":\nvalue in actual control is:   ", current, "\nbut value in storage file is: ", stored,
        "\nPluvan throws...");
}

double ReadStoredNumber(std::FILE* file, DiagnosticsLog* log, const char* what,
                        const std::string& fileName) {
  double stored = 0.0;
  if (file == nullptr || std::fscanf(file, "%lf", &stored) != 1)
    Fatal(log, 71, "error in storage file content reading ", what,
          ":\nno number where the storage file ", fileName, " should hold one",
          "\nPluvan throws...");
  return stored;
}

std::string RestOfLine(std::FILE* file) {
  std::string rest;
  int c;
  while ((c = std::fgetc(file)) != EOF && c != '\n') rest.push_back(static_cast<char>(c));
  return rest;
}

bool FindLineContaining(std::FILE* file, const char* text) {
  for (;;) {
    if (std::feof(file)) return false;
    // The first character is read on its own so that an empty line counts as one line. Calling
    // RestOfLine on it would swallow the following line as well.
    const int first = std::fgetc(file);
    if (first == EOF) return false;
    std::string line(1, static_cast<char>(first));
    if (first != '\n') line += RestOfLine(file);
    if (line.find(text) != std::string::npos) return true;
  }
}

namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The number that begins at rest[at] (a word up to a blank or a label);
// `at` then stands after it. False when the word is no number.
bool NumberAt(const std::string& rest, std::size_t& at, double& value) {
  std::size_t end = at;
  while (end < rest.size() && !Blank(rest[end]) && rest[end] != '(') ++end;
  const std::string token = rest.substr(at, end - at);
  char* stop = nullptr;
  value = std::strtod(token.c_str(), &stop);
  at = end;
  return stop != token.c_str() && *stop == '\0';
}

}  // namespace

bool LeadingValues(const std::string& rest, std::vector<double>& values, std::string& label) {
  values.clear();
  label.clear();
  std::size_t at = 0;
  // For " 3 4.5 (area) tail" the values are 3 and 4.5 and the label is "(area)". Without a ")" the
  // label runs to the end of the text, and a line of numbers alone returns true with no label.
  for (;;) {
    while (at < rest.size() && Blank(rest[at])) ++at;
    if (at >= rest.size()) return true;
    if (rest[at] == '(') break;
    double value = 0.0;
    if (!NumberAt(rest, at, value)) return false;
    values.push_back(value);
  }
  const std::size_t close = rest.find(')', at);
  label = rest.substr(at, close == std::string::npos ? std::string::npos : close - at + 1);
  return true;
}

bool AddedPieces(const std::string& rest, std::vector<Labelled>& pieces) {
  pieces.clear();
  const std::size_t close = rest.find(')');
  if (close == std::string::npos) return true;
  // For "(a) 1 2 (b) 3 (c)" the pieces are 1 2 labelled "(b)" and 3 labelled "(c)". A label with
  // no numbers before it, an unclosed label, or numbers left without a label at the end make the
  // text malformed.
  std::size_t at = close + 1;
  Labelled piece;
  for (;;) {
    while (at < rest.size() && Blank(rest[at])) ++at;
    if (at >= rest.size()) break;
    if (rest[at] == '(') {
      const std::size_t end = rest.find(')', at);
      if (end == std::string::npos || piece.values.empty()) return false;
      piece.label = rest.substr(at, end - at + 1);
      pieces.push_back(piece);
      piece = Labelled{};
      at = end + 1;
      continue;
    }
    double value = 0.0;
    if (!NumberAt(rest, at, value)) return false;
    piece.values.push_back(value);
  }
  return piece.values.empty();
}

bool AsInt(double value, int32_t& out) {
  // The bound is symmetric, so only -2147483647..2147483647 passes, and NaN or infinity fails the
  // first test.
  if (!std::isfinite(value) || value != std::trunc(value) || std::fabs(value) > 2147483647.0)
    return false;
  out = static_cast<int32_t>(value);
  return true;
}

bool IsPiece(const Labelled& piece, const std::string& label, std::size_t count) {
  return piece.label == label && piece.values.size() == count;
}

namespace {

constexpr const char* kVegetationLabel =
    "(vegetation day: hour day month year, and 1 when an end-of-day update set it)";
constexpr const char* kSunshineLabel = "(daylight steps summed in the grid SSDTemp)";

}  // namespace

std::string CarriedStatesText(const CarriedStates& s) {
  std::string text;
  auto number = [&text](int64_t value) {
    text += ' ';
    text += std::to_string(value);
  };
  // Each number goes behind a blank and each group closes with its label, the form AddedPieces
  // reads back. For example, hour 0, day 5, month 7, year 10 set by an update give " 0 5 7 10 1
  // (vegetation day: ...)".
  if (s.vegetation) {
    for (int64_t value : {s.hour, s.day, s.month, s.year, int64_t{s.fromUpdate ? 1 : 0}})
      number(value);
    text += ' ';
    text += kVegetationLabel;
  }
  if (s.sunshine) {
    number(s.daylightSteps);
    text += ' ';
    text += kSunshineLabel;
  }
  return text;
}

bool ReadCarriedStates(const std::string& rest, CarriedStates& states) {
  // The states are reset first, so after a false return they may hold what earlier pieces set.
  // Labels are compared whole, so a piece with any other label is passed over.
  states = CarriedStates{};
  std::vector<Labelled> pieces;
  if (!AddedPieces(rest, pieces)) return false;
  for (const Labelled& piece : pieces) {
    if (piece.label == kVegetationLabel) {
      int32_t v[5] = {};
      bool whole = !states.vegetation && piece.values.size() == 5;
      for (std::size_t i = 0; whole && i < 5; ++i) whole = AsInt(piece.values[i], v[i]);
      // The hour is only checked to be 0 or more, and the day to lie within 1..31 whatever the
      // month.
      if (!whole || v[0] < 0 || v[1] < 1 || v[1] > 31 || v[2] < 1 || v[2] > 12 ||
          v[3] < 1 || (v[4] != 0 && v[4] != 1))
        return false;
      states.vegetation = true;
      states.hour = v[0];
      states.day = v[1];
      states.month = v[2];
      states.year = v[3];
      states.fromUpdate = v[4] == 1;
    } else if (piece.label == kSunshineLabel) {
      int32_t steps = 0;
      if (states.sunshine || piece.values.size() != 1 || !AsInt(piece.values[0], steps) ||
          steps < 0)
        return false;
      states.sunshine = true;
      states.daylightSteps = steps;
    }
  }
  return true;
}

}  // namespace storagefile
