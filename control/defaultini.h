// The set-up object of a model run: pre-processes the control file, reads the
// model-wide settings, static grids and parameter tables step by step, hands
// the settings to the application and keeps the zone statistics of the
// standard grids during the run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "control/externalcoupling.h"
#include "control/modelsettings.h"
#include "framework/modelobject.h"
#include "tables/vegetationgrids.h"

struct BenchmarkGrids;
namespace storagefile {
struct CarriedStates;
}
struct GridRegistryEntry;
struct StatisticsRegistryEntry;

// Longest symbol name or value of a "$set" line, and the symbol table size.
inline constexpr std::size_t kSymbolTextChars = 299;
inline constexpr int kMaxSymbols = 1999;
// Longest control-file line as read, and after its symbols are replaced: every
// reader of the copy takes lines of at most 1199 characters whole.
inline constexpr std::size_t kControlLineChars = 1199;
inline constexpr std::size_t kSubstitutedLineChars = 1199;
// Longest name of a meteorological variable.
inline constexpr std::size_t kMeteoNameChars = 200;

// "$set" symbols of one pre-processing run: names as written (with "$") and
// their values after substitution, in the order of definition.
struct SymbolTable {
  std::vector<std::string> names;
  std::vector<std::string> values;
};

class defaultini : public modelobject {
 public:
  // *error becomes 0, or the code of the failure.
  defaultini(int32_t* error, DiagnosticsLog* log, const char* controlFileName,
             StatisticsRegistryEntry* statisticsRegistry, int32_t statisticsCapacity,
             int32_t soilModelVariant, GridRegistryEntry* gridRegistry);

  // ---- control-file pre-processor ----
  // Writes the copy of the control file named inputName with its symbols
  // replaced, comments and "$set" lines removed; outputName (1201 bytes)
  // becomes inputName + ".$$$", the copy's name.
  virtual void PreprocessControlFile(const char* inputName, char* outputName);
  // ---- model time and output settings ----
  virtual void ReadOutputSections(const char* fileName);
  // Cuts the comment, replaces the symbols (the first `count` of the table)
  // and removes "//" in text, which may then hold at most `limit` characters.
  virtual std::string& SubstituteSymbols(std::string& text, long lineNumber,
                                         const SymbolTable& symbols, int count,
                                         std::size_t limit);

