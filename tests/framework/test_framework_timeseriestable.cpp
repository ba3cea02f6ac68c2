// Dated time-series tables: header lines and value count, block-wise reading
// and its boundaries, the end of the data, bad rows and damaged files.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/timeseriestable.h"
#include "testutil.h"

namespace {

// Rows 2001-01-d hour 0 with the single value d, for d = 1..count.
std::string DailyRows(int count) {
  std::string text;
  for (int d = 1; d <= count; ++d)
    text += "2001 1 " + std::to_string(d) + " 0 " + std::to_string(d) + ".5\n";
  return text;
}

// Walks the table to its end: the value of every row reached, and the state
// after each step.
struct Walk {
  std::vector<double> values;
  std::vector<uint32_t> states;
};

Walk WalkTable(TimeSeriesTable& table) {
  Walk walk;
  walk.values.push_back(table.GetValue(0));
  walk.states.push_back(table.state);
  for (int step = 0; step < 1000; ++step) {
    table.NextRow();
    walk.states.push_back(table.state);
    if (table.state != TimeSeriesTable::kMoreData && table.state != TimeSeriesTable::kLastBlock)
      break;
    walk.values.push_back(table.GetValue(0));
  }
  return walk;
}

TEST(TimeSeriesTable, HeaderLinesValueCountDateAndColumns) {
  testutil::ScratchDir dir("table");
  testutil::WriteFile(dir / "q.txt",
                      "discharge of gauge 7\n-- year month day hour q1 q2\n"
                      "2001 1 1 0 1.5 2.5\n2001\t1 1 1  3.5 -9999\n");
  TimeSeriesTable table;
  EXPECT_EQ(table.Open(dir / "q.txt", 0, 1000000), 2);
  EXPECT_EQ(table.columns, 2);
  EXPECT_EQ(table.state, TimeSeriesTable::kLastBlock);
  int32_t y, m, d, h;
  table.GetDate(&y, &m, &d, &h);
  EXPECT_EQ(std::vector<int32_t>({y, m, d, h}), std::vector<int32_t>({2001, 1, 1, 0}));
  EXPECT_EQ(table.GetValue(0), 1.5);
  EXPECT_EQ(table.GetValue(1), 2.5);
  EXPECT_EQ(table.GetValue(2), -9999.0);
  EXPECT_EQ(table.GetValue(-1), -9999.0);
  table.NextRow();
  EXPECT_EQ(table.GetValue(1), -9999.0);  // the file's own missing value
  table.GetDate(&y, &m, &d, &h);
  EXPECT_EQ(h, 1);
  // A second Open of an opened table does nothing.
  EXPECT_EQ(table.Open(dir / "other.txt", 0, 10), 0);
  EXPECT_EQ(table.path, dir / "q.txt");
}

struct BlockCase {
  const char* name;
  int rows;
  std::string tail;              // after the last row's line end
  std::vector<uint32_t> states;  // state after opening, then after each step
  int rowsDelivered;
};

// 100 bytes with one value give blocks of 100 / (8 + 16) = 4 rows.
TEST(TimeSeriesTable, BlocksFollowEachOtherInFileOrder) {
  constexpr uint32_t M = TimeSeriesTable::kMoreData, L = TimeSeriesTable::kLastBlock,
                     E = TimeSeriesTable::kPastEnd, U = TimeSeriesTable::kUnreadable;
  const BlockCase cases[] = {
      {"10 rows: blocks of 4, 4 and 2", 10, "", {M, M, M, M, M, M, M, M, L, L, E}, 10},
      {"8 rows: two full blocks, no repeated row", 8, "", {M, M, M, M, M, M, M, M, E}, 8},
      {"exactly one block", 4, "", {M, M, M, M, E}, 4},
      {"one short block", 3, "", {L, L, L, E}, 3},
      {"a few blanks after the data", 5, "   \n  ", {M, M, M, M, L, E}, 5},
      {"ten blanks after the data are a row that fails", 5, "          ", {M, M, M, M, U}, 4},
  };
  testutil::ScratchDir dir("table");
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::WriteFile(dir / "q.txt", "header\n" + DailyRows(c.rows) + c.tail);
    TimeSeriesTable table(dir / "q.txt", 0, 100);
    Walk walk = WalkTable(table);
    EXPECT_EQ(walk.states, c.states);
    std::vector<double> expected;
    for (int d = 1; d <= c.rowsDelivered; ++d) expected.push_back(d + 0.5);
    EXPECT_EQ(walk.values, expected);
    // Past the end the cursor stays on the last row or, after an empty
    // block, on none: an earlier row is never handed out again.
    if (walk.states.back() == E) {
      const double v = table.GetValue(0);
      EXPECT_TRUE(v == expected.back() || v == -9999.0) << v;
    }
  }
}

TEST(TimeSeriesTable, RowsAreAStreamOfNumbersNotLines) {
  testutil::ScratchDir dir("table");
  // The second line has one value too many: it becomes the next row's year.
  testutil::WriteFile(dir / "q.txt", "2001 1 1 0 1.5\n2001 1 2 0 2.5 1999\n3 4 5 6.5\n");
  TimeSeriesTable table(dir / "q.txt", 0, 1000);
  table.NextRow();
  table.NextRow();
  int32_t y, m, d, h;
  table.GetDate(&y, &m, &d, &h);
  EXPECT_EQ(std::vector<int32_t>({y, m, d, h}), std::vector<int32_t>({1999, 3, 4, 5}));
  EXPECT_EQ(table.GetValue(0), 6.5);
}

