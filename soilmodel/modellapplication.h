// One model run of pluvanvcz (conceptual soil model, no MPI).
#pragma once

#include <csignal>

#include "framework/memory_handling.h"

class DiagnosticsLog;

class ModellApplication : public memory_handling {
 public:
  void init(DiagnosticsLog* log, int argc, char** argv, int position);
  virtual int run();
  virtual void ClearMemory();

  volatile std::sig_atomic_t ctrlCFlag = 0;
};

extern ModellApplication* currentApplication;
