// External coupling: the settings of "[ExternalCoupling]", the binding of
// the exchanged names to the model's grids and statistics, and the
// accessors through which the time loop drives the exchange. The exchange
// itself (reading, summing, writing) is in coupling_exchange.cpp.
#include <cstdio>
#include <cstring>
#include <string>

#include "control/defaultini.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "framework/parallel.h"
#include "framework/stringhelpers.h"

namespace {

// These frame every set-up error message of this file; the tail points at a missing parameter or
// an early line break in the block.
constexpr const char* kErrorHead = "-----------------error------------\n";
constexpr const char* kErrorTail =
    "\npossible reason: parameter missing or a linefeed \nbefore the end of the parameter block";

// Codes whose grid gets an accumulation grid.
bool Accumulates(const std::string& code) {
  // rfind with position 0 is a prefix test, so "SumTotal_D" or "SumTotal_DMY" accumulate as well
  // as the exact codes "Sum" and "Mean".
  return code == "Sum" || code == "Mean" || code.rfind("SumTotal", 0) == 0;
}

}  // namespace

// Reads the block in a fixed order: mode, semaphore file, wait interval, period letter, external
// time step, the three entry lists, then the inform file name and content. Each read is
// positional, so the block must keep this order.
void defaultini::GetCouplingParameters() {
  // The stream stays open until the last set-up step closes it.
  controlFile = std::fopen(controlFileName, "r");
  if (controlFile == nullptr) Fatal(log, 14, "error opening ", controlFileName);
  // Cleared first, so that a control file without the section leaves coupling off.
  couplingMode = 0;
  if (!FindSection("[ExternalCoupling]", false)) return;
  int32_t mode = 0;
  ReadValue(controlFile, "%d", &mode, "Coupling mode ", line);
  couplingMode = mode;
  // Only mode 1 makes IsCouplingActive true; any other non-zero mode still reads the whole block.
  if (mode == 0) return;
  // The exchanged files are whole grids of one process.
  if (parallel::Size() > 1)
    Fatal(log, 1009, kErrorHead,
          "external coupling does not work when running in MPI mode with more than 1 instance "
          "(i.e. you should use the non-MPI-version)");

  // One buffer serves all three names; each is copied into a string before the next read
  // overwrites it.
  char name[kCouplingNameChars + 1] = "";
  ReadValue(controlFile, "%s", Word(name), "name of the semaphore file ", line);
  coupling.semaphoreFile = name;
  long interval = 0;
  ReadValue(controlFile, "%ld", &interval, "wait interval for scanning for external grids ",
            line);
  waitInterval = interval;
  // The letter must open its line: a blank before it is an error.
  const int letter = std::fgetc(controlFile);
  // strchr also finds the terminating NUL, so a NUL byte would pass the set test; the explicit
  // check rejects it.
  if (letter == EOF || std::strchr("IHDMY", letter) == nullptr || letter == '\0')
    Fatal(log, 10, kErrorHead,
          "error reading Coupling Mode (I, H, D, M or Y) for external gw table grid ", moduleName,
          kErrorTail);
  couplingPeriod = static_cast<char>(letter);
  // Drops whatever follows the letter, so the external time step is read from the next line.
  SkipRestOfLine(controlFile);
  ReadValue(controlFile, "%d", &coupling.externalTimeStep,
            "the external model's timestep in minutes ", line);
  ReadCouplingEntries();
  ReadValue(controlFile, "%s", Word(name), "semaphore file name for informing the external model ",
            line);
  coupling.informFile = name;
  ReadValue(controlFile, "%s", Word(name),
            "semaphore Content for informing the external model ", line);
  coupling.informContent = name;
}

// Reads three counted lists: read grids (file, internal name, fill code, rename code), then write
// grids and statistics (file, internal name, code each). A count of zero or less reads no entry of
// that list.
void defaultini::ReadCouplingEntries() {
  // Entries are white-space separated tokens; lines do not matter.
  char file[kCouplingNameChars + 1];
  char internal[kCouplingNameChars + 1];
  char code[kCouplingCodeChars + 1];
  // The same token reader serves each name, given its buffer and size; a false result stops the
  // run below.
  auto word = [&](char* buffer, std::size_t size, const char* description) {
    return ScanValue(controlFile, Word(buffer, size), description);
  };

  int32_t count = 0;
  const char* description = "number external grids (to read)";
  ReadValue(controlFile, "%d", &count, description, line);
  for (int32_t i = 0; i < count; ++i) {
    ExternalCoupling::ReadEntry entry;
    if (!word(file, sizeof file, description) || !word(internal, sizeof internal, description) ||
        !ScanValue(controlFile, &entry.fillCode, description) ||
        !ScanValue(controlFile, &entry.renameCode, description))
      Fatal(log, 10, kErrorHead,
            "error reading external (read) grid name/entity/fill code/rename code ", moduleName,
            kErrorTail);
    entry.fileName = file;
    entry.internalName = internal;
    coupling.readGrids.push_back(entry);
  }
  // The rest of the last entry's line is dropped only when the list had entries.
  if (count > 0) SkipRestOfLine(controlFile);

  description = "number external grids (to write)";
  ReadValue(controlFile, "%d", &count, description, line);
  for (int32_t i = 0; i < count; ++i) {
    if (!word(file, sizeof file, description) || !word(internal, sizeof internal, description) ||
        !word(code, sizeof code, description))
      Fatal(log, 10, kErrorHead, "error reading external (write) grid name/entity/Writecode",
            moduleName, kErrorTail);
    // A write entry gets a sum grid (rows 1..nrows, columns 1..ncols) only for an accumulating
    // code. The others keep a null sum and are written from their grid directly.
    ExternalCoupling::WriteEntry entry{file, internal, code};
    coupling.writeGrids.push_back(entry);
    // Made after the entry is kept, so that the release finds it.
    if (Accumulates(entry.code)) coupling.writeGrids.back().sum = matrix(1, nrows, 1, ncols, nrows);
  }
  if (count > 0) SkipRestOfLine(controlFile);

  description = "number external Stats (to write)";
  ReadValue(controlFile, "%d", &count, description, line);
  for (int32_t i = 0; i < count; ++i) {
    if (!word(file, sizeof file, description) || !word(internal, sizeof internal, description) ||
        !word(code, sizeof code, description))
      Fatal(log, 10, kErrorHead, "error reading external (write) Statfile name/entity/writecode",
            moduleName, kErrorTail);
    coupling.statistics.push_back(ExternalCoupling::StatisticEntry{file, internal, code});
  }
  if (count > 0) SkipRestOfLine(controlFile);
}

