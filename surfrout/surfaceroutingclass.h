// Two-dimensional overland flow between cells and runoff concentration by
// flow-travel-time zones ("[SurfaceRoutingModel]"). The set-up reads the
// section, takes and makes the grids of the overland flow, and builds per
// sub-basin the flow-time zone queues that carry what reaches the channel
// cells (direct runoff) and the interflow of every cell to the outlet,
// where two linear storages release them into the total runoff Qg that the
// discharge routing reads. The queues and storages survive a run in the
// model's section of the state file.
//
// Sub-basins are those of the unsaturated zone (the ranking of
// "zonegrid_soilmodel"): the baseflow, the recession constants and the
// routing's reading of Qg are numbered by them. The queues of process 0
// hold whole sub-basins; the cells of every process add to exact sums
// that are folded into them at the end of each step, so that the runoff
// does not depend on how the grid is split among the processes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/dumpoptions.h"
#include "app/teilmodellklasse.h"
#include "framework/statisticrows.h"
#include "framework/zonesums.h"
#include "unsatzon/flowtimezones.h"

class zonalstatistic;

// What the application hands a built surface routing (the unsaturated
// zone's arrays and state settings), in one piece, so that the run's set-up
// and the tests wire the model alike (ModellApplication::WireSurfaceRouting).
struct SurfaceRoutingWiring {
  double** baseflow = nullptr;         // QB [tracer][1..n], mm per step
  double* kelsqd = nullptr;            // [1..n], minutes
  double* kelsqi = nullptr;            // [1..n], minutes
  const char* storageFileName = nullptr;
  int32_t storageReadMode = 0;
  const double* glacierRunoff = nullptr;  // [0..n] per step, none without glaciers
};

class surfaceroutingclass : public teilmodellklasse {
 public:
  // Reads "[SurfaceRoutingModel]" and sets the model up. *error becomes 0 or
  // the code of the failure; the constructor never throws.
  surfaceroutingclass(int32_t* error, DiagnosticsLog* log, StatisticsRegistryEntry* statistics,
                      int32_t capacity, const char* moduleName, const ModuleSettings& settings,
                      int32_t subSteps);
  // Frees what no FinishModel freed (a failed set-up, a run ended before
  // the release), without the registry, which may be gone.
  ~surfaceroutingclass() override;

  void SetSubStepCount(int32_t count) override;
  // The tracers' bookkeeping, the flow-time zones and queues, the tracer
  // grids and the runoff arrays (no-op while off).
  void SetupTracers(int32_t* error, int32_t count, TracerSpec* specs,
                    StatisticsRegistryEntry* registry, int32_t capacity) override;
  void ReleaseTracers() override;
  // One model sub-step of the overland flow (surfrout/overland*).
  void RunStep(int64_t hour, int64_t day, int64_t month, int64_t year) override;

  // Zones and queues of every sub-basin from "flow_times" (collective).
  virtual void FindLongestFlowTime();
  // Start of a model step: the date, the statistics' step, the queue shift.
  virtual void BeginTimeStep(int64_t hour, int64_t day, int64_t month, int64_t year);
  // End of a model step: the queues' zone 1 through the linear storages
  // into Qg, the statistics and the grid outputs (collective).
  virtual void ConcentrateRunoff(int64_t hour, int64_t day, int64_t month, int64_t year);
  // Writes the state section (appending when the flag is set) and releases
  // the module; called instead of ReleaseModule.
  virtual void FinishModel(bool append);
  virtual void FlushOutputBuffers();
  // Per-tracer total runoff per sub-basin, valid on process 0 after
  // ConcentrateRunoff; none while the model is off, 57 when it is missing.
  virtual double** GetTotalRunoff();
  virtual void SetBaseflowArray(double** baseflow);
  virtual void SetInterflowArrays(double** array);
  virtual void SetDirectRunoffArrays(double** array);
  virtual void SetDirectRunoffRecession(double* recession);
  virtual void SetInterflowRecession(double* recession);
  // Mean of the valid neighbours (NE, E, SE, S, SW, W, NW, N) of cell
  // (row, column) of grid; with any, the cell takes it. *count receives the
  // number of valid neighbours; the return value is their sum.
  virtual double NeighbourMean(int32_t row, int32_t column, double** grid, int32_t* count);
  virtual void ReadStorageSection(const char* storageFileName, int32_t readMode);
  virtual void WriteStorageSection(bool append);
  // Reads one number of the open state file and compares it with *value
  // (71 on a difference); *stored receives it.
  virtual void CheckStoredValue(double* value, const char* text, double* stored);
  [[noreturn]] virtual void ReportStorageMismatch(const char* text, double current,
                                                  double stored);
  virtual void SetDumpOptions(const DumpOptions& options);

