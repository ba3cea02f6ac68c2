// Cell dump files of the unsaturated zone: a debugging aid that writes the
// whole column of a cell when one of its internal steps produced an
// implausible state (a baseflow beyond 10 m/s in size, water contents
// below 0 or above saturation, water above an empty snow layer, soil
// temperatures outside [-70, 70] degrees C or a lone extremum that an
// unstable heat step leaves). Process-free: the model keeps the snapshot,
// counts the triggers and decides what to write.
//
// The binary file holds the column as it was at the start of the internal
// step, in native byte order (int = 32-bit, double = 64-bit IEEE); the text
// file sets current and start values of the heat and snow arrays side by
// side.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// Values at or below this are the missing value -9999.
inline constexpr double kDumpNodata = -9998.9;

// What the trigger found, each with the first layer index where it applies.
struct DumpFlags {
  bool baseflow = false;
  bool water = false;
  int waterIndex = 0;
  bool snow = false;
  int snowIndex = 0;
  bool heat = false;
  int heatIndex = 0;
  bool Any() const { return baseflow || water || snow || heat; }
};

// The column after an internal step, with the temperatures at its start.
// Layer arrays are indexed from 1 - nSnow to n (snow layers 0, -1, ... above
// the soil layers 1..n).
struct DumpTriggerInput {
  int n = 0;
  int nSnow = 0;
  int topLayer = 0;       // the heat step works from topLayer + 1 down
  double baseflow = 0.0;  // the cell's baseflow, m/s
  const double* theta = nullptr;
  const double* thetaSat = nullptr;
  const double* temperature = nullptr;       // null without heat transfer
  const double* temperatureStart = nullptr;  // the same at the step's start
  // The n-factor times the surface temperature of the heat step: the value
  // above the top computed layer.
  double surfaceValue = 0.0;
};

// The four flags of an internal step (pure). A lone temperature extremum
// is sought above the bottom layer only: the bottom lies on the lower
// boundary, where a warmer or colder layer is a profile, not an
// oscillation.
DumpFlags FindDumpTriggers(const DumpTriggerInput& in);

// Whether temperature t makes a lone extremum among the `count` values it
// is compared with (its start value and the layers around it): above all
// of them by more than 0.001 (+1), below all by as much (-1), or neither (0).
int LoneExtremum(double t, const double* others, int count);

// One trigger counted on the process-wide counter (the increment and the
// comparison with the maximum as one atomic step): whether its files are
// written, and the count after it.
struct DumpCount {
  bool writeFiles = false;
  int64_t after = 0;
};
DumpCount CountDumpTrigger(std::atomic<int64_t>& counter, int64_t maximum);

// The note a repair leaves: none once the maximum is reached (and never
// without a maximum), the last one when the count reaches it.
enum class RepairNote { kNone, kPlain, kLast };
RepairNote RepairNoteFor(int64_t countAfter, int64_t maximum);
// The DEBUG entry of that note (without "[end-entry]"), "" for kNone.
std::string RepairNoteText(RepairNote note);
// The FATAL entry of -closeAfterDump (without "[end-entry]").
std::string CloseAfterDumpText();

// The repairs of -repairAfterDump on the soil layers 1..n: baseflow back
// into [-10, 10]; water contents into [0, theta_sat]; temperatures into
// [-70, 70], a lone extremum to the nearest of the values it was compared
// with (the start values of the same layers; above layer 1 the air
// temperature times the n-factor).
struct DumpRepairInput {
  int n = 0;
  double* baseflow = nullptr;
  double* theta = nullptr;  // 1..n
  const double* thetaSat = nullptr;
  double* temperature = nullptr;  // null without heat transfer
  const double* temperatureStart = nullptr;
  double airValue = 0.0;  // air temperature times the n-factor
};
void RepairDumpedColumn(const DumpFlags& flags, const DumpRepairInput& in);

