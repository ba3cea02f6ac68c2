// TextNumberWriter and the "%g" formatting through std::to_chars.
#include "framework/textnumberwriter.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
constexpr std::size_t kMaxNumberText = 32;  // "-1.79769e+308" and NaN forms fit
}

namespace {

// Powers of ten 1e-4 .. 1e6. The doubles of the negative powers lie above the
// exact powers, so comparing a double with them compares with the exact ones.
constexpr double kPowers[11] = {1e-4, 1e-3, 1e-2, 1e-1, 1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6};
// Exact scale factors 1e0 .. 1e9.
constexpr double kScales[10] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};

// The two digits of 0 .. 99.
constexpr auto kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
    pairs[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// "%g" of the values that print without an exponent (1e-4 <= |v| < 1e6 after
// rounding to six digits), whose rounding is not in doubt. Returns 0 for
// every other value, which then goes through to_chars. Writes up to 16
// bytes, past the text it returns.
std::size_t FormatFixedGeneral(double value, char* out) {
  const double magnitude = std::fabs(value);
  if (!(magnitude >= kPowers[0] && magnitude < kPowers[10])) return 0;
  // The decimal exponent from the binary one: floor(e2 log10 2) is the
  // exponent of 2^e2 <= magnitude, so at most one below the magnitude's
  // (and 2^e2 lies at or above the double of that power of ten).
  uint64_t bits;
  std::memcpy(&bits, &magnitude, sizeof bits);
  const int binary = static_cast<int>(bits >> 52) - 1023;
  int exponent = std::max((binary * 1233) >> 12, -4);
  while (magnitude >= kPowers[exponent + 5]) ++exponent;
  // The six significant digits as an integer. Both factors are exact and the
  // product carries one rounding (below 1.2e-10 here), so a fraction well
  // away from one half rounds as the exact value does; near a tie printf's
  // exact rule decides, through to_chars. The product is positive and below
  // 2^32: the conversion truncates as floor does.
  const double scaled = magnitude * kScales[5 - exponent];
  const auto truncated = static_cast<uint32_t>(scaled);
  const double fraction = scaled - static_cast<double>(truncated);
  if (std::fabs(fraction - 0.5) < 1e-6) return 0;
  uint32_t digits = truncated + (fraction > 0.5 ? 1 : 0);
  if (digits >= 1000000) {  // rounded up to the next power of ten
    digits /= 10;
    if (++exponent > 5) return 0;
  }
  // The six digits, then room for the fixed-size copies below.
  char text[16];
  std::memcpy(text + 4, &kDigitPairs[2 * (digits % 100)], 2);
  digits /= 100;
  std::memcpy(text + 2, &kDigitPairs[2 * (digits % 100)], 2);
  std::memcpy(text, &kDigitPairs[2 * (digits / 100)], 2);
  std::memset(text + 6, '0', 10);
  int significant = 6;
  while (significant > 1 && text[significant - 1] == '0') --significant;

  char* p = out;
  if (value < 0) *p++ = '-';
  if (exponent >= 0) {
    const int integerDigits = exponent + 1;
    std::memcpy(p, text, 6);
    p += integerDigits;
    if (significant > integerDigits) {
      *p = '.';
      std::memcpy(p + 1, text + integerDigits, 8);
      p += 1 + significant - integerDigits;
    }
  } else {
    std::memcpy(p, "0.000000", 8);  // "0." and the zeros after the point
    p += 1 - exponent;
    std::memcpy(p, text, 8);
    p += significant;
  }
  return static_cast<std::size_t>(p - out);
}

// "%g" of 0, -0 and the whole numbers of magnitude 1 to 999999 (no-data
// markers, counts, dry cells: most of a run's grid values),
// which print as their integer digits. Returns 0 for every other value.
std::size_t FormatWholeGeneral(double value, char* out) {
  if (value == 0.0) {
    char* p = out;
    if (std::signbit(value)) *p++ = '-';
    *p++ = '0';
    return static_cast<std::size_t>(p - out);
  }
  if (!(std::fabs(value) < 1e6)) return 0;
  const auto whole = static_cast<int32_t>(value);
  if (static_cast<double>(whole) != value) return 0;
  uint32_t digits = static_cast<uint32_t>(whole < 0 ? -whole : whole);
  char text[6];
  int first = 6;
  do {
    text[--first] = static_cast<char>('0' + digits % 10);
    digits /= 10;
  } while (digits != 0);
  char* p = out;
  if (whole < 0) *p++ = '-';
  for (int i = first; i < 6; ++i) *p++ = text[i];
  return static_cast<std::size_t>(p - out);
}

}  // namespace

std::size_t FormatGeneral(double value, char* out) {
  if (std::size_t n = FormatWholeGeneral(value, out)) return n;
  if (std::size_t n = FormatFixedGeneral(value, out)) return n;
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
    : file_(file),
      buffer_(new char[bufferBytes < 4096 ? 4096 : bufferBytes]),
      size_(bufferBytes < 4096 ? 4096 : bufferBytes) {}

TextNumberWriter::~TextNumberWriter() { Flush(); }

void TextNumberWriter::Drain() {
  if (pos_ > 0 && !failed_ && std::fwrite(buffer_.get(), 1, pos_, file_) != pos_) failed_ = true;
  pos_ = 0;
}

bool TextNumberWriter::Flush() {
  Drain();
  return !failed_;
}

void TextNumberWriter::Text(std::string_view text) {
  while (!text.empty()) {
    if (pos_ == size_) Drain();
    std::size_t n = std::min(text.size(), size_ - pos_);
    std::memcpy(buffer_.get() + pos_, text.data(), n);
    pos_ += n;
    text.remove_prefix(n);
  }
}

void TextNumberWriter::General(double value) {
  if (size_ - pos_ < kMaxNumberText) Drain();
  pos_ += FormatGeneral(value, buffer_.get() + pos_);
}
