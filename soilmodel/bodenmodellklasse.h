// The conceptual soil model of pluvanvcz (TOPMODEL type, Beven and Kirkby
// 1979): per sub-basin a mean saturation deficit that a topographic index
// distributes to the cells, per cell a root-zone store, an inactive soil
// store, a drainage store and an interflow store; direct runoff is delayed
// through flow-time zones and a linear storage, and interflow, baseflow
// and (method 2) a delayed baseflow make the total runoff per sub-basin.
//
// The constructor reads "[soil_model]" with its parameter table, builds the
// flow-time zones, the grids and the start state (bodenmodellklasse.cpp,
// _read.cpp, _init.cpp); the step is in _step.cpp over the kernels of
// soilkernels.h; the state-file section and the release in _state.cpp.
// The class is built as the base of infiltrationsmodellklasse.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/teilmodellklasse.h"
#include "soilmodel/soilkernels.h"
#include "unsatzon/flowtimezones.h"

class zonalstatistic;

class bodenmodellklasse : public teilmodellklasse {
 public:
  // Reads the section and builds the model; *error becomes 0 or the code of
  // the failure (103 for one that is no code).
  bodenmodellklasse(int32_t* error, DiagnosticsLog* log, StatisticsRegistryEntry* statistics,
                    int32_t capacity, const char* moduleName, const ModuleSettings& settings);
  ~bodenmodellklasse() override;

  // ---- overrides of the sub-model base ----
  // Writes "peakflow" and the state-file section (when initialised), frees
  // everything and unregisters the model's grids. A section that could not
  // be written raises 64 after the release.
  void ReleaseModule() override;
  void SetupTracers(int32_t* error, int32_t count, TracerSpec* specs,
                    StatisticsRegistryEntry* registry, int32_t capacity) override;
  void ReleaseTracers() override;
  void RunStep(int64_t hour, int64_t day, int64_t month, int64_t year) override;

  // ---- own operations, in slot order ----
  // The next number of the open state file against the current value (1e-5
  // relative); a mismatch is reported.
  virtual void CheckStoredValue(double controlValue, const char* name);
  // The fatal report of a mismatch (71).
  [[noreturn]] virtual void ReportStorageMismatch(const char* name, double controlValue,
                                                  double storedValue);
  // Writes the section: appended after the routing's, or starting the file
  // when no section was written before it in this run.
  virtual void WriteStorageSection();
  // Reads and checks the section (64 without the file, 71 without the
  // section or on a mismatch).
  virtual void ReadStorageSection();
  // Copies this process's rows of a grid written beside the state file
  // (binary doubles) into `into`.
  void ReadBesideState(const std::string& name, double** into);
  // The state-file name, or none while the model is off.
  virtual const char* GetStorageFileName();
  // Qg [0..1][0..n] (row 0 the water), or none unless the switch is 1.
  virtual double** GetTotalRunoff();
  virtual void FlushOutputBuffers();
  virtual void InitLakes(const char* section);
  virtual void SelectInputGrid(bool interceptionFirst);
  // Whether the snow model writes the glacier runoff of its glacier
  // sub-basins into Qg each step; without it no sub-basin counts as one.
  virtual void SetGlacierRunoffFromSnow(bool delivered);
  // After the snow model's annual glacier update: the glacier sub-basins
  // again, from the step after it.
  virtual void RefreshGlacierSubbasins();
  // Whether an earlier section (the routing's) starts the state file in
  // this run; without it the soil model starts the file.
  virtual void SetStateFileStarted(bool started);

