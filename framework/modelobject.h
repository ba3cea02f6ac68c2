// Base of every module object: control-file reading, dates, the statistics
// accumulator, and the grid services (registry, grid and stack files,
// per-step output, MPI exchange) that later files of framework/ add.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/memory_handling.h"
#include "framework/types.h"

class DiagnosticsLog;
class FileHandle;
class TextNumberReader;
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
// The dates a run may take, from the control file or an input record: years
// 1 to 9999 (the file names and tables of the output write four digits),
// months, days and hours of at most nine digits. Within these the date key,
// the days counted from a date and the day of the year (32-bit in places)
// stay far inside their integer types; a date outside stops the run where it
// is read, so that DateKey is only ever given dates within them.
inline constexpr int64_t kFirstYear = 1;
inline constexpr int64_t kLastYear = 9999;
inline constexpr int64_t kDatePartLimit = 999999999;
constexpr bool YearInRange(int64_t year) { return year >= kFirstYear && year <= kLastYear; }
constexpr bool DatePartInRange(int64_t part) {
  return part >= -kDatePartLimit && part <= kDatePartLimit;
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
  // The file name of the entry FindGrid finds, or "" without one.
  std::string RegisteredFileName(const char* internalName);
  // Whether this process computes cell (r, c) of a zone grid: a cell of
  // its strip, inside the row's range, not nodata in zoneGrid and, where
  // "MPIRegions" exists, given to this process.
  bool OwnsZoneCell(double** zoneGrid, int32_t r, int32_t c) const;
  // Index of the entry with that name, or error 33 with the user's hint.
  virtual int32_t RequireGrid(const char* internalName);
  virtual int32_t RequireOneOfThreeGrids(const char* a, const char* b, const char* c);
  virtual int32_t RequireOneOfFourGrids(const char* a, const char* b, const char* c,
                                        const char* d);
  // Frees what the entry owns and clears its names and pointers.
  virtual void UnregisterGrid(int32_t index);
  // A restart (`restart` says which read mode) that finds the storage grid
  // of that name made from its default value, not read from a file, says so
  // in one WARNING naming the grid.
  void WarnStorageFromDefault(const char* internalName, const char* restart);
  // The first registry entry (1..999) that holds no name; none left ends the
  // run with 12 and `full` followed by 1000 and `fullEnd`.
  int32_t NextFreeEntry(const char* full = "no more free grids in memeory, (max. ",
                        const char* fullEnd = ")!");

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
  // Writes the stack of registry entry `index`, levels 0..its level count,
  // under `name`: in ASCII form gathered to process 0, which writes it; in
  // binary form every process writes its own cells. Collective.
  void WriteEntryStack(int32_t index, const std::string& name);

  // ---- grid exchange between processes (mpiexchange*.cpp, mpigather.cpp) ----
  // Every operation is collective: all processes call it for the same entry
  // in the same order. A grid or stack argument may be left out: the one of
  // registry entry `index` is used then. Stack operations take the level
  // count (highest level index) of the entry, or `levels` when the index is
  // 0 or less. The run transfers do nothing with one process or before the
  // decomposition has registered "MPIRegions" and "MPIHelper".
  //
  // Process 0 sends every other process its own cells.
  void MPIScatterGrid(int32_t index, double** grid = nullptr);
  void MPIScatterStack(int32_t index, double*** stack = nullptr, int32_t levels = -1);
  // Every other process sends process 0 its own cells.
  void MPIGatherGrid(int32_t index, double** grid = nullptr);
  void MPIGatherStack(int32_t index, double*** stack = nullptr, int32_t levels = -1);
  // A new full grid (stack) on process 0 holding every process's own cells
  // and the missing value elsewhere; the caller frees it. Other processes,
  // and every process of a one-process run, get none.
  double** MPIGatherGridToNew(int32_t index, double** grid);
  double*** MPIGatherStackToNew(int32_t index, double*** stack, int32_t levels = -1);
  // Swaps the halo cells with the neighbouring processes (the halo lists of
  // the decomposition); an index below 0 does nothing.
  void MPIExchangeHalo(int32_t index, double** grid = nullptr);
  void MPIExchangeStackHalo(int32_t index, double*** stack = nullptr, int32_t levels = -1);
  // One grid or stack of a combined halo exchange: the registry entry's
  // grid (or `grid` when given), or with `stack` set the entry's stack of
  // all its levels; an index below 0 is skipped.
  struct HaloField {
    int32_t index = -1;
    double** grid = nullptr;
    bool stack = false;
  };
  // The halo exchanges of all the fields in one round: every message is
  // posted before a single wait, so that neighbours meet once per round and
  // not once per field (what a routing sub-step exchanges many times a step).
  void MPIExchangeHalos(const std::vector<HaloField>& fields);
  // Sums weight, weighted sum and (with the flag) weight sum of records
  // 0..count over all processes into process 0's records; the other
  // processes get zeros in those fields.
  void MPIReduceZoneRecords(ZoneRecord* records, int32_t count, bool withWeightSums);
  // Process 0's weight, weighted sum and weight sum of records 0..count to
  // every process.
  void MPIBroadcastZoneRecords(ZoneRecord* records, int32_t count);
  // The cells of the row ranges where the mask grid is above the missing
  // value: their owners send the source grid's values to process 0, which
  // stores them in the target grid (the source grid when none); process 0's
  // own cells are copied into a given target. countPerRank[r] is the number
  // of masked cells of process r.
  void MPIGatherMaskedCells(int32_t sourceIndex, int32_t maskIndex, const int64_t* countPerRank,
                            double** target = nullptr);
  // The same for one level of a stack, gathered into process 0's stack.
  void MPIGatherMaskedStackLevel(int32_t stackIndex, int32_t level, int32_t maskIndex,
                                 const int64_t* countPerRank);
  // Process 0 sends the grid's values at the masked cells to their owners.
  void MPIScatterMaskedCells(int32_t gridIndex, int32_t maskIndex, const int64_t* countPerRank);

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
  // The master cell of hydrologic response unit `unit` when it lies in rows
  // first..last (and columns 1..ncols), else null: a cell of a unit copies
  // its master's values, which only the process that holds them can do.
  const HruRecord* FindHruMaster(double unit, int32_t first, int32_t last) const;
  // Error 33 for cell (row, column) of `unit` without such a master; `who`
  // opens the text.
  [[noreturn]] void MissingHruMaster(const std::string& who, int32_t row, int32_t column,
                                     double unit) const;

  void* passThrough = nullptr;

 protected:
  // Reads one scanned value; false when the input does not hold one.
  bool ScanValue(std::FILE* stream, const ScanTarget& target, const char* description);

  // Steps of the grid and stack file services.
  void ReadGridHeader(const std::string& path, int32_t form, FileHandle& file,
                      std::optional<TextNumberReader>& text);
  void CheckGridHeader(const char* path, int form, FileHandle& file);
  int32_t ReadStackHeader(const std::string& path, FileHandle& file,
                          std::optional<TextNumberReader>& text);
  void CheckStackHeader(const char* path, int form, FileHandle& file);
  void CheckStackLevels(const std::string& path, int32_t form, FileHandle& file);
  void FillGridHoles(double** grid, int mode, double fileNodata, double fillValue,
                     bool holeFlag, const char* path);
  void WriteGridFile(const char* fileName, double** grid, bool ascii, bool asDouble,
                     bool masked);
  // The binary stack file of several processes, each writing its cells.
  void WriteSharedStack(const std::string& path, double*** stack, int levels, bool asDouble);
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
  // Acts on the entry's vegetation-period requests: writes the sum or mean
  // over the period, then starts a new period.
  void WriteVegetationPeriod(GridRegistryEntry& entry, int32_t index, int distributed);
  // Writes a grid of entry `index` (gathered first when distributed over
  // several processes); process 0 writes.
  void WriteOutputGrid(int32_t index, double** grid, const std::string& name, bool masked,
                       int distributed);
  // The same grid under each of the names: one gather, and the first file
  // copied to the others rather than formatted again.
  void WriteOutputGrid(int32_t index, double** grid, const std::vector<std::string>& names,
                       bool masked, int distributed);
  // Binds "MPIRegions" and "MPIHelper" once the decomposition has registered
  // them; true when both are bound.
  bool ExchangeGridsBound();
  // The grid given, else the grid of registry entry `index` (or none).
  double** GridOrEntry(int32_t index, double** grid) const;
  template <class Held, class Value, class Store, class Own>
  void GatherMasked(int32_t what, double** mask, const int64_t* countPerRank, Held held,
                    Value value, Store store, Own own);
  double*** StackOrEntry(int32_t index, double*** stack) const;
  // The level count of entry `index`, or `levels` for an index of 0 or less
  // (error 1010 when it is not given).
  int32_t ExchangeLevels(int32_t index, int32_t levels, const char* operation);
  // Moves the runs of the run table between process 0 and the owners: to
  // the owners (scatter) or from them (gather), `width` doubles per cell.
  // cell(row, column) points at a cell's first value (null: row not held).
  void TransferRuns(bool toOwners, int32_t width,
                    const std::function<double*(int32_t, int32_t)>& cell);
  // The cells of one field of a halo exchange: `width` doubles per cell,
  // cell(row, column) points at a cell's first value (null: row not held);
  // messages carry the row as tag, or tag 0 and are matched by their order.
  struct HaloCells {
    int32_t width;
    std::function<double*(int32_t, int32_t)> cell;
    bool rowTags;
  };
  // Posts the halo sends and receives of every field and waits once.
  void ExchangeHaloRuns(const std::vector<HaloCells>& fields);
};

// Puts the directory in front of a file name that does not begin with '/' or
// '~' (no separator is added). The result must fit 1200 characters: a longer
// one logs a FATAL entry and raises error 17 with the name unchanged.
void PrefixPath(const char* directory, char* fileName, DiagnosticsLog* log = nullptr);
