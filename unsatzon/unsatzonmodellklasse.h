// Soil water and soil heat per cell after the Richards equation, with root
// uptake, infiltration, interflow and runoff concentration per sub-basin.
//
// The constructor reads "[unsatzon_model]" with the sub-basin table,
// "[heat_transfer]", "[unsatzon_tuning]" and "[permafrost]", links and
// registers the model's grids, opens its zone statistics and point files
// and computes the start state (unsatzonmodellklasse_read.cpp, _grids.cpp,
// _init.cpp); FinishModel releases it all (_finish.cpp). The column
// physics are in unsatzonmodellklasse_column.cpp, the column solver in
// _solver.cpp, the sub-step driver and point files in _step.cpp, the
// flow-time zones and runoff concentration with the second set-up phase in
// _runoff.cpp; the state-file section is in _state.cpp, the cell dumps in
// _dump.cpp.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/dumpoptions.h"
#include "app/teilmodellklasse.h"
#include "framework/types.h"
#include "framework/zonesums.h"
#include "unsatzon/cellstep.h"
#include "unsatzon/columnsettings.h"
#include "unsatzon/dumpfiles.h"
#include "unsatzon/flowtimezones.h"
#include "unsatzon/soilheat.h"
#include "unsatzon/solutetransport.h"
#include "unsatzon/storagesection.h"

struct CellFluxValues;
struct ColumnView;
struct HeatCell;
struct HeatColumn;
struct IrrigationRule;
struct RootParameters;
struct RiverflowRecord;
struct SnowTypeTable;
struct SoluteCell;
struct SurfaceWater;
struct SubbasinGlacierEntry;
class zonalstatistic;

// Buffered rows of one point file of the control cell: the date and
// `valueCount` values per row, appended to the file when full and at the
// end of the run.
struct PointRowBuffer {
  struct Row {
    int64_t year = 0, month = 0, day = 0, hour = 0;
    double* values = nullptr;  // into `values` of the buffer
  };
  // The rows of the buffer, each bound to its zeroed values when first
  // taken: the room of all rows is reserved at once, but a run that fills
  // few of them (a short one, or one that flushes often) touches only
  // their pages instead of the whole 2 MiB of each file.
  class Rows {
   public:
    Row& operator[](std::size_t i) {
      while (bound_.size() <= i) {
        double* values = values_.get() + bound_.size() * count_;
        std::fill(values, values + count_, 0.0);
        bound_.push_back(Row{0, 0, 0, 0, values});
      }
      return bound_[i];
    }
    // Only a row taken before.
    const Row& operator[](std::size_t i) const { return bound_.at(i); }
    void Reserve(std::size_t rows, std::size_t count) {
      Release();
      count_ = count;
      bound_.reserve(rows);
      values_ = std::make_unique_for_overwrite<double[]>(rows * count);
    }
    void Release() {
      bound_ = {};
      values_.reset();
      count_ = 0;
    }

   private:
    std::vector<Row> bound_;
    std::unique_ptr<double[]> values_;
    std::size_t count_ = 0;
  };
  std::string fileName;
  int32_t valueCount = 0;
  int64_t capacity = 0;
  int64_t filled = 0;
  Rows rows;
  // Capacity PointBufferCapacity(count), no row taken yet.
  void Allocate(int32_t count);
};

class unsatzonmodellklasse : public teilmodellklasse {
 public:
  // Reads the model's sections and builds its grids and start state.
  // *error becomes 0 or the code of the failure (103 for a failure that is
  // not one of the model's codes).
  unsatzonmodellklasse(int32_t* error, DiagnosticsLog* log, StatisticsRegistryEntry* statistics,
                       int32_t capacity, const char* moduleName, const ModuleSettings& settings,
                       IrrigationRule* irrigationTable, int32_t subSteps);
  ~unsatzonmodellklasse() override;

  // ---- overrides of the sub-model base ----
  void SetSubStepCount(int32_t count) override;
  // The second set-up phase: flow-time zones, the tracers' stacks and
  // grids, runoff arrays, initial baseflow and its tracer concentrations.
  void SetupTracers(int32_t* error, int32_t count, TracerSpec* specs,
                    StatisticsRegistryEntry* registry, int32_t capacity) override;
  void ReleaseTracers() override;
  void RunStep(int64_t hour, int64_t day, int64_t month, int64_t year) override;

  // ---- own operations, in slot order ----
  // State-file section (unsatzonmodellklasse_state.cpp): the next number of
  // the open state file against the current value (1e-5 relative), and the
  // fatal report of a mismatch (71).
  virtual void CheckStoredValue(double controlValue, const char* name);
  virtual void ReportStorageMismatch(const char* name, double controlValue, double storedValue);
  // Writes the section (mode "a" after the routing's, else "w"); a file
  // that cannot be written is logged and remembered (storageWriteFailed).
  virtual void WriteStorageSection(bool append);
  // Reads and checks the section (read mode 1): 64 without the file, 71
  // without the section or on a mismatch; replaces the queues, QDd and QIi.
  virtual void ReadStorageSection();
  // The state-file name with "_" and the rank; none while the model is off.
  virtual const char* GetStorageFileName();
  // The states of other modules that the section's first line carries
  // (storagesection.h): the pieces to write at the end of the run, and what
  // the line held behind its number when the section was read (empty
  // otherwise).
  void SetCarriedStates(const std::string& pieces) { carriedToWrite = pieces; }
  const std::string& CarriedStatesRead() const { return carriedRead; }

