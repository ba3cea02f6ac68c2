// meteointerpol: the interpolator's control section "[<name>]" and the
// description of its method for the statistics header.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "framework/stringhelpers.h"
#include "meteo/meteointerpol.h"

namespace {

// The method list shown when the method number in the control section is read: 1 to 12, each
// paired with its short name, followed by "for " so that the caller's text can complete it.
constexpr const char* kMethodPrompt =
    "1 [idw], 2 [regress], [3] [idw+regr], 4 [thiessen] 5 [bilinear] 6 [BIGRES] 7 [bicubic "
    "spline] 8 [SPLINERES] 9 [ReadGrid] 10 [EDR from station data] 11 [IDW + EDR from station "
    "data] 12 [Thiessen combines with elevation gradient] for ";

// The first blank- or tab-separated word of text, or "".
std::string FirstWord(const char* text) {
  // Leading blanks and tabs are skipped, and the word ends at a blank, tab, CR, LF or the
  // terminating zero. For example, "  st.txt AdditionalColumns=2\n" gives "st.txt", and a line of
  // blanks gives "".
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  const char* end = p;
  while (*end != '\0' && *end != ' ' && *end != '\t' && *end != '\n' && *end != '\r') ++end;
  return std::string(p, end);
}

// The format attribute lets the compiler check the arguments against the format, as it does for
// printf.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The first vsnprintf only measures: with a one-byte buffer it writes just the terminator and
  // returns the full length. A negative return (a format error) yields an empty string.
  char small[1];
  va_list copy;
  // The arguments are read through a copy, because a va_list that vsnprintf has consumed cannot be
  // used again for the second pass.
  va_copy(copy, args);
  const int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  // The size passed is size()+1 because vsnprintf counts the terminating zero, which lands in the
  // string's own terminator slot.
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  return text;
}

}  // namespace

// Reads one control line into `line`, and returns false only when fgets reads nothing. When no
// newline fits, the rest of the physical line is thrown away, so the next call starts on the
// following line.
bool meteointerpol::ReadWholeLine() {
  line[0] = '\0';
  lineCut = false;
  if (std::fgets(line, kTextBufferSize, controlFile) == nullptr) return false;
  // A longer line: its rest is no value line of its own.
  if (std::strchr(line, '\n') == nullptr) {
    int c = std::fgetc(controlFile);
    // The line counts as cut only when the next character is not blank. A line that exactly filled
    // the buffer, or was cut at a blank, keeps all the words that were read.
    lineCut = c != EOF && c != '\n' && c != '\r' && c != ' ' && c != '\t';
    while (c != EOF && c != '\n') c = std::fgetc(controlFile);
  }
  return true;
}

// True when the cut line holds a single word with no blank after it, so that word continues past
// the buffer. The caller must then refuse it rather than use a truncated name.
bool meteointerpol::FirstWordCut() const {
  if (!lineCut) return false;
  const char* p = line;
  while (*p == ' ' || *p == '\t') ++p;
  return std::strpbrk(p, " \t\r\n") == nullptr;
}

// Reads the line for station file k: its first word is the file name. An optional
// AdditionalColumns=N anywhere on the line gives the number of extra columns per record, and this
// must be read before the station header.
void meteointerpol::ReadStationFileLine(int k) {
  if (!ReadWholeLine() || FirstWord(line).empty())
    Fatal(log, 49, "error reading station data file name nr. ", k, " for interpolation of ",
          variableName);
  const std::string word = FirstWord(line);
  if (word.size() > static_cast<std::size_t>(kTextBufferSize - 1) || FirstWordCut())
    ControlFileError("station file name (at most 1200 characters) in ", moduleName);
  // The length was checked just above, so the bounded copy keeps the whole name.
  std::snprintf(stationFileName[k], kTextBufferSize, "%s", word.c_str());
  // Reset first, so that a line without the key means zero extra columns even if a value was set
  // before.
  additionalColumns[k] = 0;
  if (const char* key = std::strstr(line, "AdditionalColumns=")) {
    // A count below 0 would end the station header at its first label and
    // leave every station missing; a huge one overflows the column count.
    char* end = nullptr;
    const long count = std::strtol(key + std::strlen("AdditionalColumns="), &end, 10);
    // The parse fails when strtol reads no digits (end stays at the key's end). For example,
    // "AdditionalColumns=x" stops the run, while "AdditionalColumns=3" stores 3.
    if (end == key + std::strlen("AdditionalColumns=") || count < 0 || count > kMaxAdditionalColumns)
      ControlFileError("AdditionalColumns= (a number of columns from 0 to 10000) in ", moduleName);
    additionalColumns[k] = static_cast<int32_t>(count);
  }
}

