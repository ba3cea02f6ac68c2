// Program entry shared by pluvanvzo and pluvanvcz.
#include "app/programentry.h"

#include <omp.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <memory>
#include <new>
#include <sstream>
#include <thread>

#include "framework/diagnosticslog.h"
#include "framework/parallel.h"

namespace {

std::atomic<volatile std::sig_atomic_t*> interruptTarget{nullptr};
static_assert(std::atomic<volatile std::sig_atomic_t*>::is_always_lock_free,
              "the SIGINT handler reads the target pointer");

const char* const kDumpUsage[] = {
    "INFO: \n-dumpmode: if soil moisture or soil temperatures or hydraulic head (all in Richards "
    "approach only) leave the expected range, a dumpfile is written containing the actual "
    "internal registers (can be used for debugging) ",
    "\n-closeAfterDump: Pluvan stops the program execution immediately (usefull to prevent the "
    "hard disk from beeing filled up with dumpfiles)",
    "\n-repairAfterDump: let Pluvan try to repair the unexpected results, e.g. a soil "
    "temperature that is higher or lower than that of both neighboring soil layers will be set "
    "to the maxumum/minimum of the neighboring layers etc. Although the error is repaired it may "
    "well happen that the hard disk is flooded with other dump files."};

void LogBanner(DiagnosticsLog& log, const ProgramFlavour& flavour) {
  log << std::string(76, '-') << kEndEntry;
  log << flavour.bannerName << kEndEntry;
  log << "64-bit Version on Linux " << kEndEntry;
  log << "Version: " << VersionText(flavour.edition) << kEndEntry;
  log << "\n Pluvan-Qor: distributed water balance and runoff model for river catchments"
         "\n grid-based, with meteorological interpolation, evapotranspiration, snow and"
         "\n glaciers, soil water and heat, groundwater, surface runoff and river routing."
         "\n This program comes without any warranty; results are to be checked by the user."
         "\n Questions and reports: the Pluvan-Qor development team.\n"
      << std::string(75, '-') << kEndEntry;
  log.Console().flush();
}

void ReportInstance(DiagnosticsLog& log) {
  const int rank = parallel::Rank();
  const int size = parallel::Size();
  if (rank == 0) {
    log << "\n this is the MPI-Version of Pluvan, here is instance " << 1 << " of " << size
        << kEndEntry;
  } else {
    std::printf("\n this is the MPI-Version of Pluvan, here is instance %d of %d\n", rank + 1,
                size);
  }
  ReportOpenMpThreads(rank);
  std::fflush(nullptr);
  log.Console().flush();
}

// How long a process that stops waits for the others to stop with it. Every
// process meets a shared error within moments of the others, process 0 last
// since it alone writes. The wait ends as soon as process 0 has stopped, so
// its length costs only a process that fails alone; it is generous because a
// loaded machine or a slow file system can hold process 0 back for many
// seconds, and ending the job before it has written would lose the reason.
constexpr double kStopWaitSeconds = 30.0;
// Once process 0 has stopped it ends the job itself; the others give it this
// long before they end it, so that its console output is not cut off.
constexpr double kEndWaitSeconds = 5.0;
// Process 0 has written its reason before it waits; it only gives the others
// a moment to hear that it stops too.
constexpr double kRootStopWaitSeconds = 2.0;
// Ending the job takes the processes down at once, and mpirun may not yet have
// forwarded what process 0 wrote last to the console: on a loaded machine its
// reason for the stop was sometimes lost. Process 0 gives it this long first.
constexpr double kRootForwardWaitSeconds = 1.0;

// The top-level report of a failure and the end of the process. Only
// process 0 writes the log, so it writes the entries, closes the file and
// ends the job. Every other process must not end the job before that, or
// the reason is lost; it waits until process 0 has stopped too, and when
// process 0 goes on instead, it fails alone and tells its reason itself.
[[noreturn]] void StopOnError(DiagnosticsLog* log, const ProgramFlavour& flavour, int code) {
  *log << "FATAL: " << flavour.exceptionWord << " " << code << " caught at top level!"
       << kEndEntry;
  *log << "FATAL: Program aborted with exit code " << code << kEndEntry;
  const std::deque<std::string> reason = log->FatalEntries();
  delete log;
  std::cout.flush();
  std::fflush(nullptr);
  const int rank = parallel::Rank();
  if (rank == 0) {
    parallel::AllStopWithin(kRootStopWaitSeconds);
    if (parallel::Size() > 1)
      std::this_thread::sleep_for(std::chrono::duration<double>(kRootForwardWaitSeconds));
    parallel::Abort(code);
  }
  if (parallel::AllStopWithin(kStopWaitSeconds)) {
    // Process 0 has written the entries and ends the job now; ending it from
    // here could cut off its console output on the way.
    std::this_thread::sleep_for(std::chrono::duration<double>(kEndWaitSeconds));
    parallel::Abort(code);
  }
  // Process 0 went on without it: this reason reaches no log.
  for (const std::string& text : reason)
    std::fprintf(stderr, "(mpi-rank %2d) %s\n", rank, text.c_str());
  std::fflush(stderr);
  parallel::Abort(code);
}

}  // namespace

