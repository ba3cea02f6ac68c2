// The per-layer vegetation grids that the set-up makes from the land-use
// table, the dynamic-phenology grids, and the state of their daily update.
// Held by defaultini (tables/parametergrids.cpp makes them,
// tables/vegetationupdate*.cpp keeps them current); every grid is in the
// grid registry, where the sub-models find it by name.
#pragma once

#include <cstdint>
#include <vector>

// One grid of every land-use layer: grids and registry indices 1..K
// (element 0 unused). The land-use records point at the grid arrays, so
// they are sized once.
struct LayerGridFamily {
  std::vector<double**> grids;
  std::vector<int32_t> indices;
};

// One registered grid and its registry index.
struct VegetationGrid {
  double** grid = nullptr;
  int32_t index = 0;
};

// The per-layer parameters, in the order in which the set-up registers them.
enum VegetationParameter {
  kRootDepth,
  kVegetationCover,
  kLeafAreaIndex,
  kCanopyResistance,
  kInterceptionResistance,
  kRoughnessLength,
  kVegetationStart,
  kVegetationStop,
  kVegetationDuration,
  kVegetationParameterCount
};
inline constexpr const char* kVegetationParameterNames[kVegetationParameterCount] = {
    "root_depth",
    "vegetation_coverage_degree",
    "leaf_area_index",
    "SurfaceCanopyResistance",
    "SurfaceIntercepResistance",
    "RoughnessLength",
    "VegetationStart",
    "VegetationStop",
    "VegetationDuration"};

// The per-layer phenology state.
enum PhenologyGrid { kForcingSum, kPhenoStart, kChillingSum, kForcingThreshold, kPhenologyCount };
inline constexpr const char* kPhenologyNames[kPhenologyCount] = {
    "SumOfForcingUnits", "Pheno_start", "SumOfChillingUnits", "FStar_ForcingThreshold"};

// Bits of LanduseRecord::internalParameterMask: the parameters that a land
// use takes from the table (the characters of "useInternalParameters").
inline constexpr int kUseRoughness = 128;
inline constexpr int kUseRootDepth = 64;
inline constexpr int kUseCover = 32;
inline constexpr int kUseLai = 16;
inline constexpr int kUseInterception = 8;
inline constexpr int kUseCanopy = 4;
inline constexpr int kUseEvaporation = 2;
inline constexpr int kUseAlbedo = 1;

// Keeps the parameters of cell (r, c) (grids p[0..8] of one layer) in the
// ranges the sub-models need: roots at least 1 cm deep, cover 0..1, leaf
// area and interception resistance not negative. With `full` (the set-up,
// and the second program every day) also the canopy resistance not
// negative and the roughness at least 1 cm; otherwise a roughness of 0 or
// less becomes 1 cm.
inline void BoundVegetationCell(double** const* p, int32_t r, int32_t c, bool full) {
  auto atLeast = [](double& value, double low) {
    if (value < low) value = low;
  };
  atLeast(p[kRootDepth][r][c], 0.01);
  double& cover = p[kVegetationCover][r][c];
  cover = cover > 1.0 ? 1.0 : (cover < 0.0 ? 0.0 : cover);
  atLeast(p[kLeafAreaIndex][r][c], 0.0);
  atLeast(p[kInterceptionResistance][r][c], 0.0);
  if (full) {
    atLeast(p[kCanopyResistance][r][c], 0.0);
    atLeast(p[kRoughnessLength][r][c], 0.01);
  } else if (p[kRoughnessLength][r][c] <= 0.0) {
    p[kRoughnessLength][r][c] = 0.01;
  }
}

// Number of daily means that the moving average keeps (stack levels 1..7;
// level 0 counts the cold days of the leaf fall).
inline constexpr int32_t kMovingAverageDays = 7;

struct VegetationGrids {
  int32_t layerCount = 0;  // K; 0 until the set-up has made the grids
  LayerGridFamily parameters[kVegetationParameterCount];
  LayerGridFamily phenology[kPhenologyCount];
  // "MultipleStartTimes" k: per-cell fix-point days over all grid rows,
  // levels 0..maxFixPoints (each process fills its own cells). Owned here.
  std::vector<double***> startTimeStacks;
  std::vector<int32_t> startTimeIndices;
  VegetationGrid albedo;
  VegetationGrid soilEvaporationResistance;
  VegetationGrid temperatureAverage;  // "TemperatureAVG": mean of the current day
  VegetationGrid leafFall;            // "StartDayOfLeaveFall"
  VegetationGrid movingAverage;       // "TemperatureMOVAVG7"
  double*** movingAverageStack = nullptr;
  bool hasDynamicPhenology = false;
  bool hasMultipleStartTimes = false;
  int32_t maxFixPoints = 0;
  int32_t gridsRegistered = 0;  // grids registered by the set-up

  // ---- daily update ----
  // Date of the last daily update (all 0 before the first).
  int64_t lastHour = 0, lastDay = 0, lastMonth = 0, lastYear = 0;
  // The date whose table values the grids hold: the start date of the
  // set-up, then that of each daily update (heldFromUpdate), or the one a
  // restart took over. A restart carries it on.
  int64_t heldHour = 0, heldDay = 0, heldMonth = 0, heldYear = 0;
  bool heldFromUpdate = false;
  int32_t daysAveraged = 0;
  double** temperature = nullptr;         // "temperature", bound on first use
  double** meanThetaInRootZone = nullptr;  // bound when registered
  double** availableSoilMoisture = nullptr;  // second program, bound on first use
  // Step lengths passed since the last daily update, in minutes.
  double minutesSinceDailyUpdate = 0.0;
  // The time of the last daily update (or of the first step), in hours.
  int64_t clockHours = 0;
  bool clockStarted = false;
  bool warnedHourZero = false;
  bool warnedNoDailyUpdate = false;
  bool warnedScaledMean = false;
};
