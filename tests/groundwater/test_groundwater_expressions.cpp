// The expression evaluator: values and failures of the grammar, the
// operators and functions, each through the text path (evaluating while
// parsing) and the compiled path (first call and a kept program); the
// variables; a parser that stays usable after failures; and random texts on
// which both paths must agree to the letter.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "groundwater/expressionparser.h"
#include "groundwater/variablelist.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// What a text gives: a value, or a failure with its code, column and message.
struct Outcome {
  bool ok = false;
  double value = 0.0;
  Error error;
};

// The three ways to evaluate: while parsing, compiled on first use, and the
// kept program of an earlier call.
enum class Path { kText, kCompiled, kKept };
const Path kPaths[] = {Path::kText, Path::kCompiled, Path::kKept};
const char* PathName(Path p) {
  return p == Path::kText ? "text" : (p == Path::kCompiled ? "compiled" : "kept");
}

Outcome Evaluated(ExpressionParser& parser, const std::string& text, Path path) {
  Outcome o;
  if (path == Path::kText) {
    o.ok = parser.Interpret(text.c_str(), &o.value, &o.error);
    return o;
  }
  if (path == Path::kKept) {
    double unused = 0.0;
    Error ignored;
    parser.Compute(text.c_str(), &unused, &ignored);
  }
  o.ok = parser.Compute(text.c_str(), &o.value, &o.error);
  return o;
}

void ExpectSameValue(double expected, double got) {
  if (std::isnan(expected))
    EXPECT_TRUE(std::isnan(got)) << got;
  else
    EXPECT_EQ(expected, got);
}

TEST(ExpressionParser, ValuesOfTheGrammarOperatorsAndFunctions) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      // precedence and associativity
      {"1+2*3", 7.0},
      {"(1+2)*3", 9.0},
      {"2^3^2", 64.0},
      {"-2^2", 4.0},
      {"3!", 6.0},
      {"0!", 1.0},
      {"1!", 1.0},
      {"-3!", -3.0},
      {"3! !", 720.0},
      {"10 - 4 - 3", 3.0},
      {"2*-3", -6.0},
      {"2--3", 5.0},
      {"5 % 3", 2.0},
      {"-7 % 3", -1.0},
      {"6 || 3", 5.0},
      {"1 << 4", 16.0},
      {"1 << 33", 2.0},
      {"-16 >> 2", -4.0},
      {"12 & 10", 8.0},
      {"12 | 3", 15.0},
      {"2 = 2", 1.0},
      {"1 <> 1", 0.0},
      {"1 < 2 & 3 > 2", 1.0},
      {"2 <= 2", 1.0},
      {"3 >= 4", 0.0},
      {"(0/0) = (0/0)", 0.0},
      {"(0/0) <> 1", 1.0},
      // numbers: exponents and the longest leading decimal
      {"1.5e2", 150.0},
      {"2.5E-1", 0.25},
      {"2.5e", 2.5},
      {"1.2.3", 1.2},
      {".5", 0.5},
      {" \t7\t ", 7.0},
      // constants in any case, functions by name in any case
      {"pi", 3.141592653589793},
      {"Pi", 3.141592653589793},
      {"EULER", 2.718281828459045},
      {"eUlEr", 2.718281828459045},
      {"sqrt(16)", 4.0},
      {"ABS(-2)", 2.0},
      {"Log10(1000)", 3.0},
      {"log(1)", 0.0},
      {"exp (0)", 1.0},
      {"sign(-0.5)", -1.0},
      {"sign(0)", 0.0},
      {"cos(0)", 1.0},
      {"atan(0)+asin(0)+acos(1)+sin(0)+tan(0)", 0.0},
      {"factorial(5)", 120.0},
      {"-sqrt(4)", -2.0},
      // decided cases: integer operators outside their range, factorials
      {"7 % 0", kNaN},
      {"-2147483648 % -1", 0.0},
      {"3e9 & 1", kNaN},
      {"1 | (0/0)", kNaN},
      {"(1/0) >> 1", kNaN},
      {"171!", kInf},
      {"1e9!", kInf},
      {"-5!", -5.0},
      {"1/0", kInf},
      {"sqrt(-1)", kNaN},
  };
  for (const Case& c : cases)
    for (Path path : kPaths) {
      SCOPED_TRACE(std::string(c.text) + " (" + PathName(path) + ")");
      ExpressionParser parser;
      const Outcome o = Evaluated(parser, c.text, path);
      ASSERT_TRUE(o.ok) << o.error.message;
      ExpectSameValue(c.value, o.value);
    }
  // 170! is the largest a double holds.
  ExpressionParser parser;
  double f170 = 0.0;
  Error error;
  ASSERT_TRUE(parser.Compute("170!", &f170, &error));
  EXPECT_TRUE(std::isfinite(f170));
  EXPECT_NEAR(f170 / 7.257415615307994e306, 1.0, 1e-14);
}

