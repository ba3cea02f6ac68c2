// schneemodellklasse: the permafrost model. Snow-free days thaw the ground
// to a depth that grows with their square root (thaw depth = coefficient x
// sqrt(snow-free days), the Stefan form with a constant thaw index per
// day); a snow cover that has lain long enough refreezes it. The thaw depth
// limits the root depth of the first vegetation layer.
#include <cmath>
#include <cstdio>
#include <string>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "snow/schneemodellklasse.h"

void schneemodellklasse::SetUpPermafrost(StatisticsRegistryEntry* registry, int32_t capacity) {
  for (GlacierGrid g : {kSnowFreeDays, kSnowCoverDays})
    if (!TakeOver(glacierGrids[g], GlacierGridName(g)))
      CreateGrid(glacierGrids[g], GlacierGridName(g), firstRow, lastRow, 0.0, nodata);
  thawCoefficientGrid = gridRegistry[RequireGrid("ThawCoeffPermaFrost")].grid;
  thawDepthGrid = gridRegistry[RequireGrid("PermafrostThawDepth")].grid;
  rootDepthGrid = gridRegistry[RequireGrid("root_depth1")].grid;

  controlFile = std::fopen(controlFileName, "r");
  if (controlFile == nullptr) Fatal(log, 28, "error opening ", std::string(controlFileName));
  FindSection("[permafrost]", true);
  std::FILE* f = controlFile;
  ReadValue(f, "%d", &permafrostMethod, "Permafrost-Method for ", line);
  if (permafrostMethod != 1) Fatal(log, 80, "method for permafrost melt must be 1 (alpha*sqrt(time))");
  ReadValue(f, "%lf", &Min_Snow_Age_Refreeze, "Min_Snow_Age_Refreeze for ", line);
  ReadValue(f, "%lf", &Max_SWE_SnowFree, "Max_SWE_SnowFree for ", line);
  SnowStatistic& thaw = glacierStatistics[kStatThawDepth];
  ReadValuePair(f, "%s%d", Word(thaw.name), &thaw.code, "name of thaw depth statistics file ",
                line);
  ReadValue(f, "%lf", &reducedKsat, "reduced k_sat (in m/s)", line);
  CreateStatistic(thaw, "thaw_depth_in_m_", 4, zoneRecords, zoneCount, registry, capacity);
  CloseSection();
}

void schneemodellklasse::PermafrostCell(int32_t r, int32_t c, double swe) {
  double& freeDays = glacierGrids[kSnowFreeDays].grid[r][c];
  double& coverDays = glacierGrids[kSnowCoverDays].grid[r][c];
  double& thawDepth = thawDepthGrid[r][c];
  const double perStep = 1.0 / stepsPerDay;
  if (swe > Max_SWE_SnowFree) {
    coverDays += perStep;
    if (coverDays >= Min_Snow_Age_Refreeze) {
      freeDays = 0.0;
      thawDepth = 0.0;
    }
  } else {
    coverDays = 0.0;
    freeDays += perStep;
    thawDepth = thawCoefficientGrid[r][c] * std::sqrt(freeDays);
  }
  // The daily vegetation update restores the root depth of the land use.
  if (rootDepthGrid[r][c] > thawDepth) rootDepthGrid[r][c] = thawDepth;
}
