// abflussmodellklasse: the routing's section of the state file. The routing
// creates the file at the end of a run with "[routing_model]" and every
// element's part; the other modules append their sections. At the start of
// a run the section replaces the channel storages that the start-up
// prepared.
#include <cstdio>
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
