// Sealing of the soil surface by rain ("[SiltingUpModel]"): per cell and
// step the time since the last soil tillage, the rain pause, the kinetic
// energy of the current rain event and the disposition to silting-up lower
// the infiltration capacity of the surface; the water beyond it becomes
// direct runoff ("DirectRunoffSiltingUp"), which leaves the water that
// reaches the soil. Three methods: 1 fixed coefficients, 2 eight
// coefficients from the control file, 3 user formulas (ExpressionParser).
//
// The set-up (grids, statistics, tracers, release) is in
// siltingupclass.cpp, the reading of the section in siltingupclass_read.cpp,
// the step in siltingupclass_step.cpp with the formulas of method 3 in
// siltingupclass_formulas.cpp, the per-cell physics in siltingupkernels.h.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/teilmodellklasse.h"
#include "framework/statisticrows.h"
#include "groundwater/expressionerror.h"
#include "groundwater/expressionparser.h"
#include "groundwater/siltingupkernels.h"
#include "groundwater/variablelist.h"

class zonalstatistic;

class siltingupclass : public teilmodellklasse {
 public:
  // Reads "[SiltingUpModel]", binds the inputs and registers the five
  // grids. *error becomes 0 or the code of the failure.
  siltingupclass(int32_t* error, DiagnosticsLog* log, StatisticsRegistryEntry* statistics,
                 int32_t capacity, const char* moduleName, const ModuleSettings& settings);

  // Binds the water reaching the surface: the snow cover's outflow, the
  // throughfall or the precipitation, the first that exists in the order
  // the interception-first flag gives; once bound it is kept.
  virtual void SelectInputGrid(bool interceptionFirst);
  void SetupTracers(int32_t* error, int32_t count, TracerSpec* specs,
                    StatisticsRegistryEntry* registry, int32_t capacity) override;
  void ReleaseTracers() override;
  void RunStep(int64_t hour, int64_t day, int64_t month, int64_t year) override;
  void ReleaseModule() override;
  virtual void FlushOutputBuffers();

  using Name = std::array<char, kTextBufferSize>;
  // The five grids, in the order of their section lines.
  enum StateGrid { kDisposition = 0, kRainPause, kKineticEnergy, kTillageTime, kDirectRunoff,
                   kStateGrids };

  int32_t siltingMethod = 1;  // 1, 2 or 3; any other works as 1
  bool hasSurfaceRoutingWeights = false;
  bool weightsChecked = false;
  double** elevationGrid = nullptr;
  double** inputGrid = nullptr;  // mm reaching the surface in the step
  std::vector<double**> landuseGrids;  // per vegetation layer 1..layerCount
  std::vector<double**> coverageGrids;
  double** soilTypesGrid = nullptr;
  double** surfaceStorageGrid = nullptr;  // "SurfStorSiltingUp", mm
  double** dispositionGrid = nullptr;     // SDISP
  double** rainPauseGrid = nullptr;       // days
  double** kineticEnergyGrid = nullptr;   // EKIN
  double** tillageTimeGrid = nullptr;     // TSBB, days
  double** directRunoffGrid = nullptr;    // QDSU, mm per step
  std::vector<double> minRainPause;       // per sub-basin 0..n, days
  std::vector<int32_t> parameterSource;   // per sub-basin: its code, or -1: the one before
  int32_t gridWriteCodes[kStateGrids] = {};
  std::vector<Name> gridFileNames;  // until the grids are registered
  int32_t gridIndices[kStateGrids] = {};
  zonalstatistic* dispositionStatistic = nullptr;
  zonalstatistic* directRunoffStatistic = nullptr;
  StatisticRows statisticRows;  // the threads' sums of the step's statistics
  ZoneRecord* dispositionRecords = nullptr;
  ZoneRecord* directRunoffRecords = nullptr;
  int32_t dispositionStatisticCode = 0;
  int32_t directRunoffStatisticCode = 0;
  Name dispositionStatisticName{};
  Name directRunoffStatisticName{};
  int32_t layerCount = 1;
  bool interceptionFirst = false;
  double paramA = 65.0, paramB = 12.2, paramC = 0.52, paramD = -0.64;
  double paramE = 0.013, paramF = -1.03, paramG = 0.7, paramH = -0.19;
  std::vector<std::string> expressions;  // method 3, blanks removed

