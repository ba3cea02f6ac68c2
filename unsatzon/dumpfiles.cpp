// Cell dump files of the unsaturated zone (see dumpfiles.h).
#include "unsatzon/dumpfiles.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace {

// Tolerance used three ways: a water content counts as above saturation only beyond theta_sat +
// 0.001, and a temperature is a lone extremum only when it clears each compared value by more than
// 0.001.
constexpr double kMargin = 0.001;

// The values around temperature k (above the bottom layer): its start
// value, the layer above (one value at the top of the computed column) and
// the layer below. Returns their count.
int Neighbours(const double* t, const double* ts, int k, bool topComputed, double valueAbove,
               double out[5]) {
  // Fills at most five values, which is why callers pass a buffer of 5.
  int count = 0;
  out[count++] = ts[k];
  // At the top computed layer, the single value above replaces both the start and the current
  // temperature of the layer above, so count is 4 instead of 5.
  if (topComputed) {
    out[count++] = valueAbove;
  } else {
    out[count++] = ts[k - 1];
    out[count++] = t[k - 1];
  }
  out[count++] = ts[k + 1];
  out[count++] = t[k + 1];
  return count;
}

// The bottom layer has no layer below: it lies on the lower boundary, and
// a bottom warmer or colder than the layers above is a profile, not the
// oscillation that a lone extremum shows.
int ExtremumAt(const double* t, const double* ts, int k, int n, bool topComputed,
               double valueAbove, double others[5], int& count) {
  count = 0;
  // count is set to 0 before this return, so a caller never reads stale values from `others`.
  if (k >= n) return 0;
  count = Neighbours(t, ts, k, topComputed, valueAbove, others);
  return LoneExtremum(t[k], others, count);
}

// Appends the raw bytes of one value in native byte order, with no tag or size.
template <class T>
void Put(std::vector<char>& out, T value) {
  const auto* bytes = reinterpret_cast<const char*>(&value);
  out.insert(out.end(), bytes, bytes + sizeof value);
}

// Writes the array without a length prefix, so a reader must derive each size from n, nSnow and
// the vegetation count written elsewhere in the file.
void PutArray(std::vector<char>& out, const std::vector<double>& values) {
  const auto* bytes = reinterpret_cast<const char*>(values.data());
  out.insert(out.end(), bytes, bytes + values.size() * sizeof(double));
}

// The year is not padded and the rest has two digits each: 2010, 3, 7, 5 gives "2010030705".
std::string DatePart(int32_t year, int32_t month, int32_t day, int32_t hour) {
  char text[64];
  std::snprintf(text, sizeof text, "%d%02d%02d%02d", year, month, day, hour);
  return text;
}

}  // namespace

// The checks run over every value with no early exit. With count 0 both flags stay true and the
// result is +1; ExtremumAt never calls it with 0.
int LoneExtremum(double t, const double* others, int count) {
  bool above = true, below = true;
  for (int i = 0; i < count; ++i) {
    above = above && t > others[i] + kMargin;
    below = below && t < others[i] - kMargin;
  }
  // Example: t = 5.0 and others {4.9, 4.998} clear 4.999 and 4.901, giving +1. Adding 4.9995 makes
  // it 0.
  return above ? 1 : below ? -1 : 0;
}

DumpFlags FindDumpTriggers(const DumpTriggerInput& in) {
  DumpFlags f;
  // Any value outside [-10, 10] m/s sets the flag. A NaN fails both comparisons and sets nothing.
  f.baseflow = in.baseflow < -10.0 || in.baseflow > 10.0;
  for (int k = 1 - in.nSnow; k <= in.n; ++k) {
    const double theta = in.theta[k];
    // The lower bound applies only to values above the nodata mark. A nodata value never exceeds
    // theta_sat, so nodata layers never trigger.
    if ((theta > kDumpNodata && theta < 0.0) || theta > in.thetaSat[k] + kMargin) {
      f.water = true;
      f.waterIndex = k;
      break;
    }
  }
  // Looks for a snow layer j that is nodata while the layer above it holds water. The loop is
  // empty when nSnow is 0 or 1.
  for (int j = 2 - in.nSnow; j <= 0; ++j)
    if (in.theta[j - 1] > 0.0 && in.theta[j] <= kDumpNodata) {
      f.snow = true;
      f.snowIndex = j;
      break;
    }
  if (in.temperature != nullptr && in.temperatureStart != nullptr) {
    const double* t = in.temperature;
    for (int k = 1 - in.nSnow; k <= in.n; ++k) {
      // The negated test skips nodata and NaN temperatures alike.
      if (!(t[k] > kDumpNodata)) continue;
      double others[5];
      int count = 0;
      // The range test comes first, so an out-of-range temperature triggers without building
      // neighbours.
      if (t[k] < -70.0 || t[k] > 70.0 ||
          ExtremumAt(t, in.temperatureStart, k, in.n, k == in.topLayer + 1, in.surfaceValue,
                     others, count) != 0) {
        f.heat = true;
        f.heatIndex = k;
        break;
      }
    }
  }
  return f;
}

