// One abstraction of a routing element: an "AL" entry of its routing
// description. It takes water out of the element's flow each step: a share
// above a minimum (modes 3, 4), a value from a dated table (5), a rule of day
// and flow (6, 7) or, inside its reservoir's sub-steps, a rule of day and
// volume (8). Internal modes (3, 6, 8) feed the "intern" inflow of another
// element; modes 4, 5 and 7 write a series file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "routing/rulekernels.h"
#include "routing/seriesbuffer.h"

class DiagnosticsLog;
class TimeSeriesTable;
struct TracerSpec;

class AL_class {
 public:
  AL_class();
  ~AL_class();
  AL_class(const AL_class&) = delete;
  AL_class& operator=(const AL_class&) = delete;

  void BindElement(DiagnosticsLog* log, const TracerSpec* tracerSpecs, int32_t tracerCount,
                   int32_t tgCode, const char* inputDirectory, double elementArea,
                   double areaFactor, double timeStep, const char* outputDirectory);
  // `entry` is the entry's own text after its code. Throws 44, 37, 38.
  void ParseParameters(int32_t code, std::string_view entry, int64_t startYear,
                       int64_t startMonth, int64_t startDay, int64_t startHour);
  // Reads "[abstraction_rule_abstraction_<code>]" for modes 6 to 8.
  void ParseRules(std::FILE* control);
  // Abstraction of the step in mm per step from the reference flow q (mm);
  // `total` (mm taken already this step) grows by it.
  double AbstractionAmount(double* const* stepFlow, double* total, double q, int64_t year,
                           int64_t month, int64_t day, int64_t hour);
  // The element's area became `area` (km2): limits kept in mm per step are
  // multiplied by `ratio`, the old area over the new.
  void Rescale(double ratio, double area);
  void LinkInternalInflow(int32_t index, int32_t reference, double area, double factor,
                          double referenceArea);
  // Rule value by flow (m3/s) in mm per step, modes 6 and 7.
  double RuleTableValue(double* const* stepFlow, int64_t year, int64_t month, int64_t day,
                        int64_t hour, double flow);
  // Rule value by reservoir volume (m3) in m3/s, mode 8; the target cap of a
  // link counts the first value of the channel line at its reference.
  double RuleValue(double*** channelLines, int64_t year, int64_t month, int64_t day,
                   int64_t hour, double volume);
  void BufferRow(int64_t year, int64_t month, int64_t day, int64_t hour, const double* values);
  void FlushIfBuffered(int32_t flag);
  void ReleaseStorage();

  int32_t Mode() const { return mode; }
  int32_t Code() const { return code; }
  int32_t LinkIndex() const { return linkIndex; }
  // Whether a linked rule abstraction has a column without a positive cap.
  bool HasUncappedColumn() const;
  const std::string& OutputFileName() const { return series.FileName(); }

  double* amount = nullptr;  // [0]: m3/s taken by mode 8, set by the reservoir

 private:
  double M3sToMm(double x) const;

  DiagnosticsLog* log = nullptr;
  int32_t tracerCount = 0;
  const TracerSpec* tracerSpecs = nullptr;
  double fraction = 0.0;
  double Qmin = 0.0;
  double Qmax = 0.0;
  int32_t mode = 0;
  int64_t stepDate[4] = {0, 0, 0, 0};
  std::vector<double> amountStorage;
  int32_t tgCode = 0;
  int32_t code = 0;
  routing::RuleTable rules;
  double elementArea = 0.0;
  double areaFactor = 1.0;
  double timeStep = 0.0;
  std::unique_ptr<TimeSeriesTable> inputTable;
  std::string inputName;
  int32_t column = 0;
  int32_t linkIndex = -1;
  int32_t linkReference = 0;
  double linkReferenceArea = 0.0;
  std::string outputDirectory;
  bool missingWarned = false;
  routing::SeriesBuffer series;
};
