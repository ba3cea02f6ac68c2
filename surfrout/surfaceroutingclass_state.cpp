// surfaceroutingclass: the "[SurfaceRoutingModel]" section of the state
// file. Process 0 holds the whole queues (the others' contributions are
// folded into them every step), so it alone writes and reads the section,
// in its own file; the layout is that of one process, and a restart works
// with any number of processes. The queue lines are the unsaturated zone's.

#include <cstdio>
#include <string>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridfilehelpers.h"
#include "framework/parallel.h"
#include "framework/storagecontentfile.h"
#include "framework/textnumberwriter.h"
#include "surfrout/surfaceroutingclass.h"
#include "unsatzon/storagesection.h"

namespace {

// Bundles what the shared queue reader and writer need: the sub-basin and tracer counts, the zone
// lengths, both queues' records and the storage outflows QDd and QIi. It keeps pointers to the
// model's own arrays rather than copies, so a read fills the model itself.
FlowTimeQueueState SurfaceQueueState(surfaceroutingclass& model) {
  FlowTimeQueueState s;
  s.subbasinCount = model.zoneCount;
  s.tracerCount = model.tracerCount;
  s.maxzeit = model.longestFlowTime.data();
  BindQueueRecords(s, model.zoneFZT_QD, model.zoneFZT_QI);
  s.QDd = model.QDd;
  s.QIi = model.QIi;
  return s;
}

constexpr const char* kSurfaceStateSentence =
    ". This means that the actual model run will not initialize the flow travel time zones for "
    "direct runoff and interflow, as it was before version 9.08.06.";

}  // namespace

void surfaceroutingclass::ReadStorageSection(const char* name, int32_t readMode) {
  // The name is kept even when the read mode skips reading, so WriteStorageSection can still write
  // the section at the end of the run.
  if (flowControl == 0 || name == nullptr) return;
  storageFileName = name;
  if (!storagefile::ReadsSection(readMode)) return;
  // Process 0 reads; a section it refuses ends the run on every process.
  int code = 0;
  // Only process 0 opens the file. It catches its own error code instead of throwing at once,
  // because every process must reach the broadcast below; an early throw would leave the others
  // waiting in it.
  if (mpiRank == 0) {
    try {
      ReadStorageSectionOnRoot();
    } catch (int raised) {
      code = raised;
    }
  }
  parallel::Broadcast(&code, 1, 0);
  if (code == 0) return;
  // Process 0 rethrows its own code, and every other process ends through Fatal with the same
  // code.
  if (mpiRank == 0) throw code;
  Fatal(log, code, "error in storage file content reading on process 0");
}

void surfaceroutingclass::ReadStorageSectionOnRoot() {
  const std::string path = PrefixedPath(inputDirectory, storageFileName.c_str(), log);
  storageFile = std::fopen(path.c_str(), "rt");
  // A missing file or section only logs a warning and leaves the queues and storages as the set-up
  // made them.
  if (storageFile == nullptr) {
    *log << "WARNING: error opening storage content file " << path << kSurfaceStateSentence
         << kEndEntry;
    return;
  }
  // Closes the file on every exit, including the throws raised by the checks below.
  storagefile::CloseOnExit closer{storageFile};
  if (!storagefile::FindLineContaining(storageFile, "SurfaceRoutingModel")) {
    *log << "WARNING: error locking for the section [" << "SurfaceRoutingModel" << "] in "
         << path << kSurfaceStateSentence << kEndEntry;
    return;
  }
  UnsatzonStorageChecks checks;
  checks.check = [this](double current, const char* label) {
    double value = current, stored = 0.0;
    CheckStoredValue(&value, label, &stored);
  };
  checks.report = [this](const char* label, double current, double stored) {
    ReportStorageMismatch(label, current, stored);
  };
  checks.unreadable = [this, &path](const char* label) {
    Fatal(log, 71, "error in storage file content reading ", label,
          ":\nno number where the storage file ", path, " should hold one", "\nPluvan throws...");
  };
  // The counts are compared as integers. Any difference ends the run through
  // ReportStorageMismatch, which never returns.
  auto count = [&](const char* label, int32_t current) {
    int value = 0;
    if (std::fscanf(storageFile, "%d", &value) != 1) checks.unreadable(label);
    storagefile::RestOfLine(storageFile);
    if (value != current) ReportStorageMismatch(label, current, value);
  };
  // The reading order mirrors WriteStorageSection: the sub-basin count, the tracer count, then the
  // queue lines.
  count("number of subbasins", zoneCount);
  count("number of tracers", tracerCount);
  FlowTimeQueueState state = SurfaceQueueState(*this);
  ReadQueueLines(storageFile, state, checks);
}

void surfaceroutingclass::WriteStorageSection(bool append) {
  // Only process 0 holds the whole queues, so only it writes the section. It does so only after
  // the set-up has built the storages and queues.
  if (flowControl == 0 || mpiRank != 0 || QDd == nullptr || zoneFZT_QD.empty()) return;
  if (storageFileName.empty()) {
    *log << "WARNING: no state file named: the state of the surface routing was not saved"
         << kEndEntry;
    return;
  }
  std::string path;
  bool written = false;
  // A code thrown while building the path or writing is swallowed here. `written` then stays false
  // and the warning below is logged instead.
  try {
    path = PrefixedPath(outputDirectory, storageFileName.c_str(), nullptr);
    written = storagefile::WriteSectionOrCutBack(path, append, [this](std::FILE* file) {
      TextNumberWriter out(file);
      out.Text("[SurfaceRoutingModel]\n");
      out.Text(std::to_string(zoneCount));
      out.Text(" (number of subasins)\n");
      out.Text(std::to_string(tracerCount));
      out.Text(" (number of tracers)\n");
      WriteQueueLines(out, SurfaceQueueState(*this));
      out.Char('\n');
      return out.Flush();
    });
  } catch (int) {
    // If the prefixed path was never built, the warning names the plain concatenation of the
    // output directory and the file name.
    if (path.empty())
      path = std::string(outputDirectory != nullptr ? outputDirectory : "") + storageFileName;
  }
  if (written) return;
  *log << "WARNING: error writing storage content file " << path
       << ": the state of the surface routing was not saved" << kEndEntry;
}

void surfaceroutingclass::CheckStoredValue(double* value, const char* text, double* stored) {
  const double s = storagefile::ReadStoredNumber(storageFile, log, text, storageFileName);
  // The stored number is handed back before the comparison. A mismatch does not return.
  if (stored != nullptr) *stored = s;
  if (storagefile::StoredValueMismatch(s, *value)) ReportStorageMismatch(text, *value, s);
}

void surfaceroutingclass::ReportStorageMismatch(const char* text, double current, double stored) {
  storagefile::ReportMismatch(log, 71, text != nullptr ? text : "", current, stored);
}
