// Multi-layer two-dimensional groundwater flow under the unsaturated zone.
// Layer 1 is the soil column: its head comes from the soil's water table at
// the start of every sub-step, and what it releases or takes during the
// sub-step goes back to the soil as "baseflow". Deeper layers exchange water
// with the layer above by leakage. Each layer is solved per sub-step over
// the process's own rows, by over-relaxation (method 1) or by implicit row
// sweeps (method 2).
//
// The class is spread over several files by lifecycle:
//   gwflowclass.cpp         settings of the control file, setters
//   gwflowclass_setup.cpp   grids, initial heads, control-point file, lakes
//   gwflowclass_tracers.cpp tracer set-up and release
//   gwflowclass_step.cpp    the sub-step and its row bodies
//   gwflowclass_solver.cpp  the sweeps of methods 1 and 2
//   gwflowclass_output.cpp  per-step output, control point, flush, release
// The per-cell numerics are in groundwater/gwflowkernels.h.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/teilmodellklasse.h"
#include "framework/modelobject.h"

struct IrrigationRule;
struct RiverflowRecord;
class zonalstatistic;

// One buffered row of the control-point file: the date of the model step and
// six values per layer at values[6 (j - 1) + 1 .. 6 j].
struct ControlPointRecord {
  int64_t year = 0, month = 0, day = 0, hour = 0;
  std::vector<double> values;  // 0..6n, element 0 unused
};

class gwflowclass : public teilmodellklasse {
 public:
  // Reads "[groundwater_flow]" (and "[groundwater_tuning]", "[lake_model]"),
  // looks up the input grids, makes and registers the layer grids with
  // their initial heads and creates the control-point file. *error becomes
  // 0 or the code of the failure (103 for anything but an int). The zone
  // tables of the settings are those of the soil-model zone grid.
  gwflowclass(int32_t* error, DiagnosticsLog* log, StatisticsRegistryEntry* statistics,
              int32_t capacity, const char* moduleName, const ModuleSettings& settings,
              IrrigationRule* irrigationTable, int32_t subSteps);
  ~gwflowclass() override;

  // ---- overrides of the base classes ----
  void ReleaseModule() override;
  void SetSubStepCount(int32_t count) override;
  void SetupTracers(int32_t* error, int32_t count, TracerSpec* specs,
                    StatisticsRegistryEntry* registry, int32_t capacity) override;
  void ReleaseTracers() override;
  // One sub-step of all layers; the date is the one BeginTimeStep stored.
  void RunStep(int64_t hour, int64_t day, int64_t month, int64_t year) override;

  // ---- the model's own operations ----
  virtual void ReadLakeSettings(const char* section);
  // Face transmissivities of every layer from the current heads.
  virtual void SetUpCoefficients();
  // Appends `count` records to `fileName`; error 65 (records kept) when it
  // cannot be opened.
  virtual void WriteControlPointFluxes(const char* fileName, int64_t count,
                                       ControlPointRecord* records);
  // Flow velocities of every layer from the current heads.
  virtual void ComputeFlows();
  // One sweep of method 1 over layer L; the largest measured change of this
  // process.
  virtual double SorSweep(int32_t layer);
  // One pass of method 2 over layer L; the largest change of this process.
  virtual double RowSweep(int32_t layer);
  // Cells whose head turned back against the previous sub-step's change by
  // more than maxErrorAllowed; sets oscillationSum and oscillationMax.
  virtual double CountOscillations(double** heads, double** oldHeads, double** oldOldHeads);
  virtual void BeginTimeStep(int64_t hour, int64_t day, int64_t month, int64_t year);
  virtual void WriteStepOutput(int64_t hour, int64_t day, int64_t month, int64_t year);
  virtual void SetTotalRunoffArray(double** runoff);
  virtual void SetRiverflowTable(RiverflowRecord* table);
  virtual void FlushOutputBuffers();

  // ---- settings ----
  int32_t solutionMethod = 0;  // 1 over-relaxation, 2 row sweeps
  int32_t maxIterations = 0;
  double maxErrorAllowed = 0.0;
  double alpha = 0.0;  // weight of the new time level (method 1)
  double sorParameter = 0.0;
  bool adaptiveRelaxation = false;  // sorParameter <= 0
  int32_t layerCount = 0;
  int32_t controlRow = 0, controlColumn = 0;  // 0 0: no control point
  char controlPointFile[kTextBufferSize] = {};
  int32_t pondFlag = 0;
  bool usePond = false;
  double frozenDepthScaling = 1.0;
  int32_t lakeFlowControl = 0, lakeInitMethod = 0;
  double** totalRunoff = nullptr;             // not owned, not read
  RiverflowRecord* riverflowTable = nullptr;  // not owned, not read
  IrrigationRule* irrigationTable = nullptr;  // not owned; [0].code = number of rules

