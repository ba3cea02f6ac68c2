// Base of every module object: control-file reading, dates, the statistics
// accumulator, and the grid services (registry, grid and stack files,
// per-step output, MPI exchange) that later files of framework/ add.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/memory_handling.h"
#include "framework/types.h"

class DiagnosticsLog;
class FileHandle;
struct GridRegistryEntry;
struct StepEnds;
struct LanduseRecord;
struct SoilRecord;
struct MultilayerLanduseRecord;

// Size of the control-file name, text and line buffers (1200 characters).
inline constexpr int kTextBufferSize = 1201;
// Size of the module-name buffer (100 characters).
inline constexpr int kModuleNameSize = 101;

// A target of one scanned control-file value: a number, or a word read into
// a buffer of known capacity so that a long word is an error, not an overflow.
struct ScanTarget {
  enum class Kind { Int, Long, Double, Float, Word };
  Kind kind;
  void* target;
  std::size_t capacity = 0;
  ScanTarget(int* p) : kind(Kind::Int), target(p) {}
  ScanTarget(long* p) : kind(Kind::Long), target(p) {}
  ScanTarget(double* p) : kind(Kind::Double), target(p) {}
  ScanTarget(float* p) : kind(Kind::Float), target(p) {}
  ScanTarget(char* buffer, std::size_t size) : kind(Kind::Word), target(buffer), capacity(size) {}
};
// A word target for a fixed array: Word(name) reads at most sizeof(name) - 1
// characters.
template <std::size_t N>
ScanTarget Word(char (&buffer)[N]) {
  return ScanTarget(buffer, N);
}
inline ScanTarget Word(char* buffer, std::size_t size) { return ScanTarget(buffer, size); }

// Date key: dates compare as year * 93000 + month * 7750 + day * 250 + hour.
constexpr int64_t DateKey(int64_t year, int64_t month, int64_t day, int64_t hour) {
  return year * 93000 + month * 7750 + day * 250 + hour;
}

class modelobject : public memory_handling {
 public:
  modelobject(DiagnosticsLog* log, const char* controlFileName, int ignored, bool writeAscii,
              bool writeDouble, const char* inputDirectory, const char* outputDirectory,
              void* passThrough, std::vector<HaloRun>* haloSend, std::vector<HaloRun>* haloReceive,
              int32_t hruMode, std::vector<HruRecord*>* hruRecords);
  // Frees the object's own buffers if ReleaseModule has not (an object whose
  // construction failed).
  ~modelobject() override;
  modelobject(const modelobject&) = delete;
  modelobject& operator=(const modelobject&) = delete;

  // Appends a time-stamped line to "modell_<rank>.log" (rank 0 only).
  virtual void AppendToModelLog(int ignored, const char* text);
  virtual void SetEndDate(int64_t year, int64_t month, int64_t day, int64_t hour);
  virtual void SetMessageInterval(int32_t hours);
  virtual int32_t GetMessageInterval();
  // min_to_int_end in hours: the shift between an input record's hour stamp
  // and the end of its time step.
  virtual double GetHourShift();

  [[noreturn]] virtual void ControlFileError(const char* text, const char* what);
  [[noreturn]] virtual void WriteError(const char* fileName, int code);
  [[noreturn]] virtual void ReadError(const char* fileName, int code);

  // Reads one value with the scan format ("%d", "%lf", "%s", ...), then the
  // rest of its line (at most 1199 characters) into `line`. Returns 1; a value
  // that cannot be read is error 17.
  int ReadValue(std::FILE* stream, const char* format, ScanTarget target, const char* description,
                char* line);
  // Reads two values (format such as "%s%d") and the rest of the line.
  int ReadValuePair(std::FILE* stream, const char* format, ScanTarget first, ScanTarget second,
                    const char* description, char* line);
  // Rewinds the control file and moves past the line whose first word is the
  // bracketed section name. Missing: false, or error 17 when it must exist.
  virtual bool FindSection(const char* section, bool mustExist);

  virtual void ResetStatistics(double threshold);
  virtual void AddToStatistics(double value, double weight);
  virtual void GetStatistics(double* weightSum, double* minimum, double* maximum, double* sum,
                             double* mean, double* standardDeviation);