  // Adds cell (row, column) to the queues of its sub-basin: what the
  // overland flow delivered to it in this sub-step ("directflow", river
  // cells only) and its "interflow". Called once per processed cell at the
  // end of every RunStep call; not thread-safe.
  void CollectCell(int32_t row, int32_t column, ZoneSums& into);
  // Whether (row, column) is a cell of this process that the model works on.
  bool IsProcessedCell(int32_t row, int32_t column) const;
  bool IsRiverCell(int32_t row, int32_t column) const;
  // Sub-basin index (1..zoneCount) of a processed cell.
  int32_t SubbasinOf(int32_t row, int32_t column) const;
  // Fills "Plancurvature" from the elevation (surfrout/overlandstep.cpp).
  void ComputePlanCurvature();
  // Methods 1 and 2: one WARNING with the number of cells over all
  // processes that keep every drop reaching them (overland::
  // FindClosedDepressions) and the first of them (collective).
  void WarnOfClosedDepressions();

  // ---- section values ----
  int32_t methodNumber = 0;  // "method for flowpath-calculation ", 1..6
  // Statistics: QD, QI, QB, QG and surface storage.
  static constexpr int kStatisticCount = 5;
  enum StatisticIndex { kQD = 0, kQI = 1, kQB = 2, kQG = 3, kStorage = 4 };
  std::string statisticNames[kStatisticCount];
  int32_t statisticCodes[kStatisticCount] = {};
  zonalstatistic* statistics[kStatisticCount] = {};
  ZoneRecord* statisticRecords[kStatisticCount] = {};  // [0..nz], owned
  std::string velocityStackName;
  int32_t velocityWriteCode = 0;
  std::string fluxesStackName;
  int32_t fluxesWriteCode = 0;
  double anlMaxError = 0.0;  // m
  int32_t anlMaxSteps = 0;
  double velocityMaxError = 0.0;  // m/s
  int32_t velocityMaxSteps = 0;
  double minSubTimeStep = 0.0;  // s, an integer fraction of the model sub-step
  double maxSubTimeStep = 0.0;  // s, likewise
  double minCropFlowDepth = 0.0;  // m
  double concentrationFactor = 1.0;
  double currentSubTimeStep = 0.0;  // s
  int32_t layerCount = 1;

  // ---- grids taken (not owned) ----
  double** elevation = nullptr;                     // registry entry 2
  std::vector<double**> landuseLayers;              // "landuse" k, k = 1..layerCount at [k - 1]
  std::vector<double**> vegetationCoverageLayers;   // "vegetation_coverage_degree" k
  double** soilTypes = nullptr;
  double** surfaceStorage = nullptr;  // "SurfStorSiltingUp"
  double** directflow = nullptr;      // mm
  double** interflow = nullptr;       // mm
  double** riverDepth = nullptr;
  double** riverWidth = nullptr;
  double** riverLinks = nullptr;
  double** flowTimes = nullptr;  // zone numbers of the cells (whole steps); none: one zone
  double** cellSizeX = nullptr;  // m
  double** cellSizeY = nullptr;  // m
  double** subbasinGrid = nullptr;  // "zonegrid_soilmodel"

  // ---- the grids the set-up makes or takes, in registry order ----
  // index > 0: made here and owned; < 0: found in the registry (-index).
  struct RoutingGrid {
    int32_t index = 0;
    double** grid = nullptr;
    double*** stack = nullptr;  // the three stacks only (levels 0..9)
  };
  enum GridIndex {
    kVelocity = 0,   // stack: velocities of the 8 directions (levels 1..8)
    kFluxes,         // stack: fluxes, level 0 the outflow of a cell
    kWeights,        // stack: flow weights of the 8 directions (own rows only)
    kHead,           // water depth (m); methods 6: water surface (m a.s.l.)
    kHeadOld,        // the same before the iteration step
    kRoughnessX,     // resistance values of the faces in x and y
    kRoughnessY,
    kManning,        // SR_K_ST of the cell's highest land-use layer
    kPlanCurvature,  // "Plancurvature"
    kInflow,         // "SurfaceRoutingQIn"
    kOutflow,        // "SurfaceRoutingQOut"
    kCriticalShearStress,
    kGridCount
  };
  static constexpr int32_t kStackLevels = 10;  // levels 0..9
  RoutingGrid grids[kGridCount];

