// The arithmetic of the expression evaluator over plain doubles: the
// eighteen operators, the factorial and the thirteen functions. The parser
// that evaluates while it reads and the compiled form both call these, so
// that both give the same bits.
//
// Integer operators work on the operands truncated toward zero to 32-bit
// integers. An operand that is not a number, infinite or outside the 32-bit
// range has no such integer (converting it would be undefined behaviour):
// the result is then not a number. So is a remainder by 0; -2^31 % -1 is 0
// (the hardware division would trap on both).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

namespace expression {

// Operator identifiers, by the token that names them.
enum Operator : int {
  kAnd = 0,
  kOr = 1,
  kShiftLeft = 2,
  kShiftRight = 3,
  kEqual = 4,
  kUnequal = 5,
  kLess = 6,
  kGreater = 7,
  kLessEqual = 8,
  kGreaterEqual = 9,
  kPlus = 10,
  kMinus = 11,
  kTimes = 12,
  kDivide = 13,
  kModulo = 14,
  kXor = 15,
  kPower = 16,
  kFactorial = 17
};

// The identifier of an operator token, -1 for any other text.
int OperatorId(std::string_view token);

// Functions by their identifier; -1 names none.
enum Function : int {
  kAbs = 0,
  kExp,
  kSign,
  kSqrt,
  kLog,
  kLog10,
  kSin,
  kCos,
  kTan,
  kAsin,
  kAcos,
  kAtan,
  kFactorialFunction,
  kFunctionCount
};

// The function of a name, whatever the case of its letters; -1 for none.
int FunctionId(std::string_view name);

inline constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();

// x truncated toward zero when that is a 32-bit integer.
inline bool ToInt32(double x, int32_t* out) {
  if (!(x > -2147483649.0 && x < 2147483648.0)) return false;
  *out = static_cast<int32_t>(x);
  return true;
}

// The factorial n x (n - 1) x ... x 2 of an integral x: 1 for 0 and 1, x
// itself for a negative x, and +inf at once above 170, whose factorial no
// double holds (the loop would run n times: 1e9! must not hang a cell loop).
// False when x is not integral (not a number included).
inline bool Factorial(double x, double* result) {
  if (std::isnan(x) || x != std::trunc(x)) return false;
  if (x > 170.0) {
    *result = std::numeric_limits<double>::infinity();
    return true;
  }
  double product = x;
  for (double k = x - 1.0; k >= 2.0; k -= 1.0) product *= k;
  *result = product == 0.0 ? 1.0 : product;
  return true;
}

// a op b for the binary operators 0..16.
inline double ApplyOperator(int id, double a, double b) {
  switch (id) {
    case kEqual:
      return a == b ? 1.0 : 0.0;
    case kUnequal:
      return a != b ? 1.0 : 0.0;
    case kLess:
      return a < b ? 1.0 : 0.0;
    case kGreater:
      return a > b ? 1.0 : 0.0;
    case kLessEqual:
      return a <= b ? 1.0 : 0.0;
    case kGreaterEqual:
      return a >= b ? 1.0 : 0.0;
    case kPlus:
      return a + b;
    case kMinus:
      return a - b;
    case kTimes:
      return a * b;
    case kDivide:
      return a / b;
    case kPower:
      return std::pow(a, b);
    default:
      break;
  }
  int32_t i = 0, j = 0;
  if (!ToInt32(a, &i) || !ToInt32(b, &j)) return kNotANumber;
  // Shifts count modulo 32; the unsigned form keeps a left shift defined
  // for every pattern of bits.
  const int shift = static_cast<int>(static_cast<uint32_t>(j) & 31u);
  switch (id) {
    case kAnd:
      return static_cast<double>(i & j);
    case kOr:
      return static_cast<double>(i | j);
    case kXor:
      return static_cast<double>(i ^ j);
    case kShiftLeft:
      return static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(i) << shift));
    case kShiftRight:
      return static_cast<double>(i >> shift);
    case kModulo:
      if (j == 0) return kNotANumber;
      if (j == -1) return 0.0;
      return static_cast<double>(i % j);
    default:
      return kNotANumber;
  }
}

// f(x) for the functions but the factorial (which may fail: see Factorial).
inline double ApplyFunction(int id, double x) {
  switch (id) {
    case kAbs:
      return std::fabs(x);
    case kExp:
      return std::exp(x);
    case kSign:
      return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0);
    case kSqrt:
      return std::sqrt(x);
    case kLog:
      return std::log(x);
    case kLog10:
      return std::log10(x);
    case kSin:
      return std::sin(x);
    case kCos:
      return std::cos(x);
    case kTan:
      return std::tan(x);
    case kAsin:
      return std::asin(x);
    case kAcos:
      return std::acos(x);
    case kAtan:
      return std::atan(x);
    default:
      return kNotANumber;
  }
}

}  // namespace expression
