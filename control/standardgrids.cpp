// Standard and variable grids at set-up: the grid sections of the control
// file ("[zone_grid]", "[elevation_model]", "[standard_grids]",
// "[variable_grids]") and the reading or making of each grid.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "control/defaultini.h"
#include "control/standardgriditems.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "framework/stringhelpers.h"

namespace {

// Registry entries 1 and 2 hold the zone grid and the elevation model; the
// standard and variable grids follow up to the registry's last entry.
constexpr int32_t kMostGridsAfterTwo = kGridRegistryFull - 3;
// One character below the text buffer, so that a name of kFileNameChars characters still fits with
// its terminating zero once StoreText gets kFileNameChars + 1 as the buffer size.
constexpr std::size_t kFileNameChars = kTextBufferSize - 1;  // 1200
constexpr std::size_t kIdentifierChars = kModuleNameSize - 1;  // 100
// Longest period unit word; the unit buffer gets one more byte for the terminating zero.
constexpr std::size_t kUnitChars = 99;

// snprintf cuts a message longer than the 400-byte buffer instead of writing past it, so the
// result is at most 399 characters.
std::string FormatNumber(const char* format, int32_t number) {
  char text[400];
  std::snprintf(text, sizeof text, format, number);
  return text;
}

}  // namespace

// Process 0 keeps every row; any other process keeps its own rows widened by one halo row on each
// side that has a neighbour. Example: nrows 100, rows 30..50 give 29..51; rows 1..20 give 1..21.
void defaultini::HeldRows(int32_t* first, int32_t* last) const {
  if (mpiRank == 0) {
    *first = 1;
    *last = nrows;
    return;
  }
  *first = firstRow > 1 ? firstRow - 1 : firstRow;
  *last = lastRow < nrows ? lastRow + 1 : lastRow;
}

// Entry 0 is never handed out; kGridRegistryFull, which is no valid entry, means that every entry
// from 1 on carries a file name.
int32_t defaultini::FirstFreeEntry() const {
  for (int32_t i = 1; i < kGridRegistryFull; ++i)
    if (gridRegistry[i].fileName == nullptr) return i;
  return kGridRegistryFull;
}

// Fills every held row, halo rows included, with value in domain cells and nodata elsewhere; above
// chooses the domain test. Without a zone grid both tests fail for every cell (zone equals
// nodata), so the whole grid is nodata.
double** defaultini::MakeDomainGrid(double value, bool above) {
  int32_t first = 0;
  int32_t last = 0;
  HeldRows(&first, &last);
  double** grid = matrix(first, last, 1, ncols, nrows);
  for (int32_t r = first; r <= last; ++r)
    for (int32_t c = 1; c <= ncols; ++c) {
      const double zone = zoneGrid != nullptr ? zoneGrid[r][c] : nodata;
      grid[r][c] = (above ? zone > nodata : zone != nodata) ? value : nodata;
    }
  return grid;
}

namespace {

// Copies text into an entry's buffer of `size` bytes, made on first use; a
// text that does not fit stops the run (error 17) instead of being cut.
void StoreText(modelobject& object, char*& buffer, std::size_t size, const std::string& text,
               const char* what) {
  // A text of size - 1 characters still fits with its terminating zero; with size 101 at most 100
  // characters pass.
  if (text.size() >= size)
    Fatal(object.log, 17, what, " longer than ", static_cast<long>(size - 1), " characters: ",
          text);
  if (buffer == nullptr) buffer = static_cast<char*>(object.CheckedCalloc(size, 1));
  // The copy includes the terminating zero, so a shorter text replacing a longer one ends in the
  // right place.
  std::memcpy(buffer, text.c_str(), text.size() + 1);
}

}  // namespace