TEST(ExpressionParser, FailuresWithTheirCodesColumnsAndMessages) {
  const std::string long256(256, ' ');
  struct Case {
    std::string text;
    int code;
    int column;
    std::string message;
  } cases[] = {
      {"", 4, 1, "Empty expression"},
      {"   ", 4, 4, "Empty expression"},
      {"2 3", 5, 3, "Unexpected part: 3"},
      {"2 )", 101, 3, "Unknown operator )"},
      {"2 != 3", 101, 3, "Unknown operator !="},
      {"(2", 3, 3, "Parentesis ) missing"},
      {"2*", 6, 3, "Unexpected end of expression"},
      {"2*)", 7, 3, "Value expected"},
      {"foo(1)", 102, 7, "Unknown function foo"},
      {"foo", 103, 1, "Unknown variable foo"},
      {"2 $ 3", 1, 3, "Syntax error in part: $ 3"},
      {"2.5!", 400, -1, "Integer value expected in function factorial"},
      {"(0/0)!", 400, -1, "Integer value expected in function factorial"},
      {"factorial(2.5)", 400, 15, "Integer value expected in function factorial"},
      {"FACTORIAL(2.5) + 1", 400, 16, "Integer value expected in function factorial"},
      {long256, 200, 256, "Too long expression, maximum number of characters exceeded"},
      {"+3", 7, 1, "Value expected"},
      {"--3", 7, 2, "Value expected"},
      {"sin 3", 103, 1, "Unknown variable sin"},
      {"3!!", 101, 2, "Unknown operator !!"},
      // A name counts by 30 characters; the part of a message is cut with it.
      {"abcdefghijabcdefghijabcdefghijXYZ(1)", 102, 37,
       "Unknown function abcdefghijabcdefghijabcdefghij"},
      // What evaluating finds comes before a later syntax error, and an
      // argument before its unknown function.
      {"bar + 2 $", 103, 1, "Unknown variable bar"},
      {"2.5! + 3 3", 400, -1, "Integer value expected in function factorial"},
      {"foo(bar)", 103, 5, "Unknown variable bar"},
      {"1 + foo(2.5!)", 400, -1, "Integer value expected in function factorial"},
      {"foo(1) + bar", 102, 8, "Unknown function foo"},
      // The assignment looks at the token after a name first.
      {"x $", 1, 3, "Syntax error in part: $"},
  };
  for (const Case& c : cases)
    for (Path path : kPaths) {
      SCOPED_TRACE(c.text.substr(0, 40) + " (" + PathName(path) + ")");
      ExpressionParser parser;
      const Outcome o = Evaluated(parser, c.text, path);
      ASSERT_FALSE(o.ok);
      EXPECT_EQ(o.error.code, c.code);
      EXPECT_EQ(o.error.column, c.column);
      EXPECT_EQ(std::string(o.error.message), c.message);
      // Nothing is stored after a failure.
      EXPECT_EQ(parser.Variables()->Exists("Ans"), 0);
    }
  // 255 characters are evaluated; the result text has its form.
  std::string sum = "1";
  while (sum.size() < 255) sum += "+0";
  ASSERT_EQ(sum.size(), 255u);
  ExpressionParser parser;
  EXPECT_STREQ(parser.Evaluate(sum.c_str()), "Ans = 1");
  EXPECT_STREQ(parser.Interpret(sum.c_str()), "Ans = 1");
  EXPECT_STREQ(parser.Evaluate("foo"), "Error: Unknown variable foo (col 1)");
  EXPECT_STREQ(parser.Interpret("2.5!"),
               "Error: Integer value expected in function factorial (col -1)");
  // A message keeps 255 characters, the result text 254.
  const std::string junk = "2 $" + std::string(250, '#');
  Error error;
  double value = 0.0;
  EXPECT_FALSE(parser.Compute(junk.c_str(), &value, &error));
  EXPECT_EQ(std::string(error.message).size(), 255u);
  EXPECT_EQ(std::string(parser.Evaluate(junk.c_str())).size(), 254u);
}