  // ---- run-time measures ----
  int32_t iterationCount = 0;  // sweeps of the current layer
  // Model steps begun (BeginTimeStep); per layer the sub-steps whose sweeps
  // of method 1 ended at maxiter above maxerror_allowed, and the step of
  // the last WARNING about it (one per layer and step).
  int64_t stepNumber = 0;
  std::vector<int64_t> unconvergedSubSteps, unconvergedWarnedStep;
  double relaxationSum = 0.0, relaxationCount = 0.0;
  double largestChange = 0.0;
  int64_t oscillationCount = 0;
  double oscillationSum = 0.0, oscillationMax = 0.0;
  std::vector<std::vector<double>> oscillationRows;  // per own row: its oscillating cells' changes

  // ---- one layer: its inputs, the grids it makes and their entries ----
  struct Layer {
    // File names and write codes of the control file.
    std::string headFile, oldHeadFile, flowXFile, flowYFile, balanceFile;
    int32_t headCode = 0, flowXCode = 0, flowYCode = 0, balanceCode = 0;
    // Inputs (not owned).
    double** thickness = nullptr;
    double** kx = nullptr;
    double** ky = nullptr;
    double** storage = nullptr;
    double** fixedHead = nullptr;
    double** fixedFlux = nullptr;
    double** kolmation = nullptr;  // to the layer below; none for the last layer
    int32_t thicknessIndex = 0;
    // Grids made here, over the held rows (owned).
    double** head = nullptr;
    double** oldHead = nullptr;
    double** oldOldHead = nullptr;
    double** iterationHead = nullptr;
    double** transX = nullptr;
    double** transY = nullptr;
    double** flowX = nullptr;
    double** flowY = nullptr;
    double** balance = nullptr;
    double** leakage = nullptr;
    double** upperLimit = nullptr;
    int32_t headIndex = 0, oldHeadIndex = 0, oldOldIndex = 0, iterationIndex = 0;
    int32_t transXIndex = 0, transYIndex = 0, flowXIndex = 0, flowYIndex = 0;
    int32_t balanceIndex = 0, leakageIndex = 0, upperLimitIndex = 0;
  };
  std::vector<Layer> layers;  // 1..layerCount, element 0 unused

  // ---- tracers: per tracer and layer a statistic and a storage grid ----
  struct TracerLayer {
    std::vector<ZoneRecord> zoneRecords;  // the statistic's accumulator
    zonalstatistic* statistic = nullptr;  // owned
    std::unique_ptr<char[]> statisticFile;  // the statistic keeps this buffer
    std::string storageFile;
    double** storage = nullptr;  // owned, held rows
    int32_t storageIndex = 0;
  };
  struct Tracer {
    double decayPerSubStep = 1.0;  // radioactive tracers; 1 for the others
    bool radioactive = false;
    bool evaporating = false;
    std::vector<TracerLayer> layers;  // 1..layerCount
    double** scratch = nullptr;        // new concentration of the layer being balanced
    int32_t scratchIndex = 0;
  };
  std::vector<Tracer> gwTracers;  // tracer t at t - 1

  // ---- control point ----
  // Bytes of the control point's row buffer: the set-up sizes it, the log names it.
  static constexpr int64_t kControlBufferBytes = 2097152;
  std::vector<ControlPointRecord> controlRecords;  // the buffer (owner process only)
  int64_t controlCapacity = 0;
  int64_t controlCount = 0;
  bool controlPointHere = false;

  // ---- shared grids (not owned) ----
  double** elevation = nullptr;
  double** groundwaterDistance = nullptr;
  double** baseflow = nullptr;
  double** soilTypes = nullptr;
  double** cellSizeX = nullptr;
  double** cellSizeY = nullptr;
  double** glacierInput = nullptr;  // "GlacierizedCells" or "ice_firn"
  double** thawDepth = nullptr;
  double** frozenDepth = nullptr;
  double** siltingStorage = nullptr;
  double** pond = nullptr;
  // Irrigation pumped from the groundwater ("irrigation_amounts", mm of the
  // step, on cells whose "irrigation_codes" rule has origin 1); both null
  // without an irrigation table.
  double** irrigationAmounts = nullptr;
  double** irrigationCodes = nullptr;
  int32_t thawDepthIndex = -1, frozenDepthIndex = -1;
  int32_t pondIndex = -1, distanceIndex = -1;