TEST(TimeSeriesTable, CursorMovesOnlyWithinTheBlock) {
  testutil::ScratchDir dir("table");
  testutil::WriteFile(dir / "q.txt", DailyRows(3));
  TimeSeriesTable table(dir / "q.txt", 0, 1000);
  table.MoveRow(-1);
  EXPECT_EQ(table.cursor, -1);
  EXPECT_EQ(table.GetValue(0), -9999.0);  // before the first row
  table.NextRow();
  EXPECT_EQ(table.GetValue(0), 1.5);
  table.MoveRow(-2);
  EXPECT_EQ(table.cursor, 0);
  table.SetRow(3);  // one past the last row: allowed, but no row to read
  EXPECT_EQ(table.cursor, 3);
  EXPECT_EQ(table.GetValue(0), -9999.0);
  int32_t y, m, d, h;
  table.GetDate(&y, &m, &d, &h);
  EXPECT_EQ(y, -9999);
  table.SetRow(4);
  table.MoveRow(INT64_MAX);
  table.MoveRow(INT64_MIN);
  EXPECT_EQ(table.cursor, 3);
  table.SetRow(2);
  EXPECT_EQ(table.GetValue(0), 3.5);

  // A full block: one past its last row is the spare record, which holds no
  // values at all.
  testutil::WriteFile(dir / "q.txt", DailyRows(6));
  TimeSeriesTable full(dir / "q.txt", 0, 100);
  full.SetRow(full.rowsInBlock);
  EXPECT_EQ(full.cursor, 4);
  EXPECT_EQ(full.GetValue(0), -9999.0);
}

TEST(TimeSeriesTable, BadRowStopsWithState5AndStaysThere) {
  testutil::ScratchDir dir("table");
  // Capacity 4: the bad row is the second of the second block.
  testutil::WriteFile(dir / "q.txt", DailyRows(5) + "2001 1 6 0 x\n" + DailyRows(4));
  TimeSeriesTable table(dir / "q.txt", 0, 100);
  for (int i = 0; i < 4; ++i) table.NextRow();
  EXPECT_EQ(table.state, TimeSeriesTable::kUnreadable);
  EXPECT_EQ(table.cursor, 1);  // on the row that failed
  table.SetRow(0);
  EXPECT_EQ(table.GetValue(0), 5.5);  // rows before it are valid
  for (int i = 0; i < 6; ++i) table.NextRow();
  EXPECT_EQ(table.state, TimeSeriesTable::kUnreadable);  // never reported as a normal end
}

TEST(TimeSeriesTable, FilesWithoutDataOrThatVanish) {
  testutil::ScratchDir dir("table");
  TimeSeriesTable missing;
  EXPECT_EQ(missing.Open(dir / "none.txt", 0, 1000), 3);
  EXPECT_EQ(missing.state, TimeSeriesTable::kCannotOpen);

  for (const char* text : {"", "only a header\n", "header\n  2001 1 1 0 1\n", "2001 x\n"}) {
    testutil::WriteFile(dir / "q.txt", text);
    TimeSeriesTable table;
    EXPECT_EQ(table.Open(dir / "q.txt", 0, 1000), 5) << '"' << text << '"';
    EXPECT_EQ(table.GetValue(0), -9999.0);
  }

  // The file goes away after the first of two blocks: the reading ends with
  // state 3 instead of promising more data.
  testutil::WriteFile(dir / "q.txt", DailyRows(6));
  TimeSeriesTable table(dir / "q.txt", 0, 100);
  std::filesystem::remove(dir / "q.txt");
  for (int i = 0; i < 4; ++i) table.NextRow();
  EXPECT_EQ(table.state, TimeSeriesTable::kCannotOpen);
  EXPECT_EQ(table.GetValue(0), -9999.0);
  table.NextRow();
  EXPECT_EQ(table.state, TimeSeriesTable::kCannotOpen);
}

TEST(TimeSeriesTable, WideRowsAndOverlongFirstLine) {
  testutil::ScratchDir dir("table");
  // 20 values need 176 bytes per row: a 100-byte buffer still holds one row.
  std::string row = "2001 1 1 0";
  for (int i = 0; i < 20; ++i) row += " " + std::to_string(i);
  testutil::WriteFile(dir / "q.txt", row + "\n" + row + "\n");
  TimeSeriesTable table(dir / "q.txt", 0, 100);
  EXPECT_EQ(table.columns, 20);
  EXPECT_EQ(table.GetValue(19), 19.0);
  table.NextRow();
  EXPECT_EQ(table.GetValue(19), 19.0);
  table.NextRow();
  EXPECT_EQ(table.state, TimeSeriesTable::kPastEnd);

  testutil::WriteFile(dir / "long.txt",
                      "2001 1 1 0" + std::string(TimeSeriesTable::kMaxFirstLineBytes + 1, ' ') +
                          "1\n");
  int raised = 0;
  try {
    TimeSeriesTable overlong(dir / "long.txt", 0, 1000);
  } catch (int code) {
    raised = code;
  }
  EXPECT_EQ(raised, 201);
}

// Minimised inputs with which the fuzzer broke a reader without the cursor
// checks: they must read or fail without touching memory outside the rows.
TEST(TimeSeriesTable, FuzzFindingsReadOrFailCleanly) {
  const std::string directory = std::string(PLUVAN_TEST_DATA_DIR) + "/timeseries/regressions";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    ++files;
    SCOPED_TRACE(entry.path().string());
    try {
      TimeSeriesTable table(entry.path().string(), 0, 100);
      WalkTable(table);
    } catch (int) {
    }
  }
  EXPECT_GT(files, 0);
}

}  // namespace
