// teilmodellklasse: construction with the section head, the per-step start
// with its progress entry and the floating-point-error report.
#include "app/teilmodellklasse.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <iterator>
#include <string>

#include "app/solargeometry.h"
#include "app/submodelsetup.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"

teilmodellklasse::teilmodellklasse(DiagnosticsLog* logPointer, const char* name,
                                   const ModuleSettings& s, int32_t initialSubSteps,
                                   bool mustExist)
    : modelobject(logPointer, s.controlFileName, 0, s.writeAscii, s.writeDouble,
                  s.inputDirectory, s.outputDirectory, s.passThrough, s.haloSend, s.haloReceive,
                  s.hruMode, s.hruRecords) {
  // The sub-step count and the equation-of-time table are set before the zone-map test, so a
  // module that returns early there still has both.
  subStepCount = initialSubSteps;
  std::copy(std::begin(solar::kEquationOfTimeTable), std::end(solar::kEquationOfTimeTable),
            equationOfTimeTable);
  // Without zone tables there is nothing a module could work on.
  if (s.zoneCodeMap == nullptr) return;
  try {
    outputCount = s.outputCount;
    outputCodes = s.outputCodes;
    // Slot 0 of the code array carries the number of output codes; a null array is left alone.
    if (outputCodes != nullptr) outputCodes[0] = outputCount;
    minToIntEnd = s.minToIntEnd;
    messageInterval = s.messageInterval;
    TakeGridGeometry(*this, s);
    TakeZoneTables(*this, s);
    SetEndDate(s.year, s.month, s.day, s.hour);
    localTimeShift = s.timeShift;
    landuseTable = s.landuseTable;
    soilTable = s.soilTable;
    multilayerTable = s.multilayerTable;
    if (gridRegistry != nullptr) {
      zoneGridCells = gridRegistry[1].grid;
      // The relative cell area is taken only when a lookup that is allowed to miss finds the grid;
      // without that grid this constructor does not set relCellArea.
      if (FindGrid("RelCellArea", false) > 0)
        relCellArea = gridRegistry[RequireGrid("RelCellArea")].grid;
    }
    latitude = s.latitude;
    longitude = s.longitude;
    referenceMeridian = s.referenceMeridian;
    // The name is cut to fit kModuleNameSize, and the section looked for below is built from the
    // cut name.
    std::snprintf(moduleName, kModuleNameSize, "%s", name);
    *log << "DEBUG: initializing module " << std::string(moduleName) << kEndEntry;
    ReadSectionHead(mustExist);
  } catch (...) {
    // Closes the stream a failing set-up left open and rethrows, so the caller still gets the
    // original code.
    if (controlFile != nullptr) std::fclose(controlFile);
    controlFile = nullptr;
    throw;
  }
}

void teilmodellklasse::ReadSectionHead(bool mustExist) {
  controlFile = std::fopen(controlFileName, "r");
  if (controlFile == nullptr) Fatal(log, 28, "error opening ", controlFileName);
  const std::string section = "[" + std::string(moduleName) + "]";
  // Without the section the module stays off and the file is closed at once.
  if (!FindSection(section.c_str(), mustExist)) {
    flowControl = 0;
    CloseControlFile();
    return;
  }
  // The switch and the time step are the first two values of the section, read in this order.
  ReadValue(controlFile, "%d", &flowControl, "flow control parameter for ", line);
  ReadValue(controlFile, "%lf", &timeStep, "time interval for ", line);
  // The shift is kept in hours: a min_to_int_end of 1440 gives 24.
  hourShift = minToIntEnd / 60.0;
  // A shift may equal the step but not exceed it, and 0.00001 h absorbs rounding; a 60-minute step
  // with a 120-minute shift gives 2 > 1.00001 and error 63.
  if (hourShift > timeStep / 60.0 + 0.00001)
    Fatal(log, 63, "\n-------- error --------\n\nthe time step ", timeStep,
          " minutes as given in the section for the module ", std::string(moduleName),
          " \nis shorter than the parameter min_to_int_end with ", minToIntEnd,
          " minutes\nfrom the [program_output]-section which gives the shift from \nthe hour "
          "entry of meteo-data to the time step end\nthis parameter (the 4-th in the section "
          "[program_output])\nshould be set to 0 if the hour markes the end of the time "
          "step\ne.g. like in ",
          "\"", "1984 01 01 24", "\"",
          " for daily time steps -> parameter set to 0\nand it should set to the variable "
          "$time, if the hour marks the time step start\ne.g. like in ",
          "\"", "1984 01 01 00", "\"",
          " for daily time steps -> parameter set to 1440 or $time\n\n-------- error --------");
  // The steps per day divide by the time step. A module that is switched off
  // never steps, and users switch modules off without minding their steps.
  if (!(timeStep > 0.0)) {
    // The negated test catches a NaN step as well as zero and negative ones; only an active module
    // stops with 17.
    if (flowControl != 0)
      Fatal(log, 17, "error in control file, time interval for ", section,
            " must be above 0 minutes (given: ", timeStep, ")");
    *log << "WARNING: the module " << std::string(moduleName)
         << " is switched off and has the time step " << timeStep << " minutes in " << section
         << "; switched on, it needs a time step above 0 minutes" << kEndEntry;
    stepsPerDay = 0.0;
  } else {
    // A 60-minute step gives 24 steps per day, a 1440-minute step 1.
    stepsPerDay = 1440.0 / timeStep;
  }
  if (flowControl == 0) CloseControlFile();
}

