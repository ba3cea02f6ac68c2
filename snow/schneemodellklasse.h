// Snow accumulation and melt per cell, with the glacier and permafrost
// settings that later parts of the model fill in. The set-up (section
// "[snow_model]", the linked and the owned grids, the statistics) is in
// schneemodellklasse.cpp and schneemodellklasse_grids.cpp, the wiring and
// the tracers in schneemodellklasse_wiring.cpp, the state-file section in
// schneemodellklasse_state.cpp, the release in schneemodellklasse_release.cpp,
// the snow of one cell in schneemodellklasse_cell.cpp and the snow slides
// (their grids and the step's sweep) in schneemodellklasse_slides.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/dumpoptions.h"
#include "app/teilmodellklasse.h"
#include "framework/modelobject.h"
#include "framework/statisticrows.h"
#include "snow/glacierkernels.h"
#include "snow/glacierupdate.h"
#include "snow/snowcellkernels.h"
#include "snow/snowslides.h"

class zonalstatistic;
struct SnowTypeTable;
struct SubbasinGlacierEntry;

class schneemodellklasse : public teilmodellklasse {
 public:
  // Reads "[snow_model]", links the grids of other modules, creates (or
  // takes over, or reads) its own grids and opens its statistics. *error
  // becomes 0 or the code of the failure; the object is then partly built
  // and ReleaseModule frees what it holds.
  schneemodellklasse(int32_t* error, DiagnosticsLog* log, StatisticsRegistryEntry* statistics,
                     int32_t capacity, const char* moduleName, const ModuleSettings& settings);
  // Frees the memory that no release freed (the registry is not touched).
  ~schneemodellklasse() override;

  // ---- overrides of the base (schneemodellklasse_release.cpp, _wiring.cpp) ----
  // Writes the state-file section (set-up complete only), finishes the
  // statistics, frees and unregisters what the model created.
  void ReleaseModule() override;
  // The base's tracer set-up, then every tracer's input flux grid.
  void SetupTracers(int32_t* error, int32_t count, TracerSpec* specs,
                    StatisticsRegistryEntry* registry, int32_t capacity) override;
  void ReleaseTracers() override;

  // ---- the model's own operations, in their fixed order ----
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
  virtual void RunSnowStep(int64_t hour, int64_t day, int64_t month, int64_t year);
  virtual void RunGlacierStep(int64_t hour, int64_t day, int64_t month, int64_t year);
  // Appends the buffered lines of every statistics table to its file.
  virtual void FlushOutputBuffers();
  // The exposure model's correction factor grid (none when it is off).
  virtual void SetRadiationCorrectionGrid(double** grid);
  // The solid snow storage grid while the model is on, else none.
  virtual double** GetSolidSnowStorage();
  // Per-tracer runoff arrays of the unsaturated zone, to which glacier
  // runoff is added; the set-up is complete once they are bound.
  virtual void SetTotalRunoffArray(double** runoff);
  // Whether each step's glacier step writes the glacier runoff of the
  // sub-basins with a glacier into that array: on, with glaciers, linked.
  virtual bool DeliversGlacierRunoff();
  // Seasonal factors of day number d: mean + amplitude sin((d - 80) 2 pi / 365).
  virtual double GetSeasonalMeltFactor(int32_t d);
  virtual double GetSeasonalIceRadiationFactor(int32_t d);
  virtual double GetSeasonalSnowRadiationFactor(int32_t d);
  // Saturation vapour pressure (hPa) of the radiation-factor method.
  virtual double ComputeSaturationVapourPressure(double T);
  // Lake cells ("lake_codes" with a ponding grid) take all water as rain.
  virtual void ReadLakeSettings(const char* section);
  // Remembers the state file and reads the glacier reservoirs from it.
  virtual void ReadStorageSection(const char* storageFileName, int32_t readMode);
  // Writes (appends) the "[snow_model]" section of the state file.
  virtual void WriteStorageSection(bool append);
  // Logs the mismatch of a stored value and raises 71.
  [[noreturn]] virtual void ReportStorageMismatch(const char* label, double control,
                                                  double stored);
  // Reads one number of the open state file and compares it with *control.
  virtual void CheckStoredValue(double* control, const char* label);
  // The snow method while the model is on, else 0.
  virtual int32_t GetActiveMethod();
  // Chooses the water that reaches the snow cover, once.
  virtual void SelectInputGrid(bool interceptionFirst);
  virtual void SetHeatTransfer(bool on);
  virtual bool IsHeatTransferOn();
  virtual void LinkSnowLayers(bool layeredSnowOn, SnowTypeTable* table,
                              double freshSnowTemperatureOffset);
  virtual bool IsLayeredSnowOn();
  // Moves share x |amount| mm of snow into the layered snow cover of the
  // cell (amount >= 0) or out of it; kind 1 is refrozen water (not used).
  // Nothing for the glacier part.
  virtual void AddToSnowLayers(int32_t row, int32_t col, uint8_t glacierPart, int32_t kind,
                               double share, double amount, double temperature);
  virtual void SetDumpOptions(const DumpOptions& options);