  // ---- grid registry (gridregistry.cpp) ----
  // Fills registry entry `index` (1..999; 1000 reports a full table, error
  // 12). The code's digits select the outputs: units write code, tens
  // sum/mean, hundreds minimum (1, 3) and maximum (2, 3), thousands the
  // vegetation period. Write code 8 writes the grid at once.
  virtual void RegisterGrid(int32_t index, const char* fileName, double** grid, double*** stack,
                            uint32_t levelCount, const char* internalName, int32_t code,
                            int64_t firstRow, int64_t lastRow);
  // Index of the entry with that internal name, or 0. Without the flag the
  // search ends at the first entry after entry 1 that holds no grid.
  virtual int32_t FindGrid(const char* internalName, bool includeGridless = false);
  // Index of the entry with that name, or error 33 with the user's hint.
  virtual int32_t RequireGrid(const char* internalName);
  virtual int32_t RequireOneOfThreeGrids(const char* a, const char* b, const char* c);
  virtual int32_t RequireOneOfFourGrids(const char* a, const char* b, const char* c,
                                        const char* d);
  // Frees what the entry owns and clears its names and pointers.
  virtual void UnregisterGrid(int32_t index);

  // ---- grid files (gridfiles_read.cpp, gridfiles_write.cpp) ----
  // Reads an ASCII, binary float/double or GIF grid into `grid` (allocated
  // here with `allocate`), checks its header against the model grid and, in
  // modes 1 and 2, fills the holes inside the zone grid.
  virtual void ReadGrid(const char* fileName, double**& grid, int mode, bool allocate,
                        bool verbose, double fillValue, bool holeFlag, bool keepWhole,
                        bool local, bool halo);
  // Writes rows 1..nrows as ASCII, or binary doubles/floats with the
  // statistics of the row ranges in the header.
  virtual void WriteGrid(const char* fileName, double** grid, bool ascii, bool asDouble);
  // WriteGrid after setting every cell outside its row's range to nodata.
  virtual void WriteGridMasked(const char* fileName, double** grid, bool ascii, bool asDouble);

  // ---- stack files (stackfiles_read.cpp, stackfiles_write.cpp) ----
  // Reads a stack file into a new stack; returns its highest level index L.
  virtual int ReadStack(const char* fileName, double***& stack, bool keepWhole);
  // Writes rows 1..nrows, levels 0..levels, as ASCII or binary.
  virtual void WriteStack(const char* fileName, double*** stack, int levels, bool ascii,
                          bool asDouble);

  // ---- per-step output of registered grids (gridoutput*.cpp, stackoutput.cpp) ----
  // Updates the sum/mean, minimum and maximum grids of registry entry
  // `index` (1..1000), writes the grid under the name its write code
  // selects, then the statistic grids whose period has ended (unless
  // skipStatistics). Distributed 1: only this process's cells count and
  // the grids are gathered to process 0. Collective.
  virtual void OutputRegisteredGrid(int32_t index, int distributed, int skipStatistics);
  // Writes the stack of registry entry `index` by its write code.
  virtual void OutputRegisteredStack(int32_t index);

  // ---- gathers to process 0 (collective; none with one process) ----
  // A new full grid (stack) on process 0 holding every process's own cells
  // of the grid (stack) given, or of entry `index` when none is given; the
  // caller frees it. Other processes get none.
  double** MPIGatherGridToNew(int32_t index, double** grid);
  double*** MPIGatherStackToNew(int32_t index, double*** stack);

  // ---- grid exchange between processes (gridexchange.cpp) ----
  // Rank 0, which holds every row of the grid (that of registry entry
  // `index` when none is given), gives every other process the rows it holds.
  // Each grid needs nrows + 1 row pointers (matrix(..., nrows)). Collective.
  void MPIScatterGrid(int32_t index, double** grid = nullptr);
  // Swaps the halo cells of the grid with the neighbouring processes along
  // the halo lists (an index below 0 does nothing). Collective.
  void MPIExchangeHalo(int32_t index, double** grid = nullptr);

  virtual double InterpolateLinear(double x0, double y0, double x1, double y1, double x);
  virtual void SetInitialised(int32_t flag);
  // Frees the object's own buffers; every module's release ends by calling it.
  virtual void ReleaseModule();

  // ---- control file ----
  char* controlFileName = nullptr;  // pre-processed copy
  std::FILE* controlFile = nullptr;
  char* text = nullptr;
  char* line = nullptr;

  // ---- model grid ----
  int32_t ncols = 0;
  int32_t nrows = 0;
  double xllcorner = 0.0;
  double yllcorner = 0.0;
  double cellSize = 0.0;
  double nodata = 0.0;
  int32_t firstRow = 0;  // rows of this process's strip
  int32_t lastRow = 0;

  // ---- output list of the module ----
  int32_t outputCount = 0;
  int32_t* outputCodes = nullptr;

