// Buffered text output of numbers in the exact "%g" form of printf (six
// significant digits), through std::to_chars instead of a printf per value.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

class TextNumberWriter {
 public:
  explicit TextNumberWriter(std::FILE* file, std::size_t bufferBytes = 1 << 20);
  // Flushes what is left; check Flush() before relying on the file.
  ~TextNumberWriter();
  TextNumberWriter(const TextNumberWriter&) = delete;
  TextNumberWriter& operator=(const TextNumberWriter&) = delete;

  void Text(std::string_view text);
  void Char(char c) {
    if (pos_ == size_) Drain();
    buffer_[pos_++] = c;
  }
  // The text that printf("%g", value) gives.
  void General(double value);
  // Writes the buffer out; false once any write has failed.
  bool Flush();
  bool Failed() const { return failed_; }

 private:
  void Drain();

  std::FILE* file_;
  // Left unfilled: a writer is made for every grid written, and only the
  // bytes written are ever read.
  std::unique_ptr<char[]> buffer_;
  std::size_t size_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

// Text of "%g" for value into out (at least 32 bytes, of which the bytes
// past the text may be overwritten); returns its length.
std::size_t FormatGeneral(double value, char* out);
// Header number of an ASCII grid or stack: the "%g" text when it reads back
// as the same value, else the shortest text that does, so that a grid's
// position and cell size survive the file (a "%g" of 3512345.5 would give
// 3.51235e+06).
std::size_t FormatHeaderNumber(double value, char* out);
