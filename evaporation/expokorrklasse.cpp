// expokorrklasse: the section "[radiation_correction]", the grids of the
// correction and their release.
#include "evaporation/expokorrklasse.h"

#include <cstring>

#include "evaporation/evapotranspirationkernels.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"

// Sets *error to 0 first; an int thrown during set-up becomes the error code and any other
// exception becomes 103. The section, the terrain grids and the correction, shadow and beam grids
// are handled only when flowControl is nonzero, while the temperature lookup and the
// night-temperature grid happen in every case.
expokorrklasse::expokorrklasse(int32_t* error, DiagnosticsLog* log,
                               StatisticsRegistryEntry*, int32_t, const char* name,
                               const ModuleSettings& settings)
    : teilmodellklasse(log, name, settings, 1, true) {
  *error = 0;
  try {
    ExchangeGridsBound();
    if (flowControl != 0) {
      *log << "file " << "expokorr" << ", compiled at " << __DATE__ << ", " << __TIME__
           << kEndEntry;
      ReadSection();
      CloseControlFile();
      elevationGrid = gridRegistry[RequireGrid("[elevation_model]")].grid;
      slopeAspectGrid = gridRegistry[RequireGrid("slope_aspect")].grid;
      slopeAngleGrid = gridRegistry[RequireGrid("slope_angle")].grid;
      if (hruMode != 0) {
        hruGrid = gridRegistry[RequireGrid("HydrologicResponseUnits")].grid;
        hruMasterGrid = gridRegistry[RequireGrid("MasterHydrologicResponseUnits")].grid;
      }
      // An index of 0 from the lookup is turned into -1, and the grid pointer stays null, so a
      // missing grid is marked the same way as a grid released later.
      sunshineIndex = FindGrid("sunshine_duration", true);
      sunshineGrid = sunshineIndex > 0 ? gridRegistry[sunshineIndex].grid : nullptr;
      if (sunshineIndex == 0) sunshineIndex = -1;
    }
    temperatureIndex = FindGrid("temperature", true);
    // When no "temperature" grid is found, "temperature_14" is tried instead.
    if (temperatureIndex == 0) temperatureIndex = FindGrid("temperature_14", true);
    temperatureGrid = temperatureIndex > 0 ? gridRegistry[temperatureIndex].grid : nullptr;
    if (temperatureIndex == 0) temperatureIndex = -1;
    if (flowControl != 0) {
      // Rank 0 traces the shadow over the whole grid and so holds every row.
      shadowFirstRow = firstRow;
      shadowLastRow = lastRow;
      if (mpiRank == 0 && Traces()) {
        shadowFirstRow = 1;
        shadowLastRow = nrows;
      }
      correctionFactorIndex = RegisterNewGrid(correctionFactorGrid, firstRow, lastRow,
                                              factorFileName, "radiation_correction",
                                              correctionFactorWriteCode);
      shadowIndex = RegisterNewGrid(shadowGrid, shadowFirstRow, shadowLastRow, shadowFileName,
                                    "Shadow", shadowWriteCode);
      inclinedBeamIndex =
          RegisterNewGrid(inclinedBeamGrid, firstRow, lastRow, "Ieff_max", "Ieff_max", 0);
      stepCounter = stepsPerCorrection;
      // The corrected-temperature grid is registered only for methods 2 and 4, and only when a
      // temperature grid exists.
      if ((correctionMethod == 2 || correctionMethod == 4) && temperatureGrid != nullptr)
        correctedTemperatureIndex =
            RegisterNewGrid(correctedTemperatureGrid, firstRow, lastRow, temperatureFileName,
                            "corr_temperature", correctedTemperatureWriteCode);
    }
    // For steps over 720 minutes the night temperature gets a grid of its own, which this object
    // owns. Otherwise it shares the temperature grid and index, and ReleaseModule must not free
    // it.
    if (timeStep > et::kHalfDayMinutes && temperatureGrid != nullptr) {
      nightTemperatureIndex = RegisterNewGrid(nightTemperatureGrid, firstRow, lastRow,
                                              "$$temperature_night$$", "temperature_night", 0);
      ownsNightTemperature = true;
    } else {
      nightTemperatureGrid = temperatureGrid;
      nightTemperatureIndex = temperatureIndex;
    }
  } catch (int code) {
    *error = code;
  } catch (...) {
    *error = 103;
  }
}

