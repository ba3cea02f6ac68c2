// Routing of the sub-basins' runoff through the river network: the model
// object of "[routing_model]" with its routing descriptions, one routing
// element per description, the records it shares with the irrigation and
// the observed-discharge file. Construction and release
// (abflussmodellklasse.cpp), the routing descriptions
// (abflussmodellklasse_descriptions.cpp), the tracer statistics
// (abflussmodellklasse_tracers.cpp), the observed discharge with the
// comparison and statistics of each step (abflussmodellklasse_observed.cpp)
// the bindings, the start-up and the step (abflussmodellklasse_step.cpp),
// and the section of the state file (abflussmodellklasse_state.cpp).
// The routing works on MPI rank 0 only; the object stays inert on the other
// ranks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/teilmodellklasse.h"
#include "routing/routingclass.h"
#include "routing/routingtopology.h"
#include "routing/subbasinareatable.h"

class TimeSeriesTable;
class routstatistic;
struct IrrigationDemandTable;
struct RiverflowRecord;
struct TracerSpec;

class abflussmodellklasse : public teilmodellklasse {
 public:
  // Reads "[routing_model]", builds one element per routing description
  // with its channel tables and opens the observed-discharge file. The
  // settings carry the start of the model time in place of its end and the
  // zone tables of the soil-model zone grid. unsatzonReadMode is the storage
  // read mode of the module that owns the state file. Never throws: *error
  // becomes 0 or the code of the failure (103 for anything but a code).
  abflussmodellklasse(int32_t* error, DiagnosticsLog* log, StatisticsRegistryEntry* statistics,
                      int32_t capacity, const char* moduleName, const ModuleSettings& settings,
                      int32_t tracerCount, TracerSpec* tracers, int32_t unsatzonReadMode);
  ~abflussmodellklasse() override;

  void ReleaseModule() override;
  // Decay factors and one concentration statistic per tracer; nothing while
  // the routing is off.
  void SetupTracers(int32_t* error, int32_t count, TracerSpec* specs,
                    StatisticsRegistryEntry* registry, int32_t capacity) override;
  void RunStep(int64_t hour, int64_t day, int64_t month, int64_t year) override;

  // Occurrences of pattern in text, overlapping ones included.
  virtual int32_t CountOccurrences(const char* text, const char* pattern);
  // The report of a parameter that a state section repeats and that does
  // not match (error 72). The routing's own section repeats none.
  [[noreturn]] virtual void ReportStorageMismatch(const char* what, double current,
                                                  double stored);
  // Remembers the state file's name for the end of the run (none: the
  // routing writes "storage.ftz") and, unless the read mode is 0, 2 or 4,
  // reads "[routing_model]" from it into the elements: 64 when the file
  // cannot be opened, 71 when the section is missing or does not fit.
  virtual void ReadStorageSection(const char* name, int32_t readMode);
  // Creates the state file with "[routing_model]" in the output directory;
  // a file that cannot be written gets a WARNING, and the run goes on.
  virtual void WriteStorageSection();
  // Binds the elements to the step arrays, checks the internal inflows
  // (302) and routes the initial discharges until the channels are filled.
  virtual void InitRouting();
  // Binds the per-tracer runoff to be routed ([tracer][1..n], mm per step)
  // and allocates the step values; 43 when there is none.
  virtual void SetDischargeInput(double** runoff);
  virtual void SetOutputMeasure(int32_t measure);
  // The routed discharge of sub-basin i after the step in the measure of
  // the statistics: mm, or m3/s with measure 1.
  double SimulatedValue(int32_t i) const;
  virtual void SetRiverflowTable(RiverflowRecord* table);
  // Records handed to the irrigation; none while the routing is off.
  virtual RoutingTopology* GetRoutingTopology();
  virtual SubbasinAreaTable* GetSubbasinAreas();
  virtual void SetIrrigationDemand(IrrigationDemandTable* demand);
  virtual double** GetMaxIrrigation();
  virtual double** GetMaxIrrigationFromReservoirs();
  virtual void FlushOutputBuffers();
  // The lake switch and "readgrids" of the section (normally
  // "[lake_model]"). Opens and closes the control file itself when it is
  // not open (28, 11), as on the ranks above 0 after construction.
  virtual void ReadLakeSettings(const char* section);
  virtual void BindLakeGrids(bool interceptionFirst);

