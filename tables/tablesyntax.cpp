// Parameter-table syntax: lines, blocks, keyed items and value conversion.
#include "tables/tablesyntax.h"

#include <charconv>
#include <climits>
#include <cstring>

#include "framework/stringhelpers.h"

namespace tablesyntax {

namespace {

// Throws the bare int code; the parsers' catch (...) blocks turn it into a Fatal.
[[noreturn]] void Unreadable() { throw kTableEntryUnreadable; }

// Only the ASCII white-space characters are matched, independent of the C locale.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::size_t SkipSpace(std::string_view text, std::size_t pos) {
  while (pos < text.size() && IsSpace(text[pos])) ++pos;
  return pos;
}

// Length of the decimal floating-point number that starts at `pos`
// ([+-] digits [. digits] [e [+-] digits]); 0 when none starts there.
std::size_t DecimalLength(std::string_view text, std::size_t pos) {
  std::size_t i = pos;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && IsDigit(text[j])) {
      while (j < text.size() && IsDigit(text[j])) ++j;
      i = j;
    }
  }
  return i - pos;
}

// Length of the decimal integer that starts at `pos`; 0 when none does.
std::size_t IntegerLength(std::string_view text, std::size_t pos) {
  std::size_t i = pos;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t first = i;
  while (i < text.size() && IsDigit(text[i])) ++i;
  return i == first ? 0 : i - pos;
}

// Converts a text that DecimalLength accepted in full.
double ConvertDecimal(std::string_view number) {
  // The sign is applied here, since from_chars for floating point does not accept a leading "+".
  bool negative = false;
  if (!number.empty() && (number[0] == '+' || number[0] == '-')) {
    negative = number[0] == '-';
    number.remove_prefix(1);
  }
  double value = 0.0;
  // from_chars is independent of the C locale, unlike strtod. Out of range
  // gives an error code and leaves the value 0; such a value cannot be taken.
  auto result = std::from_chars(number.data(), number.data() + number.size(), value,
                                std::chars_format::general);
  // Reading must take the whole text; out of range fails instead of returning 0.
  if (result.ec != std::errc() || result.ptr != number.data() + number.size()) Unreadable();
  return negative ? -value : value;
}

// Converts a text that IntegerLength accepted in full; beyond int throws.
int ConvertInteger(std::string_view number) {
  // from_chars accepts "-" but not "+", so only "+" is removed.
  if (!number.empty() && number[0] == '+') number.remove_prefix(1);
  long long value = 0;
  auto result = std::from_chars(number.data(), number.data() + number.size(), value);
  // Parsing as long long lets an out-of-int value be rejected instead of being narrowed.
  if (result.ec != std::errc() || value < INT_MIN || value > INT_MAX) Unreadable();
  return static_cast<int>(value);
}

// Splits at white space and at any of the extra delimiter characters.
std::vector<std::string_view> Items(std::string_view text, const char* extra) {
  std::vector<std::string_view> items;
  std::size_t i = 0;
  auto isDelimiter = [&](char c) { return IsSpace(c) || std::strchr(extra, c) != nullptr; };
  while (i < text.size()) {
    while (i < text.size() && isDelimiter(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !isDelimiter(text[i])) ++i;
    if (i > start) items.push_back(text.substr(start, i - start));
  }
  return items;
}

}  // namespace

bool ReadLine(std::FILE* stream, std::string& line) {
  char buffer[kLineBufferSize];
  line.clear();
  // fgets keeps the line end and splits a line longer than the buffer into several reads.
  if (stream == nullptr || std::fgets(buffer, sizeof buffer, stream) == nullptr) return false;
  line = buffer;
  return true;
}

bool ReadCount(std::FILE* stream, int& count) {
  if (stream == nullptr) return false;
  bool ok = std::fscanf(stream, "%d", &count) == 1;
  SkipRestOfLine(stream);
  return ok;
}

int LinesAhead(std::FILE* stream, int most) {
  if (stream == nullptr) return 0;
  // Counts at most `most` lines, then returns to the start. clearerr drops the end-of-file state,
  // so later reads are not stopped by it.
  const long start = std::ftell(stream);
  char buffer[kLineBufferSize];
  int lines = 0;
  while (lines < most && std::fgets(buffer, sizeof buffer, stream) != nullptr) ++lines;
  std::clearerr(stream);
  std::fseek(stream, start, SEEK_SET);
  return lines;
}

bool GatherBlock(std::FILE* stream, std::string& text) {
  std::string next;
  // The first line is already in text, so a "}" on it ends the block without reading further.
  while (text.find('}') == std::string::npos) {
    if (!ReadLine(stream, next)) return false;
    text += next;
  }
  return true;
}

