// Potential and real evapotranspiration per vegetation layer, snow and
// open-water evaporation. The set-up (section "[evapotranspiration]", the
// inputs, the output grids and statistics) is in verdunstungsmodellklasse.cpp,
// the potential evapotranspiration of a step in
// verdunstungsmodellklasse_potential.cpp; the per-cell physics is in
// evapotranspirationkernels.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "app/teilmodellklasse.h"
#include "framework/statisticrows.h"

class zonalstatistic;

// A grid that a module adjusts in place while other modules read it. Keeps
// per cell the value before the adjustment (the base) and the value
// written, so that a grid nobody refreshed since (it still holds the value
// written) is adjusted from its base again instead of compounding.
class AdjustedGrid {
 public:
  void Bind(double** grid, int32_t firstRow, int32_t lastRow, int32_t ncols);
  bool Bound() const { return grid_ != nullptr; }
  // The cell's value before this module's adjustment; flags a cell that
  // still held the adjusted value.
  double Base(int32_t r, int32_t c) {
    const std::size_t i = Index(r, c);
    const double v = grid_[r][c];
    if (v == written_[i]) {
      // An adjustment of 0 leaves nothing to compound.
      if (base_[i] != v) stale_.store(true, std::memory_order_relaxed);
      return base_[i];
    }
    return v;
  }
  // Whether the value v equals what was written at the cell; then its base.
  bool WasWritten(int32_t r, int32_t c, double v, double* base) const {
    const std::size_t i = Index(r, c);
    if (v != written_[i]) return false;
    *base = base_[i];
    return true;
  }
  void Write(int32_t r, int32_t c, double base, double value) {
    const std::size_t i = Index(r, c);
    base_[i] = base;
    written_[i] = value;
    grid_[r][c] = value;
  }
  void FlagStale() { stale_.store(true, std::memory_order_relaxed); }
  // True once since the last call when a cell held its adjusted value.
  bool TakeStale() { return stale_.exchange(false); }

 private:
  std::size_t Index(int32_t r, int32_t c) const {
    return static_cast<std::size_t>(r - firstRow_) * static_cast<std::size_t>(ncols_ + 1) +
           static_cast<std::size_t>(c);
  }
  double** grid_ = nullptr;
  int32_t firstRow_ = 0;
  int32_t ncols_ = 0;
  std::vector<double> base_;
  std::vector<double> written_;
  std::atomic<bool> stale_{false};
};

class verdunstungsmodellklasse : public teilmodellklasse {
 public:
  // Reads "[evapotranspiration]", finds the inputs and registers the
  // outputs. *error becomes 0 or the code of the failure.
  verdunstungsmodellklasse(int32_t* error, DiagnosticsLog* log,
                           StatisticsRegistryEntry* statistics, int32_t capacity,
                           const char* moduleName, const ModuleSettings& settings);
  ~verdunstungsmodellklasse() override;

  virtual void FlushOutputBuffers();
  // Real roots of x^2 + p x + q (see et::SolveQuadratic).
  virtual int32_t SolveQuadratic(double* x1, double* x2, double p, double q);
  virtual double ComputeSaturationVapourPressure(double t);
  // Penman-Monteith for one layer of cell (row, column) and one part of the
  // step (0 night, 1 day) at temperature t over the share of the step;
  // returns the potential transpiration (mm) and gives the soil and
  // interception evaporation; raTop and the radiation left of the part are
  // carried from layer to layer.
  virtual double ComputePenmanMonteithLayer(int32_t layer, int32_t row, int32_t column,
                                            int32_t part, double* soilEvaporation, double t,
                                            double share, double* interceptionEvaporation,
                                            double* raTop, double* nightRadiationLeft,
                                            double* dayRadiationLeft, double sunshine,
                                            double absorbedShortwave, double laiAbove);
  // Second program: "soil_storage" and "available_soil_moisture"; returns
  // the latter (none while off).
  virtual double** LinkSoilGrids();
  virtual int32_t SetSolidSnowStorageGrid(double** grid);
  virtual int32_t SetRadiationCorrectionGrid(double** grid);
  virtual void ComputePotentialEvapotranspiration(int64_t hour, int64_t day, int64_t month,
                                                  int64_t year);
  virtual void ComputeSnowEvaporation(int64_t hour, int64_t day, int64_t month, int64_t year);
  virtual void ComputeRealEvapotranspiration(int64_t hour, int64_t day, int64_t month,
                                             int64_t year);
  virtual void BeginRealEvapotranspiration(int64_t hour, int64_t day, int64_t month,
                                           int64_t year);
  virtual void ProcessSubstep(int64_t hour, int64_t day, int64_t month, int64_t year);
  virtual void FinishEvapotranspirationStep(int64_t hour, int64_t day, int64_t month,
                                            int64_t year);
  // Reads the lake settings of the named section ("[lake_model]").
  virtual void ReadLakeSettings(const char* section);
  virtual void SetSnowMethod(int32_t snowMethod);
  void ReleaseModule() override;

