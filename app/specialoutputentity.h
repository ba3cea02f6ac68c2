// One entity of a special-output file: a registered grid (or one level of a
// registered stack) sampled at points given by their coordinates.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class DiagnosticsLog;
class modelobject;
struct GridRegistryEntry;

class SpecialOutputEntity {
 public:
  // Reads "ID", "Symbol", "Xcoords", "Ycoords" and "Level" from the entity
  // text and finds the cells of the points; `owner` is the special output,
  // whose registry, rows and process the samples use. Raises 1006 (x and y
  // counts differ), 1007 (level count differs or a level is negative),
  // 1008 (a point outside the grid); a missing key is MalformedBlock.
  SpecialOutputEntity(modelobject& owner, DiagnosticsLog* log, const std::string& text,
                      GridRegistryEntry* registry, int32_t ncols, double xllcorner,
                      double yllcorner, double cellSize, int32_t nrows, int32_t runSubSteps);

  int32_t PointCount() const { return pointCount; }
  bool HasLevels() const { return !levels.empty(); }
  // The value of point k (0-based) where this process owns its cell and
  // the grid is registered; false otherwise.
  bool Sample(int32_t k, double* value) const;

  DiagnosticsLog* log = nullptr;
  int32_t pointCount = 0;
  int32_t registryIndex = 0;  // 0: no registered grid of that name
  double xllcorner = 0.0;
  double yllcorner = 0.0;
  double cellSize = 0.0;
  int32_t ncols = 0;
  int32_t nrows = 0;
  std::string id;
  std::string symbol;
  std::vector<double> x;
  std::vector<double> y;
  std::vector<int32_t> levels;  // empty or one per point
  std::vector<int32_t> columns;
  std::vector<int32_t> rows;
  GridRegistryEntry* registry = nullptr;
  modelobject* owner = nullptr;
  uint8_t subStepFlag = 0;  // 1: sampled after every sub-step
  int32_t runSubSteps = 1;
  int32_t subStepMode = 0;  // 1: the sub-step samples are summed
};

// Whether the grid of that internal name is a flux whose sub-step values
// add up to the step's value.
bool IsSubStepFlux(const std::string& id);
