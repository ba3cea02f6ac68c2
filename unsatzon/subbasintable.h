// The transposed per-sub-basin parameter table that the soil models read
// from their control-file sections: a row of sub-basin codes, then one row
// per parameter with one column per listed code. A sub-basin whose code is
// not listed takes the (converted) values of the sub-basin before it, so
// that a table listing only the first and the last code gives every
// sub-basin the first one's values. Used by both programs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "framework/types.h"

class DiagnosticsLog;

// What every error of the table adds: how a table that lists only some
// sub-basins must look.
extern const char* const kSubbasinTableHelp;

// One parameter row: the text of its read error ("error reading kelsqd["),
// what follows the help in that message, the conversion of a read value
// (given the value and the sub-basin's code) and where the values go
// (indices 1..n; resized to n + 1).
struct SubbasinTableRow {
  const char* readError;
  const char* tail;
  std::function<double(double value, int32_t code)> convert;
  std::vector<double>* values;
};

// Reads the code row and the parameter rows from the current position of
// `file`, skipping the rest of each line. Codes are read up to the highest
// sub-basin code; they must belong to sub-basins and ascend, the first being
// the smallest sub-basin code: anything else is error 10 with the help text.
// records[1..n] are the sub-basins in index order (codes ascending),
// indexOfCode maps a code to its index. Returns the listed flag per index.
std::vector<bool> ReadSubbasinTable(std::FILE* file, DiagnosticsLog* log,
                                    const std::string& module, const std::string& controlFile,
                                    const ZoneRecord* records, int32_t n, int32_t highestCode,
                                    const int32_t* indexOfCode,
                                    const std::vector<SubbasinTableRow>& rows);