std::string_view FromOpeningBrace(std::string_view text) {
  std::size_t brace = text.find('{');
  return brace == std::string_view::npos ? text : text.substr(brace);
}

bool FindValue(std::string_view text, std::string_view key, std::string_view* value,
               Occurrence occurrence) {
  // A plain-text match, so "ksat" can match inside "ksat_topmodel". Example: "a = 1;" gives " 1".
  std::size_t at = occurrence == Occurrence::First ? text.find(key) : text.rfind(key);
  if (at == std::string_view::npos) return false;
  std::size_t equals = text.find('=', at);
  // The ";" is searched from the key, so a ";" between the key and its "=" makes the item
  // unreadable.
  std::size_t semicolon = text.find(';', at);
  if (equals == std::string_view::npos || semicolon == std::string_view::npos || semicolon < equals)
    Unreadable();
  *value = text.substr(equals + 1, semicolon - equals - 1);
  return true;
}

bool IsBlankValue(std::string_view value) { return SkipSpace(value, 0) == value.size(); }

// Only the leading number counts: " 2.5 mm" gives 2.5, and text with no number gives 0.
double ValueAsDouble(std::string_view value) {
  std::size_t start = SkipSpace(value, 0);
  std::size_t length = DecimalLength(value, start);
  return length == 0 ? 0.0 : ConvertDecimal(value.substr(start, length));
}

int ValueAsInt(std::string_view value) {
  std::size_t start = SkipSpace(value, 0);
  std::size_t length = IntegerLength(value, start);
  return length == 0 ? 0 : ConvertInteger(value.substr(start, length));
}

bool StartsWithInteger(std::string_view value) {
  return IntegerLength(value, SkipSpace(value, 0)) > 0;
}

void ReadKeyDouble(std::string_view text, std::string_view key, double& target) {
  if (!ReadOptionalKeyDouble(text, key, target)) Unreadable();
}

void ReadKeyInt(std::string_view text, std::string_view key, int& target) {
  if (!ReadOptionalKeyInt(text, key, target)) Unreadable();
}

bool ReadOptionalKeyDouble(std::string_view text, std::string_view key, double& target) {
  std::string_view value;
  if (!FindValue(text, key, &value)) return false;
  // A blank value keeps the target's current value.
  if (!IsBlankValue(value)) target = ValueAsDouble(value);
  return true;
}

bool ReadOptionalKeyInt(std::string_view text, std::string_view key, int& target) {
  std::string_view value;
  if (!FindValue(text, key, &value)) return false;
  if (!IsBlankValue(value)) target = ValueAsInt(value);
  return true;
}

// Fills target[1..count] from the first count items; extra items are ignored. Element 0 copies the
// last value, not the first.
void ReadNumberList(std::string_view value, double* target, int count) {
  std::vector<std::string_view> items = Items(value, ",");
  if (count < 1 || items.size() < static_cast<std::size_t>(count)) Unreadable();
  for (int i = 1; i <= count; ++i) {
    if (!WordAsDouble(items[static_cast<std::size_t>(i - 1)], target[i])) Unreadable();
  }
  target[0] = target[count];
}

void ReadFixPointList(std::string_view text, std::string_view key, double* target, int count) {
  std::string_view value;
  if (!FindValue(text, key, &value)) Unreadable();
  ReadNumberList(value, target, count);
}

// Every item must be a whole integer; a single other item throws.
std::vector<int> ReadIntegerList(std::string_view value) {
  std::vector<int> numbers;
  for (std::string_view item : Items(value, ";,")) {
    int number = 0;
    if (!WordAsInt(item, number)) Unreadable();
    numbers.push_back(number);
  }
  return numbers;
}

std::vector<std::string_view> Words(std::string_view text) { return Items(text, ""); }

bool WordAsDouble(std::string_view word, double& value) {
  // The whole word must be one number: "1.5" passes, while "1.5x" returns false and leaves value
  // unchanged.
  if (word.empty() || DecimalLength(word, 0) != word.size()) return false;
  value = ConvertDecimal(word);
  return true;
}

bool WordAsInt(std::string_view word, int& value) {
  if (word.empty() || IntegerLength(word, 0) != word.size()) return false;
  value = ConvertInteger(word);
  return true;
}

void CopyName(std::string_view word, char* buffer, std::size_t size) {
  // The word needs room for its terminator, so it may hold at most size - 1 characters.
  if (word.empty() || word.size() >= size) Unreadable();
  std::memcpy(buffer, word.data(), word.size());
  buffer[word.size()] = '\0';
}

}  // namespace tablesyntax
