// abflussmodellklasse: the routing's section of the state file. The routing
// creates the file at the end of a run with "[routing_model]" and every
// element's part; the other modules append their sections. At the start of
// a run the section replaces the channel storages that the start-up
// prepared.
#include <cstdio>
#include <cstring>
#include <string>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridfilehelpers.h"
#include "framework/storagecontentfile.h"
#include "routing/abflussmodellklasse.h"

void abflussmodellklasse::ReportStorageMismatch(const char* what, double current,
                                                double stored) {
  storagefile::ReportMismatch(log, 72, what != nullptr ? what : "", current, stored);
}

namespace {

// The labels of the irrigation's river and reservoir water after the
// elements' parts: the first irrigation step of a continued run takes its
// supply from them.
constexpr const char* kRiverWaterLabel = "irrigation_river_water";
constexpr const char* kReservoirWaterLabel = "irrigation_reservoir_water";

void WriteIrrigationWater(std::FILE* file, const char* label, double** rows, int32_t tracers,
                          int32_t subbasins) {
  std::fprintf(file, "%s %d %d\n", label, tracers, subbasins);
  for (int32_t t = 0; t <= tracers; ++t) {
    for (int32_t s = 1; s <= subbasins; ++s)
      std::fprintf(file, s == 1 ? "%.17g" : " %.17g", rows[t][s]);
    std::fputc('\n', file);
  }
}

// Reads one block written by WriteIrrigationWater; false when the file
// holds none at this place (a file of the layout before it).
bool ReadIrrigationWater(std::FILE* file, const char* label, double** rows, int32_t tracers,
                         int32_t subbasins, const std::string& path, DiagnosticsLog* log) {
  char word[64] = {};
  const long at = std::ftell(file);
  if (std::fscanf(file, "%63s", word) != 1 || std::strcmp(word, label) != 0) {
    std::fseek(file, at, SEEK_SET);
    return false;
  }
  int t = -1, n = -1;
  if (std::fscanf(file, "%d%d", &t, &n) != 2 || t != tracers || n != subbasins)
    Fatal(log, 71, "error reading ", label, " in ", path, ": it is written for ", t,
          " tracers and ", n, " sub-basins, the run has ", tracers, " and ", subbasins);
  for (int32_t k = 0; k <= tracers; ++k)
    for (int32_t s = 1; s <= subbasins; ++s)
      if (std::fscanf(file, "%lf", &rows[k][s]) != 1)
        Fatal(log, 71, "error reading ", label, " in ", path, ": too few values");
  return true;
}

}  // namespace

void abflussmodellklasse::ReadStorageSection(const char* name, int32_t readMode) {
  if (flowControl == 0) return;
  // The name is kept for the end of the run whatever the read mode.
  storageFileName.reset();
  if (name == nullptr) return;
  storageFileName = std::string(name);
  if (!storagefile::ReadsSection(readMode)) return;

  const std::string path = PrefixedPath(inputDirectory, name, log);
  FileHandle file(std::fopen(path.c_str(), "rt"));
  if (!file) Fatal(log, 64, "error opening storage content file ", path);
  if (!storagefile::FindLineContaining(file.get(), "routing_model"))
    Fatal(log, 71, "error looking for the section routing_model in ", path);
  routingclass::StateNotes lacking;
  for (int32_t e = 1; e <= elementCount; ++e) {
    const routingclass::StateNotes notes = elements[e]->ReadState(file.get(), path);
    lacking.lastPositionMissing = lacking.lastPositionMissing || notes.lastPositionMissing;
    lacking.inflowStateMissing = lacking.inflowStateMissing || notes.inflowStateMissing;
  }
  // Only a run with irrigation reads them; they end the section.
  const bool irrigationWater =
      irrigationDemand == nullptr ||
      (ReadIrrigationWater(file.get(), kRiverWaterLabel, maxirrig, tracerCount, zoneCount, path,
                           log) &&
       ReadIrrigationWater(file.get(), kReservoirWaterLabel, maxirrigFromReservoirs, tracerCount,
                           zoneCount, path, log));
  file.Close();

  // A file in the layout without this system's additions restarts as well
  // as that layout allows.
  if (lacking.lastPositionMissing)
    *log << "WARNING: the routing section of " << path
         << " holds no storage-line positions (lastPosition) of the sub-channels: they keep "
            "their start-up values, so the first step after the restart may differ from a "
            "continuous run"
         << kEndEntry;
  if (lacking.inflowStateMissing)
    *log << "WARNING: the routing section of " << path
         << " holds no retention state of the inflow channels of elements with tributaries: "
            "those inflow channels restart their retention from start-up values"
         << kEndEntry;
  if (!irrigationWater)
    *log << "WARNING: the routing section of " << path
         << " holds no river and reservoir water for irrigation: the first step after the "
            "restart irrigates from 0"
         << kEndEntry;
}

void abflussmodellklasse::WriteStorageSection() {
  if (flowControl == 0) return;
  const bool named = storageFileName.has_value();
  const char* name = named ? storageFileName->c_str() : storagefile::kDefaultName;
  std::string path;
  bool opens = true;
  bool written = false;
  try {
    path = PrefixedPath(outputDirectory, name, nullptr);
  } catch (int) {
    // Too long a path is a file that cannot be opened.
    path = std::string(outputDirectory != nullptr ? outputDirectory : "") + name;
    opens = false;
  }
  if (opens) {
    FileHandle file(std::fopen(path.c_str(), "wt"));
    if (file) {
      std::fputs("[routing_model]\n", file.get());
      for (int32_t e = 1; e <= elementCount; ++e) elements[e]->WriteState(file.get());
      if (irrigationDemand != nullptr) {
        WriteIrrigationWater(file.get(), kRiverWaterLabel, maxirrig, tracerCount, zoneCount);
        WriteIrrigationWater(file.get(), kReservoirWaterLabel, maxirrigFromReservoirs,
                             tracerCount, zoneCount);
      }
      std::fputc('\n', file.get());
      // A section cut short by a failed write or close is not written.
      const bool clean = std::ferror(file.get()) == 0;
      written = file.Close() && clean;
    }
  }
  if (written) return;
  if (named)
    *log << "WARNING: couldn´t open file \"" << path
         << "\" \n(model version doesn´t support this feature or write access error)"
         << kEndEntry;
  else
    *log << "WARNING: couldn´t open file " << path
         << " \n(no filename was given or model version \ndoesn´t support this feature or the "
            "current user has no write access)"
         << kEndEntry;
}