  // Logs once at set-up what changed for the energy-balance methods.
  void LogEnergyBalanceRevision();

  // ---- the step (schneemodellklasse_step.cpp, _glacierstep.cpp) ----
  // Day number of the seasonal factors: day + L(month) (month - 1), L the
  // length of the month (not the day of the year).
  int32_t SeasonDayNumber(int64_t day, int64_t month) const;
  // The own cells of one row for the step; the body of the parallel region.
  void SnowCellLoop(int32_t row);
  // The albedo of the cell's land use on the step's day (layer 1).
  double LanduseAlbedo(int32_t row, int32_t col);
  // Member cells of a row take the snow of their HRU's master cell.
  void CopyMasterHruState(int32_t row);
  // The HRU record of a member cell; 33 when its id has none or its master
  // cell is not one of this process's cells.
  const HruRecord& MasterOf(int32_t row, int32_t col) const;
  bool OwnsCell(int32_t row, int32_t col) const;
  // Snow slides of the step (slide methods, no HRUs): the storages are
  // gathered to process 0, which sweeps the whole grid, and sent back with
  // the slide grids. Collective.
  void RunSlides();
  // Every own cell into the step's statistics, the rows on the threads.
  void AddStepStatistics();
  void EndStepStatistics();
  void WriteStepGrids();

  // ---- statistics of the snow quantities ----
  enum Statistic {
    kStatOutflow,     // "snow_melt_(effective_outflow_from_snow_cover)___"
    kStatMeltOnly,    // "snow_melt_only(effective_outflow_from_snow_cover)___"
    kStatStorage,     // "snow_storage_in_mm___"
    kStatDays,        // "snow_days____"
    kStatAge,         // "snow_age____"
    kStatSnowfall,    // "p_snow____"
    kStatRainfall,    // "p_rain____"
    kStatAlbedo,      // "albedo____"
    kStatPackTemp,    // "snowtemp____" (energy balance)
    kStatSurfTemp,    // "surftemp____" (energy balance)
    kStatInputMass,   // "input_mass____" (slides)
    kStatMobileMass,  // "mobile_mass____" (slides)
    kStatDeposition,  // "deposition____" (slides)
    kStatisticCount
  };
  struct SnowStatistic {
    zonalstatistic* table = nullptr;   // owned
    ZoneRecord* records = nullptr;     // owned: 0..zone count, the table's accumulator
    int32_t code = 0;
    char name[kTextBufferSize] = {};   // as read; the table rewrites it to its path
  };
  SnowStatistic statistics[kStatisticCount];

