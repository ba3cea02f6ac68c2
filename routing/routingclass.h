// One routing element: the sub-basin of one "TG" line of the routing
// descriptions with the channels that lead to its outlet ("OL" tributaries,
// "SUMTRIB" joined tributaries, "ZL" inflows). Set-up and release
// (routingclass.cpp), the inflows (routingclass_inflows.cpp) and the
// channels' water-level/discharge tables (routingclass_tables.cpp), the step
// arrays with the extern inflows and the riverflow table
// (routingclass_arrays.cpp), the step (routingclass_step.cpp) and the
// element's part of the state file (routingclass_state.cpp), its
// abstractions and reservoirs with the outlet part of the step
// (routingclass_outlet.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/modulesettings.h"
#include "framework/modelobject.h"
#include "routing/al_class.h"
#include "routing/sp_class.h"
#include "routing/wqtable.h"

class TimeSeriesTable;
struct IrrigationDemandTable;
struct RiverflowRecord;
struct SubbasinAreaTable;
struct TracerSpec;

// Keyword counts of one routing description, or of all of them.
struct ChannelCounts {
  int32_t ol = 0;
  int32_t sumtrib = 0;
  int32_t joined = 0;  // "&"
  int32_t zl = 0;
  int32_t al = 0;
  int32_t sp = 0;
};

// What an element takes from the routing model.
struct RoutingElementSettings {
  int32_t subbasinCount = 0;
  double timeStep = 0.0;     // minutes
  double elementArea = 0.0;  // km2, first value of the "TG" line
  double areaFactor = 1.0;   // second value of the "TG" line
  ChannelCounts counts;
  int32_t tgCode = 0;
  SubbasinAreaTable* subbasinAreas = nullptr;  // the routing model's
  const int32_t* zoneIndex = nullptr;          // zone code -> sub-basin index 1..n
  int32_t tracerCount = 0;
  TracerSpec* tracerSpecs = nullptr;
  int32_t lakeModel = 0;
  int32_t readGrids = 0;
};

// The ten values of a channel line, in their order there; a value of 0 or
// less takes its default when the table is built.
struct ChannelValues {
  double kh = 0.0;              // storage constant of the main channel [h]
  double kv = 0.0;              // storage constant of the flood plains [h]
  double width = 0.0;           // m
  double floodWidth = 0.0;      // m
  double depth = 0.0;           // bank depth of the main channel, m
  double strickler = 0.0;       // m^(1/3)/s
  double floodStrickler = 0.0;  // m^(1/3)/s
  double slope = 0.0;           // 1/1
  double length = 0.0;          // m
  double area = 0.0;            // catchment area of the channel, km2
};

class routingclass : public modelobject {
 public:
  // Never throws: *error becomes 0 or the code of the failure (103 for
  // anything but a raised code).
  routingclass(int32_t* error, DiagnosticsLog* log, const ModuleSettings& owner,
               const RoutingElementSettings& settings);
  ~routingclass() override;

  virtual void SetIrrigationDemand(IrrigationDemandTable* table);
  // The larger of n and the largest storage-element count of the channels.
  virtual double MaxStorageElements(double n);
  // Table row of channel k for a flow of `mm` per step.
  virtual int32_t FindTableInterval(int32_t k, double mm);
  // Largest of values[1..subIntervals].
  virtual double MaxSubstepInflow(const double* values);
  virtual double GetAbstractionTotal();
  virtual double TracerMass(double a, double b);
  // Weighs by absolute volumes (see routing::MixByAbsoluteVolumes).
  virtual double MixConcentration(double c1, double c2, double volume1, double volume2);
  virtual double ConcentrationAfterLoss(double a, double b, double c);
  // Sets up inflow channel k (modus 1 constant, 3 intern, 4 extern). An
  // extern file is opened and put on the row of the start date: 37 when it
  // cannot be opened, 38 when its start row, start date or columns are
  // missing.
  virtual void SetInflowMode(int32_t k, int32_t number, int32_t modus, const char* fileName,
                             int32_t startRow, double value, int32_t firstColumn,
                             int64_t startYear, int64_t startMonth, int64_t startDay,
                             int64_t startHour);
  // Builds the table of channel k (code: the tributary's zone code, or the
  // inflow number); joinedList: count, then the joined codes.
  virtual void BuildWqTable(int32_t k, int32_t code, const int32_t* joinedList,
                            int32_t subIntervals, int32_t useObserved, const ChannelValues& values,
                            double qmin, double qmax, double intervals);
  // Channel shares of the area, and the element's area from the zone grid.
  virtual void CheckSubbasinAreas();
  // One text file per channel, "wq_table.NNN" or "wq_tabZL.NNN".
  virtual void WriteWqTables();
  virtual double ManningVelocity(double discharge, double width, double* depth, double* radius,
                                 double* velocity, double strickler, double rootSlope,
                                 double tolerance, int32_t iterations);
  // Fills every sub-channel's retention with the current flow of its
  // channel's position in the bound step values.
  virtual void InitChannelStorages();
  virtual void SetIrrigationLimits(double** fromRivers, double** fromReservoirs);
  // The routing model's flags of the sub-basins whose river water is set
  // aside in the step.
  void SetIrrigationTakenFlags(uint8_t* flags) { irrigationTaken = flags; }
  virtual double M3sToMm(double x, double area, double timeStepMinutes);
  virtual double MmToM3s(double x, double area, double timeStepMinutes);
  void ReleaseModule() override;

