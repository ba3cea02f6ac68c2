// Error: the message table of the expression evaluator.
#include "groundwater/expressionerror.h"

#include <algorithm>
#include <cstring>
#include <string>

// Texts that end in a space are meant to be followed by the part that MakeExpressionError appends.
const char* ExpressionErrorText(int code) {
  switch (code) {
    case 1:
      return "Syntax error in part: ";
    case 2:
      return "Syntax error";
    case 3:
      // The spelling is the one users have always seen and may search for.
      return "Parentesis ) missing";
    case 4:
      return "Empty expression";
    case 5:
      return "Unexpected part: ";
    case 6:
      return "Unexpected end of expression";
    case 7:
      return "Value expected";
    case 101:
      return "Unknown operator ";
    case 102:
      return "Unknown function ";
    case 103:
      return "Unknown variable ";
    case 200:
      return "Too long expression, maximum number of characters exceeded";
    case 300:
      return "Defining variable failed";
    case 400:
      return "Integer value expected in function ";
    default:
      return "Unknown error";
  }
}

Error MakeExpressionError(int code, int column, std::string_view part) {
  Error e;
  e.code = code;
  e.column = column;
  // The message holds at most 255 characters plus a terminator. The code's text is cut first, and
  // the part gets what is left: a 22-character text leaves 233 characters for the part.
  const std::size_t limit = sizeof e.message - 1;
  const char* text = ExpressionErrorText(code);
  const std::size_t head = std::min(std::strlen(text), limit);
  std::memcpy(e.message, text, head);
  const std::size_t tail = std::min(part.size(), limit - head);
  if (tail > 0) std::memcpy(e.message + head, part.data(), tail);
  e.message[head + tail] = '\0';
  return e;
}

std::string ErrorText(const Error& error) {
  return "Error: " + std::string(error.message) + " (col " + std::to_string(error.column) + ")";
}