  // ---- the section and its parameters ----
  double** Qg = nullptr;  // [0..1][0..n]
  int32_t subbasinCount = 0;
  int32_t highestSubbasinCode = 0;
  int32_t* subbasinIndexOfCode = nullptr;  // owned (RankZones)
  ZoneRecord* subbasinRecords = nullptr;   // owned (RankZones)
  double** subbasinGrid = nullptr;         // "zonegrid_soilmodel"
  std::vector<soilcell::Parameters> parameters;  // [1..n], converted
  std::vector<int32_t> listedCodes;              // [1..n]: every sub-basin's code
  // Per sub-basin [1..n].
  std::vector<double> SDmean, Q0, QD, QDin, QI, QB, QBB, QBBin, percolationMean, indexMean;
  std::vector<int32_t> maxzeit;
  std::vector<FlowTimeQueue> zoneFZT;  // [sub-basin][0..maxzeit]
  std::vector<char> glacierSubbasin;   // empty without a glacier grid
  std::string storageFileName;
  // The states that the application carries across a restart, written
  // behind the number of sub-basins (carriedToWrite) and the text read
  // there (carriedRead).
  std::string carriedToWrite, carriedRead;
  int32_t layerCount = 1;
  bool slopeStabilityActive = false;
  bool interceptionFirst = false;
  bool glacierRunoffFromSnow = false;
  bool stateFileStarted = true;
  int32_t lakeModelling = 0;
  int32_t lakeInitMethod = 0;

  // ---- grids ----
  enum OwnedGrid { kSD, kSUZ, kSIF, kSBia, kNFKia, kSSP, kSBold, kDirect, kInter, kPeak,
                   kOwnedGridCount };
  struct Owned {
    double** grid = nullptr;
    int32_t index = 0;  // registry entry, 0 before registering
    int32_t first = 0;  // rows held
    int32_t last = -1;
    std::string file;
    int32_t code = 0;
  };
  Owned owned[kOwnedGridCount];
  double** Grid(OwnedGrid g) const { return owned[g].grid; }
  // Linked input grids (not owned).
  double** conductivity = nullptr;     // "hydraulic_conductivity", mm per step
  double** topographicIndex = nullptr; // "topographic_faktor", transformed
  double** soilStorage = nullptr;      // "soil_storage" SB
  double** capacity = nullptr;         // "available_soil_moisture" nFK
  std::vector<double**> rootDepths;    // [1..L] "root_depth<k>"
  double** soilTypes = nullptr;
  double** solidSnow = nullptr;        // "snowstorage_solid" or none
  double** flowTimes = nullptr;        // zone numbers after the set-up, or none
  double** glacierGrid = nullptr;      // "GlacierizedCells", else "ice_firn", or none
  double** lakeCodes = nullptr;
  double** pondingTop = nullptr;
  double** maxPondingStorage = nullptr;
  double** inputGrid = nullptr;
  double** infiltrationExcess = nullptr;  // the infiltration model's, or none
  double** saturationMarker = nullptr;    // the infiltration model's, or none
  enum StabilityGrid { kRootCohesion, kSoilCohesion, kDensity, kFriction, kSoilDepth,
                       kStabilityIndex, kSlope, kStabilityGridCount };
  double** stability[kStabilityGridCount] = {};

  // ---- statistics ----
  enum Statistic { kStQD, kStQI, kStQB, kStQBB, kStQg, kStSB, kStSUZ, kStSIF, kStSD,
                   kStatisticCount };
  struct StatisticTable {
    char fileName[kTextBufferSize] = {};
    int32_t code = 0;
    std::vector<ZoneRecord> records;
    ZoneRecord* recordPointer = nullptr;
    zonalstatistic* table = nullptr;
  };
  StatisticTable statistics[kStatisticCount];

  // ---- state the restart continues from (read from the section) ----
  std::string markerFileName;  // the saturation marker's file, or empty
  bool restartComplete = false;  // the section held the deficits and SBold
  // The deficits of the grid read for a restart, cell by cell of the row
  // ranges, until the section tells whether to keep them.
  std::vector<double> deficitAsRead;