  // ---- parameter tables (tables/) ----
  virtual void ReadMultilayerLanduseTable(int32_t variant);
  virtual void ReadLanduseTable(int32_t variant);
  virtual void ReadSoilTable(int32_t variant);
  virtual void ReadRadiationCorrectionSwitch();
  virtual void ReadModelTime();
  // ---- standard and variable grids ----
  virtual void ReadGridSections();
  virtual void ReadIrrigationTable(int32_t variant);
  virtual void IrrigationRuleError(int32_t row);
  // ---- zone grid and cell geometry ----
  virtual void ReadZoneGridHeader(int32_t* columns, int32_t* rows, double* xll, double* yll,
                                  double* size, double* missing);
  virtual void RankZones(GridRegistryEntry* registry, double** weights, int32_t columns,
                         int32_t rows, double missing);
  // ---- code checks and derived grids ----
  virtual void CheckLanduseCodes(int32_t index);
  virtual void check_SOIL_Codes(int32_t index);
  virtual void check_irrig_Codes(int32_t index);
  virtual void ReadVariableGrids();
  virtual void make_nFK_kWert_and_Na();
  virtual void make_Slope_and_Aspect();
  virtual void check_ice_firn_grid();
  // ---- regions ----
  virtual void MakeRegionWeightGrids();
  // Region count, highest code, code map and centroids of the region grid
  // at `index`, on every process. Collective.
  virtual void RankRegions(int32_t index);
  // The weight and neighbour-region grids, computed on process 0.
  virtual void ComputeRegionWeights();
  // Writes the mean of the valid ones of the eight neighbours of (row,
  // column) into the cell when there is one; returns their count (0 leaves
  // the cell as it is) and the mean in *mean.
  int32_t MeanOfNeighbours(int32_t row, int32_t column, double** grid, double* mean);
  // A code grid read again during the run ("landuse", "soil_types",
  // "irrigation_codes" as checked at set-up): checked and renumbered to
  // table rows as at set-up, then sent to the owners of its cells.
  // Collective; does nothing for any other entry.
  void RecodeRereadGrid(int32_t index);
  // Process 0 sends every other process the rows of `grid` that it holds
  // (own rows and one halo row on each side), whole. Collective.
  void SendHeldRows(double** grid);
  // ---- zone grid and cell geometry ----
  virtual void CheckCellSizes();
  virtual void MakeCoordinateGrids();
  virtual double GetMaxElevation();
  virtual double GridMaximum(int32_t index);
  virtual void MakeLanduseLayerGrids();
  virtual void generateMultiLayerParameterGrids(int32_t layerCount);
  // ---- external coupling ----
  virtual bool IsCouplingActive();
  virtual void GetCouplingParameters();
  virtual int32_t ReadExternalGrids(int64_t year, int64_t month, int64_t day, int64_t hour);
  virtual const char* GetSemaphoreFileName();
  virtual const char* GetInformFileName();
  virtual const char* GetInformFileContent();
  virtual int64_t GetWaitInterval();
  virtual char GetCouplingPeriod();
  virtual void BindExternalNames(StatisticsRegistryEntry* registry, int32_t capacity);
  virtual void AccumulateExternalOutputs();
  virtual void WriteExternalStatistics(int64_t day, int64_t month, int64_t year, int32_t dayEnded,
                                       int32_t monthEnded, int32_t yearEnded);
  virtual bool UsesExternalGroundwaterTable();
  virtual int32_t GetExternalTimeStep();
  // ---- spin-up settings and hydrologic response units ----
  // Reads "[SpinUp]"; the HRU list (element 0 an empty record) is new and
  // the caller's.
  virtual void ReadSpinUpAndCreateHrus(int32_t* spinUpSwitch, int32_t* preSpinUpSwitch,
                                       int32_t* repetitions,
                                       std::vector<HruRecord*>** hruRecords);
  // ---- per-step vegetation update ----
  // Once per step of pluvanvzo: the daily mean temperature, on the last step
  // of a day the phenology and every vegetation parameter of the day, and
  // the steps inside the vegetation period. stepMinutes: the
  // evapotranspiration's step, or 1440 while it is off. Collective.
  virtual void UpdateVegetationParameters(int64_t hour, int64_t day, int64_t month, int64_t year,
                                          int32_t stepMinutes);
  // The same for pluvanvcz, which also carries the conceptual soil model's
  // root-zone water ("soil_storage", and the four grids given) along when
  // the roots change.
  virtual void UpdateVegetationAndStorages(int64_t hour, int64_t day, int64_t month, int64_t year,
                                           int32_t stepMinutes, double** soilStorageOld,
                                           double** saturatedPartition,
                                           double** inactiveCapacity, double** inactiveMoisture);
  // Advances the phenology of every own cell and layer by the day of year.
  void UpdateDynamicPhenology(int32_t dayOfYear, int32_t layers);
  // The date whose values the vegetation grids hold, for the state file
  // (states.vegetation stays false without land-use layer grids).
  void HeldVegetationDay(storagefile::CarriedStates& states) const;
  // A restart of pluvanvzo: the grids take the values of the carried date
  // as that day's end-of-day update gives them, and an update date becomes
  // the date of the last update. Nothing without land-use layer grids.
  void RestoreVegetationDay(const storagefile::CarriedStates& states);
  bool HasVegetationLayers() const {
    return vegetation.layerCount > 0 && !landuseLayerGrids.empty();
  }

  // ---- set-up sequence ----
  // Runs the next set-up step; *done becomes true after the last one. Every
  // process must call it equally often.
  void InitStep(bool* done);
  void CreateGridStatistics();
  // Copies the pre-processed control-file name into nameOut (1201 bytes),
  // frees the name buffer and hands over the settings. The meteorological
  // names, the output list, the cell counts and the halo lists then belong to
  // the receiver; everything else stays the set-up object's.
  void GetSettings(char* nameOut, ModelSettings* settings);
  // Number of sub-steps of soil, surface and groundwater ("[soil_surface_
  // groundwater_substeps]", 1 without the section).
  int32_t ReadSubstepCount();

  // ---- standard grids read in set-up step 8 ----
  void ReadStandardGrids();
  // ---- standard and variable grids during the run ----
  void RereadPeriodicGrids(int64_t hour, int64_t day, int64_t month, int64_t year);
  void WriteStandardGrids(int64_t hour, int64_t day, int64_t month, int64_t year);
  void WriteVariableGrids(int64_t hour, int64_t day, int64_t month, int64_t year);
  // ---- MPI domain decomposition ----
  // Shares the domain cells among the processes by their speed and builds
  // "MPIRegions", "MPIHelper", "MPIHalo" and the halo lists. Collective.
  void DecomposeDomain(int64_t** cellCounts, std::vector<HaloRun>** haloSendList,
                       std::vector<HaloRun>** haloReceiveList, int32_t* first, int32_t* last);
  // One pass of the speed benchmark: a parallel loop over the rows.
  void BenchmarkRows(const BenchmarkGrids& grids, int32_t rows, int32_t columns);

  // ---- zone statistics of the standard grids, once per model step ----
  void BeginGridStatistics();
  void AddGridStatistics();
  void EndGridStatistics(int64_t hour, int64_t day, int64_t month, int64_t year);
  void FlushGridStatistics();
  void FinishGridStatistics();

