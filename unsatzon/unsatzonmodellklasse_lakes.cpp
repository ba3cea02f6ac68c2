// unsatzonmodellklasse: lake cells. A cell of a lake ("lake_codes" at
// least 0) is permanently wet: its soil is saturated and its groundwater
// table stands at the surface; with method 2 its elevation is lowered by
// the pond the lake water forms on it, so that the ponded water lies
// below the shore.
#include <cstdio>
#include <string>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "tables/soilrecord.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace {

// Ponded water (mm) above which a lake cell of a restarted run is prepared.
constexpr double kRestartPondMethod1 = 1.0;
constexpr double kRestartPondMethod2 = 0.3;
constexpr const char* kRule = "=======================================\n";

}  // namespace

int32_t unsatzonmodellklasse::InitLakes(const char* section) {
  const int32_t lakeIndex = FindGrid("lake_codes");
  if (lakeIndex == 0) {
    *log << "INFO: no LAKE-grid was found in " << std::string(moduleName) << "\n"
         << "Lake modelling is switched off for " << std::string(moduleName) << "."
         << kEndEntry;
    return 0;
  }
  lakeCodes = gridRegistry[lakeIndex].grid;
  const std::string name = section;
  controlFile = std::fopen(controlFileName, "rt");
  if (controlFile == nullptr) Fatal(log, 28, "error opening ", std::string(controlFileName));
  lakeModelling = 0;
  if (FindSection(section, false))
    ReadValue(controlFile, "%d", &lakeModelling, ("flow control parameter for " + name).c_str(),
              line);
  if (hruMode != 0) lakeModelling = 0;
  if (lakeModelling == 0) {
    CloseControlFileOrFail();
    return 0;
  }
  if (pondOption != 1) {
    *log << "ERROR:\n\n" << kRule << "!!!! ERROR !!!! \n\n"
         << "Error in initialization method for " << name << ".\n"
         << "pond_use must be set in " << std::string(moduleName) << "\n"
         << "for using the " << name << "\n\n" << kRule << kEndEntry;
    std::fclose(controlFile);
    controlFile = nullptr;
    throw 215;
  }
  ReadValue(controlFile, "%d", &lakeInitMethod,
            ("initialization method for " + name).c_str(), line);
  const int closed = std::fclose(controlFile);
  controlFile = nullptr;
  if (closed != 0)
    Fatal(log, 11, "error closing ", std::string(controlFileName),
          "after reading initialization method for ", name);
  if (lakeInitMethod != 1 && lakeInitMethod != 2)
    Fatal(log, 215, "\n\n", kRule, "!!!! ERROR !!!! \n\n ", "Error in initialization method for ",
          name, ".\n",
          "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n",
          "In either case, theta_soil will be set to saturation,\n",
          "if the cell is marked as lake and POND is > 0. Also, the groudwater level\n",
          "will be set to 0.", "\n\n", kRule);

  const bool method2 = lakeInitMethod == 2;
  const double restartPond = method2 ? kRestartPondMethod2 : kRestartPondMethod1;
  for (int32_t r = firstRow; r <= lastRow; ++r)
    for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
      if (!OwnCell(r, c) || lakeCodes[r][c] < 0.0) continue;
      if (storageReadMode == 0 || pondingStorage[r][c] > restartPond) {
        groundwaterDistance[r][c] = 0.0;
        groundwaterLevel[r][c] = 1.0;
        const SoilRecord& soil = soilTable[SoilTypeAt(r, c)];
        for (int32_t k = 1; k <= soil.layers - 1; ++k)
          theta[r][c][k] = soil.theta_sat[static_cast<std::size_t>(k)];
        if (method2) {
          if (drainageLevel != nullptr) drainageLevel[r][c] = -1.0;
          slopeAngle[r][c] = 0.0;
          if (irrigationAmounts != nullptr) irrigationAmounts[r][c] = 0.0;
        }
      }
      if (method2) elevation[r][c] -= maxPondingStorage[r][c] / 1000.0;
    }
  // Every process calls the gather, so that process 0 holds the lowered
  // elevation of all cells.
  if (method2) MPIGatherGrid(2);
  return 0;
}
