// unsatzonmodellklasse: reading "[unsatzon_model]" with its sub-basin table,
// "[heat_transfer]", "[unsatzon_tuning]" and "[permafrost]".
#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "unsatzon/initialstate.h"
#include "unsatzon/subbasintable.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace {

// One prompt per statistic, in the order of statistics[0] to statistics[15]. ReadModelSection
// reads each as a name and a code.
constexpr const char* kStatisticPrompts[16] = {
    "name of the QDRAINstatfiles in ", "name of the GWSTANDstatfiles in ",
    "name of the GWNstatfiles in ",    "name of the SB_1_statfiles in ",
    "name of the SB_2_statfiles in ",  "name of the ROOTstatfiles in ",
    "name of the INFEXstatfiles in ",  "name of the PONDstatfiles in ",
    "name of the QDstatfiles in ",     "name of the QIstatfiles in ",
    "name of the QBstatfiles in ",     "name of the Qgstatfiles in ",
    "name of the GWINstatfiles in ",   "name of the GWEXstatfiles in ",
    "name of the MACROstatfiles in ",  "name of the INFILTstatfiles in "};

// For each of the 24 grid outputs, the prompt for its file name and the prompt for its write code,
// at the same index as outputFileNames and outputWriteCodes.
constexpr const char* kGridPrompts[24][2] = {
    {"name of the SB05-Grids in ", "Writegrid SB05-Grid in   "},
    {"name of the SB1_-Grids in ", "Writegrid SB1_-Grid in   "},
    {"name of the WURZ-Grids in ", "Writegrid WURZ-Grid in   "},
    {"name of the Theta_stacks in ", "Writecode Theta in "},
    {"name of the hh-stacks in ", "Writecode hh in "},
    {"name of the hgeo-stacks in ", "Writecode hgeo  in "},
    {"name of the q_unten-stacks in ", "Writecode qunten in "},
    {"name of the GWSTAND-Grids in ", "Writegrid GWSTAND-Grid in   "},
    {"name of the GWtheta-Grids in ", "Writegrid GWtheta-Grid in   "},
    {"name of the GWN-Grids in ", "Writegrid GWN-Grid in   "},
    {"name of the GWLEVEL-Grids in ", "Writegrid GWLEVEL-Grid in   "},
    {"name of the QDRAIN-Grids in ", "Writegrid QDRAIN-Grid in   "},
    {"name of the saturation grid in ", "Writegrid Satt-Merker in "},
    {"name of the infiltration excess grid in ", "Writegrid INFEX in "},
    {"name of the QD-Grids in ", "Writegrid QD-Grid in   "},
    {"name of the QI-Grids in ", "Writegrid QI-Grid in   "},
    {"name of the DELTAGW-Grids in ", "Writegrid DELTAGW-Grid in   "},
    {"name of the GWIN-Grids in ", "Writegrid GWIN-Grid in   "},
    {"name of the GWEX-Grids in ", "Writegrid GWEX-Grid in   "},
    {"name of the POND-Grids in ", "Writegrid POND-Grid in   "},
    {"name of the GWN-Uprise-Grids in ", "Writegrid GWN-Uprise-Grid in   "},
    {"name of the GWN-PERCOL-Grids in ", "Writegrid GWN-PERCOL-Grid in   "},
    {"name of MACROPORE-Infiltration-Grids for ", "Writegrid MACROPORE-Infiltration-Grid in   "},
    {"name of the IRRIG-Grids in ", "Writegrid IRRIG-Grid in   "}};

// The six point-file prompts, in the order of pointFiles[0] to pointFiles[5].
constexpr const char* kPointPrompts[6] = {
    "Name of the Qbottom-file in ",     "Name of the Theta-file in ",
    "Name of the hhyd-file in ",        "Name of the Otherdata file in ",
    "Name of the etr-detail file in ", "Name of the interflow file in "};

// These prompts pair by position with the 19 targets in ReadHeatTransferSection, so the two lists
// must keep the same order.
constexpr const char* kHeatPrompts[19] = {
    " dTModLowBoundBase ", " dTModLapseRate ",       " dTModCDrySoil ",
    " dTModRhoDrySoil ",   " dTModLamDrySoil ",      " dTModKmin ",
    " dTModLamWat ",       " dTModLamIce ",          " dTModCWater ",
    " dTModCIce20 ",       " dTModCIce0 ",           " dTModLatHeat ",
    " dTModRhoWater ",     " dTModFactor ",          " dTModSEForStat ",
    " dTModShortestStep ", " dTModLongestStep ",     " dTModNFactorFreezing ",
    " dTModNFactorThawing "};

}  // namespace

