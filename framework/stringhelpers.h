// Stateless text helpers of the control-file and table readers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Appends the tokens of `text`, cut at any character of `delimiters`, to
// `tokens` and returns the list's size. A double-quoted token stays whole,
// quotes included (a quote after a single backslash does not close it).
int64_t SplitString(const std::string& text, const std::string& delimiters,
                    std::vector<std::string>& tokens);

// Byte offset of the first occurrence of `pattern` in `text`; 0 when absent.
// An occurrence at offset 0 also gives 0: callers test for a result above 0.
int32_t FindSubstringPos(const char* text, const char* pattern);

// Keeps, in place at the start of `buffer`, the len + 1 characters from
// offset start (fewer where the text ends earlier). Negative start or len
// leave the buffer unchanged. Returns the buffer.
char* KeepSubstring(char* buffer, int32_t start, int32_t len);

// Reads the stream up to and including the next line end (or to its end):
// what follows a value on a line of the control file or a table is free text.
void SkipRestOfLine(std::FILE* stream);

// The name of a numbered grid or layer: `base` followed by the number
// ("gw_head_" and 2 give "gw_head_2").
inline std::string Numbered(const char* base, int32_t number) {
  return std::string(base) + std::to_string(number);
}
