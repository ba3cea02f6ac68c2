// Key readers of the special-output blocks (see specialoutputkeys.h).
#include "app/specialoutputkeys.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "framework/stringhelpers.h"

namespace specialoutput {

namespace {

// A key matches only as a whole word, so "ID" inside "GridID" is not taken for the key "ID";
// letters, digits and '_' join a word.
bool WordCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Offset of the first non-blank character at or after `at`.
std::size_t SkipBlanks(const std::string& text, std::size_t at) {
  while (at < text.size() && Blank(text[at])) ++at;
  // Returns text.size() when only blanks remain, which the callers treat as "nothing follows".
  return at;
}

// Whether `word` stands at `at` as a word of its own, followed (after
// blanks) by `next`.
bool WordFollowedBy(const std::string& text, std::size_t at, const std::string& word, char next) {
  // The character before the match and the one after it must not continue a word; for example,
  // "Xcoords" inside "myXcoords =" fails here.
  if (at > 0 && WordCharacter(text[at - 1])) return false;
  const std::size_t end = at + word.size();
  if (end < text.size() && WordCharacter(text[end])) return false;
  const std::size_t after = SkipBlanks(text, end);
  return after < text.size() && text[after] == next;
}

// Tries every occurrence of the word in turn. When last is true, the final match wins; otherwise
// the first match wins. Returns npos when no occurrence qualifies.
std::size_t FindWord(const std::string& text, const std::string& word, char next, bool last) {
  std::size_t found = std::string::npos;
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    if (!WordFollowedBy(text, at, word, next)) continue;
    found = at;
    if (!last) break;
  }
  return found;
}

// The text between the "=" after the key and the next ";" (or the end).
std::string ValueText(const std::string& text, std::size_t keyAt) {
  // The match was checked to be followed by '=', so equals is found. Without a ';', end is npos
  // and the value runs to the end of the text.
  const std::size_t equals = text.find('=', keyAt);
  const std::size_t end = text.find(';', equals);
  return text.substr(equals + 1, end == std::string::npos ? std::string::npos : end - equals - 1);
}

// A blank or empty value gives an empty word.
std::string FirstWord(const std::string& value) {
  const std::size_t start = SkipBlanks(value, 0);
  std::size_t end = start;
  while (end < value.size() && !Blank(value[end])) ++end;
  return value.substr(start, end - start);
}

[[noreturn]] void Malformed(const std::string& key, const std::string& why) {
  throw MalformedBlock("[special_output]: " + key + ": " + why);
}

bool ParseInt(const std::string& word, int64_t* value) {
  if (word.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long parsed = std::strtoll(word.c_str(), &end, 10);
  // Rejects trailing characters (e.g. "12a") and values beyond long long, for which strtoll sets
  // errno.
  if (errno != 0 || end == nullptr || *end != '\0') return false;
  *value = parsed;
  return true;
}

bool ParseDouble(const std::string& word, double* value) {
  if (word.empty()) return false;
  char* end = nullptr;
  const double parsed = std::strtod(word.c_str(), &end);
  // Requires the whole word to be a number, so "1.5x" fails.
  if (end == nullptr || *end != '\0') return false;
  *value = parsed;
  return true;
}

template <class T, class Parse>
std::vector<T> ReadList(const std::string& text, const std::string& key, Parse parse) {
  std::vector<T> values;
  // Takes the last occurrence of the key. A missing key yields an empty list, not an error;
  // "Level" relies on this for entities without levels.
  const std::size_t at = FindKey(text, key, true);
  if (at == std::string::npos) return values;
  std::vector<std::string> pieces;
  SplitString(ValueText(text, at), " \t;,\r\n", pieces);
  for (const std::string& piece : pieces) {
    T value{};
    // One bad piece fails the whole key, e.g. "Xcoords = 1, a;" raises "\"a\" is no number".
    if (!parse(piece, &value)) Malformed(key, "\"" + piece + "\" is no number");
    values.push_back(value);
  }
  return values;
}

}  // namespace

std::size_t FindKey(const std::string& text, const std::string& key, bool last) {
  return FindWord(text, key, '=', last);
}

std::string ReadKeyString(const std::string& text, const std::string& key) {
  // Unlike the lists, this takes the first occurrence and raises MalformedBlock when the key is
  // absent.
  const std::size_t at = FindKey(text, key, false);
  if (at == std::string::npos) Malformed(key, "missing");
  return FirstWord(ValueText(text, at));
}

int64_t ReadKeyInt(const std::string& text, const std::string& key) {
  int64_t value = 0;
  if (!ParseInt(ReadKeyString(text, key), &value)) Malformed(key, "not an integer");
  return value;
}

std::vector<double> ReadKeyDoubles(const std::string& text, const std::string& key) {
  return ReadList<double>(text, key, ParseDouble);
}

std::vector<int64_t> ReadKeyInts(const std::string& text, const std::string& key) {
  return ReadList<int64_t>(text, key, ParseInt);
}

bool HasEntity(const std::string& text) {
  // Only "entity" followed, after blanks, by '{' starts an entity.
  return FindWord(text, "entity", '{', false) != std::string::npos;
}

std::string ExtractBraceBlock(std::string& text) {
  const std::size_t open = text.find('{');
  const std::size_t close = open == std::string::npos ? open : text.find('}', open);
  if (close == std::string::npos) Malformed("entity", "no block in braces");
  // The block keeps the closing '}' but not the opening '{'. With "a{ x=1; } entity{ y=2; }", it
  // is " x=1; }", and the erase leaves " entity{ y=2; }" for the next call.
  std::string block = text.substr(open + 1, close - open);
  text.erase(0, text.find('}') + 1);
  return block;
}

}  // namespace specialoutput