  // ---- grids the model owns (created, read, or taken over) ----
  enum OwnedGrid {
    kSolid,           // "snowstorage_solid"
    kLiquid,          // "snowstorage_liquid"
    kTotal,           // "snow_storage_total"
    kDays,            // "days_snow"
    kAge,             // "snow_age"
    kPackTemp,        // "snowtemp" (energy balance)
    kSurfTemp,        // "surftemp" (energy balance)
    kEnergyBalance,   // "EnergyBalance" (energy balance)
    kInputMass,       // "input_mass" (slides)
    kMobileMass,      // "mobile_mass" (slides)
    kDeposition,      // "deposition" (slides)
    kMaxDeposition,   // "max_deposition" (slides, process 0)
    kElevOrderRow,    // "elev_order_row" (slides, process 0)
    kElevOrderCol,    // "elev_order_col" (slides, process 0)
    kSnowFraction,    // "snow_fraction"
    kRainFraction,    // "rain_fraction"
    kOutflow,         // "snowcover_outflow"
    kMeltOnly,        // "melt_from_snowcover"
    kOwnedGridCount
  };
  struct SnowGrid {
    double** grid = nullptr;
    int32_t index = 0;  // registry entry, 0 while not registered
    // A grid taken over is written by its owner's entry as the owner's line
    // says; the model's own write code writes it from this entry of its own
    // (0: none).
    int32_t outputIndex = 0;
    int32_t writeCode = 0;
    int32_t firstRow = 0;  // rows allocated
    int32_t lastRow = -1;
    bool created = false;  // made or read here (freed here), not taken over
    char fileName[kTextBufferSize] = {};
  };
  SnowGrid grids[kOwnedGridCount];
  static const char* GridName(OwnedGrid g);
  double** Grid(OwnedGrid g) const { return grids[g].grid; }

  // ---- parameters of "[snow_model]" ----
  // transzone, T0R, T0, CRFR, C0, C1, C2, LWINcorr, LWOUTcorr and
  // EnBalScaling: what the cell physics reads.
  snowcell::SnowCellParameters snowParameters;
  double CWH = 0.0;
  double z0 = 0.0;  // read and kept
  double RMFMIN = 0.0, RMFMAX = 0.0;
  double ALBsnow_min = 0.0, ALBsnow_max = 0.0;
  double maxDepositionSlope = 55.0;
  double maxDepositionFactor = 1.0;
  double minSlideSlope = 30.0;
  double slideMassFrac = 0.01;
  double rmfMean = 0.0;
  double rmfAmplitude = 0.0;
  double seasonFrequency = 0.017214206;
  double seasonShift = -80.0;
  double seasonalMeltFactor = 0.0;  // RMF of the current day, set per step
  double snowRadiationFactor = 0.0;  // of the current day (glacier methods)
  double iceRadiationFactor = 0.0;
  std::vector<int> landuseDays;  // 1..land-use count: day of the year of the step

  // ---- linked grids (owned by other modules) ----
  double** elevationGrid = nullptr;        // registry entry 2
  double** inputWaterGrid = nullptr;       // "precipitation" or layer-0 "throughfall"
  double** temperatureGrid = nullptr;      // "corr_temperature", "temperature" or "temperature_14"
  double** nightTemperatureGrid = nullptr;  // "temperature_night", or the temperature
  double** windSpeedGrid = nullptr;        // "wind_speed"
  double** vapourPressureGrid = nullptr;   // "vapor_pressure" (method 4)
  double** depositionIndexGrid = nullptr;  // "deposition_index" (deposition methods)
  double** albedoGrid = nullptr;           // "albedo"
  double** snowEvaporationGrid = nullptr;  // "snow_evaporation", when registered
  double** airHumidityGrid = nullptr;      // energy balance: "air_humidity"
  double** cloudinessGrid = nullptr;       // "cloudiness"
  double** globalRadiationGrid = nullptr;  // "AspectCorrectedGlobalRadiation"
  double** surfaceTemperatureGrid = nullptr;  // "surfacetemperature", when registered
  double** slopeGrid = nullptr;            // slides: "slope_angle"
  double** slideFractionGrids[5] = {};     // slides: "slidefraction1" .. 4
  // Process 0: the sweep with what stays the same from step to step.
  std::unique_ptr<snowslide::SlideSweep> slideSweep;
  double** radiationCorrectionGrid = nullptr;
  std::vector<double**> landuseLayerGrids;  // 1..landuseLayerCount: "landuse" k
  int32_t landuseLayerCount = 1;
  double** hruGrid = nullptr;        // HRU mode: "HydrologicResponseUnits"
  double** hruMasterGrid = nullptr;  // "MasterHydrologicResponseUnits"
  // The cell physics writes the split of the input here.
  double** snowFractionGrid = nullptr;  // = the "snow_fraction" grid
  double** rainFractionGrid = nullptr;  // = the "rain_fraction" grid