  // The column physics (unsatzonmodellklasse_column.cpp): each operation
  // calls its kernel (columnkernels.h, columnfluxes.h, rootuptake.h,
  // groundwatertable.h, depthwindow.h) with the model's soil table and
  // columnSettings, whose groundwaterModelOn, cellSize and nodata come
  // from the object at each call, so that an overriding class may change
  // the scheme.
  virtual double ComputeDarcyFlux(double conductivity, double headUpper, double headLower,
                                  double thicknessUpper, double thicknessLower);
  virtual double LimitFluxToCapacity(int32_t k, int32_t soilType, ColumnView& column, double dt);
  // Mean relative saturation (mode other than 1) or water in m (mode 1) of
  // the window [top, bottom] m below the surface of a cell of soil type
  // soilType; bottom 9999 is the whole column.
  virtual double ComputeMeanSaturation(int32_t soilType, const double* thickness,
                                       const double* theta, int32_t mode, double top,
                                       double bottom);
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
  // Returns whether theta_trial holds the contents of the fluxes as they
  // stand (see the kernel).
  virtual bool RedistributeExcessWater(int32_t row, int32_t col, int32_t maxPasses,
                                       int32_t soilType, double dt, ColumnView& column);
  // Returns the largest change; clampWater the water (m) the clamp of the
  // contents into [0, 1] added. trialsCurrent: what RedistributeExcessWater
  // returned, the fluxes untouched since.
  virtual double UpdateWaterContent(int32_t row, int32_t col, int32_t iteration, double dt,
                                    ColumnView& column, int64_t& averagingCounter,
                                    double& clampWater, bool trialsCurrent);
  // River infiltration and exfiltration of the cell into river_in and
  // river_out and their totals (groundwater model on); the river water taken
  // is reserved in the river's record.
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
  // Solute transport of the cell's column in an internal step after its
  // water (unsatzonmodellklasse_tracers.cpp over solutetransport.h): the
  // tracers move between the layers and out, then leave the surface with
  // the direct flow. surface: the step's surface water after its balance;
  // pond the ponding storage after it.
  virtual void TransportSolutes(CellStep& cell, ColumnView& column, const SurfaceWater& surface,
                                double pond);
  // Point-file and statistics output: a buffer that holds rows appends
  // its values first..last (last 0: to the layer count) to its file.
  virtual void WriteBufferedRows(PointRowBuffer& buffer, int32_t first, int32_t last);
  // The control cell's rows still in the point files' buffers.
  void WriteControlCellRows(bool withTemperature);
  virtual void FlushOutputBuffers();
  // "Max_Pumping" = the drainable pore volume (theta_sat - field capacity)
  // of the layers from the table layer down to the last but one, mm; only
  // with the irrigation table.
  virtual void ComputeDrainablePoreVolume();
  // After the snow model's annual glacier update has refreshed its glacier
  // list: the glacier sub-basin records again, by the code of the set-up,
  // so that the runoff concentration keeps the glacier runoff of a
  // sub-basin that gained its first glacier (unsatzonmodellklasse_glaciers.cpp).
  // Called after the runoff concentration of that step, whose glacier runoff
  // the snow model's reservoirs still wrote by the old list. Collective.
  virtual void RefreshGlacierSubbasins();
  // Whether the snow model writes the glacier runoff of the step into Qg
  // (on, with glaciers). Without it Qg holds the last step's total, which
  // the runoff concentration must not take for glacier runoff.
  virtual void SetGlacierRunoffFromSnow(bool delivered);
  virtual void BuildFlowTimeZones();
  // Qg: per tracer (0 = water) and sub-basin the runoff of the step, mm;
  // none while the model is off, 57 when it is on and Qg is missing.
  virtual double** GetTotalRunoff();
  // The recession constants per sub-basin, minutes; none while off.
  virtual double* GetInterflowRecession();
  virtual double* GetDirectRunoffRecession();
  // Per-tracer arrays per sub-basin (57 when missing); none while off.
  virtual double** GetDirectRunoff();
  virtual double** GetInterflow();
  virtual double** GetBaseflow();
  // The glacier runoff of the step per sub-basin (0..n, mm) that the snow
  // model wrote and the runoff concentration took into Qg; valid on
  // process 0 after ConcentrateRunoff. None while off or without glaciers.
  const double* GetGlacierRunoff() const;
  virtual RiverflowRecord* GetRiverflowTable();
  virtual void BeginTimeStep(int64_t hour, int64_t day, int64_t month, int64_t year);
  virtual void ConcentrateRunoff(int64_t hour, int64_t day, int64_t month, int64_t year);
  // Releases the module (called instead of ReleaseModule); the flag tells
  // whether the routing wrote the state file first.
  virtual void FinishModel(bool routingWroteFirst);
  virtual int32_t GetStorageReadMode();
  virtual void AdaptToGroundwaterTable(int32_t externalTimeStep);
  // Water moved through macropores, mm; inputRate lowered by it.
  virtual double ComputeMacroporeInfiltration(int32_t soilType, double& inputRate, double tauMs,
                                              ColumnView& column);
  // Lake cells from the section; 0, or the code of a refusal.
  virtual int32_t InitLakes(const char* section);
  virtual void SetNoRetention(bool on);
  // Soil heat (unsatzonmodellklasse_heat.cpp over the kernels of
  // soilheat.h): conductivity of layers top_layer + 1..n (-9999 above), the
  // liquid slope turned into the latent term in place, the explicit
  // scheme's fluxes (heat_flux of the heat arrays).
  virtual void ComputeThermalConductivity(int32_t soilType, ColumnView& column,
                                          double* conductivity);
  virtual void ComputeLatentHeatTerm(int32_t soilType, ColumnView& column, double* latent);
  virtual void ComputeHeatFluxes(ColumnView& column, HeatColumn& heat, double lowerTemperature,
                                 double surfaceTemperature);
  virtual void ComputeFluxDivergence(int32_t top, int32_t n, double* out, const double* flux,
                                     const double* a, const double* b, int32_t dtSeconds);
  virtual void LimitLayerValues(int32_t top, int32_t n, double* values, const double* reference,
                                const double* increments, const double* flux,
                                double lowerBoundary, double surfaceFallback,
                                double surfaceValue, bool clamp);
  // The implicit sub-step of dt s of the cell's heat (method 11 and more).
  virtual void SolveHeatEquation(int32_t row, int32_t col, ColumnView& column, HeatColumn& heat,
                                 HeatCell& cell, double dt);
  virtual void RunPreSpinUpStep(int64_t hour, int64_t day, int64_t month, int64_t year);
  virtual void FinishPreSpinUp();
  virtual void SetDumpOptions(const DumpOptions& options);
  virtual void SelectInputGrid(bool interceptionFirst);
  // The switch of "[LayeredSnowModel]" (0 without the section).
  virtual int32_t ReadLayeredSnowModel();
  virtual void ReadLayeredSnowProperties();
  virtual void RegisterSnowLayerGrids();
  virtual bool IsHeatTransferOn();
  virtual bool IsLayeredSnowOn();
  virtual SnowTypeTable* GetSnowTypeTable();
  virtual double GetFreshSnowTemperatureOffset();
  // The layer update of the cell (snowlayers.h) on its snow levels and
  // column; temperature: the column's temperatures. Returns the water (mm)
  // that leaves the snow.
  virtual double UpdateSnowLayers(int32_t row, int32_t col, ColumnView& column,
                                  double* temperature);