TEST(ExpressionParser, AssignmentsAndAnsStayInTheListThroughFailures) {
  // One call per text: a kept program's second call would assign again.
  for (Path path : {Path::kText, Path::kCompiled}) {
    SCOPED_TRACE(PathName(path));
    VariableList list;
    ExpressionParser parser(&list);
    auto value = [&](const std::string& text) {
      const Outcome o = Evaluated(parser, text, path);
      EXPECT_TRUE(o.ok) << text << ": " << o.error.message;
      return o.value;
    };
    EXPECT_EQ(value("x = 3"), 3.0);
    EXPECT_EQ(value("X*2"), 6.0);
    EXPECT_EQ(value("ans"), 6.0);
    EXPECT_EQ(value("b = 2"), 2.0);
    // a = b = 3 stores in a the comparison of b with 3.
    EXPECT_EQ(value("a = b = 3"), 0.0);
    EXPECT_EQ(value("A"), 0.0);
    EXPECT_EQ(value("b = 3"), 3.0);
    EXPECT_EQ(value("a = b = 3"), 1.0);
    // Failures leave the variables and "Ans" as they were; an assignment
    // done before a failure stays.
    for (const char* bad : {"foo", "2 3", "(2", "2.5!", "y = 4 4"}) {
      const Outcome o = Evaluated(parser, bad, path);
      EXPECT_FALSE(o.ok) << bad;
    }
    EXPECT_EQ(value("y"), 4.0);
    EXPECT_EQ(value("ANS + x"), 7.0);
    // The constants cannot be assigned over.
    EXPECT_EQ(value("pi = 4"), 4.0);
    EXPECT_EQ(value("pi"), 3.141592653589793);
    EXPECT_EQ(list.GetIndex("x"), 0);
    double stored = 0.0;
    ASSERT_EQ(list.GetValue("Ans", &stored), 1);
    EXPECT_EQ(std::string(list.At(list.GetIndex("ans")).name), "Ans");
  }
}

TEST(ExpressionParser, KeptProgramsFollowTheList) {
  VariableList list;
  ExpressionParser parser(&list);
  double v = 0.0;
  Error e;
  EXPECT_FALSE(parser.Compute("y*2+z", &v, &e));
  EXPECT_EQ(e.code, 103);
  EXPECT_EQ(e.column, 1);
  list.SetValue("y", 4.0);
  EXPECT_FALSE(parser.Compute("y*2+z", &v, &e));
  EXPECT_EQ(e.column, 5);
  list.SetValue("Z", 1.0);
  ASSERT_TRUE(parser.Compute("y*2+z", &v, &e));
  EXPECT_EQ(v, 9.0);
  // Another order, other positions: the kept program finds them by name.
  list.Clear();
  list.SetValue("q", 0.0);
  list.SetValue("z", -1.0);
  list.SetValue("Y", 0.5);
  ASSERT_TRUE(parser.Compute("y*2+z", &v, &e));
  EXPECT_EQ(v, 0.0);
  // The same address with another text is another program.
  char text[16] = "y+1";
  ASSERT_TRUE(parser.Compute(text, &v, &e));
  EXPECT_EQ(v, 1.5);
  text[2] = '2';
  ASSERT_TRUE(parser.Compute(text, &v, &e));
  EXPECT_EQ(v, 2.5);
}

TEST(VariableList, NamesWithoutRegardToCaseInInsertionOrder) {
  VariableList list;
  EXPECT_EQ(list.SetValue("alpha", 1.0), 1);
  EXPECT_EQ(list.SetValue("Beta", 2.0), 1);
  EXPECT_EQ(list.SetValue("gamma", 3.0), 1);
  EXPECT_EQ(list.SetValue("ALPHA", 4.0), 1);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_STREQ(list.At(0).name, "ALPHA");  // the spelling last given
  double v = 0.0;
  EXPECT_EQ(list.GetValue("Alpha", &v), 1);
  EXPECT_EQ(v, 4.0);
  EXPECT_EQ(list.GetValue("delta", &v), 0);
  EXPECT_EQ(list.GetIndex("BETA"), 1);
  EXPECT_EQ(list.GetIndex("delta"), -1);
  EXPECT_EQ(list.Exists("gAmma"), 1);
  EXPECT_EQ(list.GetValueAt(2, &v), 1);
  EXPECT_EQ(v, 3.0);
  EXPECT_EQ(list.GetValueAt(3, &v), 0);
  EXPECT_EQ(list.GetValueAt(-1, &v), 0);
  // Deleting moves the last variable into the freed place.
  EXPECT_EQ(list.Delete("alpha"), 1);
  EXPECT_EQ(list.Delete("alpha"), 0);
  EXPECT_EQ(list.GetIndex("gamma"), 0);
  EXPECT_EQ(list.Count(), 2);
  // Names count by their first 30 characters.
  const std::string name30(30, 'n');
  list.SetValue((name30 + "first").c_str(), 5.0);
  list.SetValue((name30 + "second").c_str(), 6.0);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.GetValue(name30.c_str(), &v), 1);
  EXPECT_EQ(v, 6.0);
  EXPECT_EQ(std::string(list.At(2).name), name30);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Exists("beta"), 0);
}

