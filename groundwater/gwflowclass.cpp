// gwflowclass: construction, the settings of "[groundwater_flow]" and
// "[groundwater_tuning]", the setters and the helpers every part uses.
#include "groundwater/gwflowclass.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "framework/parallel.h"
#include "framework/zonalstatistic.h"
#include "groundwater/gwflowkernels.h"

// `*error` starts at 0. Thrown int codes become `*error`, and any other exception becomes 103;
// either way an open control file is closed.
gwflowclass::gwflowclass(int32_t* error, DiagnosticsLog* log,
                         StatisticsRegistryEntry* statistics, int32_t capacity, const char* name,
                         const ModuleSettings& settings, IrrigationRule* table, int32_t subSteps)
    : teilmodellklasse(log, name, settings, subSteps, true) {
  *error = 0;
  (void)statistics;
  (void)capacity;
  irrigationTable = table;
  try {
    // With `flowControl` at 0 nothing is read or allocated.
    if (flowControl == 0) return;
    // Hydrologic response units have no neighbours to exchange water with.
    if (hruMode != 0) {
      flowControl = 0;
      CloseControlFile();
      return;
    }
    ExchangeGridsBound();
    *log << "file " << "gwflow" << ", compiled at " << __DATE__ << ", " << __TIME__ << kEndEntry;
    // One extra row is held on each side inside the grid. For example, rows 11..20 of 40 hold
    // 10..21, and rows 1..10 hold 1..11.
    heldFirst = firstRow > 1 ? firstRow - 1 : firstRow;
    heldLast = lastRow < nrows ? lastRow + 1 : lastRow;
    // These reads follow the order of the lines in the control file. ReadTuning then reopens the
    // file and closes it for good.
    ReadSettings();
    ReadPondLine();
    ReadLayerLines();
    ReadTuning();
    LookUpGrids();
    SetLayerOneThickness();
    CheckLayerValues();
    WarnOfUnstableRows();
    MakeLayerGrids();
    SetHeadBounds();
    CreateControlPointFile();
    ReadLakeSettings("[lake_model]");
    SetInitialised(0);
  } catch (int code) {
    if (controlFile != nullptr) std::fclose(controlFile);
    controlFile = nullptr;
    *error = code;
  } catch (...) {
    if (controlFile != nullptr) std::fclose(controlFile);
    controlFile = nullptr;
    *error = 103;
  }
}

gwflowclass::~gwflowclass() {
  // What a release did not free (a set-up that failed on the way); the
  // registry may be gone and is not touched.
  for (Layer& l : layers)
    for (double*** g : {&l.head, &l.oldHead, &l.oldOldHead, &l.iterationHead, &l.transX,
                        &l.transY, &l.flowX, &l.flowY, &l.balance, &l.leakage, &l.upperLimit})
      FreeHeldGrid(*g);
  for (Tracer& t : gwTracers) {
    for (TracerLayer& tl : t.layers) {
      FreeHeldGrid(tl.storage);
      delete tl.statistic;
      tl.statistic = nullptr;
    }
    FreeHeldGrid(t.scratch);
  }
  FreeHeldGrid(glacierShare);
  FreeHeldGrid(baseflowAsked);
  FreeHeldGrid(baseflowCarry);
  FreeHeldGrid(volumeWork);
}

void gwflowclass::ReadSettings() {
  ReadValue(controlFile, "%d", &solutionMethod, "method in ", line);
  ReadValue(controlFile, "%d", &maxIterations, "maxiter in ", line);
  ReadValue(controlFile, "%lf", &maxErrorAllowed, "maxerror_allowed in ", line);
  ReadValue(controlFile, "%lf", &alpha, "alpha in ", line);
  ReadValue(controlFile, "%lf", &sorParameter, "sor-parameter in ", line);
  // A relaxation factor of 0 or less selects adaptive relaxation.
  adaptiveRelaxation = sorParameter <= 0.0;
  // Over-relaxation by a fixed factor of 2 or more diverges.
  if (solutionMethod == 1 && !adaptiveRelaxation && !(sorParameter < gwflow::kMaxRelaxation))
    Fatal(log, 17, "error in control file, sor-parameter in [", std::string(moduleName),
          "] must be below 2 for a fixed relaxation factor of method 1 (0 or less: adaptive); "
          "given: ",
          sorParameter);
  ReadValue(controlFile, "%d", &storageReadMode, "grid read parameter in ", line);
  ReadValue(controlFile, "%d", &layerCount, "number of layers in ", line);
  // Layer 1 carries the exchange with the soil: the model needs it.
  if (layerCount < 1)
    Fatal(log, 17, "error in control file, number of layers in [", std::string(moduleName),
          "] must be 1 or more (given: ", layerCount, ")");
  ReadValuePair(controlFile, "%d%d", &controlRow, &controlColumn,
                "control_row/column for control point fluxes in ", line);
  ReadValue(controlFile, "%s", Word(controlPointFile), "name of the control point file  ", line);
  PrefixPath(outputDirectory, controlPointFile, log);

  // Row and column 0 are accepted, matching the "0 0" the message allows.
  if (controlRow < 0 || controlRow > nrows)
    Fatal(log, 8, "in modul ", std::string(moduleName), ":\n", "row index (", controlRow,
          ") for output-cell must be between ", 1, " and ", nrows, " (Input as row col) or 0 0 ");
  if (controlColumn < 0 || controlColumn > ncols)
    Fatal(log, 9, "in modul ", std::string(moduleName), ":\n", "column index (", controlColumn,
          ") for output-cell must be between ", 1, " and ", ncols, " (Input as row col) ");
}

