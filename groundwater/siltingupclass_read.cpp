// siltingupclass: reading "[SiltingUpModel]" after its switch and time
// step: the method and the two statistics, the five grids, the sub-basin
// table of minimum rain pauses, the read mode, the coefficients of method 2
// and the formula block of method 3.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/stringhelpers.h"
#include "groundwater/siltingupclass.h"
#include "unsatzon/subbasintable.h"

namespace {

constexpr const char* kHead = "\n-----------------error------------\n";
constexpr const char* kDispositionPrompt = "name of the statistics for silting disposition SDISP ";
constexpr const char* kGridPrompts[siltingupclass::kStateGrids][2] = {
    {"name of the silting-up-disposition-grid, ", "Writegrid for silting-up-disposition-grid, "},
    {"name of the RAINPAUSE-grid, ", "Writegrid for RAINPAUSE-grid, "},
    {"name of the EKIN-grid, ", "Writegrid for EKIN-grid, "},
    {"name of the TSBB-grid, ", "Writegrid for TSBB-grid, "},
    {"name of the QDSU-grid, ", "Writegrid for QDSU-grid, "}};
constexpr const char* kCoefficientPrompts[8] = {
    "parameter A for method 2 (I_0) ",   "parameter B for method 2 (I_inf) ",
    "parameter C for method 2 (I_inf) ", "parameter D for method 2 (I_inf) ",
    "parameter E for method 2 (C_v) ",   "parameter F for method 2 (C_v) ",
    "parameter G for method 2 (C_v) ",   "parameter H for method 2 (C_v) "};
constexpr const char* kKeyword = "SiltingUpExpressions";

// One line of any length without its line end; false at the end of the file.
bool ReadLine(std::FILE* f, std::string& line) {
  line.clear();
  int c = 0;
  while ((c = std::fgetc(f)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
  return c != EOF || !line.empty();
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsBlank(const std::string& line) {
  for (char c : line)
    if (!IsSpace(c)) return false;
  return true;
}

// The first word of the line as an integer, when it is one.
bool LeadingInteger(const std::string& line, int32_t* value) {
  std::size_t start = 0;
  while (start < line.size() && IsSpace(line[start])) ++start;
  std::size_t end = start;
  while (end < line.size() && !IsSpace(line[end])) ++end;
  const std::string word = line.substr(start, end - start);
  if (word.empty()) return false;
  char* stop = nullptr;
  errno = 0;
  const long v = std::strtol(word.c_str(), &stop, 10);
  if (*stop != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

}  // namespace

void siltingupclass::ReadSection() {
  std::FILE* f = controlFile;
  gridFileNames.assign(kStateGrids, Name{});
  auto word = [](Name& n) { return ScanTarget(n.data(), n.size()); };
  ReadMethodAndStatistics();
  ReadValuePair(f, "%s%d", word(directRunoffStatisticName), &directRunoffStatisticCode,
                "name of the statistics for direct runoff from silting up model (QDSU) ", line);
  for (int32_t k = 0; k < kStateGrids; ++k) {
    ReadValue(f, "%s", word(gridFileNames[static_cast<std::size_t>(k)]), kGridPrompts[k][0],
              line);
    ReadValue(f, "%d", &gridWriteCodes[k], kGridPrompts[k][1], line);
  }
  ReadSubbasinTable();
  ReadStorageReadMode();
  if (siltingMethod == 2) {
    double* targets[8] = {&paramA, &paramB, &paramC, &paramD, &paramE, &paramF, &paramG, &paramH};
    for (int32_t i = 0; i < 8; ++i) ReadValue(f, "%lf", targets[i], kCoefficientPrompts[i], line);
  }
  if (siltingMethod == 3) ReadFormulaBlock();
}

void siltingupclass::ReadMethodAndStatistics() {
  // The method line may be left out (method 1): the first line is read
  // whole, and it is the method when it reads as an integer.
  std::string first;
  do {
    if (!ReadLine(controlFile, first)) ControlFileError(kDispositionPrompt, moduleName);
  } while (IsBlank(first));
  int32_t method = 0;
  if (LeadingInteger(first, &method)) {
    siltingMethod = method;
    ReadValuePair(controlFile, "%s%d",
                  ScanTarget(dispositionStatisticName.data(), dispositionStatisticName.size()),
                  &dispositionStatisticCode, kDispositionPrompt, line);
    return;
  }
  siltingMethod = 1;
  char format[32];
  std::snprintf(format, sizeof format, "%%%zus%%d", dispositionStatisticName.size() - 1);
  if (std::sscanf(first.c_str(), format, dispositionStatisticName.data(),
                  &dispositionStatisticCode) != 2)
    ControlFileError(kDispositionPrompt, moduleName);
}

void siltingupclass::ReadSubbasinTable() {
  std::FILE* f = controlFile;
  const std::string module(moduleName);
  const auto n = static_cast<std::size_t>(zoneCount);
  // Codes up to the largest one, in ascending order: a code out of order
  // would give its values to other sub-basins.
  parameterSource.assign(n + 1, -1);
  int32_t firstListed = 0;
  int32_t previous = 0;
  int32_t listed = 0;
  for (;;) {
    int code = 0;
    if (std::fscanf(f, "%d", &code) != 1)
      Fatal(log, 10, kHead, "error reading code[", previous, "] for ", module,
            kSubbasinTableHelp);
    if (code < 1 || code > highestZoneCode || zoneCodeMap[code] == 0 ||
        (listed > 0 && code <= previous))
      Fatal(log, 10, kHead, "error! there is no code ", code, " (from ",
            std::string(controlFileName), ") for a subbasin in ", module, kSubbasinTableHelp);
    parameterSource[static_cast<std::size_t>(zoneCodeMap[code])] = code;
    if (listed == 0) firstListed = code;
    ++listed;
    previous = code;
    if (code == highestZoneCode) break;
  }
  SkipRestOfLine(f);
  // The smallest sub-basin stands for the first code listed: the sub-basins
  // below it take its value too.
  if (n > 0 && parameterSource[1] == -1) {
    parameterSource[static_cast<std::size_t>(zoneCodeMap[firstListed])] = -1;
    parameterSource[1] = firstListed;
  }
  minRainPause.assign(n + 1, 0.0);
  for (std::size_t z = 1; z <= n; ++z) {
    if (parameterSource[z] == -1) {
      minRainPause[z] = minRainPause[z - 1];
      continue;
    }
    if (std::fscanf(f, "%lf", &minRainPause[z]) != 1)
      Fatal(log, 10, kHead, "error reading RainPause[", static_cast<int64_t>(zoneRecords[z].code),
            "] for ", module, " (minimum rainpause)", kSubbasinTableHelp);
  }
  SkipRestOfLine(f);
}

void siltingupclass::ReadStorageReadMode() {
  if (std::fscanf(controlFile, "%d", &storageReadMode) != 1)
    Fatal(log, 10, kHead, "error reading readgrid-Parameter for ", std::string(moduleName),
          "\npossible reason: parameter missing or a linefeed \nbefore the end of the parameter "
          "block");
  SkipRestOfLine(controlFile);
}

void siltingupclass::ReadFormulaBlock() {
  std::FILE* f = controlFile;
  const std::string path(controlFileName);
  auto bracketError = [&](int code, const char* bracket, const char* which) {
    Fatal(log, code, "error looking for ", which, " bracket \"", bracket, "\" after \"", kKeyword,
          "\" in control file \"", path, "\"");
  };
  // Lines up to an empty one or the end, looking for the keyword in the
  // first column; the first block with formulas counts.
  std::string line;
  while (expressions.empty() && ReadLine(f, line) && !(line.empty() || line == "\r")) {
    if (line.compare(0, std::strlen(kKeyword), kKeyword) != 0) continue;
    std::string text = line.substr(std::strlen(kKeyword));
    while (text.find('{') == std::string::npos) {
      if (!IsBlank(text) || !ReadLine(f, line)) bracketError(400, "{", "opening");
      text = line;
    }
    const std::size_t open = text.find('{');
    while (text.find('}', open) == std::string::npos) {
      if (!ReadLine(f, line)) bracketError(401, "}", "closing");
      text += "\n" + line;
    }
    const std::string block = text.substr(open + 1, text.find('}', open) - open - 1);
    // Every piece ended by ";" is a formula, without blanks, tabs and line
    // ends; what follows the last ";" is left.
    std::size_t start = 0;
    for (std::size_t end = block.find(';'); end != std::string::npos;
         start = end + 1, end = block.find(';', start)) {
      std::string formula;
      for (std::size_t i = start; i < end; ++i)
        if (!IsSpace(block[i])) formula.push_back(block[i]);
      expressions.push_back(formula);
    }
  }
  if (expressions.empty())
    Fatal(log, 402,
          "no SiltingUpExpressios found (at least X, Y and Z must be initialized) in control "
          "file \"",
          path, "\"");
  firstNonFiniteCell = std::make_unique<std::atomic<int64_t>[]>(expressions.size());
  for (std::size_t i = 0; i < expressions.size(); ++i) firstNonFiniteCell[i] = kNoCell;
  nonFiniteWarned.assign(expressions.size(), 0);
  vFormula = expressions.size();
  for (std::size_t i = 0; i < expressions.size(); ++i)
    if (expressions[i].find("V=") != std::string::npos) {
      vFormula = i;
      break;
    }
}

void siltingupclass::CloseSectionFile() {
  if (controlFile == nullptr) return;
  std::FILE* stream = controlFile;
  controlFile = nullptr;
  if (std::fclose(stream) != 0)
    Fatal(log, 11, "error closing control file \"", std::string(controlFileName), "\"");
}
