// One entity of the regional superposition: an output grid that is the
// weighted sum of registered input grids, with one weight per input and
// regression region, blended near region borders by the region-weight
// layers of the model set-up (meteo/superpositionkernels.h), with its
// zone statistics table. The block of the control file: csuperposition.cpp;
// the step and the output: csuperposition_step.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/types.h"

class RegionalSuperposition;
class zonalstatistic;

struct EntityInput {
  std::string name;
  int32_t index = 0;
  double** grid = nullptr;          // not owned
  std::vector<int32_t> regions;     // codes, positions 1..n
  std::vector<double> weights;      // positions 1..n (element 0 unused)
};

class cSuperposition {
 public:
  // Parses the block text ("name { key = value; ... }") and sets the
  // entity up. Failures raise their code (17, 33, 134, 135, 12, or that of
  // the statistics table); what was built is freed.
  cSuperposition(RegionalSuperposition* owner, const std::string& block);
  virtual ~cSuperposition();
  cSuperposition(const cSuperposition&) = delete;
  cSuperposition& operator=(const cSuperposition&) = delete;

  // Writes the output grid by its write code and ends the statistics step.
  virtual void WriteOutput();
  virtual void FlushOutputBuffers();
  // Starts a statistics step and computes the output grid (own cells).
  virtual void Compute(int64_t hour, int64_t day, int64_t month, int64_t year);
  // Frees the output grid, its registry entry and the statistics.
  virtual void Release();

  std::string name;
  std::vector<EntityInput> inputs;
  std::string outputFileName;
  int32_t writeCode = 0;
  std::string tableName;
  int32_t statisticCode = 0;
  double** outputGrid = nullptr;
  int32_t outputIndex = 0;
  int32_t hour = 0, day = 0, month = 0, year = 0;
  // Region layers 1..3 (index 0 unused): region grid and weight grid.
  double** layerRegions[4] = {};
  double** layerWeights[4] = {};
  int32_t layerCount = 1;
  bool nodataWarned = false;  // the WARNING for a nodata input was given

 private:
  void Parse(const std::string& block);
  // The text between the next "=" and the next ";" of `body` from `from`
  // on, for `key`; `body` then continues after the ";" (17 when either is
  // missing).
  std::string ValueOf(std::string& body, std::size_t from, const char* key);
  // The value's first word, at most `capacity` characters (17 when there
  // is none or it is longer).
  std::string WordOf(const std::string& value, const char* key, std::size_t capacity);
  int32_t IntegerOf(const std::string& value, const char* key);
  void ReadRegions(EntityInput& input, const std::string& value);
  void ReadWeights(EntityInput& input, const std::string& value);
  void CheckWeightSums();
  void CreateOutputGrid();
  void CreateStatistic();
  void BindLayers();
  // Every own cell's region codes must be codes of the region grid (134).
  void CheckCellRegions();
  bool IsOwnCell(int32_t row, int32_t column) const;
  // The rank of a region code, 0 when it is none.
  int32_t RankOf(int64_t code) const;
  [[noreturn]] void BlockError(const std::string& problem);

  RegionalSuperposition* owner = nullptr;
  double** zoneGrid = nullptr;
  double** mpiRegions = nullptr;  // null: process 0 holds every cell
  ZoneRecord* zoneRecords = nullptr;  // the statistic's copy, 0..zoneCount
  zonalstatistic* statistic = nullptr;
  std::vector<char> tableBuffer;  // the statistic rewrites the name in place
  bool released = false;
};
