// Interpolation of one meteorological variable onto the grid, once per model
// step, from station files, a regression file or a list of grid files. One
// interpolator exists per name of "[meteo_names]"; its result grid is
// registered under that name. Set-up and accessors: meteointerpol.cpp; the
// control section: meteointerpol_control.cpp; the input files:
// meteointerpol_files.cpp; the step: meteointerpol_step.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/modulesettings.h"
#include "framework/modelobject.h"
#include "meteo/interpolationkernels.h"

class zonalstatistic;
struct StatisticsRegistryEntry;

// A date of the input: hour, day, month, year.
struct MeteoDate {
  int64_t hour = 0, day = 0, month = 0, year = 0;
  int64_t Key() const { return DateKey(year, month, day, hour); }
  bool operator==(const MeteoDate&) const = default;
};

class meteointerpol : public modelobject {
 public:
  static constexpr int kFiles = 2;       // station files per interpolator at most
  static constexpr int kTokenSize = 50;  // the token buffers of the section lines
  static constexpr int32_t kRegressionBlock = 16384;

  // *error becomes 0 or the code of the failure, which is raised again.
  // registryIndex is the registry entry reserved for the result grid.
  meteointerpol(int32_t* error, DiagnosticsLog* log, StatisticsRegistryEntry* statistics,
                int32_t capacity, const char* variableName, const ModuleSettings& settings,
                int32_t registryIndex);
  ~meteointerpol() override;

  virtual void SetRadiusWarning(int32_t on);
  // min_to_int_end in hours.
  virtual void SetHourShift(double hours);
  // Date of the current data record.
  virtual void GetDataDate(int64_t* hour, int64_t* day, int64_t* month, int64_t* year);
  // One step: date check, scenario values of the day, the grid of method 9,
  // the parallel row loop, HRU copies and the zone statistics.
  virtual void Interpolate(int64_t hour, int64_t day, int64_t month, int64_t year);
  // Advances every input by one record and checks that their dates agree.
  virtual void ReadNextRecord();
  virtual int32_t IsEndOfData();
  virtual void SetEndToDataDate();
  virtual void FlushOutputBuffers();
  // Back to the start record (the caller then runs ReadNextRecord).
  virtual void RewindInput();
  virtual void ReadStationBlock(int file);
  virtual void ReadRegressionBlock(int region);
  virtual void ReadNextStationRecord(int file);
  virtual void ReadNextGridFileName();
  virtual void ReadNextRegressionRecord(int region);
  virtual void ReadControlSection();
  virtual void ReadStationHeader(int file);
  virtual void FindStationStartDate(int file);
  virtual void FindGridListStartDate();
  virtual void FindRegressionStartDate(int region);
  virtual void ComputeStationDistances(int file);
  // Acts for the mesh methods 5 to 8 only, which this build does not offer.
  virtual void AnalyseStationMesh();
  virtual void CreateRotatedCoordinateGrids();
  virtual void RotateStationCoordinates();
  virtual double GetScenarioValue(int32_t row, int32_t column, double x, double y);
  virtual double InterpolateIdw(int file, double* scratch, double x, double y);
  virtual double InterpolateIdwAnisotropic(int file, double* scratch, double x, double y);
  virtual double InterpolateThiessen(int file, double* scratch, double x, double y);
  virtual double InterpolateThiessenLapseRate(double x, double y, double z, double lapseRate,
                                              double inversion, double upperLapseRate);
  virtual double EvaluateRegression(int32_t row, int32_t column, double x, double y, double z);
  // Elevation regressions of methods 10 and 11 (not in this build).
  virtual void FitElevationRegression(int32_t flag);
  virtual void WriteResultGrid();
  void ReleaseModule() override;

  // The body of the parallel row loop: the cells of the own rows, each by
  // the method and post-processed.
  void InterpolateRows();
  // Computes and post-processes one cell of an own row.
  void InterpolateCell(int32_t row, int32_t column, double* scratch);
  // Scaling, limits, scenario and scaling grid of one cell.
  double PostProcess(double v, int32_t row, int32_t column, double x, double y);
  // Header, start record and block buffer of station file k.
  void OpenStationFile(int file);
  // A block buffer of `records` records for station file k (the next read
  // fills it).
  void SizeStationBlock(int file, int32_t records);
  bool IsStationMethod() const { return method != 2 && method != 9; }
  bool IsRegressionMethod() const { return method == 2 || method == 3; }
  double MissingValue() const { return -nodataValue - 1.0; }
  // The process that computes and counts a cell: its "MPIRegions" value, or
  // process 0 while no decomposition is registered (every process then
  // holds every row).
  bool OwnsCell(int32_t row, int32_t column) const;