  // Penman-Monteith with steps shorter than half a day carries the relative
  // sunshine of the last daylight ("SSDTemp") through the night: a state
  // that a restart takes over. WriteSunshineMemory writes the grid under
  // its file name at the end of a run (collective), DaylightStepsSummed
  // tells how many daylight steps it sums (0 after a daylight period, when
  // it holds their mean), and RestoreSunshineMemory reads the grid and takes
  // that count over (collective).
  bool CarriesSunshineMemory() const;
  int32_t DaylightStepsSummed() const { return inDaylight ? daylightStepCount : 0; }
  void WriteSunshineMemory();
  void RestoreSunshineMemory(int32_t daylightSteps);

  // The row loop of ComputePotentialEvapotranspiration (OpenMP over the own
  // rows) with the step's number of daylight sub-intervals.
  void ComputePotentialEvapotranspirationRows(int32_t subIntervals);

  // ---- outputs ----
  enum LayerOutput { kPotTranspiration, kRealTranspiration, kPotInterception, kLayerOutputs };
  enum SingleOutput {
    kPotEvaporation,
    kRealEvaporation,
    kSnowEvaporation,
    kCorrectedRadiation,
    kCloudiness,
    kSsdTemp,
    kSingleOutputs
  };
  struct Output {
    char fileName[kTextBufferSize] = {};
    char statisticName[kTextBufferSize] = {};
    int32_t writeCode = 0;
    int32_t statisticCode = 0;
    double** grid = nullptr;
    int32_t index = -1;
    zonalstatistic* statistic = nullptr;
    ZoneRecord* records = nullptr;
  };
  // [layer 0..layerCount][LayerOutput]
  std::vector<std::vector<Output>> layerOutputs;
  Output singleOutputs[kSingleOutputs];
  double** Layer(int32_t k, LayerOutput o) const {
    return layerOutputs[static_cast<std::size_t>(k)][o].grid;
  }

  // ---- settings ----
  double PEC[14] = {};
  double fh[14] = {};
  double fk = 0.0;
  double radiationSplit[4] = {};
  double CS[4] = {};
  double transmissivityMean = 0.0;
  double transmissivityAmplitude = 0.0;
  double amplitudeScaleHeight = 0.0;
  double monthlyAmplitude[14] = {};
  double amplitude_fraction_day = 0.0;
  double amplitudeNightFraction = 0.0;
  double annualAmplitude = 0.0;
  double sunshineThreshold = 0.0;
  double radiationConstant = 0.0;  // Stefan-Boltzmann constant x step hours
  int32_t layerCount = 1;
  int32_t inputFlags = 0;
  int32_t useNetRadiation = 0;

  // ---- grids read (not owned); per-layer ones indexed 1..layerCount ----
  double** temperatureGrid = nullptr;
  double** nightTemperatureGrid = nullptr;
  double** elevationGrid = nullptr;
  double** landuse0Grid = nullptr;
  std::vector<double**> landuseGrids;
  std::vector<double**> leafAreaGrids;
  std::vector<double**> rootDepthGrids;
  std::vector<double**> coverGrids;
  std::vector<double**> canopyResistanceGrids;
  std::vector<double**> interceptionResistanceGrids;
  std::vector<double**> roughnessGrids;
  double** soilEvaporationResistanceGrid = nullptr;
  double** windGrid = nullptr;
  double** albedoGrid = nullptr;
  double** radiationGrid = nullptr;
  double** sunshineGrid = nullptr;
  double** vapourPressureGrid = nullptr;
  double** humidityGrid = nullptr;
  double** airPressureGrid = nullptr;
  double** glacierGrid = nullptr;
  double** hruGrid = nullptr;
  double** hruMasterGrid = nullptr;
  double** radiationCorrectionGrid = nullptr;
  double** solidSnowStorageGrid = nullptr;
  // The snow model's glacier part: snow evaporation and solid snow storage
  // on the glacier share of a cell (both or neither).
  double** glacierSnowEvaporationGrid = nullptr;
  double** glacierSolidSnowGrid = nullptr;
  bool glacierGridsPending = true;  // looked up at the first step
  // Layer 0 of the interception evaporation, once the interception has it.
  double** interceptionEvaporationGrid = nullptr;
  bool interceptionLinked = false;
  double** soilStorageGrid = nullptr;
  double** availableSoilMoistureGrid = nullptr;
  int32_t snowMethod = 0;