  // ---- abstractions and reservoirs ----
  // From *at in the description block: the next "AL" (or "SP") entry, its
  // code and its own text up to the next keyword; *at moves past the
  // code. lineNumber counts the element's channel, abstraction and
  // reservoir lines from 1. The abstraction reads its entry (44, 37, 38);
  // the reservoir reads its entry (35), builds its lake (213, 224, 225),
  // creates its series file (37) and takes or sets the lake's ponding.
  virtual void SetAblaufModus(int32_t lineNumber, const std::string& block, std::size_t* at,
                              int32_t intervalCount);
  virtual void SetSpeicherParams(int32_t lineNumber, const std::string& block, std::size_t* at,
                                 int32_t intervalCount);
  // The rule sections, after every element exists (34, 17). A reservoir's
  // initial release is its rule for the start date, at most its volume.
  virtual void ReadReservoirRules(std::FILE* control);
  virtual void ReadAbstractionRules(std::FILE* control);
  // Set-up WARNINGs of linked rule abstractions that have a column without
  // a positive target cap: such abstractions now take water.
  void WarnUncappedLinks() const;
  AL_class& Abstraction(int32_t k) { return *abstractions[k]; }
  SP_class& Reservoir(int32_t m) { return *reservoirs[m]; }

  // ---- the state file ----
  // What a part read from the state file lacked of the state that carries
  // from step to step (files in the layout without this system's
  // additions).
  struct StateNotes {
    bool lastPositionMissing = false;  // some sub-channel keeps its start-up position
    bool inflowStateMissing = false;   // some inflow channel keeps its start-up retention
  };
  // Writes the element's part of "[routing_model]": the storage lines of
  // every channel position, the retention of every sub-channel and, with a
  // bound table, the riverflow records.
  virtual void WriteState(std::FILE* file);
  // Reads the part back in the order written; where it does not fit this
  // element: error 71 with the position in the part. path names the file in
  // the messages.
  virtual StateNotes ReadState(std::FILE* file, const std::string& path);
  // Whether `value` is a storage-line position that sub-channel `sub` of
  // channel k can hold after a step or the start-up.
  bool ValidLastPosition(int32_t k, int32_t sub, int32_t value) const;

  // ---- the step arrays and the step ----
  // Binds the routing model's step arrays and allocates and fills the
  // storage lines of the element's channels (error 1).
  virtual void BindStepArrays(double** stepValues, double*** subValues, double*** lines,
                              double** window, const int32_t* columns);
  // Puts the values of the extern inflows' current rows into the step
  // values and moves their tables on (36: another date, 39: table ended).
  virtual void ReadExternalInflows(double** stepValues, int64_t year, int64_t month, int64_t day,
                                   int64_t hour);
  virtual void BindRiverflowTable(RiverflowRecord* table, int32_t index);
  virtual void UpdateRiverflowTable();
  // Routes one step through the element; a month below 1 is an
  // initialisation pass.
  virtual void RouteStep(int64_t year, int64_t month, int64_t day, int64_t hour);
  virtual void FlushOutputBuffers();

  // Gives the element its sub-interval count and its outflow arrays
  // (outflowAcc, channelInflow) unless it has them: every element needs them
  // in the step, also one without channels, abstractions or reservoirs (a
  // headwater routes its own sub-basin's runoff alone). Error 1 names
  // `where`.
  void EnsureOutflowArrays(int32_t intervalCount, const char* where);

  // Position of channel k in the step arrays: the sub-basin index of its
  // tributary, or subbasinCount + the inflow number.
  int32_t ChannelPosition(int32_t k) const;
  int32_t ChannelTotal() const { return nOL + nSUMTRIB + nZL; }
  bool IsInflowChannel(int32_t k) const { return k > nOL + nSUMTRIB; }
  bool IsSumtribChannel(int32_t k) const { return k > nOL && k <= nOL + nSUMTRIB; }