// The values are read line by line in a fixed order after the section header, so the file must
// list them in exactly this order. Which lines follow the station file lines depends on the method
// read first.
void meteointerpol::ReadControlSection() {
  controlFile = std::fopen(controlFileName, "r");
  if (controlFile == nullptr) Fatal(log, 28, "error opening ", controlFileName);
  const std::string section = "[" + variableName + "]";
  FindSection(section.c_str(), true);

  ReadValue(controlFile, "%d", &method, kMethodPrompt, line);
  // Methods 6 and 8 combine gradients and residuals from two station files. Every other method
  // reads one.
  stationFileCount = method == 6 || method == 8 ? 2 : 1;
  for (int k = 0; k < stationFileCount; ++k) ReadStationFileLine(k);

  char token[4][kTokenSize] = {};
  // Methods outside 9..12 read a regression file name. Method 9 reads five mapping parameters, 10
  // and 11 read fit parameters, and 12 reads a lapse rate with optional inversion values.
  if (method < 9 || method > 12) {
    ReadValue(controlFile, "%s", Word(regressionFileName), "name of the regression file in ",
              line);
  } else if (method == 9) {
    // The threshold is read as an integer, then stored as a double in slot 2 between the four real
    // parameters.
    int threshold = 0;
    if (!ReadWholeLine() ||
        std::sscanf(line, "%lf%lf%d%lf%lf", &gifConversion[0], &gifConversion[1], &threshold,
                    &gifConversion[3], &gifConversion[4]) < 5)
      Fatal(log, 49,
            "error reading the required 5 GIF-Mapping parameters f1 (default=8.916787e-5), x1 "
            "(0.0767528404), threshold (127), f2 (default=6.00e-006), x2 (0.098) for "
            "interpolation of ",
            variableName);
    gifConversion[2] = threshold;
  } else if (method == 10 || method == 11) {
    // n is the number of fields converted. When no line is left, n is 0, and sscanf on an empty
    // line returns EOF; both fall below 5.
    const int n = ReadWholeLine() ? std::sscanf(line, "%lf%lf%lf%d%lf%lf", &fitLowerInversion,
                                                &inversionHeight, &fitTolerance, &fitOverlap,
                                                &fitClusterRange, &lapseRate)
                                  : 0;
    if (n < 5)
      Fatal(log, 49,
            "error reading the required 5 or 6 regression parameters <lower inversion> <upper "
            "inversion> <tolerance> <overlap> <clusterrange> [<lapse rate above upper "
            "inversion>] for interpolation of ",
            variableName);
    // With only five fields, lapseRate gets -9999.0, which marks the sixth value as not given.
    if (n == 5) lapseRate = -9999.0;
  } else {
    // The type word is read into a bounded token.
    const int n = ReadWholeLine() ? std::sscanf(line, "%lf%lf%lf%49s", &lapseRate,
                                                &inversionHeight, &upperLapseRate, token[3])
                                  : 0;
    // Accepted counts are 1, 3 or 4. A count of 2 gives an inversion height without the upper
    // lapse rate, so "-0.0065 1500" stops the run while "-0.0065" alone is fine.
    if (n <= 0 || n == 2)
      Fatal(log, 49,
            "error reading the required parameter \"lapse rate\" and/or optional parameters "
            "inversion_hight and fix upper lapse rate for interpolation of ",
            variableName);
    // With the lapse rate alone, both inversion values are set to -9999.0.
    if (n == 1) inversionHeight = upperLapseRate = -9999.0;
    // The fourth word switches the precipitation type on only if it contains "P-type"; any other
    // word leaves it 0.
    precipitationType = n == 4 && std::strstr(token[3], "P-type") != nullptr ? 1 : 0;
  }

  // From here on every method reads the same lines, in this order.
  ReadValue(controlFile, "%s", Word(resultFileName), "name of the result grid in ", line);
  ReadValue(controlFile, "%d", &resultWriteCode, "grid write code for result grid in ", line);
  ReadValue(controlFile, "%lf", &scalingFactor, "scaling factor for ", line);
  // The statistic file name and its code are read from one line.
  ReadValuePair(controlFile, "%s%d", Word(statisticFileName), &statisticCode,
                "name of the statistic result file in ", line);
  ReadValue(controlFile, "%lf", &nodataValue, "nodata value in ", line);
  ReadValue(controlFile, "%lf", &idwWeight, "idw-weight in ", line);
  ReadValue(controlFile, "%lf", &idwFraction,
            "fraction of idw on weighted interpolation (method 3)", line);
  ReadValue(controlFile, "%lf", &maximumDistance, "maximum distance in ", line);
  ReadValue(controlFile, "%lf", &anisotropySlope,
            "slope of the main axis of the anisotropy ellipse in ", line);
  ReadValue(controlFile, "%lf", &anisotropyRatio, "anisotropy b/a in ", line);
  ReadValue(controlFile, "%lf", &lowerLimit, "lower limit of results in ", line);
  ReadValue(controlFile, "%lf", &replacementBelow, "upper limit of results in ", line);
  ReadValue(controlFile, "%lf", &upperLimit, "lower replacement for limit-exceeding results in ",
            line);
  ReadValue(controlFile, "%lf", &replacementAbove,
            "upper replacement for limit-exceeding results in ", line);
  ReadValue(controlFile, "%d", &SzenUse, "SzenUse in ", line);
  // The scenario lines are present only when SzenUse is 1, and they directly follow it.
  if (SzenUse == 1) ReadScenarioSection();

  // The 1/d^2 weights (a power of 2 to three decimals) compare squared
  // distances, so the radius is held squared for every such power.
  radiusAsGiven = maximumDistance;
  // floor(1000*w) == 2000 matches every weight from 2.0 up to just under 2.001. For example, w =
  // 2.0004 gives 2000 and a radius of 5000 becomes 25000000, while w = 1.9999 gives 1999 and the
  // radius stays linear.
  if (static_cast<int32_t>(std::floor(1000.0 * idwWeight)) == 2000)
    maximumDistance *= maximumDistance;
  // Built only after all five limit values have been read.
  limits = ResultLimits{scalingFactor, lowerLimit, replacementBelow, upperLimit,
                        replacementAbove};

  std::FILE* stream = controlFile;
  // The member is cleared before fclose, so it no longer names the stream even when closing fails
  // and Fatal is raised.
  controlFile = nullptr;
  if (std::fclose(stream) != 0) Fatal(log, 11, "error closing ", controlFileName);
}

