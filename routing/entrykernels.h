// The "SP" and "AL" entries of a routing description, read from their own
// text: each entry runs from its keyword to the next keyword of the block
// ("TG", "OL", "SUMTRIB", "ZL", "AL", "SP") or the block's end, so that a key
// missing in one entry is never taken from the entry after it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace routing {

// End (exclusive) of the entry whose text starts at `from`: the next keyword
// of the block at or after `from`, or the block's end.
size_t EntryEnd(std::string_view block, size_t from);

// A reservoir entry: "file =" name, "V0 =" volume in m3, "C0 =" nine
// concentrations, optionally "dTmin =" seconds (default 60). Keys are searched
// in that order, each from where the one before ended; values are read as a
// stream would, so once a read fails every later one reads nothing.
struct ReservoirEntry {
  std::string file;
  double v0 = 0.0;
  double c0[10] = {};  // [1..9]
  double dTmin = 60.0;
};

// "" when read, else the key that was not found ("file", "V0" or "C0").
std::string ParseReservoirEntry(std::string_view entry, ReservoirEntry* out);

// An abstraction entry: after the next "=" the mode word (cut at ")"), then
// by mode its file names, column and limits.
struct AbstractionEntry {
  std::string modeWord;
  int32_t mode = 0;  // 0: the word is none of the six
  std::string outputFile;
  std::string inputFile;
  int32_t column = 0;
  double qmin = 0.0;
  double fraction = 0.0;
  double qmax = 0.0;
  bool limitsInM3s = false;  // the unit word names m3/s: convert qmin, qmax
};

// Mode numbers: 3 "intern", 4 "extern", 5 "from_file", 6 "intern_with_rule",
// 7 "extern_with_rule", 8 "intern_with_rule_from_reservoir" (case counts).
void ParseAbstractionEntry(std::string_view entry, AbstractionEntry* out);

// Modes that hand their water to an internal inflow, and those with a series file.
inline bool IsInternalAbstraction(int32_t mode) { return mode == 3 || mode == 6 || mode == 8; }
inline bool WritesAbstractionSeries(int32_t mode) { return mode == 4 || mode == 5 || mode == 7; }
inline bool HasAbstractionRule(int32_t mode) { return mode >= 6 && mode <= 8; }

}  // namespace routing
