// Correction of measured precipitation for the losses of the gauge, by wind
// speed and temperature (meteo/gaugecorrection.h), either on the station
// values and the current elevation regression of the precipitation
// interpolator before it interpolates, or on the precipitation grid after
// it. Construction: precicorrclass.cpp; the corrections:
// precicorrclass_step.cpp.
#pragma once

#include <cstdint>
#include <vector>

#include "app/modulesettings.h"
#include "framework/modelobject.h"
#include "meteo/gaugecorrection.h"
#include "meteo/interpolationkernels.h"

class meteointerpol;

class precicorrclass : public modelobject {
 public:
  // Reads "[precipitation_correction]" and finds the interpolators and
  // grids of precipitation, temperature and wind speed. *error becomes 0
  // or the code of the failure.
  precicorrclass(int32_t* error, DiagnosticsLog* log, meteointerpol** interpolators,
                 char** interpolatorNames, const char* controlFileName, int32_t interpolatorCount,
                 const ModuleSettings& settings);

  // The station values of the precipitation interpolator's first station
  // file and, for methods 2, 3, 10 and 11, its regression, in place.
  // Every process calls it (the values at the stations may be shared).
  virtual void CorrectStationValues();
  // The own cells of the registered precipitation grid, in place.
  virtual void CorrectGrid();
  virtual void SetMaxElevation(double elevation);
  void ReleaseModule() override;

  GaugeFactors Factors() const {
    return {thresholdTemperature, rainConstant, rainSlope, snowConstant, snowSlope};
  }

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
  // Interpolators of the three variables: 1..n; n when the variable is only
  // a registered grid; -1 (temperature, wind) when there is neither.
  int32_t precipitationIndex = 0;
  int32_t temperatureIndex = 0;
  int32_t windIndex = 0;
  int32_t temperatureMissing = 0;
  int32_t windMissing = 0;
  bool correctGrid = false;  // the correction works on the grid
  // Registered grids of the three variables (not owned); null when missing.
  // Taken again from their registry entries at each grid correction.
  double** precipitationGrid = nullptr;
  double** temperatureGrid = nullptr;
  double** windGrid = nullptr;
  int32_t precipitationEntry = 0, temperatureEntry = 0, windEntry = 0;
  int32_t precipitationMethod = 0;
  int32_t correctedStationCount = 0;
  // The precipitation interpolator's first station file (1..count), not
  // owned: the station correction writes the values in place.
  const double* stationX = nullptr;
  const double* stationY = nullptr;
  const double* stationElevation = nullptr;
  double* stationValue = nullptr;
  std::vector<double> stationTemperature, stationWind;  // 1..correctedStationCount
  RegressionCoefficients regressionCopy;  // region 1, while the correction is on
  double** mpiRegionsGrid = nullptr;      // looked up on the first grid correction
  bool mpiRegionsLookedUp = false;
  // Whether temperature and wind speed come from interpolators of their
  // names (else from a grid without one, or not at all).
  bool temperatureFromInterpolator = false;
  bool windFromInterpolator = false;

 private:
  void ReadSection();
  // Steps of the construction once the correction is on.
  void FindInputs();
  // The interpolator named `name` (1..n), or 0.
  int32_t FindInterpolator(const char* name) const;
  // Temperature or wind speed: the interpolator, else a registered grid
  // (the grid path), else none.
  void FindWeatherInput(const char* name, int32_t* index, int32_t* missing, int32_t* entry,
                        bool* fromInterpolator);
  // The interpolator of temperature or wind speed, or null. Looked up in
  // the application's array at each use: the array may be refilled.
  meteointerpol* TemperatureSource() const;
  // The grids of the three variables from their registry entries.
  void TakeGrids();
  meteointerpol* WindSource() const;
  // Temperature and wind speed at points (missing values replaced: rain
  // temperature, no wind).
  void WeatherAtPoints(const std::vector<double>& x, const std::vector<double>& y,
                       const std::vector<double>& z, std::vector<double>* t,
                       std::vector<double>* w);
  // The grid values that count as missing: below -N of the interpolator,
  // or the grid nodata value of a grid without one.
  struct MissingTest {
    bool fromInterpolator = false;
    double floor = 0.0;
    bool IsMissing(double v, double gridNodata) const {
      return fromInterpolator ? v < floor : v == gridNodata;
    }
  };
  static MissingTest GridMissingTest(const meteointerpol* interpolator);
  // The lowest precipitation value that is corrected.
  double PrecipitationFloor() const;
};