void gwflowclass::ReadPondLine() {
  // The optional line is recognised by its very first character.
  const std::string head = "INFO: in modul " + std::string(moduleName);
  const long position = std::ftell(controlFile);
  // Only one character is read. A '1' then consumes the rest of its line.
  const int first = std::fgetc(controlFile);
  if (first == '1') {
    pondFlag = 1;
    for (int ch = first; ch != '\n' && ch != EOF;) ch = std::fgetc(controlFile);
    const int32_t index = FindGrid("ponding_storage", true);
    // A registry index of 0 counts as not found, just like a negative one.
    usePond = index > 0;
    if (usePond) {
      pond = gridRegistry[index].grid;
      pondIndex = index;
      *log << head << ": Use-Pond-Flag is " << 1
           << "\n POND-Grid was found --> PONDs will be used in GW-Model" << kEndEntry;
    } else {
      *log << head << ": Use-Pond-Flag is " << 1
           << "\n POND-Grid was not found --> no PONDs will be used in GW-Model" << kEndEntry;
    }
  } else if (first == '0') {
    pondFlag = 0;
    *log << head << ": Use-Pond-Flag is " << 0 << "; --> no PONDs will be used in GW-Model"
         << kEndEntry;
  } else {
    // The line belongs to the layer block.
    if (position < 0 || std::fseek(controlFile, position, SEEK_SET) != 0)
      Fatal(log, 17, "error in control file, cannot go back to the line after the control point "
                     "file in [", std::string(moduleName), "]");
    *log << head << ": no POND-Grid will be used because Use-Pond-Flag is not present"
         << kEndEntry;
  }
}

void gwflowclass::ReadLayerLines() {
  // Sized `layerCount + 1` so layers are indexed 1..layerCount. Index 0 is left default.
  layers.assign(static_cast<std::size_t>(layerCount) + 1, Layer{});
  unconvergedSubSteps.assign(static_cast<std::size_t>(layerCount) + 1, 0);
  unconvergedWarnedStep.assign(static_cast<std::size_t>(layerCount) + 1, -1);
  char word[kTextBufferSize];
  auto name = [&](const char* label) {
    ReadValue(controlFile, "%s", Word(word), label, line);
    return std::string(word);
  };
  // Each layer takes four name and write-code pairs in a fixed order.
  for (int32_t j = 1; j <= layerCount; ++j) {
    Layer& l = layers[static_cast<std::size_t>(j)];
    l.headFile = name("name of grid with hydraulic heads in ");
    ReadValue(controlFile, "%d", &l.headCode, "Writegrid (hydraulic heads) in ", line);
    l.flowXFile = name("name of grid with x-transmissivities in ");
    ReadValue(controlFile, "%d", &l.flowXCode, "Writegrid x-transmissivities in ", line);
    l.flowYFile = name("name of grid with y-transmissivities in ");
    ReadValue(controlFile, "%d", &l.flowYCode, "Writegrid y-transmissivities in ", line);
    l.balanceFile = name("name of grid with balances in ");
    ReadValue(controlFile, "%d", &l.balanceCode, "Writegrid balances in ", line);
    l.oldHeadFile = gwflow::OldHeadFileName(l.headFile);
  }
}

void gwflowclass::ReadTuning() {
  std::FILE* stream = controlFile;
  // `controlFile` is nulled before fclose, so a failure thrown from here does not make the
  // constructor's handler close the stream again.
  controlFile = nullptr;
  if (std::fclose(stream) != 0) Fatal(log, 11, "error closing ", controlFileName);
  controlFile = std::fopen(controlFileName, "r");
  if (controlFile == nullptr) Fatal(log, 28, "error opening ", controlFileName);
  if (FindSection("[groundwater_tuning]", false)) {
    char text[kTextBufferSize];
    while (std::fgets(text, sizeof text, controlFile) != nullptr) {
      const std::size_t length = std::strlen(text);
      // The section ends at a line without a trailing newline, which is either cut by the buffer
      // or the last line of the file.
      if (length == 0 || text[length - 1] != '\n') break;
      const char* start = text;
      while (*start == ' ' || *start == '\t') ++start;
      // A blank line also ends the section.
      if (*start == '\n' || *start == '\r' || *start == '\0') break;
      if (std::strstr(start, "frozenDepthScaling") == nullptr) continue;
      const char* equals = std::strchr(start, '=');
      char* end = nullptr;
      const double value = equals != nullptr ? std::strtod(equals + 1, &end) : 0.0;
      // strtod leaving `end` just past '=' means no number was read. For "frozenDepthScaling =
      // 0.5" the value is 0.5, and a later line overrides an earlier one.
      if (equals == nullptr || end == equals + 1)
        ControlFileError("frozenDepthScaling = <number> in [groundwater_tuning] of ",
                         moduleName);
      frozenDepthScaling = value;
    }
  }
  stream = controlFile;
  controlFile = nullptr;
  if (std::fclose(stream) != 0)
    Fatal(log, 11, "control file \"", std::string(controlFileName), "\" cannot be closed");
}