  // ---- lake settings and input water ----
  int32_t lakeModelling = 0;        // lake cells take all input as rain
  double** lakeCodeGrid = nullptr;  // "lake_codes"
  double** pondingGrid = nullptr;   // "ponding_storage" or "ponding_storage_top"
  bool interceptionFirst = false;

  // ---- sub-basins of "zonegrid_soilmodel" (owned: the ranking's tables) ----
  double** subbasinGrid = nullptr;  // not owned
  ZoneRecord* subbasinRecords = nullptr;
  int32_t* subbasinIndexOfCode = nullptr;
  int32_t subbasinCount = 0;
  int32_t subbasinHighestCode = 0;

  // ---- glaciers and permafrost (schneemodellklasse_glacier*.cpp,
  //      schneemodellklasse_permafrost.cpp) ----
  enum GlacierGrid {
    kMeltFirn,            // "melt_from_firn"
    kMeltIce,             // "melt_from_ice"
    kFirnTotal,           // "firn_WE_stack" (grid of the stack's level 0; dynamic)
    kMassBalance,         // "GlacierMassBalance" (dynamic)
    kOldMassBalance,      // "OldGlacierMassBalance"
    kSolidOnGlacier,      // "SolidSnowStorage_onGlacier"
    kLiquidOnGlacier,     // "LiquidSnowStorage_onGlacier"
    kTotalOnGlacier,      // "TotalSnowStorage_onGlacier"
    kSurfTempOnGlacier,   // "surftemp_onGlacier" (dynamic, energy balance)
    kPackTempOnGlacier,   // "snowtemp_onGlacier"
    kEnergyBalanceOnGlacier,  // "EnergyBalance_onGlacier"
    kGlacierizedOld,      // "GlacierizedCellsOld"
    kGlacierCodesOld,     // "GlacierCodesOld"
    kSnowMeltOnGlacier,   // "SnowMelt_onGlacier"
    kSnowEvaporationOnGlacier,  // "SnowEvaporation_onGlacier"
    kSnowFreeDays,        // "SnowFreeDaysGrid" (permafrost)
    kSnowCoverDays,       // "SnowCoverDaysGrid"
    kGlacierGridCount
  };
  static const char* GlacierGridName(GlacierGrid g);
  SnowGrid glacierGrids[kGlacierGridCount];
  double** GlacierGridOf(GlacierGrid g) const { return glacierGrids[g].grid; }
  double*** firnStack = nullptr;  // levels 0..firn_levels, level 0 the total
  int32_t firnStackFirstRow = 0, firnStackLastRow = -1;
  bool firnStackCreated = false;  // made or read here
  enum GlacierStatistic {
    kStatFirnMelt,         // "glacier_melt_from_firn_areas__" (sub-basins)
    kStatIceMelt,          // "glacier_melt_from_ice_areas__"
    kStatSnowOnIce,        // "snow_melt_from_ice_areas__"
    kStatGlacierTotal,     // "glacier_melt_total(firn+ice)__"
    kStatWithoutGlaciers,  // "snow_storage_in_mm_WITHOUT_GLACIERS_" (model zones)
    kStatFirnContent,      // "WE_in_firn_[mm_per_subbasin]" (dynamic)
    kStatMassBalance,      // "glacier_mass_balance_[mm_per_subbasin]"
    kStatMassBalanceGlacier,  // "glacier_mass_balance_[mm_GlacierPartOfSubbasin]"
    kStatThawDepth,        // "thaw_depth_in_m_" (permafrost, model zones)
    kGlacierStatisticCount
  };
  SnowStatistic glacierStatistics[kGlacierStatisticCount];
  // The melt inputs of the glacier reservoirs (ice, firn, snow), per
  // sub-basin 0..subbasinCount one after the other: the step's sums on
  // process 0, kept apart from the statistics tables, whose records follow
  // their own output periods and exist only when they are written.
  std::vector<ZoneRecord> reservoirInputs;
  // Per cell the three melts times the glacier share and the cell's weight
  // (level 3; nodata: outside the sub-basins), over every row on process
  // 0: gathered there and summed in raster order, so that the glacier
  // runoff does not depend on how the rows are shared out.
  double*** reservoirCells = nullptr;
  int32_t reservoirCellsFirstRow = 0, reservoirCellsLastRow = -1;
  // The three further per-sub-basin arrays: the glacier share s and the
  // ice, firn plus snow inputs (mm over the sub-basin) of the last step.
  double* glacierShareOfSubbasin = nullptr;
  double* iceInputOfSubbasin = nullptr;
  double* meltInputOfSubbasin = nullptr;
  // Links of the permafrost model.
  double** thawCoefficientGrid = nullptr;  // "ThawCoeffPermaFrost"
  double** thawDepthGrid = nullptr;        // "PermafrostThawDepth"
  double** rootDepthGrid = nullptr;        // "root_depth1"