  // ---- the routing model's data ----
  int32_t activeInControlFile = 0;  // rank 0: 1; other ranks: the switch read
  int32_t compareMode = 0;          // 1: switch 2 with an open observed file
  double qmin = 0.0;                // l/s/km2, smallest of the channel tables
  double qmax = 0.0;
  double tableIntervals = 0.0;
  int32_t subIntervals = 0;
  char qstatFileName[kTextBufferSize] = {};
  int32_t qstatCode = 0;
  char observedFileName[kTextBufferSize] = {};
  int32_t columnDescriptorCount = 0;
  std::vector<int32_t> observedColumn;  // per sub-basin index; 0: none
  int32_t r2StartOffset = 0;
  int32_t descriptionCount = 0;  // descriptions of the first pass
  int32_t elementCount = 0;
  std::vector<std::unique_ptr<routingclass>> elements;  // 1..elementCount
  ChannelCounts totals;       // over all description lines
  ChannelCounts blockCounts;  // of the description being read
  int32_t sumtribList[10] = {};  // [0] count of joined codes, [1..9] the codes
  ChannelValues channelValues;
  double elementArea = 0.0;
  double areaFactor = 0.0;
  RoutingTopology topology;
  SubbasinAreaTable subbasinAreas;
  double** maxirrig = nullptr;                // [tracer 0..T][sub-basin 0..n]
  double** maxirrigFromReservoirs = nullptr;  // the same shape
  // Per sub-basin 0..n: 1 once an element has set its river water aside
  // for irrigation in this step (a routed outflow of exactly 0 is a value
  // like any other); cleared with maxirrig at the start of the step.
  std::vector<uint8_t> irrigationTaken;
  IrrigationDemandTable* irrigationDemand = nullptr;  // not owned
  double** dischargeInput = nullptr;                  // not owned: Qg
  // Per tracer the step values of every position: sub-basins 1..n, inflows
  // n+1..n+Z; after routing each element's outflow at its sub-basin.
  double** stepFlow = nullptr;
  RiverflowRecord* riverflowTable = nullptr;          // not owned
  // Per tracer the translation storage lines of the channel starting at a
  // position (1..n + inflows), the lines owned by the elements.
  double*** channelLines = nullptr;
  // Per tracer and sub-interval 1..subIntervals the step values of every
  // position.
  double*** subFlow = nullptr;
  // Rows of 21 consecutive steps of the observed file, position 10 the
  // current step; the rows move by rotating these pointers.
  std::vector<double*> observedWindow;
  std::unique_ptr<TimeSeriesTable> observedTable;
  int32_t observedColumns = 0;
  int32_t observedEndCount = 0;
  int32_t observedDate[4] = {};  // year, month, day, hour of the row read last
  int32_t stepCounter = 0;
  // Goodness-of-fit sums per time shift -10..+10 (21 pointers), each to n + 1
  // records of six doubles.
  std::vector<double*> fitSumsLin;
  std::vector<double*> fitSumsLog;
  std::unique_ptr<routstatistic> routedStatistic;
  int32_t routedStatisticEntry = 0;
  int32_t outputMeasure = 0;  // 0 mm per sub-basin, 1 m3/s
  double maxStorageElements = 0.0;
  int32_t lakeModel = 0;
  int32_t readgrids = 0;
  double** PrecOnLakes = nullptr;
  int32_t precOnLakesIndex = 0;
  // Registry indices of the grids exchanged at the lake cells (0: none).
  struct LakeGridIndices {
    int32_t codes = 0;
    int32_t ponding = 0;
    int32_t transpiration = 0;
    int32_t exchangeFlux = 0;
    int32_t baseflow = 0;
    int32_t waterInput = 0;
    std::vector<int32_t> tracers;  // [1..T]
  } lakeGrid;
  std::vector<int64_t> lakeCellsPerRank;  // lake cells of each process
  // Decay factors of the tracers (index 1..T; 0 for those not radioactive):
  // per step, the one every module shares in TracerSpec, and per time
  // sub-interval, which the channels use.
  std::vector<double> decayPerStep;
  std::vector<double> decayPerSubInterval;
  int64_t startHour = 0, startDay = 0, startMonth = 0, startYear = 0;
  StatisticsRegistryEntry* statisticsRegistry = nullptr;  // not owned
  // The state file's name as the owner of the state settings gave it.
  std::optional<std::string> storageFileName;