// The column of a cell at one moment: every array and scalar the dump
// files hold. Arrays of the column hold n + nSnow + 1 values, for indices
// -nSnow..n; Reserve sizes them once, so that taking a snapshot allocates
// nothing.
struct ColumnDumpState {
  // Water arrays in the order of the file.
  enum WaterArray {
    kRiverIn, kRiverOut, kSuctionStart, kThetaStart, kThetaMean, kHydraulicHeads,
    kGeodeticHeads, kQDown, kLateralOut, kThetaSat, kThickness, kThetaTrial, kThetaRes, kTheta,
    kWaterArrays
  };
  // Heat arrays in the order of the file.
  enum HeatArray {
    kLiquidShare, kTemperature, kConductivity, kLatentTerm, kHeatCapacity, kHeatFlux,
    kTemperatureWork, kHeatArrays
  };
  // Snow stack entries (levels 0..nSnow) in the order of the file.
  enum SnowArray { kSolid, kLiquid, kDensity, kSnowThickness, kSnowArrays };

  int n = 0;
  int nSnow = 0;
  int vegetationLayers = 0;  // L
  bool heat = false;
  bool layeredSnow = false;

  int32_t rootZoneLayers = 0;
  double meanSuction = 0.0;
  double inputRate = 0.0;  // m/s
  double baseflow = 0.0;
  std::vector<double> realTranspiration;  // layers 0..L
  std::vector<double> water[kWaterArrays];
  std::vector<double> heatArrays[kHeatArrays];
  double heatStepLength = 0.0;  // s
  double surfaceTemperature = 0.0;
  std::vector<double> snow[kSnowArrays];
  double upperIndexSnow = 0.0, snowSolid = 0.0, snowLiquid = 0.0, snowTotal = 0.0;

  void Reserve(int layers, int snowLayers, int vegetation, bool withHeat, bool withSnow);
  // Copies `values` over indices -nSnow..n into array `a`.
  static void Take(std::vector<double>& a, const double* values, int nSnow, int n) {
    for (int k = -nSnow; k <= n; ++k) a[static_cast<std::size_t>(k + nSnow)] = values[k];
  }
  double At(const std::vector<double>& a, int k) const {
    return a[static_cast<std::size_t>(k + nSnow)];
  }
};

// The values of the current moment that the binary file holds after the
// snapshot.
struct DumpContext {
  int32_t soilType = 0;
  std::vector<double> landuseCodes;  // vegetation layers 1..L, index 0 unused
  int32_t hour = 0, day = 0, month = 0, year = 0;
  double internalSteps = 0.0;  // n of the sub-step
  double dt = 0.0;             // s
  int32_t topLayer = 0;
  // With heat transfer:
  double heatSteps = 0.0;  // m of the sub-step
  int32_t heatStepsPerInternalStep = 0;
  double airTemperature = 0.0;
  double surfaceTemperature = 0.0;  // current
};

// "MPI_<rank>_" + the flags' parts + "dump_row_<r>_col_<c>_substep_<i>_" +
// the date (year, then month, day and hour with two digits) + ".dmp".
std::string DumpFileName(int rank, const DumpFlags& flags, int32_t row, int32_t col,
                         int32_t internalStep, int32_t year, int32_t month, int32_t day,
                         int32_t hour);
// The text file's name: no flag parts, ".dmp_asc".
std::string DumpTextFileName(int rank, int32_t row, int32_t col, int32_t internalStep,
                             int32_t year, int32_t month, int32_t day, int32_t hour);

// Writes the binary file (replacing one of that name); false when it could
// not be written. `start` is the snapshot of the step's start.
bool WriteBinaryDump(const std::string& path, const ColumnDumpState& start,
                     const DumpContext& now);
// Writes the text file from the current state and the snapshot (only with
// heat transfer or layered snow); false when it could not be written.
bool WriteTextDump(const std::string& path, const ColumnDumpState& now,
                   const ColumnDumpState& start);
