// precicorrclass: the section "[precipitation_correction]" and, with the
// correction on, where it works: on the station values of the
// precipitation interpolator, or on the grid when precipitation,
// temperature or wind speed come from grids.
#include "meteo/precicorrclass.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "meteo/meteointerpol.h"

// Stores the interpolator array, names and count, takes the grid geometry, reads the section, and
// looks for inputs only when the correction is on. An int exception becomes *error, and any other
// exception gives 103, so failures leave the constructor only through *error.
precicorrclass::precicorrclass(int32_t* error, DiagnosticsLog* logPointer,
                               meteointerpol** interpolatorArray, char** names,
                               const char* controlFileNameText, int32_t count,
                               const ModuleSettings& s)
    : modelobject(logPointer, controlFileNameText, 0, s.writeAscii, s.writeDouble,
                  s.inputDirectory, s.outputDirectory, s.passThrough, s.haloSend, s.haloReceive,
                  s.hruMode, s.hruRecords) {
  *error = 0;
  try {
    *log << "file meteoint, compiled at " << __DATE__ << ", " << __TIME__ << kEndEntry;
    std::snprintf(moduleName, kModuleNameSize, "%s", "precipitation_correction");
    interpolators = interpolatorArray;
    interpolatorNames = names;
    interpolatorCount = count;
    TakeGridGeometry(*this, s);
    ReadSection();
    // With do_it 0 the indices, grids and buffers keep their defaults, and CorrectStationValues
    // and CorrectGrid both return at once.
    if (do_it != 0) FindInputs();
  } catch (int code) {
    *error = code;
  } catch (...) {
    *error = 103;
  }
  // Closes the control file if a failure inside ReadSection left it open; a successful ReadSection
  // has already set controlFile to null.
  if (controlFile != nullptr) std::fclose(controlFile);
  controlFile = nullptr;
}

// The six values are read in a fixed order: the switch, the threshold temperature, then the
// constant and slope for rain and then for snow.
void precicorrclass::ReadSection() {
  controlFile = std::fopen(controlFileName, "r");
  if (controlFile == nullptr) Fatal(log, 28, "error opening ", controlFileName);
  FindSection("[precipitation_correction]", true);
  ReadValue(controlFile, "%d", &do_it, "do_it fuer ", line);
  ReadValue(controlFile, "%lf", &thresholdTemperature, "Grenztemperatur fuer ", line);
  ReadValue(controlFile, "%lf", &rainConstant, "Konstante Regen fuer ", line);
  ReadValue(controlFile, "%lf", &rainSlope, "Anstieg Regen fuer ", line);
  ReadValue(controlFile, "%lf", &snowConstant, "Konstante Schnee fuer ", line);
  ReadValue(controlFile, "%lf", &snowSlope, "Anstieg Schnee fuer ", line);
  // The stream moves to a local and controlFile is cleared before fclose, so if closing fails and
  // Fatal raises, the constructor's cleanup does not close the same stream again.
  std::FILE* stream = controlFile;
  controlFile = nullptr;
  if (std::fclose(stream) != 0) Fatal(log, 11, "error closing ", controlFileName);
}

// Slot 0 of the names is never searched, and the first match wins. For example, with
// names[1]="temperature" and names[2]="precipitation", "precipitation" gives 2.
int32_t precicorrclass::FindInterpolator(const char* name) const {
  for (int32_t i = 1; i <= interpolatorCount; ++i)
    if (interpolatorNames != nullptr && interpolatorNames[i] != nullptr &&
        std::strcmp(interpolatorNames[i], name) == 0)
      return i;
  return 0;
}