  // Glacier set-up (constructor): settings and statistics, the glacier
  // grids and the permafrost model.
  void SetUpGlaciers(StatisticsRegistryEntry* registry, int32_t capacity);
  void SetUpGlacierGrids();
  void SetUpPermafrost(StatisticsRegistryEntry* registry, int32_t capacity);
  // Dynamic glaciers (schneemodellklasse_glacierdyn.cpp): the glacier
  // records, their volumes and elevation bands on process 0 after the
  // glacier grids; the annual update of glacier area and firn ages in the
  // step that ends the evaluation day (collective).
  virtual void SetUpGlacierRecords();
  virtual void RunAnnualGlacierUpdate(int64_t day, int64_t month, int64_t year);
  // The glacier branch of one cell of the cell loop (g > 0).
  void GlacierCell(int32_t r, int32_t c, double g, double& solid, double& liquid);
  // The snow physics of one cover over the step (night and day parts for
  // steps above 720 minutes); the pointers are the cover's energy-balance
  // cells (none: start from 0, keep nothing). Returns the melt.
  double CoverPhysics(int32_t r, int32_t c, double& solid, double& liquid, double& totalCell,
                      double* packCell, double* surfaceCell, double* evaporationCell,
                      double* balanceCell, uint8_t glacierPart);
  // The glacier-free cover of a cell: physics, melt and retention, its
  // outflow into "snowcover_outflow" and "melt_from_snowcover".
  void CoverStep(int32_t r, int32_t c, double& solid, double& liquid);
  // Permafrost counters, thaw depth and root depth of one cell.
  void PermafrostCell(int32_t r, int32_t c, double swe);
  // Glacier step: the reservoirs of every sub-basin on process 0.
  void RunGlacierReservoirs();
  void AddGlacierStatistics(int32_t r, int32_t c, int32_t zone, double swe,
                            const StatisticRows::Cells& cells);
  // The tables AddStepStatistics adds to: the snow statistics, then the
  // glacier statistics, then the tracers' (tracer i at its index - 1).
  std::vector<zonalstatistic*> stepStatisticTables;
  StatisticRows stepStatisticRows;
  bool HasGlacierPartGrids() const { return glacierGrids[kTotalOnGlacier].grid != nullptr; }
  // The melt settings from the glacier and snow settings; the set-up keeps
  // them in meltParameters, which the cell loop reads.
  glacier::MeltParameters MeltSettings() const;
  glacier::MeltParameters meltParameters;