// A result text with "nan" for "-nan": the sign of a not-a-number carries
// no value, and the compiler may add the operands in either order.
std::string Unsigned(std::string text) {
  const std::size_t at = text.find("-nan");
  if (at != std::string::npos) text.erase(at, 1);
  return text;
}

// Random texts from a small vocabulary, garbage included: the compiled form
// must give what evaluating while parsing gives, value or failure, and leave
// the same variables.
TEST(ExpressionParser, CompiledFormAgreesWithTheTextPathOnRandomTexts) {
  const std::vector<std::string> vocabulary = {
      "1", "2", "2.5", "0", "3e2", "a", "B", "c", "u", "pi", "(", "(", ")", ")", "+", "-", "-",
      "*", "/", "%", "^", "!", "&", "|", "<<", ">>", "=", "<>", "<", ">=", "||", "sqrt(",
      "factorial(", "foo(", "Sign(", " ", "\t", "$", "x ="};
  std::mt19937 random(20240601);
  std::uniform_int_distribution<std::size_t> pick(0, vocabulary.size() - 1);
  std::uniform_int_distribution<int> length(0, 12);
  std::uniform_int_distribution<int> percent(0, 99);
  // Half the texts are well formed (operands joined by operators, with
  // unary minus, factorials, calls and parentheses), a few of those with a
  // token of the vocabulary put in somewhere; the others are any tokens.
  const std::vector<std::string> operands = {"1", "2", "2.5", "0", "3e2", "a", "B", "c", "u",
                                             "pi", "Ans"};
  const std::vector<std::string> operators = {"+", "-", "*", "/", "%", "^", "&", "|", "<<",
                                              ">>", "=", "<>", "<", ">=", "||"};
  auto pickFrom = [&](const std::vector<std::string>& list) {
    return list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(random)];
  };
  std::function<std::string(int)> formed = [&](int depth) {
    std::string text = percent(random) < 15 ? "-" : "";
    const int kind = depth > 2 ? 0 : percent(random) % 4;
    if (kind == 2) text += pickFrom({"sqrt", "factorial", "foo", "Sign", "LOG10"});
    if (kind == 1 || kind == 2)
      text.append("(").append(formed(depth + 1)).append(")");
    else
      text += pickFrom(operands);
    if (percent(random) < 10) text += "!";
    if (percent(random) < 55) text.append(" ").append(pickFrom(operators)).append(" ").append(formed(depth + 1));
    return text;
  };
  int failures = 0, values = 0;
  for (int n = 0; n < 20000; ++n) {
    std::string text;
    if (n % 2 == 0) {
      text = (percent(random) < 10 ? "x = " : "") + formed(0);
      if (percent(random) < 15) text.insert(std::uniform_int_distribution<std::size_t>(0, text.size())(random), vocabulary[pick(random)]);
    } else {
      for (int k = length(random); k > 0; --k) text += vocabulary[pick(random)] + (k % 3 ? "" : " ");
    }
    VariableList textList, compiledList;
    for (VariableList* l : {&textList, &compiledList}) {
      l->SetValue("a", 3.0);
      l->SetValue("b", -2.0);
      l->SetValue("c", 0.5);
    }
    ExpressionParser textParser(&textList);
    ExpressionParser compiledParser(&compiledList);
    // Twice each: the second call sees what the first assigned, and the
    // compiled path then runs its kept program.
    const std::string expected = Unsigned(textParser.Interpret(text.c_str()));
    ASSERT_EQ(Unsigned(compiledParser.Evaluate(text.c_str())), expected) << "\"" << text << "\"";
    ASSERT_EQ(Unsigned(compiledParser.Evaluate(text.c_str())),
              Unsigned(textParser.Interpret(text.c_str())))
        << "\"" << text << "\"";
    ASSERT_EQ(textList.Count(), compiledList.Count()) << text;
    for (int i = 0; i < textList.Count(); ++i) {
      ASSERT_STREQ(textList.At(i).name, compiledList.At(i).name) << text;
      const double a = textList.At(i).value, b = compiledList.At(i).value;
      ASSERT_TRUE(a == b || (std::isnan(a) && std::isnan(b))) << text;
    }
    (expected.rfind("Error", 0) == 0 ? failures : values) += 1;
  }
  // The vocabulary reaches both outcomes often.
  EXPECT_GT(values, 3000);
  EXPECT_GT(failures, 4000);
}

}  // namespace
