// Fast reader of white-space separated numbers from a text file, accepting
// what a "%lf" scan accepts (leading white space of any kind, a leading "+"
// or "-", decimal and exponent forms, "inf"/"nan", hexadecimal floats) and
// what a "%s" scan skips, without the per-value cost of fscanf.
#pragma once

#include <cstddef>
#include <cstdio>
#include <vector>

class TextNumberReader {
 public:
  // Reads from the stream's current position; the stream must stay open
  // while the reader is used and is not read by anything else meanwhile.
  explicit TextNumberReader(std::FILE* file, std::size_t bufferBytes = 1 << 20);

  // Like fscanf "%*s": skips white space, then one word. False at the end
  // of the input.
  bool SkipWord();
  // Like fscanf "%lf": skips white space, then reads one number. False when
  // the input ends or the next characters do not begin a number.
  bool ReadDouble(double& value);

  // Longest number text accepted; a longer one is refused rather than cut.
  static constexpr std::size_t kMaxNumberChars = 4096;

 private:
  // Skips white space; false when only white space is left.
  bool SkipSpace();
  // Keeps at least kMaxNumberChars bytes ahead of the position unless the
  // file ends first.
  void EnsureLookahead();
  bool Refill();
  // strtod on a terminated copy: hexadecimal floats and out-of-range values.
  bool ReadWithStrtod(double& value);

  std::FILE* file_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
};