// Entries 1 and 2 are named after their section headers, brackets included; the standard grids
// then fill entries 3 to count + 2.
void defaultini::ReadGridSections() {
  if (gridRegistry == nullptr) Fatal(log, 12, "no grid registry for the grid sections");
  char name[kTextBufferSize] = "";
  const char* sections[2] = {"[zone_grid]", "[elevation_model]"};
  for (int32_t index = 1; index <= 2; ++index) {
    FindSection(sections[index - 1], true);
    ReadValue(controlFile, "%s", Word(name), " Name for ", line);
    GridRegistryEntry& entry = gridRegistry[index];
    StoreText(*this, entry.fileName, kTextBufferSize, name, "file name");
    StoreText(*this, entry.internalName, kModuleNameSize, sections[index - 1], "grid name");
  }

  FindSection("[standard_grids]", true);
  int count = 0;
  ReadValue(controlFile, "%d", &count, "couner/number of grids ", line);
  if (count < 0)
    Fatal(log, 17, "error in control file, [standard_grids]: the number of grids is ", count,
          ", it cannot be negative");
  // Standard grid count takes entry count + 2, which must not pass kGridRegistryFull - 1. Example:
  // kGridRegistryFull = 10 allows 7 grids, entries 3..9.
  if (count > kMostGridsAfterTwo)
    Fatal(log, 12, "no free grid found in memory: ", count,
          " standard grids need registry entries up to ", count + 2, ", the last is ",
          kGridRegistryFull - 1);
  // Set before the lines are read, so each line k knows the number of grids.
  standardGridCount = count;
  for (int32_t k = 1; k <= count; ++k) ReadStandardGridLine(k);
}

void defaultini::ReadStandardGridLine(int32_t k) {
  const std::string nameError = FormatNumber("\nerror reading a grid name or identifier %d in\n", k);
  char file[kTextBufferSize] = "";
  char identifier[kTextBufferSize] = "";
  int fillCode = 0;
  // Old form: file name, identifier and fill code; new form: the first two,
  // and the fill code among the keys.
  const long start = std::ftell(controlFile);
  const bool oldForm = ScanValue(controlFile, Word(file), nameError.c_str()) &&
                       ScanValue(controlFile, Word(identifier), nameError.c_str()) &&
                       ScanValue(controlFile, &fillCode, nameError.c_str());
  if (!oldForm) {
    std::fseek(controlFile, start, SEEK_SET);
    if (!ScanValue(controlFile, Word(file), nameError.c_str()) ||
        !ScanValue(controlFile, Word(identifier), nameError.c_str()))
      ControlFileError(nameError.c_str(), moduleName);
  }
  char items[kTextBufferSize] = "";
  // The rest of the line after the scanned values; if nothing can be read, the item text is empty
  // and every key keeps its default.
  if (std::fgets(items, sizeof items, controlFile) == nullptr) items[0] = '\0';
  const StandardGridItems parsed = ParseStandardGridItems(items);
  // In the old form a "fillcode" key still overrides the third value, as the choice at the
  // fill-code assignment shows.
  if (!oldForm && !parsed.hasFillCode)
    ControlFileError(FormatNumber("\nerror reading the fillcode for standard grid %d (found neither "
                              "in old nor in new style standard grid definition) in\n",
                              k)
                         .c_str(),
                     moduleName);

  // Standard grid k sits behind the zone grid and the elevation model: grid 1 at entry 3.
  GridRegistryEntry& entry = gridRegistry[k + 2];
  StoreText(*this, entry.fileName, kTextBufferSize, file, "file name");
  // An identifier read into the larger buffer stops the run here if it has more than
  // kIdentifierChars characters.
  StoreText(*this, entry.internalName, kIdentifierChars + 1, identifier, "grid name");
  entry.fillCode = parsed.hasFillCode ? parsed.fillCode : fillCode;
  entry.readCode = parsed.readCode;
  entry.defaultValue = parsed.defaultValue;
  entry.writeCode = parsed.writeCode;  // the whole registration code until registered
  // Outputs of the grid go under the output name.
  StoreText(*this, entry.outputName, kFileNameChars + 1,
            parsed.hasOutputName ? parsed.outputName : std::string(file), "output name");
  // The base name shares the output name's buffer and has no copy of its own.
  entry.outputBaseName = entry.outputName;
  entry.ownsOutputBaseName = 0;
  // Without a non-empty "statfile" word the entry's statistic file name is left as it was.
  if (parsed.hasStatisticFile && !parsed.statisticFile.empty())
    StoreText(*this, entry.statisticFileName, kFileNameChars + 1, parsed.statisticFile,
              "statistic file name");
  entry.statisticCode = parsed.statisticCode;
  entry.periodCount = parsed.periodCount;
  entry.periodStep = parsed.periodStep;
  // Only a line with "periodicity" stores a unit; without it the period count and step stay -1,
  // which the re-read loop skips.
  if (parsed.periodic)
    StoreText(*this, entry.periodUnit, kUnitChars + 1, parsed.periodUnit, "period unit");
  entry.persistent = parsed.persistent;
  entry.restoreCount = parsed.restoreCount;
  // Same start values as PeriodCounters: any first date part below 9999 then starts a new period,
  // giving 1 elapsed period and step 1.
  entry.periodsElapsed = 0;
  entry.stepsInPeriod = 0;
  entry.lastDatePart = 9999;
  entry.restorePending = false;
}