  std::string variableName;
  int32_t registryIndex = 0;
  int32_t radiusWarning = 0;
  int32_t method = 0;  // 1..12
  int32_t stationFileCount = 1;
  char stationFileName[kFiles][kTextBufferSize] = {};
  static constexpr long kMaxAdditionalColumns = 10000;
  int32_t additionalColumns[kFiles] = {};
  int32_t regressionRegionCount = 1;
  char regressionFileName[kTextBufferSize] = {};
  double fitLowerInversion = 0.0, inversionHeight = -9999.0, fitTolerance = 0.0;
  double fitClusterRange = 0.0;
  int32_t fitOverlap = 0;
  double lapseRate = -9999.0;
  double upperLapseRate = -9999.0;
  int32_t precipitationType = 0;
  char resultFileName[kTextBufferSize] = {};
  int32_t resultWriteCode = 0;
  double scalingFactor = 1.0;
  char statisticFileName[kTextBufferSize] = {};
  int32_t statisticCode = 0;
  double nodataValue = 0.0;  // N
  double idwWeight = 0.0;
  int32_t idwCode = 0;  // floor(1000 x idwWeight)
  double idwFraction = 0.0;
  double maximumDistance = 0.0;  // squared for the 1/d^2 weights
  double radiusAsGiven = 0.0;
  double anisotropySlope = 0.0;  // degrees as read, radians after construction
  double anisotropyRatio = 1.0;
  double lowerLimit = 0.0, replacementBelow = 0.0, upperLimit = 0.0, replacementAbove = 0.0;
  int32_t SzenUse = 0, SzenMeth = 0, SzenNum = 0;
  // Rows 1..SzenNum of columns 1 x, 2 y, 3..14 January..December, 15 the day.
  std::vector<std::vector<double>> scenarioTable;
  char scenarioGridFiles[13][kTextBufferSize] = {};
  double** scenarioGrid = nullptr;
  // The rows the grid reader allocates for a whole grid.
  int32_t ScenarioFirstRow() const { return mpiRank == 0 ? 1 : firstRow; }
  int32_t ScenarioLastRow() const { return mpiRank == 0 ? nrows : lastRow; }
  int32_t scenarioGridMonth = 0;
  int32_t scenarioRegistryIndex = 0;
  double** resultGrid = nullptr;
  int32_t resultFirstRow = 0, resultLastRow = 0;
  double** scalingGrid = nullptr;
  zonalstatistic* zoneStatistic = nullptr;
  ZoneRecord* statisticRecords = nullptr;
  std::string descriptionText;

  // ---- stations, per file ----
  int32_t stationCount[kFiles] = {};
  std::vector<double> stationElevation[kFiles], stationX[kFiles], stationY[kFiles];
  std::vector<double> stationValue[kFiles];
  short allValuesEqual[kFiles] = {};
  // Rotated station coordinates: the station arrays themselves without
  // anisotropy.
  const double* rotatedStationX[kFiles] = {};
  const double* rotatedStationY[kFiles] = {};
  std::vector<double> rotatedX[kFiles], rotatedY[kFiles];
  double meanSpacingX = -9999.0, meanSpacingY = -9999.0;
  double meshTolerance = 0.25;

  // ---- dates ----
  MeteoDate dataDate;
  MeteoDate recordDate[kFiles];
  MeteoDate startDate;
  short endOfData = 0;

  // ---- station blocks, per file: records 1..blockCapacity ----
  int32_t blockSize[kFiles] = {};      // C, records a block read takes at most
  int32_t blockCapacity[kFiles] = {};  // records the current block holds
  int32_t blockCursor[kFiles] = {};
  std::vector<MeteoDate> blockDates[kFiles];
  std::vector<double> stationBlock[kFiles];  // (C + 1) x (n + 1)
  long resumePosition[kFiles] = {};
  long startLinePosition[kFiles] = {};

  // ---- regression (region 1) ----
  RegressionCoefficients regression;
  std::vector<MeteoDate> regressionDates;
  std::vector<double> regressionBlock;  // (16384 + 1) x 12, values at 1..11
  int32_t regressionBlockCapacity = 0;
  int32_t regressionCursor = 0;
  long regressionResumePosition = 0;
  long regressionStartPosition = 0;
  bool regressionIsText = false;

  // ---- method 9 ----
  std::string gridName, lastGridName;
  std::FILE* gridListHandle = nullptr;

  // ---- cells ----
  double** zoneGrid = nullptr;
  double** elevationGrid = nullptr;
  double** coordX = nullptr;  // lower-left corners of the cells
  double** coordY = nullptr;
  double** cellX = nullptr;  // coordinates for distances: CoordX/CoordY or rotated
  double** cellY = nullptr;
  int32_t rotatedXIndex = -1, rotatedYIndex = -1;
  double** hruGrid = nullptr;
  double** hruMasterGrid = nullptr;
  IdwSettings idw;
  ResultLimits limits;

 private:
  void Construct(StatisticsRegistryEntry* statistics, int32_t capacity,
                 const ModuleSettings& settings);
  void WriteDescription();
  void CreateStatistic(StatisticsRegistryEntry* statistics, int32_t capacity);
  void ReadStationInputs();
  // The second station file must hold the stations of the first.
  void CheckSecondStationFile();
  void ReadStationFileLine(int file);
  void ReadScenarioSection();
  // The line after a value line, whole, into `line` (1200 characters);
  // false at the end of the file.
  bool ReadWholeLine();
  // Whether the first word of `line` went on past the 1200 characters kept
  // (a cut file name would name another file).
  bool FirstWordCut() const;
  bool lineCut = false;  // the last whole line went on past `line`
  void LoadScenarioGrid(int32_t month);
  void UpdateScenarioDay();
  void ReadMethodNineGrid();
  void CopyHruMasterValues();
  void AddStatistics();
  void CheckDate(int64_t hour, int64_t day, int64_t month, int64_t year);
  void LogProgress();
  // Takes block record `cursor` of file k into its values.
  void TakeStationRecord(int file);
  // One record of a station file from the open stream: date, A skipped
  // tokens and the n values; false when the date cannot be read.
  bool ReadStationRecord(std::FILE* stream, int file, MeteoDate* date, double* values);
  // Opens file k, reads its header and the records up to the start date
  // (error 51 when the file ends before it); the stream stands after the
  // start record's date, *lineStart at the start of its line.
  std::FILE* OpenAtStartRecord(int file, MeteoDate* current, long* lineStart);
  bool ReadRegressionRecord(std::FILE* stream, MeteoDate* date, double* values);
  void FreeGrids();
  void FreePartial();
};