 protected:
  void SetupTracer(int32_t i, StatisticsRegistryEntry* registry, int32_t capacity) override;

 private:
  // Construction steps.
  void ReadHeader();
  void ReadColumnPairs();
  void CountDescriptions();
  void LogCounts();
  void AllocateSharedRecords();
  void RegisterPrecOnLakes();
  void ReadDescriptions();
  void BuildElement(int32_t k, const std::string& block);
  void CheckNetworkShape();
  // After the line that ends the descriptions: 41 when the lines that follow
  // it, up to a blank line or a section head, hold further descriptions
  // (the ending line is then a mistyped one inside them).
  void CheckDescriptionsEnd(const std::string& ending, int32_t lineNumber);
  // One WARNING per sub-basin that no description routes.
  void WarnUnroutedSubbasins();
  void FinishElements();
  // Gathers the lake grids at the lake cells to rank 0 (collective); false
  // without lake modelling.
  bool ExchangeLakeCells();
  // Links every internal abstraction to the internal inflow with its number
  // (300 to 303).
  void LinkInternalInflows();
  void CreateRoutedStatistic(StatisticsRegistryEntry* registry, int32_t capacity);
  void AllocateStepArrays();
  void OpenObservedFile();
  // Frees everything the routing allocated itself.
  void FreeArrays();
  // subFlow of every sub-interval := stepFlow, positions 1..n+Z.
  void SpreadStepValues();
  // The comparison with the observed discharge and the statistics lines of
  // a step (rank 0, after the elements have routed).
  void CompareWithObserved(int64_t hour, int64_t day, int64_t month, int64_t year);
  // Moves the observed window on by one row, the new row from the file (or
  // zeros once the comparison has ended).
  void ShiftObservedWindow(bool fromFile);
  void WriteStepStatistics(int64_t hour, int64_t day, int64_t month, int64_t year);


  // A description line: false at the end of the file; error 40 when it is
  // longer than a line may be.
  bool ReadDescriptionLine(std::string& line);
  // "[routing_model]" for the module's name.
  std::string SectionName() const;
  // The sub-basin index of a code, 0 when it is none of this model's.
  int32_t SubbasinIndex(int64_t code) const;
  // Records that `code` flows into the element's sub-basin (41 when it
  // already flows somewhere).
  void AddTributary(int32_t k, int32_t code);

  ModuleSettings elementSettings;  // what the elements take of the module's settings
  std::vector<double> fitStorage;
  std::vector<double> observedStorage;
  std::vector<double> subFlowStorage;
  std::vector<double*> subFlowRows;
  std::vector<double**> subFlowTracers;
  std::vector<double*> channelLineStorage;
  std::vector<double> stepFlowStorage;
  std::vector<double*> stepFlowRows;
  std::vector<double> simulated;  // per sub-basin, the values of the step
  std::vector<double**> channelLineTracers;
  ZoneRecord* routedRecords = nullptr;  // the routed statistic's accumulator
  std::vector<int32_t> inflowDescription;  // per inflow number: its description
  int32_t precOnLakesLastRow = 0;
};
