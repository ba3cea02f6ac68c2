// Reading "[irrigation]" and "[irrigation_table]": the four methods, the
// expansion of schedule rules into dates and amounts, and the rows that are
// refused.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tablefixture.h"
#include "tables/irrigationrule.h"
#include "tables/irrigationtable.h"

namespace {

// Fixture that writes an "[irrigation]" and "[irrigation_table]" control file, reads it through
// ReadIrrigationSections and keeps the returned table and the switch the reader stored.
class IrrigationTable : public TableFixture {
 protected:
  // Frees whatever table the last Read left before the base fixture closes the control file and
  // releases the module, so a failed ASSERT in a test leaks nothing.
  void TearDown() override {
    FreeIrrigationTable(table);
    TableFixture::TearDown();
  }
  // Rows are appended verbatim, so each must bring its own line ends and may spread over several
  // lines; `count` replaces the declared number of types when given. For example, Read(1, {"3 ok 4
  // 0 0.5\n"}) writes "[irrigation]\n1  irrigation on\n[irrigation_table]\n1  types\n3 ok 4 0
  // 0.5\n\n[end]\n".
  std::pair<int, std::string> Read(int switchValue, const std::vector<std::string>& rows,
                                   const std::string& count = "") {
    std::string text = "[irrigation]\n" + std::to_string(switchValue) +
                       "  irrigation on\n[irrigation_table]\n" +
                       (count.empty() ? std::to_string(rows.size()) : count) + "  types\n";
    for (const std::string& row : rows) text += row;
    UseControlFile(text + "\n[end]\n");
    // Frees the table of an earlier Read in the same test, since loops call Read repeatedly on one
    // fixture.
    FreeIrrigationTable(table);
    // -1 is never a valid switch, so the checks see the value the reader wrote rather than one
    // left over.
    irrigationSwitch = -1;
    // The lambda assigns `table` inside Raised, so on a raised code `table` keeps the null set by
    // FreeIrrigationTable.
    return Raised([&] { table = ReadIrrigationSections(*owner, irrigationSwitch); });
  }
  // Element 0 is a header whose code holds the number of rows (4 after four rows); the rows
  // themselves start at index 1.
  IrrigationRule* table = nullptr;
  int32_t irrigationSwitch = -1;
};

using Entry = std::tuple<long, long, double>;

// Schedule arrays are read from index 1 to tabcnt, matching the reader's 1-based filling; index 0
// is not part of the schedule.
std::vector<Entry> Schedule(const IrrigationRule& rule) {
  std::vector<Entry> entries;
  for (int k = 1; k <= rule.tabcnt; ++k)
    entries.emplace_back(rule.month[static_cast<std::size_t>(k)],
                         rule.day[static_cast<std::size_t>(k)],
                         rule.amount[static_cast<std::size_t>(k)]);
  return entries;
}

// The size is checked with ASSERT first, so the loop never indexes past either vector. Amounts are
// compared within 1e-9 because interpolated amounts such as 10 + 20/3 are not exact in binary,
// while months and days must match exactly.
void ExpectSchedule(const IrrigationRule& rule, const std::vector<Entry>& expected,
                    const std::string& what) {
  std::vector<Entry> got = Schedule(rule);
  ASSERT_EQ(got.size(), expected.size()) << what;
  for (std::size_t k = 0; k < got.size(); ++k) {
    EXPECT_EQ(std::get<0>(got[k]), std::get<0>(expected[k])) << what << " entry " << k + 1;
    EXPECT_EQ(std::get<1>(got[k]), std::get<1>(expected[k])) << what << " entry " << k + 1;
    EXPECT_NEAR(std::get<2>(got[k]), std::get<2>(expected[k]), 1e-9) << what << " entry " << k + 1;
  }
}

TEST_F(IrrigationTable, SwitchOffReadsNoTable) {
  // With the switch 0 the reader returns null and never looks for "[irrigation_table]".
  UseControlFile("[irrigation]\n0  off\n");
  auto [code, out] = Raised([&] { table = ReadIrrigationSections(*owner, irrigationSwitch); });
  EXPECT_EQ(code, 0) << out;
  EXPECT_EQ(irrigationSwitch, 0);
  EXPECT_EQ(table, nullptr);
  // A control file without an "[irrigation]" section raises 17 instead of a table.
  UseControlFile("[model_time]\n");
  std::tie(code, out) = Raised([&] { ReadIrrigationSections(*owner, irrigationSwitch); });
  EXPECT_EQ(code, 17);
}

// Row 11 uses method 4 with one ratio, row 12 method 3 whose values run over three lines, row 13
// method 1 with three month, day and amount triples, and row 14 method 1 with an empty schedule.
TEST_F(IrrigationTable, DemandAndScheduleTableMethods) {
  auto [code, out] =
      Read(1, {"11 maize 4 1 0.6\n", "12 orchard 3\n2 25.5\n4.0\n",
               "13 rice 1 2 20 3.45 3\n 5 1 10.5\n 6 1 12 7 1 8\n", "14 wheat 1 2 20 3.45 0\n"});
  ASSERT_EQ(code, 0) << out;
  EXPECT_EQ(irrigationSwitch, 1);
  EXPECT_EQ(table[0].code, 4);
  const IrrigationRule& demand = table[1];
  EXPECT_EQ(demand.code, 11);
  EXPECT_STREQ(demand.name, "maize");
  EXPECT_EQ(demand.method, 4);
  EXPECT_EQ(demand.origin, 1);
  EXPECT_EQ(demand.minETRETP, 0.6);
  // Method 4 gives no psi values, yet they hold 20 and 3.45 as defaults.
  EXPECT_EQ(demand.psi_dry, 20.0);
  EXPECT_EQ(demand.psi_wet, 3.45);
  EXPECT_EQ(demand.tabcnt, 0);
  EXPECT_TRUE(demand.month.empty());
  EXPECT_EQ(table[2].psi_dry, 25.5);
  EXPECT_EQ(table[2].psi_wet, 4.0);
  EXPECT_EQ(table[2].tabcnt, 0);
  ExpectSchedule(table[3], {{5, 1, 10.5}, {6, 1, 12.0}, {7, 1, 8.0}}, "method 1");
  EXPECT_EQ(table[4].tabcnt, 0);
}

// Method 2 schedules are written as rules in the row's text. Amounts run linearly from the start
// amount to the end amount: in the first case 5/11 lies 10 of 30 days along, giving 10 + 20 *
// 10/30. Dates wrap past the year's end, so 12/31 plus 3 days gives 1/3. A step of 365 days lands
// on the same date again.
TEST_F(IrrigationTable, ScheduleRulesExpandToDatesAndAmounts) {
  struct Case {
    std::string rules;
    std::vector<Entry> expected;
  };
  const std::vector<Case> cases = {
      {"starting from 5 1 with 10 mm to 5 31 with 30 mm every 10 days",
       {{5, 1, 10.0}, {5, 11, 10.0 + 20.0 / 3}, {5, 21, 10.0 + 40.0 / 3}, {5, 31, 30.0}}},
      {"starting from 4 25 with 5 mm to 5 3 with 5 mm every 7 days", {{4, 25, 5.0}, {5, 2, 5.0}}},
      // 2 May lies after the end date: the single entry gets the last amount.
      {"starting from 4 25 with 5 mm to 5 1 with 7 mm every 7 days", {{4, 25, 7.0}}},
      {"starting from 12 28 with 8 mm 3 times every 3 days",
       {{12, 28, 8.0}, {12, 31, 8.0}, {1, 3, 8.0}}},
      // Dates are clamped to real ones.
      {"starting from 4 31 with 5 mm 1 times every 3 days", {{4, 30, 5.0}}},
      {"starting from 14 3 with 5 mm 1 times every 3 days", {{12, 3, 5.0}}},
      {"starting from 5 1 with 10 mm to 5 11 with 10 mm every 10 days; "
       "starting from 6 1 with 4 mm to 6 3 with 6 mm every 2 days",
       {{5, 1, 10.0}, {5, 11, 10.0}, {6, 1, 4.0}, {6, 3, 6.0}}},
      // Intervals longer than the next month still give real dates (not the
      // 39th of February), and the end month is not passed over.
      {"starting from 1 10 with 5 mm 3 times every 60 days",
       {{1, 10, 5.0}, {3, 11, 5.0}, {5, 10, 5.0}}},
      {"starting from 1 25 with 5 mm to 3 31 with 5 mm every 40 days", {{1, 25, 5.0}, {3, 6, 5.0}}},
      {"starting from 1 25 with 5 mm to 2 10 with 9 mm every 400 days", {{1, 25, 9.0}}},
      {"starting from 3 1 with 2 mm 2 times every 365 days", {{3, 1, 2.0}, {3, 1, 2.0}}},
  };
  for (const Case& c : cases) {
    // Row 8 follows the rule row so that each case also checks the reader resumes at the next line
    // after the rule text.
    auto [code, out] = Read(1, {"7 veg 2 0 20 3.45 " + c.rules + "\n", "8 more 4 0 0.5\n"});
    ASSERT_EQ(code, 0) << c.rules << out;
    EXPECT_EQ(table[1].code, 7);
    EXPECT_EQ(table[1].method, 2);
    ExpectSchedule(table[1], c.expected, c.rules);
    // The next row follows on the next line.
    EXPECT_EQ(table[2].code, 8);
    EXPECT_EQ(table[2].minETRETP, 0.5);
  }
}

TEST_F(IrrigationTable, RulesThatCannotBeExpandedAreRefused) {
  const std::vector<std::string> rules = {
      "from 5 1 with 10 mm to 5 31 with 30 mm every 10 days",
      "starting from 5 1 with 10 mm on 5 31",
      "starting from 5 1 with 10 mm to 5 31 with 30 mm each 10 days",
      // An interval below one day would never leave its date.
      "starting from 5 1 with 10 mm to 5 31 with 30 mm every 0 days",
      "starting from 5 1 with 10 mm to 5 31 with 30 mm every -3 days",
      "starting from 5 1 with 10 mm 3 times every 0 days",
      "starting from 5 1 with 10 mm to 5 31 with 30 mm every day",
      "starting from 5 1 with 10 mm 0 times every 2 days",
      "starting from 5 1 with 10 mm -4 times every 2 days",
      "starting from 5 x with 10 mm 3 times every 2 days",
  };
  for (const std::string& rule : rules) {
    // A valid row comes first so that the refused rule sits in row 2, while its code is 9.
    auto [code, out] = Read(1, {"3 ok 4 0 0.5\n", "9 veg 2 0 20 3.45 " + rule + "\n"});
    EXPECT_EQ(code, 29) << rule;
    // The row number, not the code, names the row.
    EXPECT_NE(out.find("irrigation description for irrigation type 2 is wrong there are 4 "
                       "possible ways to define irrigation rules:\n"),
              std::string::npos)
        << rule << out;
    // The same help text that lists the four ways also states the ratio requirement of the demand
    // method.
    EXPECT_NE(out.find("ratio between ETR and ETP for irrigation start must be provided\n"),
              std::string::npos);
  }
  // "to" before "with" but neither "to" nor "times" after it.
  auto [code, out] = Read(1, {"9 veg 2 0 20 3.45 starting from 5 1 tomorrow with 10 mm\n"});
  EXPECT_EQ(code, 29);
  EXPECT_NE(out.find("none of the keywords \"to\" or \"times\" could be found!\n"),
            std::string::npos)
      << out;
}

TEST_F(IrrigationTable, RowsThatCannotBeReadAreRefused) {
  // One character longer than the 49 the name field holds.
  const std::string longName(50, 'n');
  struct Case {
    std::vector<std::string> rows;
    std::string message;
    std::string count = "";
  };
  // A count larger than the rows present makes the reader fail on the first missing row, and the
  // report names it by its index (2). Declaring 2147483647 gives the same report, with no room
  // reserved up front.
  const std::vector<Case> cases = {
      // A name of 50 characters does not fit its 49: refused, not cut.
      {{"5 " + longName + " 4 0 0.5\n"}, "for irrigation code 1: code, name, method, or origin"},
      {{"5 veg x 0 0.5\n"}, "for irrigation code 1: code, name, method, or origin"},
      {{"5 veg 4 0 none\n"}, "for irrigation code 1: min(ETR/ETP) could not be read"},
      {{"5 veg 3 0 20\n"}, "for irrigation code 1: psi_dry or psi_wet could not be read"},
      {{"5 veg 1 0 20 3.45 x\n"}, "for irrigation code 1: tabcnt could not be read"},
      {{"5 veg 1 0 20 3.45 -2\n"}, "for irrigation code 1: tabcnt must not be negative"},
      {{"5 veg 1 0 20 3.45 2 5 1 10\n"},
       "for irrigation code 1 month[2] or day[2] or amount[2] could not be read"},
      {{"5 veg 1 0 20 3.45 2000000000 5 1 10\n"},
       "for irrigation code 1 month[2] or day[2] or amount[2] could not be read"},
      {{"5 veg 4 0 0.5\n"}, "for irrigation code 2: code, name, method, or origin", "2"},
      // Nothing is reserved for the rows declared but missing.
      {{"5 veg 4 0 0.5\n"}, "for irrigation code 2: code, name, method, or origin",
       "2147483647"},
      {{}, "number of irrigation types is negative: -1", "-1"},
  };
  for (const Case& c : cases) {
    auto [code, out] = Read(1, c.rows, c.count);
    EXPECT_EQ(code, 29) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
  }
  // The longest name that fits is kept whole.
  const std::string name49(49, 'n');
  auto [code, out] = Read(1, {"5 " + name49 + " 4 0 0.5\n"});
  ASSERT_EQ(code, 0) << out;
  EXPECT_EQ(std::string(table[1].name), name49);
}

TEST_F(IrrigationTable, MonthLengthsFollowTheModelYear) {
  // With February at 29 days, 2/20 plus 10 days passes 2/29 and lands on 3/1; with 28 days it
  // would be 3/2.
  owner->daysPerMonth[2] = 29;
  auto [code, out] =
      Read(1, {"7 veg 2 0 20 3.45 starting from 2 20 with 5 mm 2 times every 10 days\n"});
  ASSERT_EQ(code, 0) << out;
  ExpectSchedule(table[1], {{2, 20, 5.0}, {3, 1, 5.0}}, "leap year");
}

}  // namespace
