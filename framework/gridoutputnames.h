// Names and dates of the per-step output of registered grids and stacks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A file name split after its last '/': the directory (with that '/') and
// the base.
struct SplitFileName {
  std::string directory;
  std::string base;
};
SplitFileName SplitAtLastSlash(const std::string& name);

// The file name of vegetation layer k from that of layer 0: "_Layer_" and k
// inserted before the last '.' of the name's base ("et.asc" gives
// "et_Layer_2.asc"), or appended when the base has no '.'.
std::string LayerFileName(const std::string& layer0Name, int32_t layer);
// The layer of a vegetation-period output, read back from such a name: the
// text after "_Layer_" up to its next '.', else "1".
std::string VegetationLayer(const char* baseName);

// The base up to its first '.' (the whole base when it has none), and at most
// maxChars characters.
std::string CutAtFirstDot(const std::string& base, std::size_t maxChars = std::string::npos);

// Directory + base cut at its first '.' + "_YYYYMMDD.HHH", and "_NNN" when
// repeat is above 0 (a further write with the same stamp).
std::string StampedName(const std::string& name, int64_t year, int64_t month, int64_t day,
                        int64_t hour, int64_t repeat, std::size_t maxBaseChars = std::string::npos);

// Period of a sum/mean grid and the name of its file: directory + base cut
// at its first '.' + ".sum"/".mit" (run), "_YY00.sum" (year), "_YYMM.sum"
// (month) or "_YYMM.DDs" (day), with "mit" and "m" for means; YY is the year
// modulo 100.
enum class StatisticPeriod { Run, Year, Month, Day };
std::string SumMeanName(const std::string& name, StatisticPeriod period, bool mean, int64_t year,
                        int64_t month, int64_t day);
// Directory + base cut at its first '.' + "_00YY_vegper.sum" or ".mit", YY
// the year modulo 100: the sum or mean of a grid over the vegetation period.
std::string VegetationPeriodName(const std::string& name, bool mean, int64_t year);
// Directory + base cut at its first '.' + ".min" or ".max".
std::string ExtremeName(const std::string& name, bool maximum);

// Which periods end with the step stamped (hour, day, month, year). The day
// ends when the hour plus the whole hours of the stamp shift make 24.
struct StepEnds {
  bool day = false;
  bool month = false;
  bool year = false;
  bool run = false;
};
StepEnds EndsOfStep(int64_t hour, int64_t day, int64_t month, int64_t year, double hourShift,
                    const int32_t daysPerMonth[13], int64_t endKey);
