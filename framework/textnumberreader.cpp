// TextNumberReader: buffered scanning of numbers with std::from_chars.
#include "framework/textnumberreader.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace {

// The white space of the C locale, which "%lf" and "%s" skip.
inline bool IsSpace(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

TextNumberReader::TextNumberReader(std::FILE* file, std::size_t bufferBytes)
    : file_(file), buffer_(bufferBytes < 4 * kMaxNumberChars ? 4 * kMaxNumberChars : bufferBytes) {}

bool TextNumberReader::Refill() {
  if (eof_) return false;
  if (pos_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  std::size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
  if (got == 0) eof_ = true;
  end_ += got;
  return got > 0;
}

void TextNumberReader::EnsureLookahead() {
  while (!eof_ && end_ - pos_ < kMaxNumberChars) Refill();
}

bool TextNumberReader::SkipSpace() {
  for (;;) {
    while (pos_ < end_ && IsSpace(buffer_[pos_])) ++pos_;
    if (pos_ < end_) return true;
    if (!Refill()) return false;
  }
}

bool TextNumberReader::SkipWord() {
  if (!SkipSpace()) return false;
  for (;;) {
    while (pos_ < end_ && !IsSpace(buffer_[pos_])) ++pos_;
    if (pos_ < end_ || !Refill()) return true;
  }
}

bool TextNumberReader::ReadWithStrtod(double& value) {
  char token[kMaxNumberChars + 1];
  std::size_t n = 0;
  while (pos_ + n < end_ && n < kMaxNumberChars && !IsSpace(buffer_[pos_ + n])) {
    token[n] = buffer_[pos_ + n];
    ++n;
  }
  token[n] = '\0';
  char* stop = nullptr;
  value = std::strtod(token, &stop);
  if (stop == token) return false;
  pos_ += static_cast<std::size_t>(stop - token);
  return true;
}

bool TextNumberReader::ReadDouble(double& value) {
  if (!SkipSpace()) return false;
  EnsureLookahead();
  const char* start = buffer_.data() + pos_;
  const char* last = buffer_.data() + end_;
  // from_chars takes no "+": step over it, but "+-1" stays invalid as in a scan.
  const char* p = start;
  if (*p == '+') {
    ++p;
    if (p == last || *p == '+' || *p == '-') return false;
  }
  auto [stop, error] = std::from_chars(p, last, value, std::chars_format::general);
  if (error == std::errc::invalid_argument) return false;
  // A number that runs into the end of a full buffer would be cut in two.
  if (stop == last && !eof_) return false;
  // "0x..." is a hexadecimal float to a scan, and out-of-range values become
  // infinity or zero there: strtod gives both exactly as the scan does.
  if (error == std::errc::result_out_of_range || (stop < last && (*stop == 'x' || *stop == 'X'))) {
    return ReadWithStrtod(value);
  }
  pos_ += static_cast<std::size_t>(stop - start);
  return true;
}
