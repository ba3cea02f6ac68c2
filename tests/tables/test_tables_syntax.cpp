// The parameter-table syntax: keyed items, value conversion, lists, blocks.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tables/tablesyntax.h"

namespace {

using namespace tablesyntax;

// Runs the call and returns the int it raised, 0 when none.
template <class Call>
int SyntaxRaisedCode(Call call) {
  try {
    call();
  } catch (int code) {
    return code;
  }
  return 0;
}

TEST(TableSyntax, KeyedItems) {
  struct Case {
    const char* text;
    const char* key;
    double expected;
  };
  const Case cases[] = {
      // Two items on one line.
      {"{ RootDist = 0.5; TReduWet = 0.3; }", "RootDist", 0.5},
      {"{ RootDist = 0.5; TReduWet = 0.3; }", "TReduWet", 0.3},
      // An item across two lines.
      {"{ RootDist =\n   0.75 ;\n}", "RootDist", 0.75},
      {"{ RootDist\n = 2;}", "RootDist", 2.0},
      // The first occurrence counts, even inside another word.
      {"{ MaxRootDistance = 7; RootDist = 0.5; }", "RootDist", 7.0},
      // The number ends where it cannot go on; no number reads as 0.
      {"{ Z = 12 mm; }", "Z", 12.0},
      {"{ Z = -2.5e-1x; }", "Z", -0.25},
      {"{ Z = .5; }", "Z", 0.5},
      {"{ Z = 3.; }", "Z", 3.0},
      {"{ Z = 1e3; }", "Z", 1000.0},
      {"{ Z = 4e; }", "Z", 4.0},
      {"{ Z = +6; }", "Z", 6.0},
      {"{ Z = abc; }", "Z", 0.0},
  };
  for (const Case& c : cases) {
    double value = -1.0;
    ReadKeyDouble(c.text, c.key, value);
    EXPECT_DOUBLE_EQ(value, c.expected) << c.text;
  }
}

TEST(TableSyntax, IntegersStopAtTheDecimalPoint) {
  const std::pair<const char*, int> cases[] = {
      {"{ N = 3.7; }", 3}, {"{ N = -12; }", -12}, {"{ N = 45 days; }", 45}, {"{ N = x1; }", 0}};
  for (auto [text, expected] : cases) {
    int value = -1;
    ReadKeyInt(text, "N", value);
    EXPECT_EQ(value, expected) << text;
  }
  int value = 0;
  EXPECT_EQ(SyntaxRaisedCode([&] { ReadKeyInt("{ N = 99999999999; }", "N", value); }),
            kTableEntryUnreadable);
}

TEST(TableSyntax, AbsentBlankAndMalformedItems) {
  double value = 5.0;
  // A blank value leaves the target as it was.
  ReadKeyDouble("{ A = ; }", "A", value);
  EXPECT_EQ(value, 5.0);
  ReadKeyDouble("{ A =  \n ; }", "A", value);
  EXPECT_EQ(value, 5.0);
  // Optional: absent keeps the default and says so.
  EXPECT_FALSE(ReadOptionalKeyDouble("{ B = 1; }", "A", value));
  EXPECT_EQ(value, 5.0);
  // Required and absent, or without "=" and ";" in order: cannot be taken.
  for (const char* text : {"{ B = 1; }", "{ A 1; }", "{ A = 1 }", "{ A ; x = 2 }"})
    EXPECT_EQ(SyntaxRaisedCode([&] { ReadKeyDouble(text, "A", value); }), kTableEntryUnreadable) << text;
}

TEST(TableSyntax, FixPointLists) {
  struct Case {
    const char* text;
    std::vector<double> expected;  // [0..count]
  };
  const Case cases[] = {
      {"{ LAI = 1 2\t3 4; }", {4, 1, 2, 3, 4}},
      {"{ LAI = 1.5 2 3 4 5 6; }", {4, 1.5, 2, 3, 4}},  // only the first count
      {"{ LAI =\n 1 2\n 3 4\n ; }", {4, 1, 2, 3, 4}},   // across lines
      {"{ LAI = 1, 2,3 ,4; }", {4, 1, 2, 3, 4}},        // commas separate too
  };
  for (const Case& c : cases) {
    std::vector<double> list(5, -1.0);
    ReadFixPointList(c.text, "LAI", list.data(), 4);
    EXPECT_EQ(list, c.expected) << c.text;
  }
  std::vector<double> list(5, 0.0);
  for (const char* text : {"{ LAI = 1 2 3; }", "{ LAI = 1 2 x 4; }", "{ LAI = 1 2 3 4mm; }",
                           "{ LAI = ; }", "{ Z0 = 1 2 3 4; }"})
    EXPECT_EQ(SyntaxRaisedCode([&] { ReadFixPointList(text, "LAI", list.data(), 4); }),
              kTableEntryUnreadable)
        << text;
}

TEST(TableSyntax, IntegerLists) {
  EXPECT_EQ(ReadIntegerList(" 1 60;120,300\t366 "), (std::vector<int>{1, 60, 120, 300, 366}));
  // A line end inside the list separates like a blank and is no item.
  EXPECT_EQ(ReadIntegerList("1 60 \n 120 \r\n 300"), (std::vector<int>{1, 60, 120, 300}));
  EXPECT_EQ(ReadIntegerList("  "), std::vector<int>{});
  EXPECT_EQ(SyntaxRaisedCode([] { ReadIntegerList("1 60.5 120"); }), kTableEntryUnreadable);
  EXPECT_EQ(SyntaxRaisedCode([] { ReadIntegerList("1 6x"); }), kTableEntryUnreadable);
}

TEST(TableSyntax, LastOccurrence) {
  const char* text = "{ ksat = 1; horizon { ksat = 2; } horizon { ksat = 3 ; } }";
  std::string_view value;
  ASSERT_TRUE(FindValue(text, "ksat", &value, Occurrence::Last));
  EXPECT_EQ(value, " 3 ");
  ASSERT_TRUE(FindValue(text, "ksat", &value));
  EXPECT_EQ(value, " 1");
  EXPECT_FALSE(FindValue(text, "theta", &value, Occurrence::Last));
}

TEST(TableSyntax, SearchStartsAtTheBrace) {
  // The head line may hold a key's text (here in the name): not searched.
  const char* text = "7 LAI_forest method = VariableDayCount {\n LAI = 2 3; }";
  std::vector<double> list(3, 0.0);
  ReadFixPointList(FromOpeningBrace(text), "LAI", list.data(), 2);
  EXPECT_EQ(list, (std::vector<double>{3, 2, 3}));
}

TEST(TableSyntax, NamesMustFitTheirBuffer) {
  char name[8];
  CopyName("forest1", name, sizeof name);
  EXPECT_STREQ(name, "forest1");
  EXPECT_EQ(SyntaxRaisedCode([&] { CopyName("forest12", name, sizeof name); }), kTableEntryUnreadable);
  EXPECT_EQ(SyntaxRaisedCode([&] { CopyName("", name, sizeof name); }), kTableEntryUnreadable);
}

// Blocks and lines read from a stream.
class TableStream : public ::testing::Test {
 protected:
  void Open(const std::string& content) {
    text_ = content;
    stream = fmemopen(text_.data(), text_.size(), "r");
    ASSERT_NE(stream, nullptr);
  }
  void TearDown() override {
    if (stream) std::fclose(stream);
  }
  std::FILE* stream = nullptr;

