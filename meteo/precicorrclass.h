// Correction of measured precipitation for the losses of the gauge, by wind
// speed and temperature, on the station values or on the precipitation grid.
// The correction is not part of this build yet: the section is read, and a
// correction that is switched on ends the run.
#pragma once

#include <cstdint>

#include "app/modulesettings.h"
#include "framework/modelobject.h"

class meteointerpol;

class precicorrclass : public modelobject {
 public:
  // Reads "[precipitation_correction]". *error becomes 0 or the code of the
  // failure.
  precicorrclass(int32_t* error, DiagnosticsLog* log, meteointerpol** interpolators,
                 char** interpolatorNames, const char* controlFileName, int32_t interpolatorCount,
                 const ModuleSettings& settings);

  virtual void CorrectStationValues();
  virtual void CorrectGrid();
  virtual void SetMaxElevation(double elevation);

  int32_t do_it = 1;  // 0: no correction at all
  double thresholdTemperature = 0.0;
  double rainConstant = 0.0;
  double rainSlope = 0.0;
  double snowConstant = 0.0;
  double snowSlope = 0.0;
  double maxElevation = 0.0;
  meteointerpol** interpolators = nullptr;  // 1..interpolatorCount, not owned
  char** interpolatorNames = nullptr;
  int32_t interpolatorCount = 0;
  bool correctGrid = false;  // the correction works on the grid

 private:
  void ReadSection();
};