  // Water in m of the top `bottom` m of the column (ComputeMeanSaturation
  // from the surface, mode 1; 1 for a window of at most 1e-8 m).
  double ComputeMeanWaterContent(int32_t soilType, const double* thickness, const double* theta,
                                 int32_t mode, double bottom);

  // Cell dumps (unsatzonmodellklasse_dump.cpp). At the start of an internal
  // step with dumps on: this thread's snapshot of the column. After its
  // iteration: the trigger, the files, the stop (199) or the repairs.
  void SnapshotForDump(int32_t row, int32_t col, const ColumnView& column, double inputRate,
                       int32_t rootZoneLayers, double meanSuction);
  void CheckForDump(int32_t row, int32_t col, int32_t internalStep, int32_t internalSteps,
                    double dt, int32_t soilType, ColumnView& column);
  ColumnDumpState* DumpSnapshotOfThisThread();
  // The arrays and values of the column that a dump file holds.
  void CaptureColumn(ColumnDumpState* target, int32_t row, int32_t col, const ColumnView& column,
                     double inputRate, int32_t rootZoneLayers, double meanSuction);

  // ---- options and parameters of "[unsatzon_model]" ----
  int32_t solverMethod = 0;  // 2 fixed, 3 dynamic internal time step
  int32_t surfaceInteraction = 0;
  int32_t pondOption = 0;
  int32_t drainageOption = 0;
  int32_t clayOption = 0;
  double kSatClay = 0.0;
  double ini_gw_level = 0.0;
  std::string storageFileName;  // with "_" and the rank
  int32_t controlRow = 0;       // 0: no control point
  int32_t controlCol = 0;
  double dParameterMinStep = 0.0;  // s, solverMethod 3

  // ---- numerical settings ----
  double max_error = 1e-5;
  double max_iterations = 100.0;
  double reducedKsatPermafrost = 1e-9;

  // ---- soil heat ("[heat_transfer]") ----
  int32_t heatTransferSwitch = 0;
  int32_t heatMethod = 0;
  double dTModLowBoundBase = 12.0;
  double dTModLapseRate = -0.007;
  double dTModCDrySoil = 800.0;
  double dTModRhoDrySoil = 1500.0;
  double dTModLamDrySoil = 0.58;
  double dTModKmin = 1e-10;
  double dTModLamWat = 0.5562;
  double dTModLamIce = 2.33;
  double dTModCWater = 4187.0;
  double dTModCIce20 = 1940.0;
  double dTModCIce0 = 2090.0;
  double dTModLatHeat = 334000.0;
  double dTModRhoWater = 1000.0;
  double dTModFactor = 1.22;
  double dTModSEForStat = 0.5;
  double dTModShortestStep = 60.0;
  double dTModLongestStep = 1800.0;
  double dTModNFactorFreezing = 1.0;
  double dTModNFactorThawing = 1.0;
  int32_t heatFluxLowerBoundary = 0;
  bool initTemperatureProfile = false;