  // ---- the element's data ----
  int32_t tracerCount = 0;
  int32_t readGrids = 0;
  TracerSpec* tracerSpecs = nullptr;  // not owned
  int32_t lakeModel = 0;
  double elementArea = 0.0;
  double areaFactor = 1.0;
  int32_t subbasinCount = 0;
  int32_t tgCode = 0;
  int32_t nOL = 0;
  std::vector<int32_t> channelCode;              // [0] the own code; an inflow's number
  std::vector<std::vector<int32_t>> joinedList;  // "SUMTRIB": count, then codes
  int32_t nSUMTRIB = 0;
  int32_t nJoined = 0;
  int32_t nSP = 0;
  int32_t nZL = 0;
  std::vector<int32_t> zlPosition;  // inflow number per inflow 1..nZL
  int32_t nAL = 0;
  std::vector<int32_t> zlMode;      // 1 constant, 3 intern, 4 extern
  std::vector<std::unique_ptr<TimeSeriesTable>> zlTable;  // extern inflows
  double** zlValue = nullptr;       // [tracer][inflow]: water m3/s, tracers as read
  int32_t zlDate[4] = {};           // year, month, day, hour of the row read last
  double timeStep = 0.0;
  // Per channel; [0] stands for the own sub-basin. kh and kv hold the
  // factors exp(-1/k) once the table is built.
  std::vector<double> kv;
  std::vector<double> kh;
  std::vector<double> channelShare;  // channelTotal + nJoined + 1 entries
  double** outflowAcc = nullptr;     // [tracer][0..subIntervals]
  std::vector<double> width;
  std::vector<double> floodWidth;
  std::vector<double> strickler;
  std::vector<double> floodStrickler;
  std::vector<double> bankDepth;
  std::vector<double> rootSlope;
  std::vector<double> length;
  std::vector<double> catchmentArea;  // km2
  std::vector<double> qmin;
  std::vector<double> qmax;
  std::vector<double> intervals;
  std::vector<double> dlog;
  int32_t subIntervals = 0;
  std::vector<WqTable> wqtab;
  int32_t useObserved = 0;
  // Step arrays of the routing model, bound for the run.
  double** stepFlow = nullptr;
  double*** subFlow = nullptr;
  double*** channelLines = nullptr;
  double** observedWindow = nullptr;  // the model's 21 row pointers; [10] is the step
  const int32_t* observedColumn = nullptr;
  SubbasinAreaTable* subbasinAreas = nullptr;  // not owned
  const int32_t* zoneIndex = nullptr;          // not owned
  double** channelInflow = nullptr;            // [tracer][0..subIntervals]
  IrrigationDemandTable* irrigationDemand = nullptr;  // not owned
  double** maxirrig = nullptr;                        // not owned
  double** maxirrigFromReservoirs = nullptr;          // not owned
  uint8_t* irrigationTaken = nullptr;  // not owned: per sub-basin, set aside this step
  double abstractionTotal = 0.0;
  RiverflowRecord* riverflowTable = nullptr;  // not owned
  int32_t elementIndex = 0;
  // Per tracer the decay over the delay of the sub-channel routed last. The
  // shared TracerSpec keeps the factor per step that the other modules use.
  std::vector<double> delayDecay;
  std::vector<int32_t> alCode;  // [1..nAL]
  std::vector<int32_t> spCode;  // [1..nSP]
  std::vector<double> abstractionRow;  // [tracer]: water m3/s, then concentrations
  double referenceFlow = 0.0;          // mm per step
  int64_t startDate[4] = {};           // year, month, day, hour of the model start

 private:
  // Construction of the abstractions and reservoirs; with lakes the
  // reservoirs are bound to the lake grids of the registry.
  void CreateAbstractionsAndReservoirs();
  void BindLakeGrids();
  // Steps 6 and 7 of the routing step: the abstractions, then the
  // reservoirs, at the element's outlet.
  void RouteOutlet(int64_t year, int64_t month, int64_t day, int64_t hour);
  // An internal abstraction's water (abstractionRow[0], m3/s) into the
  // inflow with number `code`, with the tracer values given.
  template <class Tracer>
  void HandToInflow(int32_t code, Tracer tracer);

  // The observed water of position j when the element uses observations and
  // the current row of the window holds a value of 0 or more.
  bool Observed(int32_t j, double* value) const;
  // Routes channel k's inflow (channelInflow) through its sub-channels.
  void RouteSubChannels(int32_t k, int32_t position);
  // Calls f(j) for the joined sub-basins of channel k, then its own.
  template <class F>
  void ForChannelSubbasins(int32_t k, F f) const {
    const std::vector<int32_t>& joined = joinedList[k];
    for (std::size_t j = 1; j < joined.size() && static_cast<int32_t>(j) <= joined[0]; ++j)
      f(zoneIndex[joined[j]]);
    f(zoneIndex[channelCode[k]]);
  }
  // Sizes an array of the element, zeroed; a failure names the array as the
  // stored logs of the model do ("<what><number> ", error 1).
  template <class T>
  void Allocate(std::vector<T>& array, std::size_t count, const char* what, int number);
  // Frees what the element allocated itself; safe to call twice.
  void FreeArrays();
  void FreeTable(WqTable& table);
  void WriteWqTable(int32_t k);

  std::vector<std::unique_ptr<AL_class>> abstractions;  // [1..nAL]
  std::vector<AL_class*> abstractionList;               // [0..nAL-1], for the reservoirs
  std::vector<std::unique_ptr<SP_class>> reservoirs;    // [1..nSP]
  LakeGrids lakeGrids;
  std::vector<std::vector<double>> lineStorage;  // the storage lines this element made
  std::vector<double> fillRow;                   // per tracer, for a delay that grew
};