  // A formula of method 3 that failed in a cell: which one, and why.
  struct FormulaFailure {
    std::size_t formula;
    Error error;
  };

 private:
  // ---- set-up (siltingupclass.cpp, siltingupclass_read.cpp) ----
  void BindInputGrids();
  void ReadSection();
  void ReadMethodAndStatistics();
  void ReadSubbasinTable();
  void ReadStorageReadMode();
  void ReadFormulaBlock();
  void CloseSectionFile();
  void WarnSmallSandFractions();
  void CreateStatistics(StatisticsRegistryEntry* statistics, int32_t capacity);
  void RegisterStateGrids();
  double** NewZoneGrid();
  double*** StateGridSlot(int32_t k);
  void FreeOwned();

  // ---- the step (siltingupclass_step.cpp, siltingupclass_formulas.cpp) ----
  // Per-step values every cell reads.
  struct StepValues {
    silting::Coefficients coefficients;
    double dt = 0.0;
    std::vector<int> dayOfYear;  // per land-use row
  };
  // What a row of method 3 evaluates with: made for the row, its list
  // cleared after every cell.
  struct FormulaRow {
    VariableList variables;
    ExpressionParser parser{&variables};
    int64_t cell = 0;  // the cell evaluated: (row - 1) * ncols + column - 1
  };
  void ComputeRow(int32_t r, const StepValues& step);
  void ComputeCell(int32_t r, int32_t c, const StepValues& step, FormulaRow* formulas);
  // Method 3, before the energy of the step: the cell's variables, then the
  // formulas before the one that gives V; SDISP from Z and e from W.
  void FormulasBeforeEnergy(FormulaRow& row, const SoilRecord& soil, double grainSize,
                            double tillageDays, double intensity, double previousEnergy,
                            double dt, double* disposition, double* energyPerMm);
  // Then, with Q the energy after the step, the rest: the capacity (mm) from
  // V, +infinity (no limit) when V is not finite.
  double FormulasAfterEnergy(FormulaRow& row, double energy);
  // Evaluates formulas first..last - 1; a failure ends the run (403), a
  // value that is not finite is noted for the step's warning.
  void EvaluateFormulas(FormulaRow& row, std::size_t first, std::size_t last);
  // Keeps the smallest cell index in which `formula` gave a value that is
  // not finite in this step; any thread may call it.
  void NoteNonFiniteFormula(std::size_t formula, int64_t cell);
  // After the step's cells, on every process: the first cell of the
  // catchment in which each formula not yet warned of was not finite, and
  // one WARNING per such formula and run.
  void WarnNonFiniteFormulas(int64_t h, int64_t d, int64_t m, int64_t y);
  void CopyMasterCells();
  void AddStepStatistics();
  // K, I_inf and E f^F K^G per soil type, for methods 1 and 2.
  void PrepareSoils(const silting::Coefficients& k);

  std::vector<double> soilGrainSize, soilFinalRate, soilDisposition;
  std::size_t vFormula = 0;  // the first formula that gives V
  // Per formula: the first cell of the step with a value that is not finite
  // (kNoCell: none), and whether the run has warned of the formula.
  static constexpr int64_t kNoCell = INT64_MAX;
  std::unique_ptr<std::atomic<int64_t>[]> firstNonFiniteCell;
  std::vector<char> nonFiniteWarned;
  std::atomic<bool> dispositionMissing{false};
  bool dispositionWarned = false;
  double** hruGrid = nullptr;
  double** hruMasterGrid = nullptr;
};