void LogDumpOptionsHelp(DiagnosticsLog& log) {
  for (const char* piece : kDumpUsage) log << piece;
  log << kEndEntry;
}

int DiagLevelOf(std::string word) {
  for (char& c : word)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (word == "FATAL") return 0;
  if (word == "ERROR") return 1;
  if (word == "WARNING") return 2;
  if (word == "INFO") return 3;
  return 4;
}

EntryOptions ScanOptions(int argc, char** argv) {
  EntryOptions options;
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    if (std::strncmp(argv[i], "-diaglevel:", 11) == 0) {
      options.level = DiagLevelOf(argv[i] + 11);
      options.levelPosition = i;
    } else if (std::strncmp(argv[i], "-diagfile:", 10) == 0) {
      options.diagFile = argv[i] + 10;
      options.filePosition = i;
    }
  }
  return options;
}

bool IsDumpOption(const char* argument) {
  return std::strstr(argument, "-dumpmode") != nullptr ||
         std::strstr(argument, "-closeAfterDump") != nullptr ||
         std::strstr(argument, "-repairAfterDump") != nullptr;
}

bool IsControlFileArgument(const EntryOptions& options, const ProgramFlavour& flavour,
                           int position, const char* argument) {
  if (position == options.levelPosition || position == options.filePosition) return false;
  return !(flavour.dumpOptions && IsDumpOption(argument));
}

std::string VersionText(const char* edition) {
  std::string change = "$Date: 11 August 2017 20:23 $";
  std::erase(change, '$');
  return std::string(edition) + " 10.00.01, last change: " + change + ", compiled at " +
         __DATE__ + ", " + __TIME__;
}

int RunProgram(int argc, char** argv, const ProgramFlavour& flavour, ControlFileRun runOne) {
  parallel::Init(&argc, &argv);
  parallel::Barrier();
  const EntryOptions options = ScanOptions(argc, argv);

  DiagnosticsLog* log = nullptr;
  try {
    log = new DiagnosticsLog(options.diagFile, options.level);
  } catch (int code) {
    // No log to report through: end with the code alone.
    parallel::Abort(code);
  }
  SetInterruptTarget(nullptr);

  int exitValue = 0;
  try {
    LogBanner(*log, flavour);
    if (flavour.mpiInstanceReport) ReportInstance(*log);
    WarnThreadsBeyondCores(*log, parallel::kMpiBuild);
    if (argc < 2) {
      *log << flavour.usage << kEndEntry;
      if (flavour.dumpOptions) LogDumpOptionsHelp(*log);
      throw 2;
    }
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
      if (!IsControlFileArgument(options, flavour, i, argv[i])) continue;
      exitValue = 0;
      exitValue = runOne(*log, argc, argv, i);
    }
  } catch (const std::bad_alloc&) {
    StopOnError(log, flavour, 81);
  } catch (int code) {
    StopOnError(log, flavour, code);
  }
  *log << "exitcode " << exitValue << kEndEntry;
  *log << "o.k.\n\nthe end." << kEndEntry;
  parallel::Finalize();
  log->Close();
  delete log;
  return exitValue;
}

