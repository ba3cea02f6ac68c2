// What the entries of both programs share: the option scan, the banner, the
// loop over control files with its exit codes and top-level failure report,
// and the SIGINT handling.
#pragma once

#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class DiagnosticsLog;

// What tells the two programs apart at their entry.
struct ProgramFlavour {
  const char* bannerName;     // second banner entry
  const char* edition;        // first word of the version text
  const char* usage;          // FATAL usage entry for a call without arguments
  bool mpiInstanceReport;     // instance lines and OpenMP thread report
  bool dumpOptions;           // "-dumpmode" and friends are not control files
  const char* exceptionWord;  // spelling in "FATAL: <word> <code> caught at top level!"
};

struct EntryOptions {
  int level = 4;
  std::string diagFile;
  int levelPosition = 0;  // argument position of the last "-diaglevel:", 0 if none
  int filePosition = 0;   // argument position of the last "-diagfile:", 0 if none
};

EntryOptions ScanOptions(int argc, char** argv);
// Level of a "-diaglevel:" word, any case: FATAL 0 ... INFO 3, anything else 4.
int DiagLevelOf(std::string word);
bool IsDumpOption(const char* argument);
// The INFO entry that explains the dump options.
void LogDumpOptionsHelp(DiagnosticsLog& log);
// Whether the argument at this position names a control file.
bool IsControlFileArgument(const EntryOptions& options, const ProgramFlavour& flavour, int position,
                           const char* argument);
std::string VersionText(const char* edition);

// One model run for the control file at argument `position`; returns its exit
// value (0, or 99 after Ctrl-C choice 1) and raises an int error code.
using ControlFileRun = int (*)(DiagnosticsLog& log, int argc, char** argv, int position);

void SetInterruptTarget(volatile std::sig_atomic_t* flag);
void ArmInterruptHandler();

// One model run by the program's application type: build it, point the
// handlers at it (and arm `armMore`, if given), run, release. `current`
// refers to the application only while its handlers are armed.
template <class Application>
int RunApplication(DiagnosticsLog& log, int argc, char** argv, int position,
                   Application*& current, void (*armMore)() = nullptr) {
  auto app = std::make_unique<Application>();
  app->init(&log, argc, argv, position);
  current = app.get();
  SetInterruptTarget(&app->ctrlCFlag);
  ArmInterruptHandler();
  if (armMore != nullptr) armMore();
  const int exitValue = app->run();
  app->ClearMemory();
  SetInterruptTarget(nullptr);
  current = nullptr;
  return exitValue;
}

// The whole program: MPI start, options, log, banner, one run per control
// file, exit entries. Failures end the process with their code.
int RunProgram(int argc, char** argv, const ProgramFlavour& flavour, ControlFileRun runOne);

// The Ctrl-C flag of the application being run, or none between runs; the
// SIGINT handler sets it and ignores the signal while there is none.
void SetInterruptTarget(volatile std::sig_atomic_t* flag);
extern "C" void OnInterrupt(int signalNumber);
void ArmInterruptHandler();
void ResetInterruptHandler();
void ReportOpenMpThreads(int rank);

// The cores (logical CPUs) of a process's affinity mask, 0 when it cannot
// be read, and the OpenMP threads that the process runs.
struct ThreadPlacement {
  int64_t cores = 0;
  int64_t threads = 1;
};
ThreadPlacement ThisProcessPlacement();
// The WARNING entries (without the end marker), in rank order, for the
// processes whose OpenMP threads outnumber the cores of an affinity mask
// that holds fewer than the machine's `machineCores`: a launcher, taskset
// or a batch system has bound them, and their threads take turns on the
// cores. A mask of every core leaves the number of threads to the user. The
// texts of `mpiProgram` name each process's rank and the options of mpirun.
std::vector<std::string> CrowdedThreadWarnings(const std::vector<ThreadPlacement>& processes,
                                               int64_t machineCores, bool mpiProgram);
// Gathers every process's placement to process 0, the one that writes the
// log, and logs the warnings there. Collective.
void WarnThreadsBeyondCores(DiagnosticsLog& log, bool mpiProgram);
