// Evaluator of one arithmetic expression text at a time, with named
// variables in a VariableList: a recursive-descent parser over eight levels
// of precedence (assignment; & | << >>; = <> < > <= >=; + -; * / % ||; ^;
// unary minus, functions and !; values), every binary level
// left-associative. Failures are thrown as an Error (code, message, column)
// and caught by the entry points, so that a parser stays usable after any
// failure; variables assigned and "Ans" stay in the list.
//
// Evaluate and Compute keep the compiled form of every text they are given
// (CompiledExpression), keyed by the text, and run it on later calls; it
// gives the same value, or the same first failure, as Interpret, which
// evaluates while it parses. Field widths: names count by their first 30
// characters, a token keeps 31, messages 255 and result texts 254.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "groundwater/compiledexpression.h"
#include "groundwater/expressionerror.h"
#include "groundwater/variablelist.h"

class ExpressionParser {
 public:
  // Binds the list, which stays the caller's; without one the parser makes
  // an empty list of its own.
  explicit ExpressionParser(VariableList* variables = nullptr);
  ExpressionParser(const ExpressionParser&) = delete;
  ExpressionParser& operator=(const ExpressionParser&) = delete;

  // "Ans = %g" with the value, which is also stored as "Ans"; or
  // "Error: %s (col %i)". Never throws. Runs the compiled form of the text.
  const char* Evaluate(const char* text);
  // The same, evaluating while parsing the text.
  const char* Interpret(const char* text);
  bool Interpret(const char* text, double* value, Error* error);
  // The entry of cell loops: Evaluate without the result text. True and the
  // value (stored as "Ans"), or false and the failure.
  bool Compute(const char* text, double* value, Error* error);

  VariableList* Variables() { return variables; }

  // Token kinds.
  enum TokenType : int { kNone = -1, kDelimiter = 0, kNumber = 1, kVariable = 2, kFunction = 3,
                         kUnknown = 4 };

  // ---- the state of the last evaluation ----
  char expression[256] = {};
  const char* cursor = nullptr;  // just behind the current token
  char token[32] = {};
  int tokenType = kNone;
  double ans = 0.0;
  char resultText[256] = {};
  VariableList* variables = nullptr;

 private:
  // Reads the next token; an unknown character raises 1.
  void GetToken();
  double ParseAssignment();
  double ParseBitwise();
  double ParseComparison();
  double ParseAdditive();
  double ParseMultiplicative();
  double ParsePower();
  double ParseFactorial();
  double ParseValue();
  // One binary level: operands of `next`, joined by the operators first..last.
  double ParseLevel(double (ExpressionParser::*next)(), int first, int last);
  double EvalOperator(int id, double a, double b);
  double EvalFunction(std::string_view name, double argument);
  double EvalVariable(std::string_view name);
  // The factorial of the "!" operator.
  double EvalFactorial(double x);

  // Evaluates (or, while recording, compiles) the text: steps 1 to 6.
  double Parse(const char* text);
  [[noreturn]] void Raise(int code, std::string_view part = {}) const;
  int Column() const { return tokenStart + 1; }
  std::string_view Token() const;
  std::string_view Name() const;
  bool IsDelimiter(std::string_view text) const;
  void StoreAns(double value);
  const char* ResultText(bool ok, double value, const Error& error);
  // The compiled form of one of the last texts looked up at that address,
  // or none.
  CompiledExpression* Recently(const char* text);
  // The compiled form of the text, made on first use.
  CompiledExpression& Compiled(const char* text);

  std::unique_ptr<VariableList> ownVariables;
  int tokenStart = 0;       // index in `expression` of the current token
  int tokenLength = 0;      // its length in the text (the token field keeps 31)
  int tokenOperator = -1;   // its operator identifier
  double tokenValue = 0.0;  // the value of a number token
  CompiledExpression* recording = nullptr;  // the program being compiled, or none

  // Compiled forms by their text; the last texts looked up, by address,
  // spare the cell loops hashing the text on every call.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, CompiledExpression, TextHash, std::equal_to<>> compiled;
  struct Recent {
    const char* address = nullptr;
    const std::string* text = nullptr;
    CompiledExpression* program = nullptr;
  };
  std::vector<Recent> recent;
  std::size_t recentNext = 0;
  std::vector<double> stack;
  VariableKey ansKey;
  int ansHint = -1;
};