// Turns names into pointers. Read and write entries get the grid of the registry entry that
// FindGrid returns, where 0 means no grid of that name. Each statistic gets the first registry
// entry whose label contains its name. Any name left unbound stops the run.
void defaultini::BindExternalNames(StatisticsRegistryEntry* registry, int32_t capacity) {
  coupling.registry = registry;
  coupling.capacity = capacity;
  for (ExternalCoupling::ReadEntry& entry : coupling.readGrids) {
    const int32_t index = FindGrid(entry.internalName.c_str());
    if (index == 0)
      Fatal(log, 1003, kErrorHead, "error looking for internal grid to read from ",
            entry.fileName, ", with internal name \"", entry.internalName,
            "\"\npossible reason: internal name of the grid is wrong (case sensitive!)");
    entry.grid = gridRegistry[index].grid;
  }
  for (ExternalCoupling::WriteEntry& entry : coupling.writeGrids) {
    const int32_t index = FindGrid(entry.internalName.c_str());
    if (index == 0)
      Fatal(log, 1004, kErrorHead, "error looking for internal grid to write to ",
            entry.fileName, " with internal name \"", entry.internalName,
            "\"\npossible reason: internal name of the grid is wrong (case sensitive!)");
    entry.grid = gridRegistry[index].grid;
  }
  for (ExternalCoupling::StatisticEntry& entry : coupling.statistics) {
    bool found = false;
    // The scan ends at capacity or at the first entry without latest values, and does nothing for
    // a null registry.
    for (int32_t i = 0; registry != nullptr && i < capacity && registry[i].latestValues != nullptr;
         ++i) {
      // Labels hold blanks, names in the control file cannot: a name
      // writes '_' for each blank.
      std::string label = registry[i].label != nullptr ? registry[i].label : "";
      for (char& c : label)
        if (c == ' ') c = '_';
      // This is a substring test, so a name matches any label containing it; e.g. the label "zone
      // mean temp" becomes "zone_mean_temp", and the name "mean_temp" binds to it.
      if (label.find(entry.name) != std::string::npos) {
        entry.bound = registry[i];
        found = true;
        break;
      }
    }
    if (!found)
      Fatal(log, 1005, kErrorHead, "error looking for zonal statistic with internal name \"",
            entry.name,
            "\"\npossible reason: name of the statistic entity is wrong (case sensitive!)");
  }
}

// Frees each sum with the bounds it was made with, before the reset drops the pointers; the reset
// also empties the lists and names.
void defaultini::ReleaseCoupling() {
  for (ExternalCoupling::WriteEntry& entry : coupling.writeGrids)
    if (entry.sum != nullptr) FreeMatrix(entry.sum, 1, nrows, 1, ncols);
  coupling = ExternalCoupling{};
}

bool defaultini::IsCouplingActive() { return couplingMode == 1; }
// The returned pointers live only until ReleaseCoupling resets the strings.
const char* defaultini::GetSemaphoreFileName() { return coupling.semaphoreFile.c_str(); }
const char* defaultini::GetInformFileName() { return coupling.informFile.c_str(); }
const char* defaultini::GetInformFileContent() { return coupling.informContent.c_str(); }
int64_t defaultini::GetWaitInterval() { return waitInterval; }
char defaultini::GetCouplingPeriod() { return couplingPeriod; }
int32_t defaultini::GetExternalTimeStep() { return coupling.externalTimeStep; }

// Compares each read entry's internal name exactly and case-sensitively.
bool defaultini::UsesExternalGroundwaterTable() {
  for (const ExternalCoupling::ReadEntry& entry : coupling.readGrids)
    if (entry.internalName == "GWTableExtern") return true;
  return false;
}