// Reads the scenario lines that follow SzenUse. SzenMeth 5 or 6 is followed by twelve monthly grid
// names. Every other method is followed by SzenNum and a table of SzenNum rows.
void meteointerpol::ReadScenarioSection() {
  ReadValue(controlFile, "%d", &SzenMeth, "SzenMeth in ", line);
  if (SzenMeth == 5 || SzenMeth == 6) {
    for (int32_t month = 1; month <= 12; ++month) {
      const std::string word = ReadWholeLine() ? FirstWord(line) : std::string();
      if (word.empty() || word.size() > static_cast<std::size_t>(kTextBufferSize - 1) ||
          FirstWordCut())
        Fatal(log, 17, "error in control file: scenario grid for month ", month, " in ",
              variableName,
              " not found!\nThere have to be exactly 12 filenames after the sceario "
              "application mode\nreferring to each of the 12 months if using scenario method "
              "5.\nHowever, if methods 0..4 are used, NO FILENAMES are allowed there\n (for "
              "backwards compatibility reasons)");
      // Month numbers index the array from 1 to 12.
      std::snprintf(scenarioGridFiles[month], kTextBufferSize, "%s", word.c_str());
    }
    return;
  }
  ReadValue(controlFile, "%d", &SzenNum, "SzenNum in ", line);
  // A negative number of rows is no table; without rows a scenario that
  // multiplies would set every cell to 0.
  if (SzenNum < 0 || (SzenNum == 0 && SzenMeth != 1))
    Fatal(log, 17, "error in control file, SzenNum in ", variableName, " is ", SzenNum,
          ": scenario method ", SzenMeth,
          SzenNum < 0 ? " needs a number of scenario rows of 0 or more"
                      : " multiplies by the scenario values and needs at least one scenario row");
  // Rows and columns are numbered from 1, so row 0 is an unused placeholder. Each row has 16
  // slots, of which columns 1..14 are filled.
  scenarioTable.assign(static_cast<std::size_t>(SzenNum) + 1, std::vector<double>(16, 0.0));
  for (int32_t j = 1; j <= SzenNum; ++j) {
    for (int32_t k = 1; k <= 14; ++k) {
      // fscanf reads across line ends, so the 14 values of a row may span lines. Any value that
      // cannot be read stops the run.
      if (std::fscanf(controlFile, "%lf", &scenarioTable[j][k]) != 1)
        Fatal(log, 48, "error! scenario-data row ", j, ", column ", k, " in ", variableName,
              ": read error!");
      // For scenario method 3, columns 3..14 hold percentages and become factors, so 20 becomes
      // 1.2 and -10 becomes 0.9.
      if (SzenMeth == 3 && k >= 3) scenarioTable[j][k] = scenarioTable[j][k] / 100.0 + 1.0;
    }
    // Text after the 14th value is ignored, so each row starts on a new line.
    SkipRestOfLine(controlFile);
  }
}

