// The codes of a parameter table (rows 1..n) and the row that a grid value
// stands for. Grid values are compared by their whole part, both when they
// are checked and when they are renumbered, so that a value that passes the
// check always becomes a table row.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

class CodeTable {
 public:
  // codes[m] is the code of row m; codes[0] is not used.
  explicit CodeTable(const std::vector<int64_t>& codes);
  // The row whose code equals the value's whole part, 0 when no row has it
  // (also for values that are not finite or out of the integer range). When
  // several rows have the code, the last one.
  int32_t RowOf(double value) const;
  // Renumbers `cells` values in place: a value whose whole part is a code
  // becomes that code's row; others stay as they are.
  void Renumber(double* cells, int64_t count) const;

 private:
  std::unordered_map<int64_t, int32_t> rows_;
};
