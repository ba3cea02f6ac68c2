// The names of the expression evaluator's operators and functions.
#include "groundwater/expressionkernels.h"

#include <cstddef>

namespace expression {

// The position of a token in the table is its identifier and must match enum Operator. The whole
// token is compared, so "<=" is never taken as "<".
int OperatorId(std::string_view token) {
  static constexpr std::string_view kTokens[] = {"&", "|", "<<", ">>", "=", "<>", "<", ">", "<=",
                                                 ">=", "+", "-", "*", "/", "%", "||", "^", "!"};
  for (std::size_t i = 0; i < std::size(kTokens); ++i)
    if (token == kTokens[i]) return static_cast<int>(i);
  return -1;
}

// The position in the table is the Function identifier. Only ASCII a to z are raised, by
// subtracting 32, so "sqrt" and "Sqrt" both give kSqrt; a length mismatch skips the name at once.
int FunctionId(std::string_view name) {
  static constexpr std::string_view kNames[kFunctionCount] = {
      "ABS", "EXP", "SIGN", "SQRT", "LOG", "LOG10", "SIN", "COS", "TAN", "ASIN", "ACOS", "ATAN",
      "FACTORIAL"};
  for (int f = 0; f < kFunctionCount; ++f) {
    const std::string_view n = kNames[f];
    if (n.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; same && i < n.size(); ++i) {
      const char c = name[i] >= 'a' && name[i] <= 'z' ? static_cast<char>(name[i] - 32) : name[i];
      same = c == n[i];
    }
    if (same) return f;
  }
  return -1;
}

}  // namespace expression