  // ---- sub-basins of "zonegrid_soilmodel" (owned tables, the registry's
  // grid), handed to the irrigation, groundwater and routing ----
  double** subbasinGrid = nullptr;
  ZoneRecord* subbasinRecords = nullptr;
  int32_t* subbasinIndexOfCode = nullptr;
  int32_t subbasinCount = 0;
  int32_t highestSubbasinCode = 0;
  // Sub-basin table, indices 1..subbasinCount.
  std::vector<double> subbasinCodes;
  std::vector<double> kelsqd;  // minutes
  std::vector<double> kelsqi;  // minutes
  std::vector<double> channelNetworkDensity;
  std::vector<double> kelsqlat;  // 1 / the read value; infinity for 0
  std::vector<double> QBRedFaktor;
  std::vector<double> SnowRunoff_fraction;

  int32_t landuseLayerCount = 1;  // K
  int32_t layerCount = 0;         // L
  SubbasinGlacierEntry* glacierSubbasins = nullptr;  // [0..n]; none without glaciers
  bool glacierRunoffFromSnow = false;  // the snow model writes glacier runoff into Qg
  std::vector<double> glacierRunoffOfStep;  // [0..n], mm, on process 0
  std::string optionTag;
  bool siltingUpInputKind = false;  // 1: "SurfStorSiltingUp"
  double** siltingUpInput = nullptr;

  IrrigationRule* irrigationTable = nullptr;  // not owned
  int32_t groundwaterModelOn = 0;             // set by the application
  bool noRetention = false;
  DumpOptions dumpOptions;
  // Cell dumps: one snapshot per thread while dumps are on (none without),
  // and the triggers counted over all threads and cells of the process.
  std::vector<ColumnDumpState> dumpSnapshots;
  // Per thread with dumps: the cell under way, its internal step (1..n)
  // and the input rate the thread's last internal step left (m/s).
  struct DumpCellTrack {
    int32_t row = -1, col = -1, step = 0;
    double inputRate = 0.0;
  };
  std::vector<DumpCellTrack> dumpTracks;
  std::atomic<int64_t> dumpCounter{0};
  int32_t layeredSnowSwitch = 0;
  SnowTypeTable* snowTypeTable = nullptr;
  double freshSnowTemperatureOffset = 0.0;
  // ---- layered snow (unsatzonmodellklasse_snowlayers.cpp) ----
  int32_t snowLayerCount = 0;  // nSnow: levels 1..nSnow of the snow stacks
  int32_t layeredSnowMethod = 0;  // read, not used
  double layeredSnowMaxDensity[2] = {};  // read, not used
  double dWaterHoldingCapacity = 0.1;
  // Names and write codes of the snow stacks and "upperIndexSnow", in the
  // order of the section.
  enum SnowStack { kSwes, kSwel, kTemperSnow, kThetaSnow, kHhydSnow, kHgeoSnow, kQuSnow,
                   kThickSnow, kDensSnow, kUpperIndexSnow, kSnowStackCount };
  std::string snowFileNames[kSnowStackCount];
  int32_t snowWriteCodes[kSnowStackCount] = {};
  double*** snowStacks[kSnowStackCount] = {};  // null for the grid and without heat
  // Their registry entries and that of "upperIndexSnow" (0: not registered).
  int32_t snowEntries[kSnowStackCount] = {};
  double** upperIndexSnow = nullptr;
  // The snow model's grids (not owned; null when not registered).
  double** snowSurfaceTemperature = nullptr;  // "surftemp"
  double** snowEnergyBalance = nullptr;       // "EnergyBalance"
  double** rainFraction = nullptr;
  double** snowStorageLiquid = nullptr;
  double** snowStorageTotal = nullptr;
  double** meltFromSnowcover = nullptr;
  // The water the snow hands down (level 0 of the liquid stack), taken once
  // per model step in its first soil sub-step (own rows, not registered).
  double** snowHandDown = nullptr;
  bool snowHandDownTaken = false;
  bool initSnowProfile = false;
  bool LayeredSnowInColumn() const { return layeredSnowSwitch > 0 && snowLayerCount > 0; }
  const SoilRecord* SnowRecord() const;
  void CompleteHeatValues(SoilRecord& record);
  // One snow stack of levels 0..nSnow from its file (13 for another level
  // count) or cold-started by `fill`, with its 2-D grid, registered.
  void MakeSnowStack(SnowStack which, const char* name, bool fromFile, bool first);
  // The snow part of the column set-up of a cell (and its water input).
  void SetUpSnowColumn(int32_t r, int32_t c, ColumnView& column, double* temperature);
  // After the heat sub-steps of an internal step (before = true) and after
  // its water iteration: the layer update, the release into the soil, the
  // new top layer; the water that leaves the snow goes to the cell's sums.
  void StepSnowLayers(CellStep& cell, ColumnView& column, bool beforeIteration);
  // The write-back of the snow levels and totals at the end of the cell.
  void WriteBackSnowColumn(const CellStep& cell, const ColumnView& column, double* temperature);
  void InitSnowTemperatureProfile();
  // The step's output of "upperIndexSnow" and the snow stacks.
  void OutputSnowLayers();
  // The cell's snow levels and totals into a dump snapshot.
  void CaptureSnowLevels(ColumnDumpState* target, int32_t row, int32_t col) const;
  void FreeSnowLayers();
  ColumnSettings columnSettings;
  double** Qg = nullptr;  // [tracer 0..T][sub-basin 0..n], owned
  // The state file while its section is read or written.
  std::FILE* storageFile = nullptr;
  // The section could not be written: the model end finishes, then the run
  // ends with 64.
  bool storageWriteFailed = false;
  std::string carriedToWrite;
  std::string carriedRead;