// Reads from controlFile at its current position. The word is copied into the returned string, so
// the buffer does not outlive the call.
std::string unsatzonmodellklasse::ReadName(const char* prompt) {
  // A name is one word of at most 1200 characters; a longer one is a
  // control-file error naming the prompt.
  char word[kTextBufferSize] = {};
  ReadValue(controlFile, "%s", Word(word), prompt, line);
  return word;
}

// Reads strictly in file order, so the control file must list these values in exactly this
// sequence. The checks of the control cell and the method run only after all values up to the
// point files have been read.
void unsatzonmodellklasse::ReadModelSection() {
  std::FILE* f = controlFile;
  const std::string module(moduleName);
  ReadValue(f, "%d", &solverMethod, " methode of ", line);
  ReadValue(f, "%d", &surfaceInteraction, " surface water interaction parameter of ", line);
  // A value above 1 is rejected only when more than one MPI process runs.
  if (surfaceInteraction > 1 && mpiSize > 1)
    Fatal(log, 9, "in modul ", module, ":\n",
          "parameter for surface_interaction (actual value: ", surfaceInteraction,
          ") can only be 0 or 1 for MPI version when running more than one instance!");
  ReadValue(f, "%d", &pondOption, " pond parameter of ", line);
  ReadValue(f, "%d", &drainageOption, " drainage parameter of ", line);
  ReadValue(f, "%d", &clayOption, " clay parameter ", line);
  ReadValue(f, "%lf", &kSatClay, " k_sat. for clay  ", line);
  ReadValue(f, "%lf", &ini_gw_level, " ini_gw_level  ", line);
  // Each statistic line has a file name followed by a write code.
  for (int32_t s = 0; s < 16; ++s)
    ReadValuePair(f, "%s%d", Word(statistics[s].fileName), &statistics[s].code,
                  kStatisticPrompts[s], line);
  // The statistic of the water a glacier resizing (im)mobilises is named
  // after SB_2 (whose name its statistic rewrites to a full path).
  std::snprintf(statistics[kImmo].fileName, sizeof statistics[kImmo].fileName, "%s",
                ImmobilisedStatisticName(statistics[kSb2].fileName).c_str());
  // This statistic is not read from the file: its name and code both come from SB_2.
  statistics[kImmo].code = statistics[kSb2].code;
  // Each grid output reads its name first and then its write code.
  for (int32_t g = 0; g < 24; ++g) {
    outputFileNames[g] = ReadName(kGridPrompts[g][0]);
    ReadValue(f, "%d", &outputWriteCodes[g], kGridPrompts[g][1], line);
  }
  ReadValuePair(f, "%d%d", &controlRow, &controlCol, "control_row/column for control point in ",
                line);
  for (int32_t p = 0; p < 6; ++p) {
    char path[kTextBufferSize] = {};
    // The name is copied into a fixed buffer so that PrefixPath can put the output directory in
    // front of it.
    std::snprintf(path, sizeof path, "%s", ReadName(kPointPrompts[p]).c_str());
    PrefixPath(outputDirectory, path, log);
    pointFiles[p].fileName = path;
  }
  // A row of 0 passes, matching the message's "0 0" entry. Only values above nrows or below 0
  // fail.
  if (controlRow < 0 || controlRow > nrows)
    Fatal(log, 8, "in modul ", module, ":\n", "row index (", controlRow,
          ") for output-cell must be between ", 1, " and ", nrows, " (Input as row col) or 0 0 ");
  if (controlCol < 0 || controlCol > ncols)
    Fatal(log, 9, "in modul ", module, ":\n", "column index (", controlCol,
          ") for output-cell must be between ", 1, " and ", ncols, " (Input as row col) ");
  // Only 2 and 3 are accepted. The extra values for method 3 are read further down, after this
  // check.
  if (solverMethod != 2 && solverMethod != 3)
    Fatal(log, 91, "in modul ", module, ":\n", "invalid method (", solverMethod, ")\n",
          "possible values are:\n 2 for Finite Differences with fixed timestep\n 3 for Finite "
          "Differences with dynamically calculated timestep\n");

  // The sub-basin table follows the point files directly in the file.
  ReadSubbasinTable();

  ReadValue(f, "%d", &storageReadMode, "read control parameter for storage grids for ", line);
  const char* storagePrompt = "name of the storage content file ";
  // Each MPI process gets its own storage file. For example, the name "store" on rank 2 becomes
  // "store_2". The length check counts the suffix.
  storageFileName = ReadName(storagePrompt) + "_" + std::to_string(mpiRank);
  if (storageFileName.size() >= 1000) ControlFileError(storagePrompt, moduleName);
  // These lines appear in the file only with the dynamic time step, and are read only then.
  if (solverMethod == 3) {
    ReadValue(f, "%lf", &dParameterMinStep, "minimum dynamic time step in secounds ", line);
    ReadValuePair(f, "%s%d", Word(statistics[kSubsteps].fileName), &statistics[kSubsteps].code,
                  "name of the SUBSTEPSstatfiles in ", line);
    outputFileNames[kSubstepsGrid] = ReadName("name of SUBSTEPS-Grids for ");
    ReadValue(f, "%d", &outputWriteCodes[kSubstepsGrid], "Writegrid SUBSTEPS-Grid in   ", line);
  }
}

