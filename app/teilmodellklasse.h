// Base of every sub-model: the section head with the module switch and time
// step, the sub-step count, the common start of every per-step operation,
// the one-time floating-point-error report, the solar geometry, the tracer
// bookkeeping and the ranking of the soil-model zone grid.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>

#include "app/modulesettings.h"
#include "framework/modelobject.h"

struct StatisticsRegistryEntry;
struct TracerSpec;
struct TracerState;

class teilmodellklasse : public modelobject {
 public:
  // Stores the settings, finds "[<moduleName>]" and reads its switch and time
  // step. A module handed no zone-code map stays off and reads nothing. An
  // active module returns with the control file open after the two values,
  // so that the deriving constructor reads on; an inactive one closes it.
  // Failures raise their code (28, 17, 63, 11).
  teilmodellklasse(DiagnosticsLog* log, const char* moduleName, const ModuleSettings& settings,
                   int32_t initialSubSteps, bool mustExist);
  // Frees the tracer memory that no release freed (the registry is not
  // touched: it may be gone).
  ~teilmodellklasse() override;

  virtual int32_t GetFlowControl();
  // Module time step in minutes, truncated.
  virtual int32_t GetTimeStep();
  virtual int32_t GetSubStepCount();
  virtual void SetSubStepCount(int32_t count);
  // Logs the place of a signalled floating-point error once ("INFO: fpe in
  // i1: ..."); clears the flag otherwise.
  virtual void ReportFloatingPointError(int32_t i1, int32_t i2, int32_t i3, int32_t i4, double a1,
                                        double a2, double a3, double a4, double a5);

  // ---- solar geometry (teilmodellklasse_solar.cpp) ----
  virtual double SolarDeclination(int64_t day, int64_t month);
  virtual double EquationOfTime(int64_t day, int64_t month);
  virtual double SunElevation(int64_t day, int64_t month, double latitudeDegrees,
                              double longitudeDegrees, double hourOfDay);
  virtual double SunPosition(int64_t day, int64_t month, double* azimuth, double* elevation,
                             double latitudeDegrees, double longitudeDegrees, double hourOfDay);
  virtual double SlopeIncidenceCosine(double azimuth1, double zenith1, double azimuth2,
                                      double zenith2);
  virtual void SunriseSunset(int64_t day, int64_t month, double* sunrise, double* sunset,
                             double latitudeDegrees, double longitudeDegrees);
  virtual void DaylightShare();

  // ---- tracer bookkeeping (teilmodellklasse_tracers.cpp) ----
  virtual void SetupTracers(int32_t* error, int32_t count, TracerSpec* specs,
                            StatisticsRegistryEntry* registry, int32_t capacity);
  virtual double TracerMass(double concentration, double volume);
  virtual double MixConcentration(double concentration1, double concentration2, double volume1,
                                  double volume2);
  virtual double ConcentrationAfterLoss(double concentration, double volume, double lostVolume);
  virtual void ReleaseTracers();

  // Common start of every per-step operation: stores the date and logs the
  // progress entry; does nothing while the module is off.
  virtual void RunStep(int64_t hour, int64_t day, int64_t month, int64_t year);

  // A new accumulator of a zone statistic over the module's zones: records
  // 0..zone count with the zone table's codes, shares and weight sums and
  // cleared sums (the caller frees it with std::free).
  ZoneRecord* NewZoneStatisticRecords();

  // Ranks the zones of "zonegrid_soilmodel" (collective: every process
  // calls it). The zone table and code map are new and the caller's.
  void RankZones(double*** grid, ZoneRecord** zoneTable, int32_t** codeMap, int32_t* zoneCount,
                 int32_t* highestCode);

  // ---- what every module holds ----
  int32_t tracerCount = 0;
  TracerSpec* tracers = nullptr;         // not owned
  TracerState* tracerStates = nullptr;  // owned
  int32_t flowControl = 0;              // module switch; 0: off
  int32_t storageReadMode = 0;          // 1: starts from a stored state
  int32_t method = 0;
  // 1 when the SIGFPE handler signalled an error, 2 once reported.
  volatile std::sig_atomic_t fpeFlag = 0;
  double timeStep = 0.0;  // minutes
  double stepsPerDay = 0.0;
  int32_t subStepCount = 1;

  // Sun state and daylight values of the current step.
  double sunAzimuth = 0.0;
  double sunElevation = 0.0;
  double latitude = 0.0;
  double longitude = 0.0;
  double referenceMeridian = 0.0;
  double dayShare = 0.0;
  double nightShare = 0.0;
  double hoursBeforeSunrise = 0.0;
  double hoursAfterSunset = 0.0;
  int32_t noSun = 0;
  double sunrise = 0.0;
  double sunset = 0.0;
  double pi = 3.141592653;
  double degreesPerRadian = 57.29577952383886;
  // Equation of time on the first day of each month (minutes); entry 13
  // repeats January and entry 0 December. Filled by the constructor.
  double equationOfTimeTable[14] = {};
  double** zoneGridCells = nullptr;  // grid of registry entry 1, not owned
  double localTimeShift = 0.0;      // hours from data time to local time

 protected:
  // Takes the step's date and writes the module's progress line when the
  // message interval asks for it; `suffix` ends the line.
  void BeginStepTime(int64_t h, int64_t d, int64_t m, int64_t y, const std::string& suffix = {});
  // Closes the control file if it is open (error 11 when that fails).
  void CloseControlFile();
  // One tracer's decay factor, statistic and grids (teilmodellklasse_tracers.cpp).
  virtual void SetupTracer(int32_t i, StatisticsRegistryEntry* registry, int32_t capacity);
  // Tracer i's concentration statistic over the module's zones, with its
  // header; weightGrid (rows x columns) weighs the cells, none: every value
  // weighs 1.
  void SetupTracerStatistic(int32_t i, StatisticsRegistryEntry* registry, int32_t capacity,
                            double** weightGrid, int32_t rows, int32_t columns);
  // The same over other zones than the module's: `zones`, 0..`count`.
  void SetupTracerStatistic(int32_t i, StatisticsRegistryEntry* registry, int32_t capacity,
                            double** weightGrid, int32_t rows, int32_t columns,
                            const ZoneRecord* zones, int32_t count);
  // "<path><3 of the name><5 of the module>.<3 of the extension>" in a new
  // 1201-byte buffer (the caller frees it); 17 when it does not fit.
  char* TracerFileName(const TracerSpec& spec, const char* extension);

 private:
  void ReadSectionHead(bool mustExist);
  void FreeTracerMemory(TracerState& state);
};

// MPI reduction operator over ZoneRecord arrays: adds the weights and weight
// sums of `in` to `inout` and clears its weighted sums.
void SumRecordTotals(const ZoneRecord* in, ZoneRecord* inout, int count);
