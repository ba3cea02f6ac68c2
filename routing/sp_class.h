// One reservoir of a routing element: an "SP" entry of its routing
// description. It holds a volume and one concentration per tracer, takes the
// element's routed outflow as inflow, releases by its rule in sub-steps of
// dTmin seconds, serves the abstractions that take water from it (mode 8)
// and writes a series file with its balance. With lake modelling on it is a
// lake: the cells of "lake_codes" holding its code, whose ponding water it
// gathers into one volume and spreads again as a flat surface through its
// level-volume table (sp_class_lake.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "framework/types.h"
#include "routing/reservoirkernels.h"
#include "routing/rulekernels.h"
#include "routing/seriesbuffer.h"

class AL_class;
class DiagnosticsLog;
struct TracerSpec;

// The grids a lake works on (rows and columns from 1), bound by the element
// from the registry. The exchange flux and baseflow may be absent.
struct LakeGrids {
  double** lakeCodes = nullptr;
  double** maxPonding = nullptr;  // mm
  double** ponding = nullptr;     // mm
  double** zones = nullptr;       // "zonegrid_soilmodel"
  double** elevation = nullptr;   // m
  double** transpiration = nullptr;  // real transpiration of layer 0, mm per step
  double** exchangeFlux = nullptr;   // "q_down" + "ext", m/s; may be null
  double** baseflow = nullptr;       // may be null
  double** precipitation = nullptr;  // "PrecOnLakes", mm per step
  // [1..T]: each tracer's stack, [row][col][layer]; the lake uses layer 0.
  std::vector<double***> tracerStorage;
  const RowRange* rowRanges = nullptr;  // [1..nrows]
  int32_t ncols = 0;
  int32_t nrows = 0;
  double cellsize = 0.0;
  double nodata = -9999.0;
};

// The nine balance terms of a step, each in m3, mm over the lake and m3/s.
enum BalanceTerm { kQin, kQout, kIrrig, kQGW, kETR, kPREC, kdV, kAbstr, kErr, kTerms };

class SP_class {
 public:
  SP_class();
  ~SP_class();
  SP_class(const SP_class&) = delete;
  SP_class& operator=(const SP_class&) = delete;

  void BindElement(DiagnosticsLog* log, const TracerSpec* tracerSpecs, int32_t tracerCount,
                   int32_t tgCode, const int32_t* zoneIndex, int32_t lakeModel,
                   const LakeGrids* grids, const char* outputDirectory);
  // `entry` is the entry's own text after its code. Throws 35.
  void ParseParameters(int32_t code, std::string_view entry);
  // A sub-step longer than the step gives no release: warned, kept.
  void CheckSubStep(double stepMinutes);
  // Lake cells, checks and the level-volume table with its file; nothing
  // without lake modelling. Throws 213, 224, 225.
  void InitLake();
  double LevelFromVolume(double volume) const;
  double VolumeFromLevel(double level) const;
  double PondingVolume(double* out) const;
  void SetLakePonding(double volume);
  void VolumeFromPonding();
  void OpenOutputFile();
  // Reads "[abstraction_rule_reservoir_<code>]".
  void ParseRules(std::FILE* control);
  // Initial release in m3/s (no inflow, no abstractions).
  double RuleValue(int64_t year, int64_t month, int64_t day, int64_t hour, double stepMinutes);
  double ComputeOutflow(double*** channelLines, AL_class* const* abstractions, int32_t count,
                        int64_t year, int64_t month, int64_t day, int64_t hour, double qin,
                        double stepMinutes);
  // One step: inflow qin (m3/s), irrigation and abstraction withdrawals in m3.
  void WaterBalanceStep(double*** channelLines, double* const* stepFlow, const double* qin,
                        AL_class* const* abstractions, int32_t count, double stepMinutes,
                        double irrigation, double withdrawal, int64_t year, int64_t month,
                        int64_t day, int64_t hour);
  void BufferRow(int64_t year, int64_t month, int64_t day, int64_t hour);
  void FlushIfBuffered(int32_t flag);
  void ReleaseStorage();

  int32_t Code() const { return code; }
  double Term(BalanceTerm t, int unit) const { return results[1 + 3 * t + unit]; }  // 0 m3, 1 mm, 2 m3/s
  double Area() const { return results[0]; }
  double Outflow() const { return outflow; }
  // The release before the first step: the rule's for the start date.
  void SetInitialRelease(double q) { outflow = q; }
  const std::string& FileName() const { return fileName; }
  const routing::LevelVolumeTable& Table() const { return table; }

  std::vector<double> state;          // [0] m3, [t] concentrations
  std::vector<double> previousState;  // lakes
  std::vector<double> pondState;
  double dTmin = 60.0;

 private:
  // Visits the lake cells of the lake box.
  template <class Visit>
  void ForLakeCells(Visit visit) const;
  // Step 2 of a lake's balance: exchange terms, gathering and levelling of
  // its ponding water.
  void LakeExchangeTerms(double stepSeconds);
  double RuleRelease(const routing::RuleColumn& col, bool switchOn, double volume,
                     double qin) const;
  // What every release of a step starts from: the step's date kept, the
  // rule column of the day, the week-day and hour switch, and the number of
  // `dTmin` sub-steps in the step.
  struct RuleStep {
    routing::RuleColumn col;
    bool on;
    int64_t subSteps;
  };
  RuleStep BeginRuleStep(int64_t year, int64_t month, int64_t day, int64_t hour,
                         double stepMinutes);

  DiagnosticsLog* log = nullptr;
  const int32_t* zoneIndex = nullptr;
  const LakeGrids* grids = nullptr;
  int32_t lakeModel = 0;
  int64_t stepDate[4] = {0, 0, 0, 0};
  int32_t tracerCount = 0;
  const TracerSpec* tracerSpecs = nullptr;
  double outflow = 0.0;
  routing::RuleTable rules;
  double results[1 + 3 * kTerms] = {};
  routing::SeriesBuffer series;
  std::string fileName;
  routing::LevelVolumeTable table;
  int32_t box[4] = {0, 0, 0, 0};  // first column, first row, last column, last row
  int32_t code = 0;
  int32_t tgCode = 0;
  std::string outputDirectory;
  double referenceLevel = 0.0;  // a lake above it by 0.5 m passes at least its inflow
  std::vector<double> taken;    // per abstraction, m3 within a step
  std::vector<double> row;      // one series row
};