  void ReleaseModule() override;

  // ---- what the object holds ----
  StatisticsRegistryEntry* statisticsRegistry = nullptr;  // not owned
  int32_t statisticsCapacity = 0;
  // 1: conceptual soil model (pluvanvcz); 2: Richards model (pluvanvzo).
  int32_t soilModelVariant = 0;
  char* nameBuffer = nullptr;  // control-file name, then the copy's name
  int32_t setupStep = 0;

  // Settings of "[output_interval]", "[output_list]", "[coordinates]",
  // "[meteo_data_count]" and "[meteo_names]".
  int32_t outputMessageInterval = 0;
  int32_t radiusWarning = 0;
  int32_t unusedSwitch = 0;  // third value of "[output_interval]"
  int32_t meteoCount = 0;
  char** meteoNames = nullptr;
  double latitude = 0.0;
  double longitude = 0.0;
  double referenceMeridian = 0.0;
  double timeShift = 0.0;
  int32_t outputListCount = 0;
  int32_t* outputListCodes = nullptr;
  char* inputDirectoryText = nullptr;   // owned; inputDirectory points here
  char* outputDirectoryText = nullptr;  // owned; outputDirectory points here
  int32_t radiationCorrectionSwitch = 0;
  int32_t irrigationSwitch = 0;

  // Grids kept for the later steps and the grid statistics (not owned).
  double** zoneGrid = nullptr;
  double** elevationGrid = nullptr;
  double maxElevation = 0.0;
  // Grids of the set-up besides the zone grid and the elevation model: the
  // standard grids, then the variable grids and every grid derived later.
  int32_t standardGridCount = 0;

  // "[variable_grids]": their count, the registry index of the first (0 for
  // none) and the read code of each (1..variableGridCount).
  int32_t variableGridCount = 0;
  int32_t firstVariableGrid = 0;
  std::vector<int32_t> variableReadCodes;
  // The variable grid "soil_storage", which the daily vegetation update
  // rescales (not owned).
  double** soilStorageGrid = nullptr;

  // Cell geometry: the grid, its registry index and whether it was given as
  // a standard grid or derived by the set-up.
  struct GeometryGrid {
    double** grid = nullptr;
    int32_t index = 0;
    bool given = false;
  };
  GeometryGrid cellSizeX, cellSizeY, cellArea, coordX, coordY;

  IrrigationRule* irrigationTable = nullptr;
  // Layer count of the multilayer land-use table (that of its first record),
  // set by the table's reader.
  int32_t multilayerLayerCount = 0;
  int32_t landuseLayerCount = 0;
  std::vector<double**> landuseLayerGrids;  // 1..landuseLayerCount, element 0 unused

  RegionRecord* regionRecords = nullptr;
  int32_t regionCount = 0;
  int32_t highestRegionCode = 0;
  int32_t* regionCodeMap = nullptr;

  int32_t couplingMode = 0;
  char couplingPeriod = 'I';
  int64_t waitInterval = 100;
  ExternalCoupling coupling;  // the rest of "[ExternalCoupling]" and the period's sums
  int32_t subStepCount = 1;

  // Results of the domain decomposition; "MPIRegions" holds the owner rank
  // of every cell (not owned).
  double** mpiRegionsGrid = nullptr;
  // "MPIHelper", registered among the standard grids: its rows are
  // RunTableLastPosition(ncols) + 1 wide, not ncols + 1, and are freed so.
  double** runTableGrid = nullptr;
  int64_t* cellCounts = nullptr;
  std::vector<HaloRun>* haloSendList = nullptr;
  std::vector<HaloRun>* haloReceiveList = nullptr;

  // Registry index of the first land-use layer's start-times grid, 0 for none.
  int32_t multipleStartTimesIndex = 0;
  // The per-layer vegetation grids, the phenology grids and the state of
  // their daily update (tables/).
  VegetationGrids vegetation;

  // Derived and checked static grids: registry indices (0 for none) and the
  // grids made or found here (not owned).
  int32_t slopeIndex = 0, aspectIndex = 0;
  double** slopeGrid = nullptr;
  double** aspectGrid = nullptr;
  int32_t landuseIndex = 0, soilIndex = 0, irrigationIndex = 0;
  // Second program: "available_soil_moisture", "hydraulic_conductivity" and
  // "fillable_porosity", given or made from the soil table.
  int32_t soilModelGridIndex[3] = {};
  double** iceFirnGrid = nullptr;
  // "[region_transition_distance]" and the region grids: the region grid,
  // the first weights, then the second and third regions and weights.
  double transitionDistance = 0.0;
  int32_t regionGridIndex = 0, regionWeightIndex[4] = {}, regionNeighbourIndex[4] = {};