  // A glacier cell: the glacier share ("GlacierizedCells", else "ice_firn")
  // is above 0.
  bool GlacierCell(int32_t r, int32_t c) const {
    return glacierGrid != nullptr && glacierGrid[r][c] > 0.0;
  }
  bool LakeCell(int32_t r, int32_t c) const {
    return lakeModelling != 0 && lakeCodes != nullptr &&
           static_cast<int64_t>(lakeCodes[r][c]) != static_cast<int64_t>(nodata);
  }
  bool SubbasinCell(int32_t r, int32_t c) const { return subbasinGrid[r][c] != nodata; }
  int32_t SubbasinOf(int32_t r, int32_t c) const {
    return subbasinIndexOfCode[static_cast<int32_t>(subbasinGrid[r][c])];
  }
  double Weight(int32_t r, int32_t c) const {
    return relCellArea != nullptr ? relCellArea[r][c] : 1.0;
  }
  // The largest root depth of the layers at the cell (layer 1, then the
  // others where they are above the missing value).
  double RootDepth(int32_t r, int32_t c) const;
  double DrainablePorosity(int32_t r, int32_t c) const;

 protected:
  // Steps of the constructor (_read.cpp, _init.cpp).
  void Construct(StatisticsRegistryEntry* statistics, int32_t capacity);
  void ReadSection();
  void ReadParameterTable();
  void LinkInputGrids();
  void BuildFlowTimeZones();
  void CreateStatistics(StatisticsRegistryEntry* registry, int32_t capacity);
  void MakeStateGrids();
  void ComputeInitialState();
  void BuildGlacierSubbasins();
  void LinkStabilityGrids();
  // A new grid of the model's rows: `inside` on sub-basin cells, the
  // missing value elsewhere.
  double** NewGrid(double inside);
  void Register(OwnedGrid g, const char* name);
  void FreeOwnedGrids(bool unregister);
  void FreeStatistics(bool finish);
  // Mean over the sub-basin's cells weighted by "RelCellArea" of the value
  // that f(r, c) gives, per sub-basin [1..n].
  template <class F>
  std::vector<double> WeightedMeans(F f) const;
  // Appends the capillary fault of a cell to "modell.log" and stops (55, or
  // 5 when the file cannot be opened).
  [[noreturn]] void ReportCapillaryFault(int32_t r, int32_t c, double W, double F0,
                                         const soilcell::State& s, double nFK);

  // The saturation marker beside the state file: one byte per cell, 1
  // where the cell ponds. The reader sets the marker grid's sub-basin
  // cells from the file the section names (none: nothing).
  bool WriteMarkerGrid(const std::string& name);
  void ReadMarkerGrid(double** marker);

  StatisticsRegistryEntry* statisticsRegistry = nullptr;
  int32_t statisticsCapacity = 0;
  bool storageWriteFailed = false;
  std::FILE* storageFile = nullptr;  // open while the section is read
  // Rows in which the step adds the same sub-basin and flow-time zone cell
  // after cell are summed into one run: each row's runs are made by one
  // thread and added in row order afterwards, so that the sums do not
  // depend on the number of threads.
  struct RowRun {
    int32_t subbasin = 0;
    int32_t zone = 0;
    double count = 0.0, weight = 0.0;
    double soilWeight = 0.0, index = 0.0;  // of the cells with soil
    double SD = 0.0, QI = 0.0, perc = 0.0, QBB = 0.0, QD = 0.0;
    double SUZ = 0.0, SIF = 0.0, SB = 0.0;
  };
  struct RowResult {
    std::vector<RowRun> runs;
    int32_t faultColumn = 0;  // the first capillary fault of the row, 0: none
    double W = 0.0, F0 = 0.0;
    soilcell::State faultState;
    double faultCapacity = 0.0;
  };
  std::vector<RowResult> rowResults;  // [row]
  void StepRow(int32_t r, RowResult& result);
  void AddRowResults();
  void StepSubbasins();
  void WriteStatistics(int64_t hour, int64_t day, int64_t month, int64_t year);
  // Accumulators of the step per sub-basin [0..n]: weight sums and weighted
  // sums of SD, QI, percolation and the delayed-baseflow input; the weight
  // and the weighted transformed index of the cells with soil (neither
  // glacier nor lake), over which the saturated zone extends.
  std::vector<double> accCount, accWeight, accSD, accQI, accPerc, accQBB;
  std::vector<double> accSoilWeight, accIndex;
  std::vector<double> accSUZ, accSIF, accSB;
};
