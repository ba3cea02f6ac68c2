// Snow accumulation and melt, snow slides, glaciers and permafrost. The
// model is not part of this build yet: the section head is read, and a snow
// model that is switched on ends the run.
#pragma once

#include <cstdint>

#include "app/dumpoptions.h"
#include "app/teilmodellklasse.h"

struct SnowTypeTable;

class schneemodellklasse : public teilmodellklasse {
 public:
  // Reads the head of "[snow_model]". *error becomes 0 or the code of the
  // failure.
  schneemodellklasse(int32_t* error, DiagnosticsLog* log, StatisticsRegistryEntry* statistics,
                     int32_t capacity, const char* moduleName, const ModuleSettings& settings);

  virtual void SetRadiationCorrectionGrid(double** grid);
  // The solid snow storage grid while the model is on, else none.
  virtual double** GetSolidSnowStorage();
  // The snow method while the model is on, else 0.
  virtual int32_t GetActiveMethod();
  virtual void SelectInputGrid(bool interceptionFirst);
  virtual void ReadLakeSettings(const char* section);
  virtual void SetHeatTransfer(bool on);
  virtual void LinkSnowLayers(bool layeredSnowOn, SnowTypeTable* table,
                              double freshSnowTemperatureOffset);
  virtual void SetDumpOptions(const DumpOptions& options);
  // Per-tracer runoff arrays of the unsaturated zone, to which glacier
  // runoff is added.
  virtual void SetTotalRunoffArray(double** runoff);
  virtual void ReadStorageSection(const char* storageFileName, int32_t readMode);
  virtual void RunSnowStep(int64_t hour, int64_t day, int64_t month, int64_t year);
  virtual void RunGlacierStep(int64_t hour, int64_t day, int64_t month, int64_t year);
  virtual void FlushOutputBuffers();

  double** radiationCorrectionGrid = nullptr;  // not owned
  double** solidSnowStorage = nullptr;
  bool heatTransferOn = false;
  DumpOptions dumpOptions;
  double** totalRunoff = nullptr;  // not owned
};
