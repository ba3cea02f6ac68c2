// The compiled form of one expression text: the steps that evaluating while
// parsing takes, in the same order, as a program for a small stack machine.
//
// The parser records the program in one pass over the text without
// evaluating. What only the values can decide stays a step of the program
// that checks as it runs: a variable absent from the list (103), a factorial
// of a value that is not integral (400). A failure the text alone decides
// (a syntax error, an unknown function, 102 after its argument) ends the
// program with a step that raises it, so that a failure found while
// evaluating earlier in the text still comes first, as it would while
// parsing.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "groundwater/expressionerror.h"
#include "groundwater/variablelist.h"

class CompiledExpression {
 public:
  // ---- recording (the parser) ----
  void Constant(double value);
  void Load(std::string_view name, int column);
  void Store(std::string_view name);
  void Negate();
  void Binary(int operatorId);
  void Factorial();
  void Function(int functionId, int column);
  // The last step: raises `error`; nothing is recorded after it.
  void Raise(const Error& error);

  // ---- running ----
  // Runs the program over the list: true and the value, or false and the
  // first failure. The stack is the caller's, made once; it grows here only
  // the first time a program needs more.
  bool Run(VariableList& variables, std::vector<double>& stack, double* value, Error* error);

 private:
  enum class Op : uint8_t {
    kConstant,
    kLoad,
    kStore,
    kNegate,
    kPlus,
    kMinus,
    kTimes,
    kDivide,
    kPower,
    kOperator,
    kFactorial,
    kFunction,
    kFactorialFunction,
    kRaise
  };
  struct Step {
    Op op;
    int32_t index;   // variable reference, operator or function
    int32_t column;  // of a factorial function's failure
    double value;    // of a constant
  };
  // A variable named in the text, with its key made once and the index
  // where the list held it the last time.
  struct Reference {
    VariableKey key;
    char spelling[kVariableNameLength + 1];
    int column;
    int hint;
  };
  int32_t Refer(std::string_view name, int column);
  void Push(Op op, int32_t index = 0, int32_t column = 0, double value = 0.0, int depthChange = 0);

  std::vector<Step> steps_;
  std::vector<Reference> references_;
  Error raised_;
  int depth_ = 0;
  int maxDepth_ = 0;
};
