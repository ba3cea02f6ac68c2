// unsatzonmodellklasse: the "[unsatzon_model]" section of the state file.
// Each process has its own file (the name with "_" and the rank). The
// section carries the runoff-concentration state from the end of one run
// to the start of the next and the sub-basin table for a check; the text
// itself is storagesection.cpp's.
#include <cmath>
#include <cstdio>
#include <string>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridfilehelpers.h"
#include "framework/storagecontentfile.h"
#include "unsatzon/unsatzonmodellklasse.h"

UnsatzonStorageState unsatzonmodellklasse::StorageState() {
  UnsatzonStorageState s;
  s.subbasinCount = subbasinCount;
  s.tracerCount = tracerCount;
  s.codes = subbasinCodes.data();
  s.kelsqd = kelsqd.data();
  s.kelsqi = kelsqi.data();
  s.drainageDensity = channelNetworkDensity.data();
  s.kelsqlat = kelsqlat.data();
  s.maxBaseflow = QBRedFaktor.data();
  s.snowRunoffFraction = SnowRunoff_fraction.data();
  // Before the flow-time zones exist every sub-basin counts no zone.
  if (maxzeit.size() < static_cast<std::size_t>(subbasinCount) + 1)
    maxzeit.assign(static_cast<std::size_t>(subbasinCount) + 1, 0.0);
  s.maxzeit = maxzeit.data();
  BindQueueRecords(s, zoneFZT_QD, zoneFZT_QI);
  s.QDd = QDd;
  s.QIi = QIi;
  s.carried = carriedToWrite;
  return s;
}

void unsatzonmodellklasse::CheckStoredValue(double controlValue, const char* name) {
  const double stored = storagefile::ReadStoredNumber(storageFile, log, name, storageFileName);
  if (storagefile::StoredValueMismatch(stored, controlValue))
    ReportStorageMismatch(name, controlValue, stored);
}

void unsatzonmodellklasse::ReportStorageMismatch(const char* name, double controlValue,
                                                 double storedValue) {
  storagefile::ReportMismatch(log, 71, name != nullptr ? name : "", controlValue, storedValue);
}

void unsatzonmodellklasse::ReadStorageSection() {
  if (flowControl == 0) return;
  const std::string path = PrefixedPath(inputDirectory, storageFileName.c_str(), log);
  storageFile = std::fopen(path.c_str(), "rt");
  if (storageFile == nullptr) Fatal(log, 64, "error opening storage content file ", path);
  // The file is closed on every way out, a mismatch included.
  storagefile::CloseOnExit closer{storageFile};
  if (!storagefile::FindLineContaining(storageFile, "unsatzon_model"))
    Fatal(log, 71, "error locking for the section [unsatzon_model] in ", path);
  UnsatzonStorageState state = StorageState();
  // Through the virtual table, so that a derived model's checks apply.
  UnsatzonStorageChecks checks;
  checks.check = [this](double current, const char* label) { CheckStoredValue(current, label); };
  checks.report = [this](const char* label, double current, double stored) {
    ReportStorageMismatch(label, current, stored);
    throw 71;  // a report that returned must not let the reading go on
  };
  checks.unreadable = [this, &path](const char* label) {
    Fatal(log, 71, "error in storage file content reading ", label,
          ":\nno number where the storage file ", path, " should hold one", "\nPluvan throws...");
  };
  ReadUnsatzonSection(storageFile, state, checks);
  carriedRead = state.carried;
}

void unsatzonmodellklasse::WriteStorageSection(bool append) {
  if (flowControl == 0) return;
  std::string path;
  bool written = false;
  try {
    path = PrefixedPath(outputDirectory, storageFileName.c_str(), nullptr);
    written = storagefile::WriteSectionOrCutBack(path, append, [this](std::FILE* file) {
      return WriteUnsatzonSection(file, StorageState());
    });
  } catch (int) {
    // Too long a path is a file that cannot be opened.
    if (path.empty())
      path = std::string(outputDirectory != nullptr ? outputDirectory : "") + storageFileName;
  }
  if (written) return;
  storageWriteFailed = true;
  *log << "FATAL: error opening storage content file " << path << kEndEntry;
}