void defaultini::ReadStandardGrids() {
  int32_t first = 0;
  int32_t last = 0;
  HeldRows(&first, &last);
  // The loop starts at entry 2, so the elevation model is read here along with the standard grids;
  // entry 1 is not.
  for (int32_t i = 2; i <= standardGridCount + 2; ++i) {
    GridRegistryEntry& entry = gridRegistry[i];
    // The zone grid, "river_links" and grids registered earlier are in place.
    if (entry.grid != nullptr || entry.fileName == nullptr ||
        (entry.internalName != nullptr && std::strcmp(entry.internalName, "river_links") == 0))
      continue;
    // Copies: registration writes into the entry's own name buffers.
    const std::string file = entry.fileName;
    const std::string identifier = entry.internalName != nullptr ? entry.internalName : "";
    double** grid = nullptr;
    // A read code of 0 or less reads no file: the default value fills the domain, and the grid is
    // registered under its identifier, not under the file name.
    if (entry.readCode <= 0) {
      grid = MakeDomainGrid(entry.defaultValue, false);
      RegisterGrid(i, identifier.c_str(), grid, nullptr, 1, identifier.c_str(), entry.writeCode,
                   first, last);
      entry.madeFromDefault = true;
      MPIExchangeHalo(i, grid);
    } else {
      ReadGrid(file.c_str(), grid, entry.fillCode, true, true, entry.defaultValue, false, true,
               false, true);
      RegisterGrid(i, file.c_str(), grid, nullptr, 1, identifier.c_str(), entry.writeCode, first,
                   last);
    }
    // The backup keeps the held rows as first read, so that a later re-read can be undone after
    // restoreCount steps.
    if (!entry.persistent) {
      // The values to return to after each re-read.
      entry.backupGrid = matrix(first, last, 1, ncols, nrows);
      for (int32_t r = first; r <= last; ++r)
        std::memcpy(entry.backupGrid[r], grid[r],
                    (static_cast<std::size_t>(ncols) + 1) * sizeof(double));
    }
  }
}