  // ---- glacier and permafrost settings ----
  int32_t glacierMethod = 0;
  double DDFice = 0.0, DDFfirn = 0.0, DDFsnow = 0.0, MF = 0.0;
  double Aice_min = 0.0, Aice_max = 0.0, Asnow_min = 0.0, Asnow_max = 0.0;
  double kice_els = 0.0, kfirn_els = 0.0, ksnow_els = 0.0;
  double* Qice = nullptr;  // 1..subbasinCount: reservoir contents (state file)
  double* Qfirn = nullptr;
  double* Qsnow = nullptr;
  double iceRadiationMean = 0.0, iceRadiationAmplitude = 0.0;
  double snowRadiationMean = 0.0, snowRadiationAmplitude = 0.0;
  double** glacierFractionGrid = nullptr;  // "ice_firn" or "GlacierizedCells"
  double** glacierCodeGrid = nullptr;      // "GlacierCodes"
  double** debrisGrid = nullptr;           // "debris_on_glaciers"
  double** glacierRadiationGrid = nullptr;
  double debrisScaling = 1.0;
  int32_t glacierReadMode = 0;
  int32_t firn_levels = 0;
  double firn_base = 0.0, deltafirnper100m = 0.0;
  int32_t GMBEvalMonth = 0, GMBEvalDay = 0;
  double VAscaling = 0.0, VAexponent = 0.0;
  int32_t numElevBands = 0, extraWeightFactorBand0 = 0;
  double iceDensityRatio = 0.85;
  double maxSnowPackToCreateGlacier = 1000.0;
  double relSizeNewGlacier = 0.25;
  SubbasinGlacierEntry* subbasinGlacierList = nullptr;
  std::vector<GlacierRecord*> glacierList;
  int32_t permafrostMethod = 0;
  double Min_Snow_Age_Refreeze = 0.0, Max_SWE_SnowFree = 0.0;
  double reducedKsat = 0.0;

  // ---- state file ----
  char* stateFileName = nullptr;  // 1201 bytes, owned; none: no section is written
  std::FILE* stateFile = nullptr;  // open while the section is read

  // ---- storage rows, switches and links ----
  int32_t storageRowFirst = 0;
  int32_t storageRowLast = -1;
  bool storageWholeGrid = false;
  bool heatTransferOn = false;
  bool layeredSnowOn = false;
  double** totalRunoff = nullptr;  // not owned
  DumpOptions dumpOptions;
  int64_t dumpFilesWritten = 0;

  // ---- layered snow (schneemodellklasse_snowlayers.cpp) ----
  // The transfer of snowlayers.h on the cell's levels.
  virtual void TransferSnowLayerMass(int32_t row, int32_t col, double share, double amount,
                                     double temperature);
  // Cell loop: level 0 of the liquid stack emptied and the step's snow
  // evaporation taken out (before the physics); the melt taken out and
  // handed to level 0 (after it).
  void BeginCellSnowLayers(int32_t row, int32_t col);
  void MeltSnowLayers(int32_t row, int32_t col, double melt);
  // After the slides: the layers follow the solid storage of every own cell.
  void MirrorSlidesIntoSnowLayers();
  // The dump check of a cell (199 with -closeAfterDump), its file, and the
  // stop agreed by all processes after the cell loop (code: what the loop
  // raised, 0 for nothing).
  void CheckSnowDump(int32_t row, int32_t col);
  void WriteSnowDumpFile(int32_t row, int32_t col, int32_t solidGap, int32_t liquidGap);
  void StopAfterSnowDump(int32_t code);
  SnowTypeTable* snowTypeTable = nullptr;  // the unsaturated zone's
  double freshSnowTemperatureOffset = 0.0;
  double*** snowLayerSolid = nullptr;  // stacks of the unsaturated zone
  double*** snowLayerLiquid = nullptr;
  double*** snowLayerThickness = nullptr;
  double*** snowLayerDensity = nullptr;
  double*** snowLayerTemperature = nullptr;  // with heat transfer only
  double** upperIndexSnowGrid = nullptr;
  // ---- dynamic glaciers: records and the annual update
  //      (schneemodellklasse_glacierdyn.cpp; the arithmetic in glacierupdate.h) ----
  glacierdyn::GlacierIndex glacierIndex;  // glacier code -> position in glacierList
  // Whether this step's annual glacier update refreshed the per-sub-basin
  // glacier list, the same on every process; the run loop then has the
  // unsaturated zone rebuild its glacier sub-basins.
  virtual bool GlacierListRefreshed();
  bool glacierListRefreshed = false;
  glacierdyn::AnnualUpdateTrigger glacierTrigger{0, 0};
  // The glacier arithmetic over the model's glacier grids and settings.
  glacierdyn::GlacierWork GlacierArithmetic();
  // The year's snow to firn and new glacier cells, own cells of one row.
  void GlacierCellPass(int32_t r);
  // Process 0 sums the glacier shares per sub-basin again and sends the
  // list to every process, into the array each has. Collective.
  void RefreshSubbasinGlacierList();
  // Temperature at which snow leaves or joins the layered cover: the middle
  // occupied layer's with soil heat, else `otherwise`.
  double SnowLayerTemperature(int32_t r, int32_t c, double otherwise);