  // ---- output names read from the control file ----
  // Zone statistics, in the order of their lines; Substeps with method 3,
  // Thaw from "[heat_transfer]", Immo with the glacier grids.
  enum Statistic {
    kQdrain, kGwstand, kGwn, kSb1, kSb2, kRoot, kInfex, kPond, kQd, kQi, kQb, kQg, kGwin,
    kGwex, kMacro, kInfilt, kSubsteps, kThaw, kImmo, kStatisticCount
  };
  struct ZoneStatistic {
    char fileName[1201] = {};
    int32_t code = 0;
    ZoneRecord* records = nullptr;
    zonalstatistic* table = nullptr;
  };
  ZoneStatistic statistics[kStatisticCount];
  // Output grids, in the order of their control-file pairs; Substeps with
  // method 3, TemperStack and ThawDepth from "[heat_transfer]".
  enum OutputName {
    kSb1Grid, kSb2Grid, kRootGrid, kThetaStack, kHeadStack, kGeodeticStack, kQDownStack,
    kGwstandGrid, kGwThetaGrid, kGwnGrid, kGwLevelGrid, kQdrainGrid, kSaturationGrid,
    kInfexGrid, kQdGrid, kQiGrid, kBaseflowGrid, kGwinGrid, kGwexGrid, kPondGrid, kUpriseGrid,
    kPercolationGrid, kMacroGrid, kIrrigGrid, kSubstepsGrid, kTemperStack, kThawDepthGrid,
    kOutputNameCount
  };
  std::string outputFileNames[kOutputNameCount];
  int32_t outputWriteCodes[kOutputNameCount] = {};
  // Point files of the control cell, in the order of their lines.
  enum PointFile { kQbottom, kThetaFile, kHhyd, kOtherdata, kEtr, kInterflowFile, kTemperature,
                   kPointFileCount };
  PointRowBuffer pointFiles[kPointFileCount];
  bool controlCellHere = false;  // this process owns the control cell

  // ---- grids ----
  // Every grid and stack this model allocated, with its registry index (0:
  // not registered), in the order made; FinishModel frees them.
  struct OwnedGrid {
    double** grid = nullptr;
    double*** stack = nullptr;
    int32_t first = 0, last = 0;  // rows
    int32_t index = 0;
  };
  std::vector<OwnedGrid> ownedGrids;
  int32_t heldFirst = 0, heldLast = 0;  // own rows with a halo row on each side
  // Linked from other modules (not owned). Per vegetation layer 1..K (and
  // 0..K for the transpiration), each of K + 1 pointers.
  std::vector<double**> landuseGrids, rootDepthGrids, coverageGrids, laiGrids, canopyGrids,
      interceptionResistanceGrids, roughnessGrids, potTranspirationGrids, realTranspirationGrids;
  double** soilEvaporationResistance = nullptr;
  double** albedo = nullptr;
  double** potentialEvaporation = nullptr;
  double** realEvaporation = nullptr;
  double** slopeAngle = nullptr;
  double** soilTypes = nullptr;
  double** gwStorageCoeff = nullptr;
  double** gwKx = nullptr;
  double** gwKy = nullptr;
  double** maxPondingStorage = nullptr;
  double** drainageDepth = nullptr;
  double** drainageDistance = nullptr;
  double** clayDepth = nullptr;
  double** snowStorageSolid = nullptr;
  double** flowTimes = nullptr;
  double** airTemperature = nullptr;
  double** irrigationCodes = nullptr;
  double** glacierShare = nullptr;  // "GlacierizedCells" or "ice_firn"
  double** glacierizedCells = nullptr;
  double** glacierizedCellsOld = nullptr;
  double** glacierMassBalance = nullptr;
  double** iceFirn = nullptr;
  double** permafrostThawDepth = nullptr;
  double** hruGrid = nullptr;
  double** masterHruGrid = nullptr;
  double** elevation = nullptr;  // registry entry 2
  // Registered by this model (owned; in ownedGrids).
  double** groundwaterDistance = nullptr;
  double** pondingStorage = nullptr;
  double*** geodeticHeads = nullptr;
  double*** theta = nullptr;
  double*** hydraulicHeads = nullptr;
  double** lowerBoundaryTemperature = nullptr;  // linked or owned
  bool lowerBoundaryOwned = false;
  double** heatFluxLowerBoundaryGrid = nullptr;
  double*** soilTemperature = nullptr;
  double** baseflow = nullptr;
  double** groundwaterLevel = nullptr;
  double** thetaInGwLevel = nullptr;
  double*** qDown = nullptr;
  double** qDownExt = nullptr;
  double** sb1 = nullptr;
  double** meanThetaInRootZone = nullptr;
  double** irrigationAmounts = nullptr;
  double** maxPumping = nullptr;
  double** sbLow = nullptr;
  double** sbHigh = nullptr;
  double** etr2etp = nullptr;  // owned only when registered here
  double** gwTableExtern = nullptr;
  double** balance = nullptr;
  double** tangensBeta = nullptr;
  double** drainageLevel = nullptr;

