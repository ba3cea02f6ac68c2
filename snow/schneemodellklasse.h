// Snow accumulation and melt, snow slides, glaciers and permafrost. The
// model is not part of this build yet: the section head is read, and a snow
// model that is switched on ends the run.
#pragma once

#include <cstdint>

#include "app/dumpoptions.h"
#include "app/teilmodellklasse.h"
#include "snow/snowcellkernels.h"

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

  // ---- snow of one cell (schneemodellklasse_cell.cpp) ----
  // One cell, one step or part step (share s): splits the water input into
  // snow and rain (only for the ordinary snow cover, glacierPart 0; the
  // glacier part takes the split of the call before it), adds both to the
  // storages and returns the melt of the method (mm), which the caller takes
  // out of the solid storage. The temperatures (K), the snow evaporation and
  // the energy balance are the caller's copies of the cell's grid values.
  // Keeps no state and takes no lock: the cell loop calls it from many
  // threads.
  virtual double ComputeSnowCell(int32_t row, int32_t col, double& snowFraction, double& solid,
                                 double& liquid, double T, double share, double& total,
                                 double& packTemperature, double& surfaceTemperature,
                                 double& snowEvaporation, double& energyBalance,
                                 uint8_t glacierPart);
  // Saturation vapour pressure (hPa) of the radiation-factor method.
  virtual double ComputeSaturationVapourPressure(double T);
  // Moves share x |amount| mm of snow into the layered snow cover of the
  // cell (amount >= 0) or out of it; kind 1 is refrozen water. Nothing for
  // the glacier part. Does nothing until the layered snow cover is built.
  virtual void AddToSnowLayers(int32_t row, int32_t col, uint8_t glacierPart, int32_t kind,
                               double share, double amount, double temperature);
  // Logs once at set-up what changed for the energy-balance methods.
  void LogEnergyBalanceRevision();

  // What the cell physics reads; the set-up fills them. Grids are not owned
  // here unless the set-up says so.
  snowcell::SnowCellParameters snowParameters;
  double seasonalMeltFactor = 0.0;  // RMF of the current day, set per step
  bool layeredSnowOn = false;
  int32_t lakeModelling = 0;         // lake cells take all input as rain
  double** lakeCodeGrid = nullptr;   // "lake_codes"
  double** pondingGrid = nullptr;    // "ponding_storage" or "ponding_storage_top"
  double** inputWaterGrid = nullptr;       // "precipitation" or layer-0 "throughfall"
  double** snowFractionGrid = nullptr;     // "snow_fraction"
  double** rainFractionGrid = nullptr;     // "rain_fraction"
  double** temperatureGrid = nullptr;      // handed to the layered snow cover
  double** windSpeedGrid = nullptr;        // "wind_speed"
  double** vapourPressureGrid = nullptr;   // "vapor_pressure" (method 4)
  double** depositionIndexGrid = nullptr;  // "deposition_index" (deposition methods)
  double** elevationGrid = nullptr;        // the elevation model
  // Energy-balance methods:
  double** airHumidityGrid = nullptr;         // "air_humidity"
  double** cloudinessGrid = nullptr;          // "cloudiness"
  double** globalRadiationGrid = nullptr;     // "AspectCorrectedGlobalRadiation"
  double** albedoGrid = nullptr;              // "albedo"
  double** surfaceTemperatureGrid = nullptr;  // "surfacetemperature", when registered
};
