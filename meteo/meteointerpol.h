// Interpolation of one meteorological variable onto the grid, once per model
// step, from station files, a regression file or a list of grid files. One
// interpolator exists per name of "[meteo_names]"; its result grid is
// registered under that name. Set-up and accessors: meteointerpol.cpp; the
// control section: meteointerpol_control.cpp; the input files:
// meteointerpol_files.cpp; the step: meteointerpol_step.cpp; the station
// mesh, bilinear interpolation and splines: meteointerpol_mesh.cpp; the
// value at a point: meteointerpol_point.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/modulesettings.h"
#include "framework/modelobject.h"
#include "framework/statisticrows.h"
#include "meteo/interpolationkernels.h"
#include "meteo/tsplines.h"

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
  // Methods 5 to 8: the orientation of the station mesh replaces the
  // anisotropy of the section.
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
  // Methods 10 and 11: the elevation regression of the step, fitted from
  // the current values of the station file (0, the first).
  virtual void FitElevationRegression(int32_t file);
  // Determinant of the 3 x 3 matrix of the columns p, q, s (elements 1..3).
  virtual double ComputeDeterminant3(const double* p, const double* q, const double* s);
  // Methods 5 and 6: the four corner stations of every own cell.
  virtual void ChooseLookupStations(int32_t files);
  // Methods 7 and 8: the stations as rows and columns of a mesh, and the
  // splines on it (error 70 when they form no such mesh).
  virtual void BuildStationMesh(int32_t file);
  // The first station of the first file strictly inside the rectangle
  // x0 + dxLow .. x0 + dxHigh, y0 + dyLow .. y0 + dyHigh (rotated
  // coordinates), or 0.
  virtual int32_t FindStationInRectangle(double x0, double y0, double dxLow, double dxHigh,
                                         double dyLow, double dyHigh);
  // 1 when any of values[1..n] is not 0.
  virtual int32_t HasNonZero(const int32_t* values, int32_t n);
  // Methods 5 and 6: the bilinear value of station file k in the mesh cell
  // of cell (row, column) at (x, y), rotated coordinates; inverse distance
  // where the cell has no complete mesh cell.
  virtual double InterpolateBilinearMesh(int file, int32_t row, int32_t column, double* scratch,
                                         double x, double y);
  // The interpolator's value at a point (x, y, z), post-processed without
  // the scaling grid, or a missing marker. scratch holds stationCount[0] + 1
  // doubles. Every process must call it, in the same order: a value that
  // needs grids of some rows only is computed by one process and shared.
  double InterpolateAtPoint(double* scratch, double x, double y, double z);
  // The values at points 0..count - 1, each as InterpolateAtPoint gives it,
  // shared among the processes in one exchange for all of them.
  void InterpolateAtPoints(int32_t count, const double* x, const double* y, const double* z,
                           double* values, double* scratch);
  virtual void WriteResultGrid();
  void ReleaseModule() override;

  // The body of the parallel row loop: the cells of the own rows, each by
  // the method and post-processed.
  void InterpolateRows();
  // Computes and post-processes one cell of an own row.
  void InterpolateCell(int32_t row, int32_t column, double* scratch);
  // Scaling, limits, scenario and scaling grid of one cell.
  double PostProcess(double v, int32_t row, int32_t column, double x, double y);
  // The same without the scaling grid (the value at a point).
  double ScaleLimitAndScenario(double v, int32_t row, int32_t column, double x, double y);
  // Method 12: the nearest station moved to z by the lapse rates.
  double ThiessenWithLapseRates(double x, double y, double z);
  // Method 6: bilinear values of file 1 plus file 2 times z.
  double BilinearWithElevation(int32_t row, int32_t column, double* scratch, double x, double y,
                               double z);
  // Header, start record and block buffer of station file k.
  void OpenStationFile(int file);
  // A block buffer of `records` records for station file k (the next read
  // fills it).
  void SizeStationBlock(int file, int32_t records);
  bool IsStationMethod() const { return method != 2 && method != 9; }
  bool IsMeshMethod() const { return method >= 5 && method <= 8; }
  bool FitsRegression() const { return method == 10 || method == 11; }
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
  StatisticRows statisticRows;  // the threads' sums of AddStatistics, kept between steps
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

  // ---- station mesh (methods 5 to 8) ----
  // The mesh cells that cells lie in: one per nearest station and the
  // quadrant in which it lies from the cell (element 0: no mesh cell), and
  // for every cell of the own rows, columns 0..ncols, the index of its
  // mesh cell. Both station files hold the same stations at the same
  // places, so one set serves both.
  std::vector<MeshCell> meshCells;
  std::vector<int32_t> cellMeshCell;
  // The mesh cell of a cell, or null for a cell of a row that is no own row.
  const MeshCell* MeshCellAt(int32_t row, int32_t column) const {
    if (cellMeshCell.empty() || row < firstRow || row > lastRow || column < 1 || column > ncols)
      return nullptr;
    return &meshCells[static_cast<std::size_t>(cellMeshCell[CellIndex(row, column)])];
  }
  std::size_t CellIndex(int32_t row, int32_t column) const {
    return static_cast<std::size_t>(row - firstRow) * (static_cast<std::size_t>(ncols) + 1) +
           static_cast<std::size_t>(column);
  }
  std::vector<int32_t> stationUsed;  // 1 while a station is not placed in the mesh
  int32_t meshRows = 0, meshColumns = 0;
  // [1..meshRows][1..meshColumns], row 1 the northern one.
  double** meshX = nullptr;
  double** meshY = nullptr;
  double** meshValue = nullptr;
  double** meshSecondDerivative = nullptr;
  std::vector<int32_t> meshStation;  // (meshRows + 1) x (meshColumns + 1)
  double** secondResultGrid = nullptr;  // method 8: the spline field of file 2
  std::unique_ptr<TSplines> splines;
  enum class MeshSide { kRight, kLeft, kAbove, kBelow };
  // The mesh neighbour of a station on one side, or 0 (also for station 0).
  int32_t MeshNeighbour(int32_t station, MeshSide side);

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
  // Column 15 of the scenario rows for the current data date.
  void UpdateScenarioTableDay();
  // Methods 7 and 8: the spline fields of the step.
  void InterpolateSplines();
  // The spline field of station file k into target (own rows).
  void SplineField(int file, double** target);
  void FreeMesh();
  // Rows that each process owns, and the owners of the cells of rows that
  // several processes share: who computes a point value (gathered on the
  // first point that needs it; every process takes part).
  void GatherPointOwners();
  int32_t PointRoot(int32_t row, int32_t column);
  bool pointOwnersKnown = false;
  std::vector<int64_t> ownFirstRows, ownLastRows;
  std::vector<std::pair<int32_t, std::vector<double>>> sharedRowOwners;
  // Whether a value at a point reads grids of which a process holds some
  // rows only (then one process computes it for all).
  bool PointReadsHeldRows() const;
  void PointCell(double x, double y, int32_t* row, int32_t* column) const;
  // The value at a point on this process, reading only the rows it holds.
  double PointValue(double* scratch, double x, double y, double z, int32_t row, int32_t column);
  void ReadMethodNineGrid();
  void CopyHruMasterValues();
  void AddStatistics();
  void CheckDate(int64_t hour, int64_t day, int64_t month, int64_t year);
  void LogProgress();
  // Takes block record `cursor` of file k into its values.
  void TakeStationRecord(int file);
  // allValuesEqual of the file from its current station values: the valid
  // ones are all equal, or none is valid.
  void NoteEqualValues(int file);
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
