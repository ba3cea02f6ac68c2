// The dump file of a non-finite water surface of the implicit method: the
// cell's neighbourhood and the terms of its update, as 59 native 8-byte
// doubles, so that a failed iteration can be replayed outside the model.
#pragma once

#include <cstdint>
#include <string>

namespace overland {

inline constexpr int kHeadDumpValues = 59;

// "surfrout_dump_row_<row>_col_<col>_iteration_<n>_<yyyy><mm><dd><hh>.dmp"
// (whole-grid row and column, no process number).
std::string HeadDumpFileName(int32_t row, int32_t col, int32_t iteration, int64_t year,
                             int64_t month, int64_t day, int64_t hour);
// Writes (replacing) the file; false when it could not be written.
bool WriteHeadDump(const std::string& path, const double (&values)[kHeadDumpValues]);

}  // namespace overland
