// One special-output file: its entities, the rows of values held in memory
// (at most 2 MiB' worth) and their writing, reduced over the processes to
// rank 0, which alone writes the file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/specialoutputentity.h"

class DiagnosticsLog;
class modelobject;
struct GridRegistryEntry;

// Bytes of rows a file holds before it writes them.
inline constexpr int64_t kSpecialOutputBufferBytes = 2097152;

class SpecialOutputFile {
 public:
  // Reads "header", "filename" and the entity blocks of the block text and,
  // on rank 0, creates the file with its three header lines (error 1007
  // when it cannot be created). Failures of the entities are raised.
  SpecialOutputFile(modelobject& owner, DiagnosticsLog* log, const std::string& block,
                    GridRegistryEntry* registry, const char* outputDirectory,
                    int32_t runSubSteps);

  // Puts the values of the points into the current row (see
  // SpecialOutputClass::Collect); at the end of a step (subStep 0) a full
  // buffer is written.
  void Collect(int64_t hour, int64_t day, int64_t month, int64_t year, bool subStepFlag,
               int32_t subStep);
  // Appends the held rows to the file (collective: every process joins the
  // reduction) and empties the buffer. Error 65 when the file cannot be
  // opened, 18 when it cannot be written.
  void WriteRows();
  // The output directory put in front of a name that does not begin with
  // '/' or '~' (no separator added); error 17 beyond 1200 characters.
  static void PrefixOutputPath(const char* outputDirectory, std::string& fileName,
                               DiagnosticsLog* log);

  double* Row(int64_t row) { return values.data() + row * (pointCount + 1); }

  DiagnosticsLog* log = nullptr;
  int32_t pointCount = 0;
  int64_t rowsPerBuffer = 0;
  int64_t rowsUsed = 0;
  // Rows 1..rowsPerBuffer: year, month, day, hour, and values 1..pointCount
  // (one block, so that the rows of a buffer are reduced in one call).
  std::vector<int64_t> dates;
  std::vector<double> values;
  std::string header;
  std::string fileName;
  std::vector<std::unique_ptr<SpecialOutputEntity>> entities;
  modelobject* owner = nullptr;
  int32_t runSubSteps = 1;
  bool newRow = true;

 private:
  void WriteHeaderLines();
};
