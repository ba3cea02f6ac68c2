// ModellApplication of pluvanvzo: set-up, time loop and release of one run.
#include "app/modellapplication.h"

#include <unistd.h>

#include <cstring>

#include "framework/diagnosticslog.h"

ModellApplication* currentApplication = nullptr;

void ModellApplication::init(DiagnosticsLog* logPointer, int, char** argv, int position) {
  log = logPointer;
  *log << "INFO: control file " << std::string(argv[position]) << kEndEntry;
  initComplete = 1;
}

int ModellApplication::run() { return ctrlCFlag == 99 ? 99 : 0; }

void ModellApplication::ClearMemory() {}

extern "C" void OnFloatingPointError(int signalNumber, siginfo_t* info, void*) {
  // Only async-signal-safe work here.
  if (info != nullptr && info->si_code > 0) {
    // Raised by a trapping instruction: returning would execute it again
    // forever, so the process ends here.
    static const char kTrap[] = "floating point exception trapped: program ended\n";
    ssize_t ignored = write(STDERR_FILENO, kTrap, sizeof kTrap - 1);
    (void)ignored;
    _exit(128 + signalNumber);
  }
  ModellApplication* app = currentApplication;
  if (app == nullptr) return;
  volatile std::sig_atomic_t* unsat = app->fpeFlags[ModellApplication::kFpeUnsatzon];
  if (unsat != nullptr && *unsat != 0) return;
  for (volatile std::sig_atomic_t* flag : app->fpeFlags)
    if (flag != nullptr) *flag = 1;
  static const char kNotice[] = "floating point error\n";
  ssize_t ignored = write(STDOUT_FILENO, kNotice, sizeof kNotice - 1);
  (void)ignored;
}

void ArmFloatingPointHandler() {
  struct sigaction action {};
  action.sa_sigaction = OnFloatingPointError;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGFPE, &action, nullptr);
}