void SetInterruptTarget(volatile std::sig_atomic_t* flag) { interruptTarget.store(flag); }

extern "C" void OnInterrupt(int signalNumber) {
  // Only async-signal-safe work here: ignore further SIGINTs, set the flag,
  // write(2) a fixed text.
  std::signal(signalNumber, SIG_IGN);
  volatile std::sig_atomic_t* flag = interruptTarget.load();
  if (flag == nullptr || *flag != 0) return;
  *flag = 1;
  static const char kNotice[] = "\nCntr-C pressed! please wait...\n\n";
  ssize_t ignored = write(STDOUT_FILENO, kNotice, sizeof kNotice - 1);
  (void)ignored;
}

void ArmInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

void ResetInterruptHandler() { std::signal(SIGINT, SIG_DFL); }

void ReportOpenMpThreads(int rank) {
#pragma omp parallel
  {
    const int thread = omp_get_thread_num();
    std::printf("This is OpenMP thread %d\n", thread);
#pragma omp barrier
    if (thread == 0)
      std::printf("*** There are %d OpenMP threads total for MPI process %d\n",
                  omp_get_num_threads(), rank);
  }
}

namespace {

int64_t AffinityCores() {
  // The mask may hold more CPUs than a cpu_set_t: grow the set until the
  // kernel takes it.
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) return 0;
    const std::size_t bytes = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(bytes, set);
    const int status = sched_getaffinity(0, bytes, set);
    const int error = errno;
    const int64_t count = status == 0 ? CPU_COUNT_S(bytes, set) : 0;
    CPU_FREE(set);
    if (status == 0 || error != EINVAL) return count;
  }
  return 0;
}

std::string Cores(int64_t count) {
  return std::to_string(count) + (count == 1 ? " core" : " cores");
}

}  // namespace

ThreadPlacement ThisProcessPlacement() {
  return ThreadPlacement{AffinityCores(), omp_get_max_threads()};
}

std::vector<std::string> CrowdedThreadWarnings(const std::vector<ThreadPlacement>& processes,
                                               int64_t machineCores, bool mpiProgram) {
  std::vector<std::string> warnings;
  for (std::size_t rank = 0; rank < processes.size(); ++rank) {
    const ThreadPlacement& p = processes[rank];
    if (p.cores < 1 || p.cores >= p.threads || p.cores >= machineCores) continue;
    std::ostringstream text;
    text << "WARNING: " << (mpiProgram ? "process " + std::to_string(rank) : "the process")
         << " has " << Cores(p.cores) << " in its affinity mask for " << p.threads
         << " OpenMP threads: the threads take turns on " << (p.cores == 1 ? "it" : "them")
         << ", no faster than " << p.cores << (p.cores == 1 ? " thread. " : " threads. ");
    if (mpiProgram)
      text << "mpirun binds each process to one core when it starts one or two processes; "
              "start them with `mpirun --map-by slot:PE="
           << p.threads << "` (" << Cores(p.threads)
           << " for each process) or `mpirun --bind-to none`";
    else
      text << "Give it " << Cores(p.threads) << " (`taskset -c 0-" << p.threads - 1
           << "`, or `--bind-to none` when mpirun starts it)";
    text << ", or set OMP_NUM_THREADS=" << p.cores;
    warnings.push_back(text.str());
  }
  return warnings;
}

void WarnThreadsBeyondCores(DiagnosticsLog& log, bool mpiProgram) {
  const ThreadPlacement own = ThisProcessPlacement();
  const auto size = static_cast<std::size_t>(parallel::Size());
  std::vector<int64_t> cores(size);
  std::vector<int64_t> threads(size);
  parallel::AllGather(own.cores, cores.data());
  parallel::AllGather(own.threads, threads.data());
  if (parallel::Rank() != 0) return;
  std::vector<ThreadPlacement> processes(size);
  for (std::size_t i = 0; i < size; ++i) processes[i] = ThreadPlacement{cores[i], threads[i]};
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  for (const std::string& text : CrowdedThreadWarnings(processes, online, mpiProgram))
    log << text << kEndEntry;
}