void unsatzonmodellklasse::ReadSubbasinTable() {
  const auto n = static_cast<std::size_t>(subbasinCount);
  // Index 0 is left at 0, and entries 1 to subbasinCount copy the record codes.
  subbasinCodes.assign(n + 1, 0.0);
  for (std::size_t i = 1; i <= n; ++i) subbasinCodes[i] = subbasinRecords[i].code;
  // Recession constants in hours, kept in minutes; none shorter than
  // 0.001 h.
  auto minutes = [](double v, int32_t) { return v < 0.001 ? 0.06 : v * 60.0; };
  // Kept as the inverse; 0 gives infinity (the baseflow law takes it).
  auto inverse = [](double v, int32_t) { return v < 0.0 ? 0.0 : 1.0 / v; };
  // Each row holds an error-text prefix, a second string, an optional conversion and the member it
  // fills.
  const std::vector<SubbasinTableRow> rows = {
      {"error reading kelsqd[", "", minutes, &kelsqd},
      {"error reading kelsqi[", "", minutes, &kelsqi},
      {"error reading channel network density[", "", nullptr, &channelNetworkDensity},
      {"error reading kelsqlat[", "", inverse, &kelsqlat},
      {"error reading QB-Red.Faktor[", "\n", nullptr, &QBRedFaktor},
      {"error reading SnowRunoff_fraction[", "", nullptr, &SnowRunoff_fraction}};
  ::ReadSubbasinTable(controlFile, log, moduleName, controlFileName, subbasinRecords,
                      subbasinCount, highestSubbasinCode, subbasinIndexOfCode, rows);
}

// Does nothing without an open file. The pointer is cleared before the failure check, so a failed
// close is never retried on the same handle.
void unsatzonmodellklasse::CloseControlFileOrFail() {
  if (controlFile == nullptr) return;
  const int failed = std::fclose(controlFile);
  controlFile = nullptr;
  if (failed != 0)
    Fatal(log, 11, "control file \"", std::string(controlFileName), "\" cannot be closed");
}

// Opening again puts the read position at the start of the file, so the next section search starts
// from the top.
void unsatzonmodellklasse::ReopenControlFile() {
  CloseControlFileOrFail();
  controlFile = std::fopen(controlFileName, "rt");
  if (controlFile == nullptr) Fatal(log, 28, "error opening ", std::string(controlFileName));
}