  // ---- tracers, per tracer 0..tracerCount (entry 0 unused) ----
  std::vector<double**> directTracerGrids;     // "_CONC_QD_<t>_", not owned
  std::vector<double**> interflowTracerGrids;  // "_CONC_QI_<t>_", not owned
  std::vector<double**> siltingStorageGrids;   // "concstor_tracer_<t>_SiltingUpModel"
  std::vector<int32_t> siltingStorageIndices;  // > 0 made here, -1 found
  bool siltingStoragesFound = true;

  // ---- runoff arrays [tracer 0..tracerCount][sub-basin 0..nz], mm per step ----
  double** QD = nullptr;   // released from zone 1 (owned unless replaced)
  double** QDd = nullptr;  // direct-runoff storage outflow (owned)
  double** QI = nullptr;
  double** QIi = nullptr;
  double** Qg = nullptr;  // total (owned)
  bool directInputOwned = true, interflowInputOwned = true;
  double** baseflow = nullptr;              // QB of the unsaturated zone, not owned
  double* directRunoffRecession = nullptr;  // kelsqd, minutes, not owned
  double* interflowRecession = nullptr;     // kelsqi, minutes, not owned
  // The glacier runoff of the step per sub-basin that the unsaturated
  // zone received from the snow model ([0..nz], not owned; none: no term).
  const double* glacierRunoff = nullptr;

  // ---- flow-time zones ----
  std::vector<double> longestFlowTime;  // L[k], k = 1..nz; m_k its integer part
  // Queues [tracer][sub-basin] with slots 0..m_k; process 0's hold the
  // whole sub-basins, the others stay empty.
  std::vector<std::vector<FlowTimeQueue>> zoneFZT_QD, zoneFZT_QI;
  int32_t Zones(int32_t subbasin) const {
    return static_cast<int32_t>(longestFlowTime[static_cast<std::size_t>(subbasin)]);
  }
  // The step's cell contributions, one record per slot of queue q (0: QD,
  // 1: QI) of tracer t and sub-basin k, at QueueRecord(t, q, k) + slot.
  ZoneSums collected;
  // The end of a call on the threads: the storage statistic's and the
  // queues' sums of each thread, kept between calls.
  StatisticRows endRows;
  std::vector<ZoneSums> threadCollected;
  std::vector<int32_t> queueOffsets;
  int32_t QueueRecord(int32_t t, int q, int32_t k) const {
    return queueOffsets[(2 * static_cast<std::size_t>(t) + static_cast<std::size_t>(q)) *
                            longestFlowTime.size() +
                        static_cast<std::size_t>(k)];
  }

  // ---- per-sub-basin balance sums of a routing sub-step [0..nz] ----
  ZoneRecord* depthBefore = nullptr;
  ZoneRecord* depthAfter = nullptr;
  ZoneRecord* riverOutflow = nullptr;
  double* loss = nullptr;  // mm, [0..nz]

  StatisticsRegistryEntry* statisticsRegistry = nullptr;  // not owned
  int32_t statisticsCapacity = 0;
  std::string storageFileName;  // "" until ReadStorageSection names one
  DumpOptions dumpOptions;
  int64_t dumpFileCount = 0;
  int32_t processedCellCount = 0;  // on this process

 protected:
  // The next free registry entry (12 when none is left).
  int32_t FreeEntry();

 private:
  void ReadSection();
  void SnapSubStepLimits();
  void MakeGrids();
  void BuildStatistics();
  void TakeInputGrids();
  void FillManningCoefficients();
  void SetupTracerGrids();
  void SizeCollectedSums();
  void FoldCollected();
  void FreeOwnedMemory(bool withRegistry);
  void ReadStorageSectionOnRoot();
  std::FILE* storageFile = nullptr;
};