void gwflowclass::SetSubStepCount(int32_t count) { subStepCount = count; }

void gwflowclass::SetTotalRunoffArray(double** runoff) {
  if (flowControl != 0) totalRunoff = runoff;
}

void gwflowclass::SetRiverflowTable(RiverflowRecord* table) {
  if (flowControl != 0) riverflowTable = table;
}

double gwflowclass::SubStepSeconds() const {
  // For example, timeStep 60 with 4 sub-steps gives 900; a count of 0 or less is treated as 1.
  return 60.0 * timeStep / static_cast<double>(subStepCount > 0 ? subStepCount : 1);
}

double gwflowclass::SolutionStorage(int32_t layer, int32_t r, int32_t c) const {
  const Layer& l = layers[static_cast<std::size_t>(layer)];
  // The layer's own storage is used when its old head is at or above its upper limit; otherwise
  // layer 1's storage is used.
  return l.oldHead[r][c] >= l.upperLimit[r][c] ? l.storage[r][c] : layers[1].storage[r][c];
}

double gwflowclass::StartHead(int32_t r, int32_t c) const {
  const double d = groundwaterDistance[r][c];
  double h = elevation[r][c] + d;
  // Pond water is preferred to silting storage. For example, pond 50 adds 0.05.
  if (std::fabs(d) < 0.001) {
    // A water table at the surface carries the water standing on it.
    if (usePond)
      h += pond[r][c] / 1000.0;
    else if (siltingStorage != nullptr && siltingStorage[r][c] > 0.0)
      h += siltingStorage[r][c] / 1000.0;
  }
  return h;
}

double** gwflowclass::NewHeldGrid(double inside, double outside) {
  double** grid = matrix(heldFirst, heldLast, 1, ncols, nrows);
  for (int32_t r = heldFirst; r <= heldLast; ++r)
    for (int32_t c = 0; c <= ncols; ++c) grid[r][c] = c >= 1 && OwnCell(r, c) ? inside : outside;
  return grid;
}

void gwflowclass::FreeHeldGrid(double**& grid) {
  if (grid != nullptr) FreeMatrix(grid, heldFirst, heldLast, 1, ncols);
  grid = nullptr;
}

gwflowclass::FirstCell gwflowclass::AgreeOnFirstCell(int64_t key, const std::string& text) const {
  const int size = parallel::Size();
  std::vector<int64_t> keys(static_cast<std::size_t>(size));
  parallel::AllGather(key, keys.data());
  FirstCell first;
  int owner = -1;
  for (int q = 0; q < size; ++q) {
    const int64_t k = keys[static_cast<std::size_t>(q)];
    // The smallest positive key wins, and ties go to the lowest rank. For example, keys {0, 7, 3,
    // 3} choose rank 2 with key 3.
    if (k > 0 && (owner < 0 || k < first.key)) {
      first.key = k;
      owner = q;
    }
  }
  // Every process has gathered the same keys, so either all of them return here or all of them
  // take part in both broadcasts below.
  if (owner < 0) return first;
  // The text goes from its process to all, a character per int.
  int length = owner == mpiRank ? static_cast<int>(text.size()) : 0;
  // The length goes first so that receivers can size their buffers. A length of 0 skips the second
  // broadcast on every rank alike.
  parallel::Broadcast(&length, 1, owner);
  std::vector<int> characters(static_cast<std::size_t>(length));
  if (owner == mpiRank)
    for (std::size_t i = 0; i < characters.size(); ++i)
      characters[i] = static_cast<unsigned char>(text[i]);
  if (length > 0) parallel::Broadcast(characters.data(), length, owner);
  for (const int ch : characters) first.text.push_back(static_cast<char>(ch));
  return first;
}

void gwflowclass::AgreeOnFailure(int code, const std::string& text) {
  const int agreed = parallel::Maximum(code);
  // All processes see the same maximum, so either all return or all throw the largest code.
  if (agreed == 0) return;
  // Only rank 0 writes the text, and only when its own code is 0.
  if (code == 0 && mpiRank == 0 && log != nullptr) *log << "FATAL: " << text << kEndEntry;
  throw agreed;
}