void precicorrclass::FindWeatherInput(const char* name, int32_t* index, int32_t* missing,
                                      int32_t* entry, bool* fromInterpolator) {
  // The grid entry is stored even when an interpolator is found, so TakeGrids also takes that
  // variable's grid.
  const int32_t found = FindInterpolator(name);
  *entry = FindGrid(name);
  if (found > 0) {
    *index = found;
    *fromInterpolator = true;
    return;
  }
  // A grid without an interpolator switches to the grid path and uses interpolatorCount as the
  // index. With neither, the index is -1, missing is 1 and fromInterpolator keeps its previous
  // value.
  if (*entry > 0) {
    correctGrid = true;
    *index = interpolatorCount;
    return;
  }
  *index = -1;
  *missing = 1;
}

void precicorrclass::FindInputs() {
  // The regression work copy exists whenever the correction is on.
  regressionCopy = RegressionCoefficients{};

  // Precipitation without an interpolator of its name also switches to the grid path.
  precipitationIndex = FindInterpolator("precipitation");
  if (precipitationIndex == 0) {
    correctGrid = true;
    precipitationIndex = interpolatorCount;
  }
  // The precipitation entry is taken on both paths; TakeGrids indexes the registry with it
  // unchecked.
  precipitationEntry = RequireGrid("precipitation");
  FindWeatherInput("temperature", &temperatureIndex, &temperatureMissing, &temperatureEntry,
                   &temperatureFromInterpolator);
  FindWeatherInput("wind_speed", &windIndex, &windMissing, &windEntry, &windFromInterpolator);
  TakeGrids();

  // Temperature or wind speed read from grids: the grid is corrected.
  for (const meteointerpol* m : {TemperatureSource(), WindSource()})
    if (m != nullptr && m->method == 9) correctGrid = true;
  // The grid path needs no station arrays, so the station buffers stay empty there.
  if (correctGrid) return;

  const meteointerpol& precipitation = *interpolators[precipitationIndex];
  precipitationMethod = precipitation.method;
  if (precipitationMethod == 9) {
    correctGrid = true;
    return;
  }
  // For methods 2 and 10 only the regression is corrected; a count of 1 just sizes the buffers,
  // and CorrectStationValues skips the station loop.
  if (precipitationMethod == 2 || precipitationMethod == 10) {
    correctedStationCount = 1;
  } else {
    // Only the first station file: the second one of methods 6 and 8
    // holds gradients or residuals, not amounts.
    meteointerpol& source = *interpolators[precipitationIndex];
    correctedStationCount = source.stationCount[0];
    stationX = source.stationX[0].data();
    stationY = source.stationY[0].data();
    stationElevation = source.stationElevation[0].data();
    stationValue = source.stationValue[0].data();
  }
  try {
    // One slot more than the count, because stations are numbered from 1 and slot 0 is unused: 5
    // stations give 6 elements.
    stationTemperature.assign(static_cast<std::size_t>(correctedStationCount) + 1, 0.0);
    stationWind.assign(static_cast<std::size_t>(correctedStationCount) + 1, 0.0);
  } catch (const std::bad_alloc&) {
    MemoryError(1);
  }
}

// Called again at each grid correction; an entry of 0 gives a null grid for temperature or wind.
void precicorrclass::TakeGrids() {
  precipitationGrid = gridRegistry[precipitationEntry].grid;
  temperatureGrid = temperatureEntry > 0 ? gridRegistry[temperatureEntry].grid : nullptr;
  windGrid = windEntry > 0 ? gridRegistry[windEntry].grid : nullptr;
}

meteointerpol* precicorrclass::TemperatureSource() const {
  return temperatureFromInterpolator ? interpolators[temperatureIndex] : nullptr;
}

meteointerpol* precicorrclass::WindSource() const {
  return windFromInterpolator ? interpolators[windIndex] : nullptr;
}

void precicorrclass::SetMaxElevation(double elevation) { maxElevation = elevation; }

// Drops the buffers and the borrowed station pointers before the base release.
void precicorrclass::ReleaseModule() {
  stationTemperature = {};
  stationWind = {};
  stationX = stationY = stationElevation = nullptr;
  stationValue = nullptr;
  modelobject::ReleaseModule();
}