// A second stream on the control file leaves the position of the object's own stream untouched;
// the guard puts the old stream back afterwards.
void defaultini::ReadVariableGrids() {
  std::FILE* stream = std::fopen(controlFileName, "rt");
  if (stream == nullptr) Fatal(log, 28, "error opening ", controlFileName);
  // The section search reads the object's control-file stream: this one,
  // until it is closed on every way out.
  struct StreamGuard {
    std::FILE*& slot;
    std::FILE* saved;
    // Closes the stream opened here and restores the previous controlFile, in this order, so the
    // object never holds a closed stream.
    ~StreamGuard() {
      std::fclose(slot);
      slot = saved;
    }
  } guard{controlFile, controlFile};
  // Swapped only after the guard has recorded the previous stream.
  controlFile = stream;

  FindSection("[variable_grids]", true);
  int count = 0;
  ReadValue(stream, "%d", &count, " number of variable grids ", line);
  if (count < 0)
    Fatal(log, 17, "error in control file, [variable_grids]: the number of grids is ", count,
          ", it cannot be negative");
  // With no variable grids no entry is taken and firstVariableGrid stays as it was.
  if (count == 0) return;
  const int32_t first = FirstFreeEntry();
  if (first >= kGridRegistryFull)
    Fatal(log, 12, "no free grid found in memory (an Position ", kGridRegistryFull, ")\n");
  // The grids take entries first to first + count - 1. Example: first 12 with kGridRegistryFull 20
  // allows at most 8 grids, entries 12..19.
  if (count > kGridRegistryFull - first)
    Fatal(log, 12, "no free grid found in memory (an Position ", kGridRegistryFull, ")\n",
          count, " variable grids from registry entry ", first, " need entries up to ",
          first + count - 1, ", the last is ", kGridRegistryFull - 1);
  int32_t heldFirst = 0;
  int32_t heldLast = 0;
  HeldRows(&heldFirst, &heldLast);
  firstVariableGrid = first;
  // Indexed by grid number from 1; element 0 is unused.
  variableReadCodes.assign(static_cast<std::size_t>(count) + 1, 0);

  for (int32_t g = 1; g <= count; ++g) {
    const std::string error = FormatNumber(
        "\nfile for vargrid %d or the identifier or the fillcode or the defaultvalue (which is "
        "new in version 7.7) in ",
        g);
    char file[kTextBufferSize] = "";
    char identifier[kIdentifierChars + 1] = "";
    int fillCode = 0;
    double defaultValue = 0.0;
    if (!ScanValue(stream, Word(file), error.c_str()) ||
        !ScanValue(stream, Word(identifier), error.c_str()) ||
        !ScanValue(stream, &fillCode, error.c_str()) ||
        !ScanValue(stream, &defaultValue, error.c_str()))
      ControlFileError(error.c_str(), moduleName);
    // Anything after the four values on that line is ignored; write code and read code are read
    // after it.
    SkipRestOfLine(stream);
    int writeCode = 0;
    int readCode = 0;
    ReadValue(stream, "%d", &writeCode, "Writegrid for a variable grid ", line);
    ReadValue(stream, "%d", &readCode, "Readgrid for a variable grid ", line);

    const int32_t index = first + g - 1;
    double** grid = nullptr;
    // Read code 1 reads the file; any other value fills the domain (zone above nodata) with the
    // default value.
    if (readCode == 1)
      // The grid's own default value is not the fill value of its file.
      ReadGrid(file, grid, fillCode, true, true, 0.0, false, true, false, true);
    else
      grid = MakeDomainGrid(defaultValue, true);
    RegisterGrid(index, file, grid, nullptr, 1, identifier, writeCode, heldFirst, heldLast);
    // The entry's codes and default value are written after registration.
    GridRegistryEntry& entry = gridRegistry[index];
    entry.readCode = readCode;
    entry.fillCode = fillCode;
    entry.defaultValue = defaultValue;
    entry.madeFromDefault = readCode != 1;
    variableReadCodes[static_cast<std::size_t>(g)] = readCode;
    if (std::strcmp(identifier, "soil_storage") == 0) soilStorageGrid = grid;
    // Counted as soon as registered, so that a later failure releases it.
    ++variableGridCount;
    // Variable grids are added to the standard count as well; the standard output stops before
    // them through firstVariableGrid.
    ++standardGridCount;
  }
}