  // ---- the step (unsatzonmodellklasse_solver.cpp, _step.cpp, _runoff.cpp) ----
  // The column solver over the own rows (one parallel region).
  void SolveColumns(int64_t hour, int64_t day, int64_t month, int64_t year);
  // One internal step of one cell on its column: surface water, macropores,
  // root uptake, baseflow, the Richards iteration, the groundwater table,
  // the surface balance, and the step's amounts added to the cell's sums.
  virtual void RunInternalStep(CellStep& cell, ColumnView& column);
  // Member cells of the hydrologic response units take their master's
  // state (parallel region; 33 for a unit without a master here).
  void CopyMasterHruState();
  // Rows 1..filled of a buffer with the values 0..valueCount-1, or
  // first..last (last 0: the layer count); the buffer is empty afterwards.
  void AppendRowsToFile(PointRowBuffer& buffer);
  void AppendRowRangeToFile(PointRowBuffer& buffer, int32_t first, int32_t last);
  // Writes the tracer point rows still buffered and frees the runoff arrays
  // and the tracer data (the stacks and grids go with the model's grids).
  void ReleaseTracerData();
  // The water input grid of the soil surface: "snowcover_outflow", the
  // layer-0 throughfall or "precipitation", in the order the flag gives.
  void SelectSoilInputGrid(bool interceptionFirst);
  // Cell dumps (unsatzonmodellklasse_dump.cpp): the copy of the column
  // before an internal step and the trigger after it, with the input rate
  // the step left; nothing without dumps.
  void CopyColumnForDump(const CellStep& cell, const ColumnView& column);
  void DumpCellIfTriggered(const CellStep& cell, ColumnView& column, double inputRate);

  // Grids of the step, looked up once by name (null: absent).
  struct StepGrids {
    bool bound = false;
    double** directflow = nullptr;
    double** interflow = nullptr;
    double** macropore = nullptr;
    double** recharge = nullptr;
    double** percolation = nullptr;
    double** uprise = nullptr;
    double** infiltrationExcess = nullptr;
    double** totalInfiltration = nullptr;
    double** sb2 = nullptr;
    double** root = nullptr;
    double** substeps = nullptr;
    double** drainageFlow = nullptr;
    double** riverInfiltration = nullptr;
    double** riverExfiltration = nullptr;
    double** qDownGrid = nullptr;  // the plain grid of the "q_down" stack
    double** saturation = nullptr;
  };
  StepGrids stepGrids;
  void BindStepGrids();
  double** soilInputGrid = nullptr;
  bool interceptionFirstFlag = false;
  // Flow-time zones: zones per sub-basin [1..n], the queues of direct
  // runoff and interflow [tracer][sub-basin] with slots 0..maxzeit.
  std::vector<double> maxzeit;
  std::vector<std::vector<FlowTimeQueue>> zoneFZT_QD, zoneFZT_QI;
  // The step's cell contributions to the queues, summed exactly and folded
  // into process 0's queues at the end of the step, so that the runoff
  // does not depend on how the cells are split among the processes: the
  // queues of process 0 hold the whole sub-basins, the others stay empty.
  // One record per slot of queue q (0: QD, 1: QI) of tracer t and
  // sub-basin sb, at FlowTimeRecord(t, q, sb) + slot.
  ZoneSums flowTimeSums;
  std::vector<int32_t> flowTimeOffsets;
  int32_t FlowTimeRecord(std::size_t t, int q, std::size_t sb) const {
    return flowTimeOffsets[(2 * t + static_cast<std::size_t>(q)) * maxzeit.size() + sb];
  }
  // Sizes flowTimeSums to the queues.
  void SizeFlowTimeSums();
  // Collective, at the end of a step: the step's contributions of all
  // processes added to process 0's queues. The queues other processes read
  // from their state files go with the first fold.
  void FoldFlowTimeSums();
  bool queuesReadOnEveryProcess = false;
  // The baseflow's sums by sub-basin of the step, for water and tracers
  // (index 0 and 1..tracerCount), reduced to process 0 at its end.
  std::vector<ZoneSums> baseflowSums;
  // Where the cells of the statistics pass after a sub-step add: the sums
  // above and the statistics' own, or one thread's copies of them, which
  // the pass merges in thread order (the sums are exact, so the split of
  // the rows among the threads changes no bit).
  struct StepSumTargets {
    ZoneSums* flowTime = nullptr;
    ZoneSums* baseflow = nullptr;  // [0..tracerCount]
    ZoneSums* tables[kStatisticCount] = {};
  };
  struct ThreadStepSums {
    ZoneSums flowTime;
    std::vector<ZoneSums> baseflow;
    ZoneSums tables[kStatisticCount];
  };
  std::vector<ThreadStepSums> threadStepSums;
  // The targets of one thread's copies (threadStepSums holds the thread),
  // sized like the sums they stand for.
  StepSumTargets ThreadTargets(std::size_t thread);
  // Adds one own cell's values of the sub-step to the targets.
  void AddCellStepSums(int32_t r, int32_t c, const StepSumTargets& to);
  // Per tracer (0 = water) and sub-basin, mm per model step: what leaves
  // slot 1 (QD, QI), the storages' outflow (QDd, QIi) and the baseflow.
  double** QD = nullptr;
  double** QI = nullptr;
  double** QBb = nullptr;
  double** QDd = nullptr;
  double** QIi = nullptr;
  // Water the clamp of the water contents into [0, 1] added (negative:
  // removed) on this process, mm over a cell's area (one exact sum), and how
  // often it acted.
  ExactSums clampWaterTotal{1};
  int64_t clampEvents = 0;
  // Internal steps and iterations of this process (benchmarks).
  int64_t internalStepTotal = 0;
  int64_t iterationTotal = 0;
  bool ownershipLinked = false;

