// String helpers: tokenising with quotes, substring position, in-place cut.
#include <gtest/gtest.h>

#include <cstring>

#include "framework/stringhelpers.h"

namespace {

// Runs of delimiters collapse, a quoted token keeps its quotes and its escapes, the character
// right after a closing quote is dropped ("xyz" gives "yz"), and an open quote runs to the end;
// when the quote is itself a delimiter, quotes no longer group.
TEST(StringHelpers, SplitString) {
  struct Case {
    std::string text;
    std::string delimiters;
    std::vector<std::string> tokens;
  };
  const Case cases[] = {
      {"a, b;;c", "\t ;,", {"a", "b", "c"}},
      {"\"Upper Basin 2\"\t17", "\t ;,", {"\"Upper Basin 2\"", "17"}},
      {"\"say \\\"hi\\\" now\" x", " ", {"\"say \\\"hi\\\" now\"", "x"}},
      {"\"a\\\\\" b", " ", {"\"a\\\\\"", "b"}},
      {"\"quoted\"xyz next", " ", {"\"quoted\"", "yz", "next"}},
      {" ;;, ", "\t ;,", {}},
      {"", "\t ;,", {}},
      {"a \"open to end", " ", {"a", "\"open to end"}},
      {"\"a b\"", "\" ", {"a", "b"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> tokens;
    EXPECT_EQ(SplitString(c.text, c.delimiters, tokens), static_cast<int64_t>(c.tokens.size()))
        << c.text;
    EXPECT_EQ(tokens, c.tokens) << c.text;
  }
}

TEST(StringHelpers, FindSubstringPos) {
  // Returns the index of the first match, but 0 both when it is absent and when it starts the
  // text.
  EXPECT_EQ(FindSubstringPos("abc$def", "$"), 3);
  EXPECT_EQ(FindSubstringPos("abcdef", "$"), 0);
  EXPECT_EQ(FindSubstringPos("$abc", "$"), 0);
}

TEST(StringHelpers, KeepSubstring) {
  struct Case {
    const char* text;
    int start;
    int len;
    const char* kept;
  };
  // The text is cut in place to len + 1 characters from start ("bcd" for 1, 2); a negative start
  // or length leaves it whole, a cut past the end stops there, and a start past the end leaves it
  // empty.
  const Case cases[] = {
      {"abcdef", 1, 2, "bcd"},  {"abcdef", 0, 2, "abc"},   {"abcdef", -1, 2, "abcdef"},
      {"abcdef", 1, -1, "abcdef"}, {"abcdef", 4, 10, "ef"}, {"abcdef", 9, 1, ""},
  };
  for (const Case& c : cases) {
    char buffer[16];
    std::strcpy(buffer, c.text);
    EXPECT_STREQ(KeepSubstring(buffer, c.start, c.len), c.kept) << c.text << " " << c.start;
  }
}

}  // namespace