  // ---- own work grids over the held rows ----
  double** glacierShare = nullptr;   // clamped to 0..1, refreshed each sub-step
  double** baseflowAsked = nullptr;  // m of water "baseflow" asked of the soil last sub-step
  // m asked of the soil with the next baseflow besides layer 1's release:
  // what it could not give (one layer only) and what method 1's heads miss.
  double** baseflowCarry = nullptr;
  double** volumeWork = nullptr;     // per-cell water volume of the balance (tracer statistic)
  int32_t heldFirst = 0, heldLast = -1;  // own rows with a halo row on each side
  bool setupComplete = false;

  // Method 1: the coefficients of every free cell of the layer being
  // solved, row by row (constant over the sweeps of a sub-step), the row
  // blocks and the chunks each block has swept.
  struct SorCell {
    int32_t column = 0;
    double cN = 0.0, cS = 0.0, cE = 0.0, cW = 0.0;
    double constant = 0.0;     // everything but alpha times the neighbours' current heads
    double denominator = 0.0;  // area S / dt + alpha sum C, above 0
    double measure = 1.0;      // share of the change that counts for convergence
  };
  // Cells of the process from which a sweep runs on a team of threads: the
  // pipeline hands over at every chunk, which pays only on large strips
  // (from about 20,000 cells on: on 62,500 cells and 4 threads the steps ran
  // a quarter faster than on one sweeping thread).
  int64_t sorTeamCells = 20000;
  // Whether a large strip's sweep picks team or alone by their recent times
  // per cell (tests switch it off to keep the team); the times in seconds,
  // alone unknown until its first sweep.
  bool sorTimedChoice = true;
  double sorTeamSeconds = 0.0, sorAloneSeconds = INFINITY;
  int64_t sorSweepCount = 0;
  // Rows per block and columns per chunk of the pipeline (set at the start
  // of the run, the chunk width alike on every process; tests make them
  // small to put many blocks and chunks on a small grid).
  int32_t sorBlockRows = 16;
  int32_t sorChunkColumns = 64;
  // The blocks of the own rows and the pieces of the pipeline's messages
  // for the current block height and chunk width.
  void PrepareSorBlocks();
  std::vector<SorCell> sorPlan;
  // The plan cells of row r: [sorRowStart[r - firstRow], sorRowEnd[r - firstRow]).
  std::vector<int64_t> sorRowStart, sorRowEnd;
  int64_t sorPlanCells = 0;
  std::vector<int64_t> sorCursor;
  int32_t sorPlanLayer = 0;  // layer the plan holds, 0: none
  std::vector<int32_t> blockFirst;
  std::vector<std::atomic<int32_t>> blockProgress;
  // The processes before this one in the sweep order (higher ranks, whose
  // cells come first along the rows) send the new heads of their cells
  // that this one reads, chunk by chunk; this one sends its own to the
  // processes after it. Per partner and chunk the pieces of the halo runs.
  struct PipeSlice {
    int32_t row = 0, first = 0, last = 0;
  };
  struct PipePartner {
    int32_t rank = 0;
    std::vector<std::vector<PipeSlice>> chunks;
    std::vector<double> buffer;
  };
  std::vector<PipePartner> pipeFrom, pipeTo;
  std::vector<double> blockChange, blockFactorSum, blockFactorCount;
  // Method 2: five arrays of one grid row per thread, made once.
  std::vector<std::vector<double>> rowWork;

  // ---- row bodies of the sub-step (gwflowclass_step.cpp, _solver.cpp) ----
  void StartSubStepRows(int32_t layer);
  void LeakageRows(int32_t layer);
  void SetUpCoefficientRows(int32_t layer);
  void SorSweepRows(int32_t layer, double dt);
  // Method 1: asks the soil for the water that the solved heads of layer L
  // hold beyond what flowed in (see the solver's file).
  void BookSolutionImbalance(int32_t layer);
  // The blocks 0..blocks-1 of a sweep as a pipeline of threads.
  template <class SweepBlock>
  void SweepAsTeam(const SweepBlock& sweepBlock, int32_t blocks);
  // One chunk of the rows first..last up to lastColumn with a fixed
  // relaxation factor, several rows in step (see the solver's file): the
  // largest weighted change.
  double SorChunkInStep(Layer& l, int32_t first, int32_t last, int32_t lastColumn);
  void RowSweepRows(int32_t layer, double dt);
  void ComputeFlowRows(int32_t layer);
  void BalanceRows(int32_t layer, double dt);

