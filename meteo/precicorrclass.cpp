// precicorrclass: the section "[precipitation_correction]" and the per-step
// operations, which do nothing while the correction is off.
#include "meteo/precicorrclass.h"

#include <cstdio>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"

precicorrclass::precicorrclass(int32_t* error, DiagnosticsLog* logPointer,
                               meteointerpol** interpolatorArray, char** names,
                               const char* controlFileNameText, int32_t count,
                               const ModuleSettings& s)
    : modelobject(logPointer, controlFileNameText, 0, s.writeAscii, s.writeDouble,
                  s.inputDirectory, s.outputDirectory, s.passThrough, s.haloSend, s.haloReceive,
                  s.hruMode, s.hruRecords) {
  *error = 0;
  try {
    std::snprintf(moduleName, kModuleNameSize, "%s", "precipitation_correction");
    interpolators = interpolatorArray;
    interpolatorNames = names;
    interpolatorCount = count;
    TakeGridGeometry(*this, s);
    ReadSection();
  } catch (int code) {
    *error = code;
  } catch (...) {
    *error = 103;
  }
  if (controlFile != nullptr) std::fclose(controlFile);
  controlFile = nullptr;
}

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
  std::FILE* stream = controlFile;
  controlFile = nullptr;
  if (std::fclose(stream) != 0) Fatal(log, 11, "error closing ", controlFileName);
  if (do_it != 0)
    Fatal(log, 17, "the precipitation correction is switched on (do_it ", do_it,
          " in [precipitation_correction]) but is not available in this build");
}

// Nothing to correct: a correction that is switched on ends the run at set-up.
void precicorrclass::CorrectStationValues() {}
void precicorrclass::CorrectGrid() {}

void precicorrclass::SetMaxElevation(double elevation) { maxElevation = elevation; }