void teilmodellklasse::CloseControlFile() {
  if (controlFile == nullptr) return;
  // The member is cleared before fclose, so that when a failed close raises 11 the constructor's
  // catch block does not close the same stream again.
  std::FILE* stream = controlFile;
  controlFile = nullptr;
  if (std::fclose(stream) != 0) Fatal(log, 11, "error closing ", controlFileName);
}

int32_t teilmodellklasse::GetFlowControl() { return flowControl; }
// The cast truncates: a 7.5-minute step reports 7.
int32_t teilmodellklasse::GetTimeStep() { return static_cast<int32_t>(timeStep); }
int32_t teilmodellklasse::GetSubStepCount() { return subStepCount; }
void teilmodellklasse::SetSubStepCount(int32_t count) { subStepCount = count; }

void teilmodellklasse::ReportFloatingPointError(int32_t i1, int32_t i2, int32_t i3, int32_t i4,
                                                double a1, double a2, double a3, double a4,
                                                double a5) {
  // 1 means a signal came and was not yet reported; reporting sets 2, so a later call without a
  // new signal clears the flag to 0 instead of logging again.
  if (fpeFlag == 1) {
    *log << "INFO: fpe in i1: " << i1 << ", i2: " << i2 << ", i3: " << i3 << ", i4: " << i4
         << "\na1: " << a1 << " a2: " << a2 << " a3: " << a3 << " a4: " << a4 << " a5: " << a5
         << " " << kEndEntry;
    fpeFlag = 2;
  } else {
    fpeFlag = 0;
  }
}

void teilmodellklasse::RunStep(int64_t h, int64_t d, int64_t m, int64_t y) {
  // An off module neither takes the date nor logs progress.
  if (flowControl == 0) return;
  BeginStepTime(h, d, m, y);
}

void teilmodellklasse::BeginStepTime(int64_t h, int64_t d, int64_t m, int64_t y,
                                     const std::string& suffix) {
  hour = h;
  day = d;
  month = m;
  year = y;
  // The date is stored before this call, so it holds even for steps that write no line.
  LogStepProgress(log, moduleName, h, d, m, y, hourShift, messageInterval, suffix);
}

void LogStepProgress(DiagnosticsLog* log, const std::string& name, int64_t h, int64_t d,
                     int64_t m, int64_t y, double hourShift, int32_t messageInterval,
                     const std::string& suffix) {
  // An interval below 1 reports every step (the modulo needs a divisor).
  const int64_t shifted = h + static_cast<int64_t>(hourShift);
  // The hour shift is truncated before adding, so a 1.5 h shift tests hour 5 as 6; daily steps
  // with a 24 h shift and an interval of 24 log at hour 0, since 24 % 24 is 0.
  if (messageInterval <= 1 || shifted % messageInterval == 0)
    *log << std::setw(20) << name << " " << d << "." << m << "." << y << " " << h << ". h "
         << "(time of meteo data)" << suffix << kEndEntry;
}