  // The cell tests and sizes below are asked several times per cell and
  // sub-step by every row body: defined here, so that they inline there.
  // The cell is inside the catchment and belongs to this process.
  bool OwnCell(int32_t r, int32_t c) const {
    if (r < firstRow || r > lastRow || rowRanges == nullptr) return false;
    if (c < rowRanges[r].first || c > rowRanges[r].last) return false;
    return OwnRegion(r, c);
  }
  // The cell's region is this process (outside the catchment never).
  bool OwnRegion(int32_t r, int32_t c) const {
    if (!InCatchment(r, c)) return false;
    if (mpiRegions == nullptr) return mpiSize <= 1;
    return mpiRegions[r] != nullptr && mpiRegions[r][c] == static_cast<double>(mpiRank);
  }
  bool InCatchment(int32_t r, int32_t c) const {
    return r >= 1 && r <= nrows && c >= 1 && c <= ncols && zoneGridCells != nullptr &&
           zoneGridCells[r] != nullptr && zoneGridCells[r][c] != nodata;
  }
  double CellDx(int32_t r, int32_t c) const {
    return cellSizeX != nullptr ? cellSizeX[r][c] : cellSize;
  }
  double CellDy(int32_t r, int32_t c) const {
    return cellSizeY != nullptr ? cellSizeY[r][c] : cellSize;
  }
  // Whether the process's rows pay for a team of threads: a few thousand
  // cells take less time alone than a team's start and end.
  bool Team() const { return static_cast<int64_t>(lastRow - firstRow + 1) * ncols >= 4096; }
  // Sub-step length in seconds.
  double SubStepSeconds() const;
  // Storage coefficient that method 1 (and the balance) uses at a cell of
  // layer L: S_L at or above the layer's upper limit, else S of layer 1.
  double SolutionStorage(int32_t layer, int32_t r, int32_t c) const;

 protected:
  // Steps of the constructor (gwflowclass.cpp, gwflowclass_setup.cpp).
  void ReadSettings();
  void ReadPondLine();
  void ReadLayerLines();
  void ReadTuning();
  void LookUpGrids();
  void SetLayerOneThickness();
  std::vector<int32_t> ReserveEntries(int32_t count);
  void MakeLayerGrids();
  void CreateControlPointFile();
  // A grid over the held rows with `inside` on own catchment cells and
  // `outside` elsewhere.
  double** NewHeldGrid(double inside, double outside);
  // A grid file read into a new grid over the held rows.
  double** ReadHeldGrid(const std::string& file);
  void FreeHeldGrid(double**& grid);
  // The head of a layer-1 cell at the start of a sub-step.
  double StartHead(int32_t r, int32_t c) const;
  // Every process learns the largest code of a step that may fail on some
  // processes only; all raise it together (process 0 logs `text` when it
  // did not fail itself).
  void AgreeOnFailure(int code, const std::string& text);
  // The cell that comes first in grid order among the cells that the
  // processes name (key: 0 for none, else KeyOfCell), and the text that its
  // process gives about it, on every process (collective).
  int64_t KeyOfCell(int32_t layer, int32_t r, int32_t c) const {
    return ((static_cast<int64_t>(layer) - 1) * nrows + r - 1) * ncols + c;
  }
  struct FirstCell {
    int64_t key = 0;
    std::string text;
  };
  FirstCell AgreeOnFirstCell(int64_t key, const std::string& text) const;
  // Set-up: a conductivity, thickness or storage coefficient that is nodata,
  // negative or not finite where its layer exists stops the run (33).
  void CheckLayerValues();
  // Set-up, method 2: a WARNING per layer whose exchange between rows is
  // not stable with the run's sub-step.
  void WarnOfUnstableRows();
  // Method 2: per layer the lowest bottom of its cells, and the highest
  // ground of the catchment, the bounds of the heads (collective).
  void SetHeadBounds();
  std::vector<double> lowestBottom;  // 1..layerCount
  double highestGround = NAN;
  // After the solution of a sub-step: a head that no sound solution gives
  // stops every process (collective).
  void CheckHeads();
  // At the end of the run: the sub-steps that did not converge.
  void ReportUnconverged();

  // Sub-step parts (gwflowclass_step.cpp).
  void RefreshGlacierShare();
  void BookUndeliveredBaseflow();
  void SolveLayer(int32_t layer);
  void UpdateBaseflow(double dt);
  // Water (m) that a cell's irrigation pumps in one sub-step.
  double PumpedForIrrigation(int32_t r, int32_t c) const;
  void StoreTracerConcentrations(int32_t layer);
  void BufferControlPoint();
  // All processes write the control-point buffer together (collective).
  void WriteControlPointBuffer();
  // Picks the chunk width for the run's columns, threads and processes
  // (collective), then prepares the blocks.
  void PlanSorPipeline();
  void ReceivePipeline(Layer& layer, int32_t chunk);
  void SendPipeline(const Layer& layer, int32_t chunk);
  // The coefficients of method 1 for layer L from the heads at the start of
  // the sub-step, after the fixed heads are set.
  void BuildSorPlan(int32_t layer, double dt);

  // The halo exchange of a grid held by this object.
  void Exchange(int32_t index, double** grid) { MPIExchangeHalo(index, grid); }
};