DumpCount CountDumpTrigger(std::atomic<int64_t>& counter, int64_t maximum) {
  // fetch_add returns the count before this trigger. With maximum 3, triggers 1 to 3 write files
  // and the fourth does not; a maximum of 0 means there is no limit.
  const int64_t before = counter.fetch_add(1);
  return DumpCount{maximum == 0 || before < maximum, before + 1};
}

RepairNote RepairNoteFor(int64_t countAfter, int64_t maximum) {
  // With maximum 3: a count after of 1 or 2 gives kPlain, 3 gives kLast, and 4 or more gives
  // kNone.
  if (maximum == 0 || countAfter > maximum) return RepairNote::kNone;
  return countAfter == maximum ? RepairNote::kLast : RepairNote::kPlain;
}

std::string RepairNoteText(RepairNote note) {
  if (note == RepairNote::kNone) return "";
  std::string text =
      "DEBUG: \n ---- command line option -repairAfterDump active! --------\n"
      "setting the misbehaving parameter back to what is expected of it :-)";
  if (note == RepairNote::kLast) text += "\n continuing from now on without that message...";
  return text;
}

std::string CloseAfterDumpText() {
  return "FATAL: \n\n -------- command line option -closeAfterDump active! "
         "---------------------------------------------\n\n"
         " a dumpfile has been written and Pluvan aborts now.\n"
         "-------------------------------------------------------------\n\n";
}

void RepairDumpedColumn(const DumpFlags& flags, const DumpRepairInput& in) {
  if (flags.baseflow && in.baseflow != nullptr)
    *in.baseflow = *in.baseflow < -10.0 ? -10.0 : 10.0;
  // Only soil layers 1..n are clamped, although the trigger also scans snow layers.
  if (flags.water)
    for (int k = 1; k <= in.n; ++k) {
      double& theta = in.theta[k];
      if (theta > kDumpNodata && theta < 0.0)
        theta = 0.0;
      else if (theta > in.thetaSat[k] + kMargin)
        theta = in.thetaSat[k];
    }
  // Layers are repaired from the top down, so layer k compares against the already repaired
  // t[k-1]. The top computed layer here is layer 1 with airValue, not topLayer + 1.
  if (!flags.heat || in.temperature == nullptr || in.temperatureStart == nullptr) return;
  double* t = in.temperature;
  for (int k = 1; k <= in.n; ++k) {
    if (!(t[k] > kDumpNodata)) continue;
    if (t[k] < -70.0) {
      t[k] = -70.0;
      continue;
    }
    if (t[k] > 70.0) {
      t[k] = 70.0;
      continue;
    }
    double others[5];
    int count = 0;
    const int extremum =
        ExtremumAt(t, in.temperatureStart, k, in.n, k == 1, in.airValue, others, count);
    // A maximum is lowered to the largest value it exceeded: t = 5 with others {4.2, 4.8, 4.5}
    // becomes 4.8.
    if (extremum > 0)
      t[k] = *std::max_element(others, others + count);
    else if (extremum < 0)
      t[k] = *std::min_element(others, others + count);
  }
}

void ColumnDumpState::Reserve(int layers, int snowLayers, int vegetation, bool withHeat,
                              bool withSnow) {
  n = layers;
  nSnow = snowLayers;
  vegetationLayers = vegetation;
  heat = withHeat;
  layeredSnow = withSnow;
  // One slot for each index -nSnow..n. Heat and snow arrays stay empty when those models are off,
  // so the writers emit nothing for them.
  const auto column = static_cast<std::size_t>(n + nSnow + 1);
  realTranspiration.assign(static_cast<std::size_t>(vegetation) + 1, 0.0);
  for (auto& a : water) a.assign(column, 0.0);
  for (auto& a : heatArrays) a.assign(withHeat ? column : 0, 0.0);
  for (auto& a : snow) a.assign(withSnow ? static_cast<std::size_t>(nSnow) + 1 : 0, 0.0);
}

std::string DumpFileName(int rank, const DumpFlags& flags, int32_t row, int32_t col,
                         int32_t internalStep, int32_t year, int32_t month, int32_t day,
                         int32_t hour) {
  // Flag parts follow a fixed order: heat, theta, dgw, thetasnow. For example, rank 0 with water
  // at layer 3 gives "MPI_0_theta(3)_dump_row_...".
  std::string name = "MPI_" + std::to_string(rank) + "_";
  if (flags.heat) name += "heat(" + std::to_string(flags.heatIndex) + ")_";
  if (flags.water) name += "theta(" + std::to_string(flags.waterIndex) + ")_";
  if (flags.baseflow) name += "dgw_";
  if (flags.snow) name += "thetasnow(" + std::to_string(flags.snowIndex) + ")_";
  return name + "dump_row_" + std::to_string(row) + "_col_" + std::to_string(col) + "_substep_" +
         std::to_string(internalStep) + "_" + DatePart(year, month, day, hour) + ".dmp";
}

