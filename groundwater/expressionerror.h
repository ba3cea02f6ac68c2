// The failure of an expression evaluation: its code, its message (the text
// of the code, followed for some codes by the part of the expression it
// names) and the 1-based column where it was found (-1: none).
#pragma once

#include <string>
#include <string_view>

struct Error {
  int column = -1;
  int code = 0;
  char message[256] = {};
};

// The message text of a code ("Unknown error" for a code without one).
const char* ExpressionErrorText(int code);

// An error of `code` at `column` whose message is the code's text followed
// by `part`, cut to the 255 characters of the message field.
Error MakeExpressionError(int code, int column, std::string_view part = {});

// The failure as a result text: "Error: <message> (col <column>)", cut to
// 254 characters.
std::string ErrorText(const Error& error);