  // ---- exchange with the rivers, external groundwater table and lake
  // cells (unsatzonmodellklasse_river.cpp, _lakes.cpp); the external table
  // is columnSettings.externalTableInUse ----
  // One record per sub-basin index 0..n, only with the groundwater model.
  RiverflowRecord* riverflow_table = nullptr;
  double** riverDepth = nullptr;  // m below the surface
  double** riverWidth = nullptr;  // m
  double** riverLinks = nullptr;  // code of the sub-basin whose river flows through the cell
  double** kolmation = nullptr;   // leakage coefficient of the bed, 1/s
  double** aquiferThickness = nullptr;
  double** lakeCodes = nullptr;
  int32_t lakeModelling = 0;  // 0: lake cells are ordinary cells
  int32_t lakeInitMethod = 0;
  // Field capacity per soil type and layer (the external table).
  std::vector<std::vector<double>> fieldCapacities;
  // The river grids and statistics and the riverflow table (set-up).
  void SetupRiverExchange();
  // Index of the sub-basin the cell's river link names; 199 when it names none.
  int32_t RiverLinkIndex(int32_t row, int32_t col);
  // The river water the cell took in the internal step, booked into the
  // river's takenVolume in place of its reservation.
  void BookRiverInfiltration(int32_t row, int32_t col, double dt, ColumnView& column);
  // A lake cell with at least 1 mm of ponded water (lake model on).
  bool LakeHoldsWater(int32_t row, int32_t col, double pond) const;
  // ---- soil heat: the cell loop's part and the start profiles
  // (unsatzonmodellklasse_heat.cpp, _prespinup.cpp) ----
  // Per-record values of the heat step, made before the cell loop: the
  // saturated-case conductivity powers and the thaw-depth thresholds per
  // soil type and layer.
  struct SoilHeatTables {
    bool ready = false;
    std::vector<std::vector<double>> solidSat, waterSat;
    std::vector<std::vector<double>> freezeThreshold;
    // The same powers for the levels 1..nSnow of the snow type the column
    // uses (empty without layered snow).
    std::vector<double> snowSolidSat, snowWaterSat;
  };
  SoilHeatTables soilHeatTables;
  void PrepareSoilHeat();
  HeatModel CurrentHeatModel() const;
  // With the explicit heat method: one WARNING on process 0 for every soil
  // type of the cells of any process whose layers can pass the explicit
  // step's stability limit at the longest heat sub-step (collective).
  void WarnOfUnstableExplicitHeat();
  // Loads the cell's temperatures, its boundaries and n-factor, and runs
  // the trial step: the heat sub-steps the model step asks for.
  int32_t BeginCellHeat(CellHeatStep& heat, ColumnView& column, int32_t r, int32_t c,
                        double solidSnow);
  // The heat sub-steps of one internal water step (solver step 5.8).
  void RunHeatSubSteps(CellStep& cell, ColumnView& column);
  // Thaw depth, frozen groundwater thickness and the write-back of the
  // temperatures at the end of the cell.
  void EndCellHeat(const CellHeatStep& heat, const ColumnView& column, int32_t r, int32_t c);
  double** thawDepthGrid = nullptr;         // "ThawDepthTMod"
  double** frozenGroundwaterGrid = nullptr;  // "frozenSoilInGroundwater"
  bool heatGridsBound = false;
  void BindHeatGrids();
  // The straight start profile of every own cell (first step).
  void InitSoilTemperatureProfile();
  // Pre-spin-up: the degree-day grids and counters.
  struct PreSpinUpState {
    double** freezing = nullptr;  // "FreezingDegreeDays"
    double** thawing = nullptr;   // "thawingDegreeDays"
    double** daily = nullptr;     // "DailyTemperature"
    double** annual = nullptr;    // "AnnualTemperature"
    int32_t index[4] = {};        // their registry entries (0: not registered here)
    bool ownFreezing = true;      // false when the freezing grid was registered before
    int64_t dayStepCount = 0;
    int64_t stepCount = 0;
    bool warnedHourZero = false;
  };
  PreSpinUpState preSpinUp;
  void AccumulateDegreeDays(bool endOfDay);
  void ComputeInitialSoilTemperature(double years);
  // Frees the grids the pre-spin-up made (and their registry entries).
  void ReleasePreSpinUpGrids(bool unregister);