std::string DumpTextFileName(int rank, int32_t row, int32_t col, int32_t internalStep,
                             int32_t year, int32_t month, int32_t day, int32_t hour) {
  return "MPI_" + std::to_string(rank) + "_dump_row_" + std::to_string(row) + "_col_" +
         std::to_string(col) + "_substep_" + std::to_string(internalStep) + "_" +
         DatePart(year, month, day, hour) + ".dmp_asc";
}

bool WriteBinaryDump(const std::string& path, const ColumnDumpState& s, const DumpContext& now) {
  std::vector<char> out;
  Put(out, s.rootZoneLayers);
  Put(out, s.meanSuction);
  Put(out, s.inputRate);
  Put(out, s.baseflow);
  PutArray(out, s.realTranspiration);
  for (const auto& a : s.water) PutArray(out, a);
  if (s.heat) {
    for (const auto& a : s.heatArrays) PutArray(out, a);
    Put(out, s.heatStepLength);
  }
  if (s.layeredSnow) {
    for (const auto& a : s.snow) PutArray(out, a);
    for (double v : {s.upperIndexSnow, s.snowSolid, s.snowLiquid, s.snowTotal}) Put(out, v);
  }
  Put(out, now.soilType);
  // A landuse code missing from the vector is written as 0.0, so the file always holds one value
  // per vegetation layer.
  for (int k = 1; k <= s.vegetationLayers; ++k)
    Put(out, static_cast<std::size_t>(k) < now.landuseCodes.size()
                 ? now.landuseCodes[static_cast<std::size_t>(k)]
                 : 0.0);
  for (int32_t v : {now.hour, now.day, now.month, now.year}) Put(out, v);
  Put(out, now.internalSteps);
  Put(out, now.dt);
  Put(out, now.topLayer);
  if (s.heat) {
    Put(out, now.heatSteps);
    Put(out, now.heatStepsPerInternalStep);
    Put(out, now.airTemperature);
    Put(out, now.surfaceTemperature);
  }
  // The whole buffer is built first and written at once. Checking fail() after close reports
  // errors from the open, the write or the close.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  file.close();
  return !file.fail();
}

bool WriteTextDump(const std::string& path, const ColumnDumpState& now,
                   const ColumnDumpState& start) {
  std::ofstream file(path, std::ios::trunc);
  file << "this file contains some values in human readabel format for layered snow model and "
          "heat transfer model\n";
  // Writes two lines per array: the current values, then the same label prefixed by "dump." for
  // the start values. Indices are clipped to each vector's size, so an empty array prints only its
  // label.
  auto pair = [&file](const char* label, const std::vector<double>& current,
                      const std::vector<double>& before, std::size_t from, std::size_t to) {
    file << "     " << label << ' ';
    for (std::size_t i = from; i <= to && i < current.size(); ++i) file << current[i] << '\t';
    file << "\ndump." << label << ' ';
    for (std::size_t i = from; i <= to && i < before.size(); ++i) file << before[i] << '\t';
    file << '\n';
  };
  if (now.layeredSnow && now.nSnow > 0) {
    // Snow levels 1..nSnow are printed; level 0 is left out.
    const auto last = static_cast<std::size_t>(now.nSnow);
    pair("swes", now.snow[ColumnDumpState::kSolid], start.snow[ColumnDumpState::kSolid], 1, last);
    pair("swel", now.snow[ColumnDumpState::kLiquid], start.snow[ColumnDumpState::kLiquid], 1,
         last);
    pair("thickSnow", now.snow[ColumnDumpState::kSnowThickness],
         start.snow[ColumnDumpState::kSnowThickness], 1, last);
    pair("densSnow", now.snow[ColumnDumpState::kDensity], start.snow[ColumnDumpState::kDensity],
         1, last);
  }
  if (now.heat) {
    // Layers 1 - nSnow .. n: positions 1 .. n + nSnow of the arrays.
    const std::size_t first = 1, last = static_cast<std::size_t>(now.n + now.nSnow);
    pair("theta_sl", now.water[ColumnDumpState::kTheta], start.water[ColumnDumpState::kTheta],
         first, last);
    const struct {
      const char* label;
      ColumnDumpState::HeatArray array;
    } heatRows[] = {{"SE_sl", ColumnDumpState::kLiquidShare},
                    {"temper_sl", ColumnDumpState::kTemperature},
                    {"lambda_sl", ColumnDumpState::kConductivity},
                    {"dEOverdT_sl", ColumnDumpState::kLatentTerm},
                    {"heatcap_sl", ColumnDumpState::kHeatCapacity}};
    for (const auto& row : heatRows)
      pair(row.label, now.heatArrays[row.array], start.heatArrays[row.array], first, last);
    file << "    Tsurf " << now.surfaceTemperature << "\t\ndump.Tsurf " << start.surfaceTemperature
         << "\t\n";
  }
  file.close();
  return !file.fail();
}