  // ---- lakes ----
  int32_t lakeFlowControl = 0;
  int32_t lakeInitMethod = 0;
  double openWaterAlbedo = 0.0;
  double openWaterRoughness = 0.0;
  double** lakeCodesGrid = nullptr;
  double** pondingGrid = nullptr;

  // ---- per-step state ----
  int32_t dayOfYear = 0;
  std::vector<double> cosZenith;  // [1..n] of the daylight sub-intervals
  std::vector<double> beamExponent;  // ln(transmissivity) / cos z of each
  double subIntervalHours = 0.0;
  double transmissivity = 0.0;
  double dailyAmplitude = 0.0;
  double annualTerm = 0.0;
  double hamonCoefficient = 0.0;  // PEC of the day
  int32_t daylightStepCount = 0;
  bool inDaylight = false;
  // In-place adjustments that must not compound on unrefreshed grids.
  AdjustedGrid adjustedTemperature;
  AdjustedGrid adjustedNightTemperature;
  AdjustedGrid adjustedRadiation;
  bool staleWarned = false;

 private:
  void ReadSection();
  void SkipRestOfLine();
  // Finishes the statistics and frees and unregisters the output grids.
  void FreeOutputs();
  void ReadMonthlyValues(double* values, const char* parameter, const char* method);
  void CheckRadiationCoefficients();
  void FindInputs();
  void TakeGrids();
  void RegisterOutputs(StatisticsRegistryEntry* statistics, int32_t capacity);
  void RegisterOutput(Output& o, int32_t index, const char* name, int32_t first, int32_t last);
  void CreateStatistic(Output& o, const std::string& title, const std::string& second,
                       int32_t precision, StatisticsRegistryEntry* statistics,
                       int32_t capacity);
  double** Take(const char* name);
  bool OwnCell(int32_t r, int32_t c) const;
  bool Present(int32_t k, int32_t r, int32_t c) const {
    return landuseGrids[static_cast<std::size_t>(k)][r][c] != nodata;
  }
  // The progress entry "<what> d.m.y h. h (time of meteo data)" when the
  // message interval is due.
  void LogProgress(const char* what, int64_t h, int64_t d, int64_t m, int64_t y);
  // The master cell of a cell of a hydrologic response unit; a unit
  // without a master among this process's cells ends the run (33).
  const HruRecord& HruMaster(int32_t r, int32_t c);
  bool NonMaster(int32_t r, int32_t c) const {
    return hruMasterGrid != nullptr && hruGrid != nullptr && hruMasterGrid[r][c] == nodata;
  }
  // The glacier grids of the snow model, which is built after this module.
  void LinkGlacierGrids();
  void LinkInterception();
  double GlacierShare(int32_t r, int32_t c) const;
  void SnowEvaporationCell(int32_t r, int32_t c);
  // The step's "snow_evaporation" into its statistics and output, once the
  // snow model has run (the energy-balance methods write it in their step);
  // cells of a hydrologic response unit take their master's value first.
  void OutputSnowEvaporation(int64_t h, int64_t d, int64_t m, int64_t y);
  void RealEvapotranspirationCell(int32_t r, int32_t c);
  void EndRealEvapotranspirationStep(int64_t h, int64_t d, int64_t m, int64_t y);
  // The statistics of the snow evaporation and of the real totals.
  std::vector<zonalstatistic*> stepTables;
  StatisticRows stepRows;
  void UpdateSunshineMemory();
  // On the threads: a member cell of an HRU writes only itself, reading
  // its master cell, which no row writes here. Slots of the tables: the
  // potential transpiration and interception of layers 0..n, then the
  // potential evaporation, corrected radiation and cloudiness.
  void CompleteHruAndStatistics();
  std::vector<zonalstatistic*> potentialTables;
  StatisticRows potentialRows;
  void PotentialCell(int32_t r, int32_t c, int32_t subIntervals);
  void WarnStaleGrids();
};