  // ---- shared tables (not owned) ----
  GridRegistryEntry* gridRegistry = nullptr;
  ZoneRecord* zoneRecords = nullptr;
  int32_t* zoneCodeMap = nullptr;
  RowRange* rowRanges = nullptr;  // 1..nrows
  int32_t zoneCount = 0;
  int32_t highestZoneCode = 0;
  LanduseRecord* landuseTable = nullptr;
  SoilRecord* soilTable = nullptr;
  MultilayerLanduseRecord* multilayerTable = nullptr;
  double** relCellArea = nullptr;

  // ---- time ----
  double minToIntEnd = 0.0;  // minutes
  double hourShift = 0.0;    // hours
  int32_t messageInterval = 0;
  int64_t hour = 0, day = 0, month = 0, year = 0;
  int64_t endHour = 0, endDay = 0, endMonth = 0, endYear = 0, endKey = 0;
  int64_t yearFactor = 0, monthFactor = 0, dayFactor = 0, hourFactor = 0;
  int32_t daysPerMonth[13] = {};

  // ---- statistics accumulator ----
  double statThreshold = 0.0;
  double statWeightSum = 0.0;
  double statMinimum = 0.0;
  double statMaximum = 0.0;
  double statSum = 0.0;
  double statSumOfSquares = 0.0;
  bool statStarted = false;  // a value has been taken since the reset

  // Binary grid header: ncols, nrows, xll, yll, cell size, nodata, count,
  // minimum, maximum, sum, mean, standard deviation.
  double binaryHeader[12] = {};

  // ---- GIF georeference and value conversion ----
  double** gifMask = nullptr;
  double gifOriginX = 0.0;
  double gifOriginY = 0.0;
  double gifCellSize = 0.0;
  double gifConversion[5] = {};  // f1, x1, threshold, f2, x2
  void SetGifGeoreference(double** mask, double originX, double originY, double cellSize);
  // Reads the GIF image `path` (already prefixed) into rows 1..nrows of
  // `grid`: decoded, resampled with the georeference and mask above onto the
  // model grid and converted with the five parameters. A file that cannot be
  // decoded logs "FATAL: error reading GIF " and raises error 22.
  void ReadGifGrid(const char* path, double** grid);

  // ---- output formats and directories ----
  bool writeAscii = false;
  bool writeDouble = false;
  const char* inputDirectory = nullptr;
  const char* outputDirectory = nullptr;

  // ---- processes ----
  int32_t mpiRank = 0;
  int32_t mpiSize = 1;
  bool mpiRegionsExist = false;
  double** mpiRegions = nullptr;  // "MPIRegions": owner rank of every cell
  double** mpiHelper = nullptr;
  std::vector<HaloRun>* haloSend = nullptr;
  std::vector<HaloRun>* haloReceive = nullptr;

  // ---- hydrologic response units ----
  int32_t hruMode = 0;
  std::vector<HruRecord*>* hruRecords = nullptr;

  void* passThrough = nullptr;

 protected:
  // Reads one scanned value; false when the input does not hold one.
  bool ScanValue(std::FILE* stream, const ScanTarget& target, const char* description);

  // Steps of the grid and stack file services.
  void CheckGridHeader(const char* path, int form, FileHandle& file);
  void CheckStackHeader(const char* path, int form, FileHandle& file);
  void FillGridHoles(double** grid, int mode, double fileNodata, double fillValue,
                     bool holeFlag, const char* path);
  void WriteGridFile(const char* fileName, double** grid, bool ascii, bool asDouble,
                     bool masked);
  // Steps of the per-step output (gridoutput.cpp, gridoutput_statistics.cpp).
  void BindRegionGrids();
  // Whether cell (r, c) counts for the entry's statistics: inside the zone
  // grid and, when distributed, owned by this process.
  bool SelectedCell(int32_t r, int32_t c, int distributed) const;
  void WriteRegisteredGridByCode(GridRegistryEntry& entry, int32_t index, int distributed,
                                 const StepEnds& ends);
  void UpdateStatisticGrids(GridRegistryEntry& entry, int distributed);
  void WriteStatisticGrids(GridRegistryEntry& entry, int32_t index, int distributed,
                           const StepEnds& ends);
  // Writes a grid of entry `index` (gathered first when distributed over
  // several processes); process 0 writes.
  void WriteOutputGrid(int32_t index, double** grid, const std::string& name, bool masked,
                       int distributed);
  // Stops a grid or stack service that would need several processes, which
  // this build does not distribute yet.
  [[noreturn]] void SeveralProcessesUnsupported(int code, const char* what, const char* path);
};

// Puts the directory in front of a file name that does not begin with '/' or
// '~' (no separator is added). The result must fit 1200 characters: a longer
// one logs a FATAL entry and raises error 17 with the name unchanged.
void PrefixPath(const char* directory, char* fileName, DiagnosticsLog* log = nullptr);
