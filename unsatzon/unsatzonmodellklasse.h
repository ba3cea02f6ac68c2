// Soil water and soil heat per cell after the Richards equation, with root
// uptake, infiltration, interflow and runoff concentration per sub-basin.
// The column physics exist (unsatzonmodellklasse_column.cpp); the step does
// not yet. Switched on, the model ranks the sub-basins of
// "zonegrid_soilmodel" for the modules that work on them and hands a total
// runoff of zero to the routing, with a WARNING at set-up and at the end.
#pragma once

#include <cstdint>

#include "app/dumpoptions.h"
#include "app/teilmodellklasse.h"
#include "unsatzon/columnsettings.h"

struct CellFluxValues;
struct ColumnView;
struct IrrigationRule;
struct RootParameters;
struct RiverflowRecord;
struct SnowTypeTable;

class unsatzonmodellklasse : public teilmodellklasse {
 public:
  // Reads the head of "[unsatzon_model]". *error becomes 0 or the code of
  // the failure.
  unsatzonmodellklasse(int32_t* error, DiagnosticsLog* log, StatisticsRegistryEntry* statistics,
                       int32_t capacity, const char* moduleName, const ModuleSettings& settings,
                       IrrigationRule* irrigationTable, int32_t subSteps);
  ~unsatzonmodellklasse() override;

  // The tracers, and the total runoff per tracer and sub-basin (zeros).
  void SetupTracers(int32_t* error, int32_t count, TracerSpec* specs,
                    StatisticsRegistryEntry* registry, int32_t capacity) override;

  virtual void ComputeDrainablePoreVolume();
  virtual void SelectInputGrid(bool interceptionFirst);
  virtual void SetDumpOptions(const DumpOptions& options);
  virtual bool IsHeatTransferOn();
  virtual bool IsLayeredSnowOn();
  virtual SnowTypeTable* GetSnowTypeTable();
  virtual double GetFreshSnowTemperatureOffset();
  // Per-tracer arrays per sub-basin; none while the model is off.
  virtual double** GetBaseflow();
  virtual double* GetDirectRunoffRecession();
  virtual double* GetInterflowRecession();
  virtual const char* GetStorageFileName();
  virtual void SetNoRetention(bool on);
  // Qg: per tracer (0 = water) and sub-basin the runoff of the step, mm;
  // none while the model is off, 57 when it is on and Qg is missing.
  virtual double** GetTotalRunoff();
  virtual RiverflowRecord* GetRiverflowTable();
  virtual void AdaptToGroundwaterTable(int32_t externalTimeStep);
  virtual void BeginTimeStep(int64_t hour, int64_t day, int64_t month, int64_t year);
  void RunStep(int64_t hour, int64_t day, int64_t month, int64_t year) override;
  virtual void ConcentrateRunoff(int64_t hour, int64_t day, int64_t month, int64_t year);
  virtual void RunPreSpinUpStep(int64_t hour, int64_t day, int64_t month, int64_t year);
  virtual void FinishPreSpinUp();
  virtual void FlushOutputBuffers();
  // Writes the state section (appended after the routing's when it wrote
  // first) and releases the module; called instead of ReleaseModule.
  virtual void FinishModel(bool routingWroteFirst);

  // ---- column physics (unsatzonmodellklasse_column.cpp) ----
  // The water flow of one cell's column in slot order; each operation calls
  // its kernel (columnkernels.h, columnfluxes.h, rootuptake.h,
  // groundwatertable.h), so that an overriding class may change the scheme.
  // The kernels take the column (columnview.h), the soil record of the
  // soil type and columnSettings, whose groundwaterModelOn, cellSize and
  // nodata come from the object at each call.
  virtual double ComputeDarcyFlux(double conductivity, double headUpper, double headLower,
                                  double thicknessUpper, double thicknessLower);
  virtual double LimitFluxToCapacity(int32_t k, int32_t soilType, ColumnView& column, double dt);
  virtual int32_t ComputeRootUptake(int32_t soilType, ColumnView& column,
                                    const RootParameters& root, double evaporationDemand,
                                    double dt, double evapMaxDepth, double& rootDepth,
                                    double coverage, double potentialTranspiration, int32_t g);
  virtual void ComputeHeads(int32_t row, int32_t col, int32_t iteration, int32_t soilType,
                            ColumnView& column);
  // Conductivity profile and boundary, river exchange (groundwater model
  // on), interface fluxes with interflow and drains.
  virtual void SetupColumnFluxes(int32_t row, int32_t col, int32_t soilType,
                                 const CellFluxValues& cell, double inputRate, double dt,
                                 ColumnView& column, double& drainageRate);
  virtual void RedistributeExcessWater(int32_t row, int32_t col, int32_t maxPasses,
                                       int32_t soilType, double dt, ColumnView& column);
  // Returns the largest change; clampWater the water (m) the clamp of the
  // contents into [0, 1] added.
  virtual double UpdateWaterContent(int32_t row, int32_t col, int32_t iteration, double dt,
                                    ColumnView& column, int64_t& averagingCounter,
                                    double& clampWater);
  // River infiltration and exfiltration of the cell into river_in and
  // river_out; the river arrays stay 0 until the river exchange is built.
  virtual double ExchangeWithRiver(double dt, int32_t row, int32_t col, int32_t g,
                                   int32_t soilType, ColumnView& column, double* tracerValues);
  // Recharge of the step, mm.
  virtual double ExchangeWithGroundwater(int32_t row, int32_t col, int32_t gOld, int32_t gNew,
                                         double hOld, double hNew, double dt, double tauMs,
                                         const ColumnView& column);
  virtual void ComputeGreenAmptInfiltration(int32_t row, int32_t col, int32_t clayLayer,
                                            double& depth, int32_t soilType, double timeStep,
                                            const ColumnView& column, double& input,
                                            double& excess, double& saturationFlag);
  // Water moved through macropores, mm; inputRate lowered by it.
  virtual double ComputeMacroporeInfiltration(int32_t soilType, double& inputRate, double tauMs,
                                              ColumnView& column);
  virtual void ComputeFluxDivergence(int32_t top, int32_t n, double* out, const double* flux,
                                     const double* a, const double* b, int32_t dtSeconds);
  virtual void LimitLayerValues(int32_t top, int32_t n, double* values, const double* reference,
                                const double* increments, const double* flux,
                                double lowerBoundary, double surfaceFallback,
                                double surfaceValue, bool clamp);
  ColumnSettings columnSettings;

  IrrigationRule* irrigationTable = nullptr;  // not owned
  int32_t groundwaterActive = 0;              // set by the application
  bool noRetention = false;
  DumpOptions dumpOptions;
  int32_t heatTransferSwitch = 0;
  int32_t layeredSnowSwitch = 0;
  SnowTypeTable* snowTypeTable = nullptr;
  double freshSnowTemperatureOffset = 0.0;

  // Sub-basins of "zonegrid_soilmodel" (owned), handed to the irrigation,
  // groundwater and routing in place of the zone grid's.
  double** subbasinGrid = nullptr;
  ZoneRecord* subbasinRecords = nullptr;
  int32_t* subbasinIndexOfCode = nullptr;
  int32_t subbasinCount = 0;
  int32_t highestSubbasinCode = 0;
  double** Qg = nullptr;  // [tracer 0..T][sub-basin 0..n], owned

 private:
  void FreeRunoffArrays();
};