// Reads nothing unless the section exists. Inside it, the switch comes first, and the other values
// are read only when the switch is positive. The file is reopened in every case.
void unsatzonmodellklasse::ReadHeatTransferSection() {
  std::FILE* f = controlFile;
  if (FindSection("[heat_transfer]", false)) {
    ReadValue(f, "%d", &heatTransferSwitch, "", line);
    if (heatTransferSwitch > 0) {
      int unused = 0;
      ReadValue(f, "%d", &heatMethod, " method of heat transfer modelling ", line);
      // Two integer values are read and dropped to keep the read position in step.
      ReadValue(f, "%d", &unused, "", line);
      ReadValue(f, "%d", &unused, "", line);
      double* targets[19] = {&dTModLowBoundBase, &dTModLapseRate,   &dTModCDrySoil,
                             &dTModRhoDrySoil,   &dTModLamDrySoil,  &dTModKmin,
                             &dTModLamWat,       &dTModLamIce,      &dTModCWater,
                             &dTModCIce20,       &dTModCIce0,       &dTModLatHeat,
                             &dTModRhoWater,     &dTModFactor,      &dTModSEForStat,
                             &dTModShortestStep, &dTModLongestStep, &dTModNFactorFreezing,
                             &dTModNFactorThawing};
      for (int32_t i = 0; i < 19; ++i) ReadValue(f, "%lf", targets[i], kHeatPrompts[i], line);
      // The heat sub-step count grows until the sub-step is this short: a
      // bound of 0 or less would never end it.
      for (const double* bound : {&dTModShortestStep, &dTModLongestStep})
        if (!(*bound > 0.0))
          Fatal(log, 17, "error in control file, [heat_transfer]: ",
                bound == &dTModShortestStep ? "dTModShortestStep" : "dTModLongestStep", " is ",
                *bound, ", it must be greater than 0 (seconds)");
      // The temperature file name gets the output directory in front of it, like the point files.
      char path[kTextBufferSize] = {};
      std::snprintf(path, sizeof path, "%s",
                    ReadName("Name of the temperature-file in ").c_str());
      PrefixPath(outputDirectory, path, log);
      pointFiles[kTemperature].fileName = path;
      ReadValuePair(f, "%s%d", Word(statistics[kThaw].fileName), &statistics[kThaw].code,
                    "name of the temperstatfiles in ", line);
      outputFileNames[kTemperStack] = ReadName("name of the temper-stacks in ");
      ReadValue(f, "%d", &outputWriteCodes[kTemperStack], "Writecode temper in ", line);
      outputFileNames[kThawDepthGrid] = ReadName("name of the thawdepth-grid (heat-tr.mod.) in ");
      ReadValue(f, "%d", &outputWriteCodes[kThawDepthGrid],
                "Writecode thawdepth (heat-tr.mod.) in ", line);
    }
  }
  // Runs whether or not the section was found, so the tuning section is searched from the start.
  ReopenControlFile();
}

// Takes lines of the form "key = value". A line is used only if it names max_error or
// max_iterations and has an '='; other lines are skipped. The file is closed at the end.
void unsatzonmodellklasse::ReadTuningSection() {
  if (FindSection("[unsatzon_tuning]", false)) {
    char text[kTextBufferSize];
    while (std::fgets(text, sizeof text, controlFile) != nullptr) {
      const char* start = text;
      while (*start == ' ' || *start == '\t') ++start;
      // A blank line ends the section, and so does a line without its end.
      if (*start == '\0' || std::strchr(start + 1, '\n') == nullptr) break;
      const std::string entry(start);
      // max_error is tested first, so a line naming both keys sets max_error. max_iterations is
      // also stored as a double.
      double* target = entry.find("max_error") != std::string::npos        ? &max_error
                       : entry.find("max_iterations") != std::string::npos ? &max_iterations
                                                                           : nullptr;
      const std::size_t equals = entry.find('=');
      if (target == nullptr || equals == std::string::npos) continue;
      std::istringstream value(entry.substr(equals + 1));
      double v = 0.0;
      // A value that does not parse leaves the target as it was.
      if (value >> v) *target = v;
    }
  }
  // The file is closed here, so ReadPermafrostSection opens it again on its own.
  CloseControlFileOrFail();
}

void unsatzonmodellklasse::ReadPermafrostSection() {
  // With soil heat the thaw depth comes from the heat model itself.
  if (heatTransferSwitch > 0) return;
  // All three grids must be registered (FindGrid gives 0 for a missing name); otherwise nothing is
  // read.
  if (FindGrid("PermafrostThawDepth") == 0 || FindGrid("SnowFreeDaysGrid") == 0 ||
      FindGrid("ThawCoeffPermaFrost") == 0)
    return;
  permafrostThawDepth = gridRegistry[FindGrid("PermafrostThawDepth")].grid;
  controlFile = std::fopen(controlFileName, "rt");
  if (controlFile == nullptr) Fatal(log, 28, "error opening ", std::string(controlFileName));
  std::FILE* f = controlFile;
  FindSection("[permafrost]", true);
  // The snow model's values come first; only the last belongs here.
  int switchValue = 0, code = 0;
  double a = 0.0, b = 0.0;
  char name[kTextBufferSize] = {};
  // These four values are read only to move past them.
  ReadValue(f, "%d", &switchValue, "", line);
  ReadValue(f, "%lf", &a, "", line);
  ReadValue(f, "%lf", &b, "", line);
  ReadValuePair(f, "%s%d", Word(name), &code, "", line);
  ReadValue(f, "%lf", &reducedKsatPermafrost, "reduced k_sat (in m/s)", line);
  // Leaves controlFile null again, as after the tuning section.
  CloseControlFileOrFail();
}
