// Control-file pre-processor: symbols, joins, comments, and the errors that
// end a run in an orderly way.
#include <gtest/gtest.h>

#include "setup_fixture.h"

namespace {

// Each Run overwrites control.txt under the fixture's Path and pre-processes it, so cases share
// one input file and one ".$$$" copy.
class PreprocessorTest : public SetupFixture {
 protected:
  // Pre-processes the text; the raised code, the copy and the console.
  struct Result {
    // Zero when the pre-processor raised nothing; otherwise the raised code, such as 17 for
    // refused text or 28 for a missing file.
    int code;
    std::string copy;
    std::string console;
  };
  // On success the name handed back must be the input path with ".$$$" appended. The copy is read
  // back whatever the code.
  Result Run(const std::string& text) {
    testutil::WriteFile(Path("control.txt"), text);
    char output[kTextBufferSize] = "";
    // The output buffer starts empty, so the check below shows that the call itself wrote the
    // copy's name.
    auto [code, console] = Raised([&] { object->PreprocessControlFile(Path("control.txt").c_str(), output); });
    if (code == 0) {
      EXPECT_EQ(std::string(output), Path("control.txt") + ".$$$");
    }
    return {code, testutil::ReadFile(Path("control.txt") + ".$$$"), console};
  }
};

struct CopyCase {
  const char* what;
  const char* input;
  const char* copy;
};

// Traced example: "$set $a = abc" then "$set $b = $a//2" gives $b = abc2, and "x $a//def y" joins
// to "x abcdef y". Unindented $set lines leave nothing in the copy, while an indented one is
// copied with its comment cut.
TEST_F(PreprocessorTest, CopiesLinesWithSymbolsReplaced) {
  const CopyCase cases[] = {
      {"symbol at the start of a value line", "$set $time = 1440\n$time  time step\n",
       "1440  time step\n"},
      {"join inside a line and in a later value",
       "$set $a = abc\n$set $b = $a//2\nx $a//def y\n$b\n", "x abcdef y\nabc2\n"},
      {"directory joined to a file name", "$set $dir = /data/\n$dir//grid.asc\n",
       "/data/grid.asc\n"},
      {"joined letters", "a//b\n", "ab\n"},
      {"comments; a value directly before # keeps all its characters",
       "#comment\n1440 # note\n1440#note\n", "1440\n1440\n"},
      {"a comment line leaves no empty line in a key block",
       "[output_interval]\nWriteAsciiGrids = 1\n#note\n  \t# indented note\nWriteDoubleGrids = 1\n",
       "[output_interval]\nWriteAsciiGrids = 1\nWriteDoubleGrids = 1\n"},
      {"empty lines stay", "a\n\nb\n", "a\n\nb\n"},
      {"last line with a line end is copied once", "last line\n", "last line\n"},
      {"last line without a line end", "no line end", "no line end"},
      {"indented $set line is copied with its comment cut", "  $set $x = 1 # c\nuse $x\n",
       "  $set $x = 1\nuse 1\n"},
      {"symbol used before its $set line", "$late\n$set $late = 5\n", "5\n"},
      {"a second $set of a name never takes effect", "$set $a = 1\n$set $a = 2\n$a\n", "1\n"},
      {"a symbol ends before ;", "$set $v = 3\nk = $v;\n", "k = 3;\n"},
      {"value with a comment", "$set $v = 7#seven\nk $v\n", "k 7\n"},
      {"a commented-out $set defines nothing", "# $set $v = 1\n  #$set $v = 2\n$set $v = 3\n$v\n",
       "3\n"},
  };
  for (const CopyCase& c : cases) {
    Result r = Run(c.input);
    EXPECT_EQ(r.code, 0) << c.what;
    EXPECT_EQ(r.copy, c.copy) << c.what;
  }
}

struct ErrorCase {
  const char* what;
  std::string input;
  int code;
  const char* message;
};

// Every refusal ends with code 17 and a console message that names the cause. Each expected
// message is matched as a substring of the console text.
TEST_F(PreprocessorTest, RefusesWhatItCannotCopySafely) {
  const std::string longText(300, 'n');
  std::string tooManySymbols;
  // Defines $s1 to $s2000, one more than the 1999 symbols the pre-processor accepts.
  for (int i = 1; i <= 2000; ++i) tooManySymbols += "$set $s" + std::to_string(i) + " = v" + std::to_string(i) + "\n";
  const ErrorCase cases[] = {
      {"undefined symbol", "a\nx $undefined\n", 17, "undefined symbol at line 2:\n x $undefined"},
      {"undefined symbol without any $set", "cost in $ per m3\n", 17, "undefined symbol at line 1"},
      {"symbol referring to itself", "$set $a = x$a\n", 17, "undefined symbol at line 1"},
      {"symbol equal to itself", "$set $a = $a\n", 17, "undefined symbol at line 1"},
      {"symbols that bring themselves back", "$set $set = $set\n$set $y = $set\nz $y\n", 17,
       "refer to each other without end"},
      {"more than 1999 symbols", tooManySymbols, 17, "more than 1999 symbols"},
      {"over-long symbol name", "$set $" + longText + " = 1\n", 17, "longer than 299"},
      {"over-long first word", std::string(100, 'w') + "$set $a = 1\n", 17, "longer than 99"},
      {"value longer than 299 after substitution",
       "$set $a = " + std::string(200, 'v') + "\n$set $b = $a//$a\n", 17, "too long after its symbols"},
      {"line longer than 1199 characters", std::string(1200, 'x') + "\n", 17,
       "longer than 1199"},
      {"line longer than 1199 after substitution",
       "$set $a = " + std::string(290, 'v') + "\n$a $a $a $a $a\n", 17,
       "too long after its symbols"},
  };
  for (const ErrorCase& c : cases) {
    Result r = Run(c.input);
    EXPECT_EQ(r.code, c.code) << c.what;
    EXPECT_NE(r.console.find(c.message), std::string::npos) << c.what << "\n" << r.console;
  }
  // Cutting before "$set $s2000" keeps exactly $s1 to $s1999, the largest count that must pass.
  Result fine = Run(tooManySymbols.substr(0, tooManySymbols.find("$set $s2000")));
  EXPECT_EQ(fine.code, 0) << "1999 symbols fit";
}

TEST_F(PreprocessorTest, MissingControlFileIsError28) {
  char output[kTextBufferSize] = "";
  auto [code, console] =
      Raised([&] { object->PreprocessControlFile(Path("none.txt").c_str(), output); });
  EXPECT_EQ(code, 28);
  EXPECT_NE(console.find("error opening " + Path("none.txt")), std::string::npos);
}

// Only text values are reported as duplicates. Equal numbers such as 5 and 5, or inf and inf,
// produce no "content of symbol" message.
TEST_F(PreprocessorTest, ReportsEqualTextValuesOnly) {
  Result words = Run("$set $a = word\n$set $b = word\n");
  EXPECT_NE(words.console.find("content of symbol $a is the same as symbol $b, \n (which is: "
                               "word)."),
            std::string::npos)
      << words.console;
  for (const char* same : {"$set $a = 5\n$set $b = 5\n", "$set $a = inf\n$set $b = inf\n"}) {
    Result r = Run(same);
    EXPECT_EQ(r.console.find("content of symbol"), std::string::npos) << same;
  }
}

}  // namespace