 private:
  void ReadSection();
  void ReadMethodLines();
  void CheckBounded(double value, double low, bool lowIncluded, double high, int code,
                    const char* text);
  void ReadOptionalScaling();
  void CreateStatistics(StatisticsRegistryEntry* registry, int32_t capacity);
  void LinkInputGrids(StatisticsRegistryEntry* registry, int32_t capacity);
  // The lowest registry entry without a name; 12 when none is left below 1000.
  int32_t FreeRegistryEntry();
  void SetUpOwnedGrids();
  // Slide methods (schneemodellklasse_slides.cpp): the links of the
  // shares and the slope, then on process 0 "max_deposition", the
  // elevation order and the sweep, on every process the slide grids.
  void LinkSlideGrids();
  void SetUpSlideGrids();
  // The grid from the registry when its name is there already (a start map
  // among the standard grids, say); else none. A restart reads the model's
  // file into it all the same (ReadStorageGrid, ReadTemperatureGrid).
  bool TakeOver(OwnedGrid g);
  // A new grid over rows first..last, `inside` where the zone grid holds a
  // value and `outside` elsewhere, registered.
  void CreateGrid(OwnedGrid g, int32_t first, int32_t last, double inside, double outside);
  void RegisterOwned(OwnedGrid g);
  void ReadStorageGrid(OwnedGrid g, bool holeFlag, bool wholeGrid);
  void ReadTemperatureGrid(OwnedGrid g);
  // The same for any grid of the model under its registered name; `mask`
  // tells inside from outside (the model zone grid when none).
  bool TakeOver(SnowGrid& s, const char* name);
  void CreateGrid(SnowGrid& s, const char* name, int32_t first, int32_t last, double inside,
                  double outside, double** mask = nullptr);
  void RegisterOwned(SnowGrid& s, const char* name);
  // The entry the model writes the grid from: its own, or for a grid taken
  // over the one of its own write code (0: the model does not write it).
  static int32_t OutputIndex(const SnowGrid& s) { return s.created ? s.index : s.outputIndex; }
  void ReadStorageGrid(SnowGrid& s, const char* name, bool holeFlag, bool wholeGrid);
  void ReadTemperatureGrid(SnowGrid& s, const char* name);
  // Reads the model's file of a grid taken over into that grid (ReadGrid's
  // mode, fill value and hole flag); false for a grid of the model's own.
  bool ReadIntoTakenOver(SnowGrid& s, int mode, double fillValue, bool holeFlag);
  // A zone-record copy of `source` (0..count) and its statistics table.
  void CreateStatistic(SnowStatistic& st, const char* header, int32_t precision,
                       const ZoneRecord* source, int32_t count,
                       StatisticsRegistryEntry* registry, int32_t capacity);
  ZoneRecord* CopyZoneRecords(const ZoneRecord* source, int32_t count);
  void OpenTable(SnowStatistic& st, const char* header, int32_t precision, int32_t count,
                 StatisticsRegistryEntry* registry, int32_t capacity);
  void ReadGlacierSection();
  void ReadDynamicGlacierLines();
  void CheckGlacierGrids();
  void BuildSubbasinGlacierList();
  void FreeGlaciers(bool unregister);
  // Frees a grid the model made and clears its registry entries.
  void FreeGrid(SnowGrid& g, bool unregister);
  // The own cells holding snow without a snow temperature, over all processes.
  int64_t CountSnowWithoutTemperature(OwnedGrid g);
  void CloseSection();
  // The next number of the open state file; 71 when there is none.
  double ReadStoredNumber(const char* label);
  // Frees the memory of grids, statistics and tables; unregisters the
  // created grids when `unregister` (the registry may be gone otherwise).
  void FreeOwned(bool unregister);
};