void expokorrklasse::ReadSection() {
  std::FILE* f = controlFile;
  ReadValue(f, "%d", &correctionMethod, "methode of correction for ", line);
  ReadValue(f, "%s", Word(temperatureFileName), "name of the TKORR-Grid for", line);
  ReadValue(f, "%d", &correctedTemperatureWriteCode, "Writegrid EXKORR for ", line);
  ReadValue(f, "%lf", &temperatureScale, "scaling factor for Tkorr for ", line);
  ReadValue(f, "%s", Word(factorFileName), "name of the EXKORR-Grids for", line);
  ReadValue(f, "%d", &correctionFactorWriteCode, "Writegrid EXKORR for ", line);
  ReadValue(f, "%s", Word(shadowFileName), "name of the SHAPE-Grid for", line);
  ReadValue(f, "%d", &shadowWriteCode, "Writegrid SHAPE for ", line);
  ReadValue(f, "%d", &stepsPerCorrection, "number if timesteps for ", line);
  ReadValue(f, "%d", &splitCount, "number of splittings for ", line);
  // Without a sub-interval the step would have no sun position at all.
  if (splitCount < 1) ControlFileError("number of splittings for ", moduleName);
  // This runs after the split check, so a method outside 1..4 is quietly replaced by 2 instead of
  // stopping the run.
  if (correctionMethod < 1 || correctionMethod > 4) correctionMethod = 2;
}

int32_t expokorrklasse::RegisterNewGrid(double**& grid, int32_t first, int32_t last,
                                        const char* fileName, const char* name, int32_t code) {
  // Looks for the first registry slot from 1 up whose internal name is null or empty. Slot 0 is
  // never handed out, and a full registry is fatal with code 12.
  int32_t index = 1;
  while (index < kGridRegistryFull && gridRegistry[index].internalName != nullptr &&
         gridRegistry[index].internalName[0] != '\0')
    ++index;
  if (index >= kGridRegistryFull) Fatal(log, 12, "no free grid left", kGridRegistryFull);
  // Rows first..last and columns 1..ncols. Each cell that is NODATA in the zone grid starts as
  // NODATA, and every other cell starts at 0, so a new grid takes on the zone grid's mask.
  grid = matrix(first, last, 1, ncols, nrows);
  for (int32_t r = first; r <= last; ++r)
    for (int32_t c = 1; c <= ncols; ++c)
      grid[r][c] = zoneGridCells[r][c] == nodata ? nodata : 0.0;
  RegisterGrid(index, fileName, grid, nullptr, 1, name, code, first, last);
  return index;
}

// A cell counts as its own only when it is inside the zone grid, it lies in this rank's MPI region
// (if regions exist), and, when there is an HRU master grid, it is not NODATA there.
bool expokorrklasse::OwnCell(int32_t r, int32_t c) const {
  if (zoneGridCells[r][c] == nodata) return false;
  if (mpiRegions != nullptr && mpiRegions[r][c] != mpiRank) return false;
  return hruMasterGrid == nullptr || hruMasterGrid[r][c] != nodata;
}

// Only flowControl equal to 1 exposes the grid. Other nonzero values give null even though the
// grid was built.
double** expokorrklasse::GetCorrectionFactorGrid() {
  return flowControl == 1 ? correctionFactorGrid : nullptr;
}

// Frees with the row bounds held in the registry entry, so the release matches the rows allocated,
// such as 1..nrows for rank 0's tracing shadow grid. Resetting the pointer and setting the index
// to -1 makes a second call return at once.
void expokorrklasse::FreeRegisteredGrid(double**& grid, int32_t& index) {
  if (grid == nullptr || index <= 0) return;
  const GridRegistryEntry& entry = gridRegistry[index];
  FreeMatrix(grid, entry.firstRow, entry.lastRow, 1, ncols);
  UnregisterGrid(index);
  grid = nullptr;
  index = -1;
}

// A borrowed night grid only has its pointer cleared here, while an owned one is freed and
// unregistered.
void expokorrklasse::ReleaseModule() {
  if (ownsNightTemperature) FreeRegisteredGrid(nightTemperatureGrid, nightTemperatureIndex);
  ownsNightTemperature = false;
  nightTemperatureGrid = nullptr;
  if (flowControl != 0) {
    FreeRegisteredGrid(correctedTemperatureGrid, correctedTemperatureIndex);
    FreeRegisteredGrid(shadowGrid, shadowIndex);
    FreeRegisteredGrid(correctionFactorGrid, correctionFactorIndex);
    FreeRegisteredGrid(inclinedBeamGrid, inclinedBeamIndex);
  }
  modelobject::ReleaseModule();
}