 private:
  std::string text_;
};

TEST_F(TableStream, BlockEndsAtTheLineWithTheBrace) {
  Open("a = 1;\nb = 2; } trailing text\nnext entry\n");
  std::string block = "12 grass method = VariableDayCount {\n";
  ASSERT_TRUE(GatherBlock(stream, block));
  // The text after "}" belongs to the block; the next line is not taken.
  EXPECT_EQ(block, "12 grass method = VariableDayCount {\na = 1;\nb = 2; } trailing text\n");
  std::string line;
  ASSERT_TRUE(ReadLine(stream, line));
  EXPECT_EQ(line, "next entry\n");
  // A head line that already holds "}" is the whole block.
  std::string closed = "1 x method = VariableDayCount { a = 1; }\n";
  ASSERT_TRUE(GatherBlock(stream, closed));
  EXPECT_EQ(closed, "1 x method = VariableDayCount { a = 1; }\n");
}

TEST_F(TableStream, BlockCutByTheEndOfTheFile) {
  Open("a = 1;\n");
  std::string block = "{\n";
  EXPECT_FALSE(GatherBlock(stream, block));
}

TEST_F(TableStream, CountLine) {
  Open("  3   number of land-use classes\nfirst entry\nx\n");
  int count = 0;
  ASSERT_TRUE(ReadCount(stream, count));
  EXPECT_EQ(count, 3);
  std::string line;
  ReadLine(stream, line);
  EXPECT_EQ(line, "first entry\n");
  EXPECT_FALSE(ReadCount(stream, count));
}

// The room a table makes: the lines ReadLine would take (a long line is
// several), at most the count asked for; the next read is where it was.
TEST_F(TableStream, LinesAheadCountsWhatReadLineTakes) {
  Open("head\n" + std::string(1300, 'x') + "\nlast");
  std::string line;
  ASSERT_TRUE(ReadLine(stream, line));
  EXPECT_EQ(LinesAhead(stream, 2147483647), 3);
  EXPECT_EQ(LinesAhead(stream, 2), 2);
  EXPECT_EQ(LinesAhead(stream, 0), 0);
  ASSERT_TRUE(ReadLine(stream, line));
  EXPECT_EQ(line, std::string(1199, 'x'));
}

TEST_F(TableStream, LinesHoldAtMost1199Characters) {
  Open(std::string(1300, 'x') + "\n");
  std::string line;
  ASSERT_TRUE(ReadLine(stream, line));
  EXPECT_EQ(line.size(), 1199u);
}

}  // namespace
