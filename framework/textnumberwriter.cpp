// TextNumberWriter and the "%g" formatting through std::to_chars.
#include "framework/textnumberwriter.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace {
constexpr std::size_t kMaxNumberText = 32;  // "-1.79769e+308" and NaN forms fit
}

std::size_t FormatGeneral(double value, char* out) {
  // to_chars with a precision is defined as printf with that precision in
  // the C locale, so the text equals "%g" digit for digit.
  auto result = std::to_chars(out, out + kMaxNumberText, value, std::chars_format::general, 6);
  return static_cast<std::size_t>(result.ptr - out);
}

std::size_t FormatHeaderNumber(double value, char* out) {
  std::size_t n = FormatGeneral(value, out);
  double back = 0.0;
  auto parsed = std::from_chars(out, out + n, back);
  if (parsed.ec == std::errc() && back == value) return n;
  auto result = std::to_chars(out, out + kMaxNumberText, value);
  return static_cast<std::size_t>(result.ptr - out);
}

TextNumberWriter::TextNumberWriter(std::FILE* file, std::size_t bufferBytes)
    : file_(file), buffer_(bufferBytes < 4096 ? 4096 : bufferBytes) {}

TextNumberWriter::~TextNumberWriter() { Flush(); }

void TextNumberWriter::Drain() {
  if (pos_ > 0 && !failed_ && std::fwrite(buffer_.data(), 1, pos_, file_) != pos_) failed_ = true;
  pos_ = 0;
}

bool TextNumberWriter::Flush() {
  Drain();
  return !failed_;
}

void TextNumberWriter::Text(std::string_view text) {
  while (!text.empty()) {
    if (pos_ == buffer_.size()) Drain();
    std::size_t n = std::min(text.size(), buffer_.size() - pos_);
    std::memcpy(buffer_.data() + pos_, text.data(), n);
    pos_ += n;
    text.remove_prefix(n);
  }
}

void TextNumberWriter::General(double value) {
  if (buffer_.size() - pos_ < kMaxNumberText) Drain();
  pos_ += FormatGeneral(value, buffer_.data() + pos_);
}
