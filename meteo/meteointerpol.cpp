// meteointerpol: the interpolator as far as the time loop needs it. Until
// the interpolation is built, its record is the start of the model time and
// its input ends there.
#include "meteo/meteointerpol.h"

#include <cstdio>

#include "framework/diagnosticslog.h"

meteointerpol::meteointerpol(int32_t* error, DiagnosticsLog* logPointer,
                             StatisticsRegistryEntry*, int32_t, const char* name,
                             const ModuleSettings& s, int32_t registryIndex)
    : modelobject(logPointer, s.controlFileName, 0, s.writeAscii, s.writeDouble,
                  s.inputDirectory, s.outputDirectory, s.passThrough, s.haloSend, s.haloReceive,
                  s.hruMode, s.hruRecords) {
  *error = 0;
  try {
    variableName = name;
    std::snprintf(moduleName, kModuleNameSize, "%s", name);
    resultIndex = registryIndex;
    gridRegistry = s.gridRegistry;
    minToIntEnd = s.minToIntEnd;
    SetEndDate(s.year, s.month, s.day, s.hour);
    startHour = s.startHour;
    startDay = s.startDay;
    startMonth = s.startMonth;
    startYear = s.startYear;
    RewindInput();
    *log << "WARNING: interpolation of " << variableName
         << ": meteorological interpolation is not available in this build; no grid is made "
            "and the run ends after the first model step"
         << kEndEntry;
  } catch (int code) {
    *error = code;
  } catch (...) {
    *error = 103;
  }
  if (*error != 0) throw static_cast<int>(*error);
}

void meteointerpol::SetRadiusWarning(int32_t on) { radiusWarning = on; }
void meteointerpol::SetHourShift(double hours) { hourShift = hours; }

void meteointerpol::GetDataDate(int64_t* h, int64_t* d, int64_t* m, int64_t* y) {
  *h = dataHour;
  *d = dataDay;
  *m = dataMonth;
  *y = dataYear;
}

void meteointerpol::Interpolate(int64_t h, int64_t d, int64_t m, int64_t y) {
  hour = h;
  day = d;
  month = m;
  year = y;
}

void meteointerpol::FitElevationRegression(int32_t) {}
void meteointerpol::WriteResultGrid() {}
void meteointerpol::ReadNextRecord() {}
int32_t meteointerpol::IsEndOfData() { return 1; }

void meteointerpol::SetEndToDataDate() { SetEndDate(dataYear, dataMonth, dataDay, dataHour); }

void meteointerpol::RewindInput() {
  dataHour = startHour;
  dataDay = startDay;
  dataMonth = startMonth;
  dataYear = startYear;
}

void meteointerpol::FlushOutputBuffers() {}

void meteointerpol::ReleaseModule() {
  if (log != nullptr) *log << "DEBUG: deleting interpolator for " << variableName << kEndEntry;
  modelobject::ReleaseModule();
}
