// Settings that every module shares: "[output_interval]" with its key lines,
// "[output_list]", "[coordinates]", "[meteo_data_count]", "[meteo_names]"
// and the switch of "[radiation_correction]".
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "control/defaultini.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/stringhelpers.h"

namespace {

// The whole number after white space at the start of text; false for none.
bool FlagValue(const char* text) {
  int value = 0;
  return std::sscanf(text, " %d", &value) == 1 && value != 0;
}

}  // namespace

void defaultini::ReadOutputSections(const char* fileName) {
  controlFile = std::fopen(fileName, "r");
  if (controlFile == nullptr) Fatal(log, 28, "Error opening ", fileName);

  // A value that cannot be read ends the run with its description.
  auto readValue = [this](ScanTarget target, const char* description, bool skipRest) {
    if (!ScanValue(controlFile, target, description)) ControlFileError(description, "");
    if (skipRest) SkipRestOfLine(controlFile);
  };
  // A value read without a check keeps its start value when it is missing.
  auto readOptional = [this](ScanTarget target) {
    ScanValue(controlFile, target, "output control");
    SkipRestOfLine(controlFile);
  };

  FindSection("[output_interval]", true);
  radiusWarning = 0;
  readValue(&outputMessageInterval, "output control", true);
  // Modules report progress every so many hours; a zero or negative interval
  // would divide by zero there.
  if (outputMessageInterval < 1)
    Fatal(log, 17, "error in control file, output control: the interval of progress messages "
                   "in [output_interval] must be 1 hour or more (read ",
          outputMessageInterval, ")");
  readOptional(&radiusWarning);
  if (radiusWarning != 0) radiusWarning = 1;
  readOptional(&unusedSwitch);
  if (unusedSwitch != 0 && unusedSwitch != 1) unusedSwitch = 0;
  readOptional(&minToIntEnd);
  if (minToIntEnd < 0.0) minToIntEnd = 0.0;
  ReadOutputIntervalKeys();

  ReadOutputList();

  FindSection("[coordinates]", true);
  readValue(&latitude, "geographic latitude", true);
  readValue(&longitude, "geographic longitude", true);
  readValue(&referenceMeridian, "reference meridian", true);
  readValue(&timeShift, "time shift of data time to lokal time", true);

  FindSection("[meteo_data_count]", true);
  readValue(&meteoCount, "number of meteorological variables", true);
  if (meteoCount < 0)
    Fatal(log, 17, "error in control file, number of meteorological variables must not be "
                   "negative (read ",
          meteoCount, ")");
  ReadMeteoNames();

  std::FILE* stream = controlFile;
  controlFile = nullptr;
  if (std::fclose(stream) != 0) Fatal(log, 11, "error closing ", fileName);
}

// Key lines after the four values of "[output_interval]", up to the first
// empty line: grid output form and the two directories.
void defaultini::ReadOutputIntervalKeys() {
  char buffer[kControlLineChars + 1];
  while (std::fgets(buffer, sizeof buffer, controlFile) != nullptr) {
    char* text = buffer;
    while (*text == ' ' || *text == '\t') ++text;
    if (*text == '\n' || std::strchr(text, '\n') == nullptr) break;
    const char* equals = std::strchr(text, '=');
    const char* value = equals != nullptr ? equals + 1 : text;
    if (std::strstr(text, "WriteAsciiGrids") != nullptr) {
      writeAscii = FlagValue(value);
    } else if (std::strstr(text, "WriteDoubleGrids") != nullptr) {
      writeDouble = FlagValue(value);
    } else {
      const bool input = std::strstr(text, "InitialStateDirectory") != nullptr;
      if (!input && std::strstr(text, "DefaultOutputDirectory") == nullptr) continue;
      const char* key = input ? "InitialStateDirectory" : "DefaultOutputDirectory";
      if (equals == nullptr)
        Fatal(log, 17, "error in control file, [output_interval]: ", key,
              " needs \"=\" before the directory");
      char*& directory = input ? inputDirectoryText : outputDirectoryText;
      std::free(directory);
      directory = nullptr;
      directory = static_cast<char*>(CheckedCalloc(kTextBufferSize, 1001));
      // The line is at most 1199 characters, so its first word fits.
      std::sscanf(value, "%1200s", directory);
      (input ? inputDirectory : outputDirectory) = directory;
    }
  }
}

void defaultini::ReadOutputList() {
  FindSection("[output_list]", true);
  // The first code may follow the count on the same line.
  if (std::fscanf(controlFile, "%d", &outputListCount) != 1)
    ControlFileError("number of subbasins in output list", "");
  if (outputListCount <= 0) {
    // No list: zones are not written one by one.
    outputListCount = 0;
    return;
  }
  // The codes are read before the list is made: a count above the codes
  // that follow stops at the first one missing, having reserved no more
  // than the codes read.
  std::vector<int32_t> codes;
  while (codes.size() < static_cast<std::size_t>(outputListCount)) {
    int32_t code = 0;
    if (std::fscanf(controlFile, "%d", &code) != 1) ControlFileError("codes in output-list", "");
    SkipRestOfLine(controlFile);
    codes.push_back(code);
  }
  outputListCodes =
      static_cast<int32_t*>(CheckedCalloc((codes.size() + 1) * sizeof(int32_t), 1));
  std::copy(codes.begin(), codes.end(), outputListCodes + 1);
  for (int32_t i = 1; i < outputListCount; ++i) {
    if (outputListCodes[i] >= outputListCodes[i + 1])
      Fatal(log, 97,
            "\nError in control file: order of subbasin codes in output_list!\nif output "
            "should be written for a specified set of subbasins,\n(specified by a statcode of "
            "5 for averaging in time or 6 for summing in time)\nthan the codes has to be "
            "arranged in ascendend order\n.look in [output_list]\n");
  }
}

void defaultini::ReadMeteoNames() {
  FindSection("[meteo_names]", true);
  // The names are read before their table is made, so that the count of
  // "[meteo_data_count]" reserves nothing that the section does not hold: a
  // count above the names stops here, when the file or the next section
  // ("[" and its name) begins where a name is due.
  std::vector<std::string> names;
  char word[kMeteoNameChars + 1];
  while (names.size() < static_cast<std::size_t>(meteoCount)) {
    // A longer name is an error, not cut off.
    if (!ScanValue(controlFile, Word(word),
                   "name of a meteorological variable (at most 200 characters) in [meteo_names]") ||
        word[0] == '[')
      Fatal(log, 17, "error in control file, [meteo_data_count] declares ", meteoCount,
            " meteorological variables, but [meteo_names] holds ", names.size(), " names");
    SkipRestOfLine(controlFile);
    names.emplace_back(word);
  }
  meteoNames = static_cast<char**>(CheckedCalloc((names.size() + 1) * sizeof(char*), 1));
  for (std::size_t i = 1; i <= names.size(); ++i) {
    meteoNames[i] = static_cast<char*>(CheckedCalloc(kMeteoNameChars + 1, 1));
    std::memcpy(meteoNames[i], names[i - 1].c_str(), names[i - 1].size() + 1);
  }
}

void defaultini::ReadRadiationCorrectionSwitch() {
  FindSection("[radiation_correction]", true);
  if (std::fscanf(controlFile, "%d", &radiationCorrectionSwitch) != 1)
    radiationCorrectionSwitch = 0;
}
