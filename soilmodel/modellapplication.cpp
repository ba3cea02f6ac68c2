// ModellApplication of pluvanvcz: set-up, time loop and release of one run.
#include "soilmodel/modellapplication.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "control/defaultini.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "framework/statisticsregistry.h"

ModellApplication* currentApplication = nullptr;

ModellApplication::~ModellApplication() {
  if (defaults != nullptr) {
    // Set-up failed: no state is written and nothing more is logged.
    defaults->log = nullptr;
    defaults->SetInitialised(0);
    try {
      defaults->ReleaseModule();
    } catch (...) {
    }
  }
  FreeRun();
}

void ModellApplication::init(DiagnosticsLog* logPointer, int, char** argv, int position) {
  log = logPointer;
  try {
    *log << "file " << "modappli" << ", compiled at " << __DATE__ << ", " << __TIME__
         << kEndEntry;
    ctrlCFlag = 0;
    controlFileName = static_cast<char*>(CheckedCalloc(kTextBufferSize, 1));
    preprocessedName = static_cast<char*>(CheckedCalloc(kTextBufferSize, 1));
    if (std::strlen(argv[position]) > static_cast<std::size_t>(kTextBufferSize - 1))
      Fatal(log, 28, "error opening ", argv[position],
            " (the name is longer than 1200 characters)");
    std::snprintf(controlFileName, kTextBufferSize, "%s", argv[position]);

    gridRegistry = new (std::nothrow) GridRegistryEntry[kGridRegistrySize];
    if (gridRegistry == nullptr) Fatal(log, 1, "no free grid found in memory(1) \n");
    InitialiseGridRegistry(gridRegistry);
    statisticsRegistry = new StatisticsRegistryEntry[kStatisticsRegistrySize]();
    statisticsCapacity = kStatisticsRegistryCapacity;

    int32_t error = 0;
    defaults = new defaultini(&error, log, argv[position], statisticsRegistry, statisticsCapacity,
                              1, gridRegistry);
    if (error != 0) throw static_cast<int>(error);
    bool done = false;
    while (!done) defaults->InitStep(&done);
    defaults->CreateGridStatistics();
    defaults->GetSettings(preprocessedName, &settings);
    defaults->SetInitialised(1);
  } catch (int) {
    *log << "FATAL: exceptions in ModellApplication::init() caught!" << kEndEntry;
    throw;
  }
  initComplete = 1;
}

void ModellApplication::ClearMemory() {
  try {
    *log << "reached end of simulation sucessfully" << kEndEntry;
    if (defaults != nullptr) {
      if (initComplete != 0)
        defaults->FlushGridStatistics();
      else
        defaults->SetInitialised(0);
      defaults->ReleaseModule();
    }
    *log << "o.k.\n" << kEndEntry;
    *log << "deleting modules..." << kEndEntry;
    FreeRun();
  } catch (int) {
    if (log != nullptr)
      *log << "FATAL: Exception in Modellapplication::ClearMemory() caught!" << kEndEntry;
    throw;
  }
}

void ModellApplication::FreeRun() {
  if (settings.meteoNames != nullptr) {
    for (int32_t i = settings.meteoCount; i >= 1; --i) std::free(settings.meteoNames[i]);
    std::free(settings.meteoNames);
    settings.meteoNames = nullptr;
  }
  settings.meteoCount = 0;
  delete[] gridRegistry;
  gridRegistry = nullptr;
  for (char** text : {&controlFileName, &preprocessedName}) {
    std::free(*text);
    *text = nullptr;
  }
  if (settings.outputCount > 0) std::free(settings.outputCodes);
  settings.outputCodes = nullptr;
  settings.outputCount = 0;
  delete defaults;
  defaults = nullptr;
  delete[] statisticsRegistry;
  statisticsRegistry = nullptr;
  std::free(settings.cellCounts);
  delete settings.haloSend;
  delete settings.haloReceive;
  settings.cellCounts = nullptr;
  settings.haloSend = settings.haloReceive = nullptr;
}

int ModellApplication::run() { return ctrlCFlag == 99 ? 99 : 0; }