// Builds the method's sentence for the statistics header from the names and values read by
// ReadControlSection. The zone grid is the file name of registry entry 1, or "" if there is none.
void meteointerpol::WriteDescription() {
  const char* name = variableName.c_str();
  const char* zones = gridRegistry[1].fileName != nullptr ? gridRegistry[1].fileName : "";
  const char* control = controlFileName;
  const char* file0 = stationFileName[0];
  const int a0 = additionalColumns[0];
  switch (method) {
    case 1:
      // The radius printed is radiusAsGiven, the value before any squaring for power-2 weights.
      descriptionText = Printf(
          "%s interpolated with idw from %s, zones from %s, weighting = %4.1f,  maxentf = %8.0f, "
          "control file %s, additional columns: %d",
          name, file0, zones, idwWeight, radiusAsGiven, control, a0);
      break;
    case 2:
      // Assembled in three steps, each one feeding the text built so far back in as the first
      // argument.
      descriptionText = Printf("%s interpolated with regression from ", name);
      descriptionText = Printf("%s %s,", descriptionText.c_str(), regressionFileName);
      descriptionText =
          Printf("%s zones from %s, control file: %s", descriptionText.c_str(), zones, control);
      break;
    case 3:
      descriptionText = Printf(
          "%s interpolated with idw+regression from %s, zones from %s,weighting = %4.1f, "
          "fraction distance: = %4.1f max distance = %8.0f, control file %s, additional "
          "columns: %d",
          name, file0, zones, idwWeight, idwFraction, radiusAsGiven, control, a0);
      break;
    case 4:
      descriptionText = Printf(
          "%s interpolated with Thiessen from %s, zones from %s, control file %s, additional "
          "columns: %d",
          name, file0, zones, control, a0);
      break;
    case 5:
      descriptionText = Printf(
          "%s interpolated with bilinear interpolation from %s, zones from %s, control file %s, "
          "additional columns: %d",
          name, file0, zones, control, a0);
      break;
    case 6:
    case 8:
      // Both station files and their extra column counts are named. Method 6 is reported as
      // bilinear and 8 as bicubic spline.
      descriptionText = Printf(
          "%s interpolated with %s interpolation of gradients (%s, add. col.: %d) and residuals "
          "(%s, add. col.: %d), linearly combined, zones from %s, control file %s",
          name, method == 6 ? "bilinear" : "bicubic spline", file0, a0, stationFileName[1],
          additionalColumns[1], zones, control);
      break;
    case 7:
      descriptionText = Printf(
          "%s interpolated with bicubic spline interpolation (%s, add. col.: %d), zones from %s, "
          "control file %s",
          name, file0, a0, zones, control);
      break;
    case 9:
      descriptionText = Printf(
          "%s read in from grids containing already interpolated data (%s, add. col.: %d) "
          "zones from %s, control file %s",
          name, file0, a0, zones, control);
      // Besides writing the text, method 9 also empties both grid names.
      gridName.clear();
      lastGridName.clear();
      break;
    case 10:
      descriptionText = Printf(
          "%s interpolated with elevation dependent regression for values taken from %s, "
          "control file %s",
          name, file0, control);
      break;
    case 11:
      descriptionText = Printf(
          "%s interpolated with elevation dependent regression + idw, all values taken from %s, "
          "control file %s",
          name, file0, control);
      break;
    case 12:
      descriptionText = Printf(
          "%s interpolated with Thiessen plus elevation lapserate, all values taken from %s, "
          "control file %s",
          name, file0, control);
      break;
    default:  // the method was refused before
      break;
  }
  // The text is capped at 8191 characters.
  if (descriptionText.size() > 8191) descriptionText.resize(8191);
}