 private:
  // Rows of the set-up's grids on this process: all on rank 0, the own
  // rows with one halo row on each side elsewhere.
  void HeldRows(int32_t* first, int32_t* last) const;
  // Lowest registry entry without a file name, kGridRegistryFull when none.
  int32_t FirstFreeEntry() const;
  // The zone grid's file name cut before the last "." of its file part,
  // followed by the ending (".$csx" ...).
  std::string DerivedGridName(const char* ending) const;
  // The same from the file name of registry entry `source`.
  std::string DerivedGridName(int32_t source, const char* ending) const;
  // Registers a grid made here at the first free entry and counts it; with
  // no free entry the grid is freed and the run stops (error 12).
  int32_t RegisterDerivedGrid(const char* ending, double** grid, const char* identifier,
                              int32_t first, int32_t last);
  // Writes a derived grid once, through the per-step output with write code 1.
  void WriteDerivedGrid(int32_t index);
  void ReadStandardGridLine(int32_t k);
  // Set-up steps 6 and 7: rank 0 reads entry `index` (the zone grid or
  // "river_links") whole; every other process makes its rows, filled with
  // the missing value, for the scatter.
  void ReadZoneGridEntry(int32_t index, bool holeFlag);
  void AllocateZoneGridEntry(int32_t index);
  // Stops every process with 7 when the zone grid (held whole by process 0)
  // has no domain cell.
  void RequireDomainCells();
  // A grid of the held rows: the value on every domain cell (zone grid not
  // the missing value, or above it with `above`), the missing value elsewhere.
  double** MakeDomainGrid(double value, bool above);
  void RereadPeriodicGrid(int32_t index, int64_t hour, int64_t day, int64_t month, int64_t year);
  void RefreshLanduseLayers(const GridRegistryEntry& entry);
  void ReadOutputIntervalKeys();
  void ReadOutputList();
  void ReadMeteoNames();
  void FreeParameterTables();
  void LogStep(const char* text);
  // What the receiver of GetSettings would own, freed when it never got it.
  void FreeUnclaimedSettings();
  bool settingsHandedOver = false;
  // External coupling (coupling.cpp, coupling_exchange.cpp).
  void ReadCouplingEntries();
  void ReleaseCoupling();
  bool InDomain(int32_t r, int32_t c) const;

  // Per-layer vegetation grids (tables/parametergrids*.cpp).
  // The conceptual soil model's grids that follow the root zone.
  struct SoilModelGrids {
    double** soilStorageOld;
    double** saturatedPartition;
    double** inactiveCapacity;
    double** inactiveMoisture;
    bool Complete() const {
      return soilStorageOld != nullptr && saturatedPartition != nullptr &&
             inactiveCapacity != nullptr && inactiveMoisture != nullptr;
    }
  };
  void ScanLanduseForGrids();
  VegetationGrid TakeOrRegisterGrid(const std::string& name);
  void MakeMovingAverageGrid();
  void MakeLayerGrids(int32_t k);
  void MakeStartTimeStack(int32_t k);
  void FillStartTimeStack(int32_t k, double*** stack);
  void LinkLanduseRecords();
  void FillLayerCells(int32_t k, const std::vector<int>& startDays);
  void ReleaseVegetationGrids();
  // Whether registry entry `index` is a "MultipleStartTimes" k entry.
  bool IsStartTimesEntry(int32_t index) const;
  // Daily update (tables/vegetationupdate*.cpp).
  void VegetationStep(int64_t h, int64_t d, int64_t m, int64_t y, int32_t stepMinutes,
                      const SoilModelGrids* soil);
  void CheckDailyRhythm(int64_t h, int64_t d, int64_t m, int64_t y, bool endOfDay);
  void LogDailyUpdate(int64_t h, int64_t d, int64_t m, int64_t y);
  void UpdateMovingAverage();
  void RecomputeLayers(int64_t d, int64_t m, int64_t y, const SoilModelGrids* soil);
  void RaiseVegetationPeriodRequests(int64_t d, int64_t m, int64_t y);
  void CountVegetationDuration();
  // The land-use record of layer k at (r, c): a row of the table, or null
  // for an absent layer (the missing value or no row).
  const LanduseRecord* LayerRecord(int32_t k, int32_t r, int32_t c) const;
  // A cell of this process's own rows in the domain that this process owns.
  bool OwnsCell(int32_t r, int32_t c) const;
  // The owners of row r's cells ("MPIRegions"), or null: every cell is ours.
  const double* OwnerRow(int32_t r) const {
    return mpiRegionsGrid != nullptr ? mpiRegionsGrid[r] : nullptr;
  }
  bool OwnValidCell(int32_t r, int32_t c) const {
    return zoneGrid[r][c] > nodata && OwnsCell(r, c);
  }
};

// Whether the year is a leap year of the Gregorian calendar.
constexpr bool IsLeapYear(int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}