  // ---- solute transport (unsatzonmodellklasse_tracers.cpp) ----
  // Per tracer 1..tracerCount: the soil's tracer storage (levels 0..L, level
  // 0 the surface water; concentrations for an evaporating tracer, amounts
  // in mm x concentration otherwise) with the grids registered around it.
  struct SoluteTracer {
    double*** stack = nullptr;          // owned (ownedGrids)
    double** concentration = nullptr;   // registered with the stack
    double** directRunoff = nullptr;    // "_CONC_QD_<t>_": per sub-step, see the step
    double** interflow = nullptr;       // "_CONC_QI_<t>_"
    // Amount the cell's baseflow (river exfiltration with the groundwater
    // model) carried out in the sub-step (owned, not registered).
    double** baseflowOut = nullptr;
    double** groundwater = nullptr;     // the groundwater model's tracer grid (not owned)
    double** siltingUp = nullptr;       // silting-up flux grid (not owned), or none
    double** input = nullptr;           // input flux grid (not owned)
    // Decay factor of a sub-step as the set-up left it in the shared
    // TracerSpec (the steps use their own, whatever another module left there).
    double decayPerSubStep = 1.0;
    int32_t stackIndex = 0;
    PointRowBuffer point;  // the control cell's rows (its owner only)
    // Amounts this process's cells gave to the baseflow and the river,
    // took from the river and (net) from the groundwater model, and lost
    // by decay, over the run.
    double exchange[kSoluteExchangeSlots] = {};
  };
  std::vector<SoluteTracer> soluteTracers;  // [0] unused
  // Set-up of tracer t (from the base's SetupTracers): statistic, stack with
  // its start fill, grids and point file.
  void SetupTracer(int32_t t, StatisticsRegistryEntry* registry, int32_t capacity) override;
  // Concentration grids (and the groundwater model's grids) from the
  // stacks at the groundwater layer, and the start baseflow concentration
  // of the sub-basins into Qg[t] (after the water's).
  void StartTracerConcentrations();
  // The cell's tracer state for a sub-step: stack entries bound, sums cleared.
  void BeginCellSolutes(SoluteCell& work, int32_t r, int32_t c, int32_t n);
  // Internal-step parts of the column solver: the start (water contents
  // before the step, groundwater below the table), the surface mixing with
  // the input water, and (after the cell's sub-step) its runoff values.
  void StartSoluteStep(CellStep& cell, ColumnView& column);
  void MixSurfaceSolutes(CellStep& cell, const ColumnView& column, double pondBefore,
                         double pondAfter);
  void EndCellSolutes(const CellStep& cell, int32_t r, int32_t c);
  // Adds the row's exchange sums to the tracers' (once per row and tracer).
  void EndRowSolutes(const SoluteCell& work);
  // The serial pass of a sub-step: the queues and baseflow sums of one cell
  // (its unglaciated share `open`), and the control cell's point rows.
  void AddCellTracerSums(int32_t r, int32_t c, int32_t z, int32_t slot, double w, double open,
                         const StepSumTargets& to);
  void BufferTracerPointRows();
  void BeginTracerStep();
  // Rank 0, per sub-basin: the tracers' outlet values and storages (with
  // the water's storage before its step).
  void ConcentrateTracerStorages(int32_t sb, double a, double b, double oldQDd, double oldQIi);
  // Every process: concentration grids, stacks, baseflow and total runoff.
  void ConcentrateTracers();
  void FlushTracerOutput();

 protected:
  // Steps of the constructor (the _read, _grids and _init files).
  void Construct(StatisticsRegistryEntry* statistics, int32_t capacity);
  void ReadModelSection();
  void ReadSubbasinTable();
  void ReadHeatTransferSection();
  void ReadTuningSection();
  void ReadPermafrostSection();
  void ReopenControlFile();
  void CloseControlFileOrFail();
  std::string ReadName(const char* prompt);
  void LinkGrids(StatisticsRegistryEntry* statistics, int32_t capacity);
  void CreateStatistic(Statistic which, const char* header, int32_t precision,
                       StatisticsRegistryEntry* statistics, int32_t capacity);
  void RegisterGrids();
  double** NewOwnGrid(bool fullOnRankZero, bool halo, double inside, double outside);
  double*** NewOwnStack(int32_t levels);
  void Register(const char* internalName, const std::string& file, int32_t code, double** grid,
                double*** stack, int32_t first, int32_t last);
  void ReadStartGrid(double**& grid, const std::string& file, int32_t& first, int32_t& last);
  // A stored stack of levels 0..`levels` from `file` (own rows as read); a
  // stack of another level count ends the set-up with 13 and `head`, `name`,
  // " (there are ", the count read, `countWord` and `levels`.
  void ReadStartStack(double***& stack, const std::string& file, int32_t levels,
                      const std::string& name,
                      const char* head = "wrong number of levels in stack ",
                      const char* countWord = " level, it must be ");
  void ComputeStartState();
  void WriteLowerBoundaryTemperature();
  void CompleteSoilHeatValues();
  void OpenPointFiles();
  void BuildOptionTag();
  void BuildGlacierRecords();
  void WriteStartSummary();
  void LinkHruGrids();
  // Whether cell (r, c) of this process's rows is one of its own cells.
  bool OwnCell(int32_t r, int32_t c) const;
  int32_t SoilTypeAt(int32_t r, int32_t c) const;
  // The runoff-concentration state and sub-basin table as the state file
  // section sees them.
  UnsatzonStorageState StorageState();
  // The soil water summary of "modell_<rank>.log" at "model-start" or
  // "model-end" (collective).
  void WriteSoilWaterSummary(bool atEnd);
  // At the model end: the water the clamp of the water contents moved, over
  // all processes, as a WARNING on rank 0 when there was any (collective).
  void ReportClampWater();
  // Frees what the model holds; with `unregister` its registry entries go
  // too (not from the destructor: the registry may be gone by then).
  void FreeEverything(bool unregister);

  // The statistics registry of the run (for the statistics made later).
  StatisticsRegistryEntry* statisticsRegistry = nullptr;
  int32_t statisticsCapacity = 0;
  bool statisticsCreated = false;


 private:
  void FreeRunoffArrays();
};
