// Text helpers: tokenising with quotes, substring position, in-place cut.
#include "framework/stringhelpers.h"

#include <cstring>

int64_t SplitString(const std::string& text, const std::string& delimiters,
                    std::vector<std::string>& tokens) {
  const bool quotesAreDelimiters = delimiters.find('"') != std::string::npos;
  auto isDelimiter = [&](char c) { return delimiters.find(c) != std::string::npos; };
  const std::size_t n = text.size();
  std::size_t pos = 0;
  while (pos < n && isDelimiter(text[pos])) ++pos;
  while (pos < n) {
    std::size_t end;  // one past the token's last character
    if (text[pos] == '"' && !quotesAreDelimiters) {
      end = n;
      for (std::size_t i = pos + 1; i < n; ++i) {
        if (text[i] != '"') continue;
        bool escaped = i >= 1 && text[i - 1] == '\\' && !(i >= 2 && text[i - 2] == '\\');
        if (!escaped) {
          end = i + 1;
          break;
        }
      }
    } else {
      end = pos;
      while (end < n && !isDelimiter(text[end])) ++end;
    }
    tokens.push_back(text.substr(pos, end - pos));
    // The character right after a token is a delimiter in well-formed input
    // and is passed over unexamined.
    pos = end + 1;
    while (pos < n && isDelimiter(text[pos])) ++pos;
  }
  return static_cast<int64_t>(tokens.size());
}

int32_t FindSubstringPos(const char* text, const char* pattern) {
  const char* hit = std::strstr(text, pattern);
  return hit == nullptr ? 0 : static_cast<int32_t>(hit - text);
}

char* KeepSubstring(char* buffer, int32_t start, int32_t len) {
  if (start < 0 || len < 0) return buffer;
  const std::size_t length = std::strlen(buffer);
  // Never write past the text's own terminating zero: the kept stretch is
  // clipped to what the text holds.
  if (static_cast<std::size_t>(start) >= length) {
    buffer[0] = '\0';
    return buffer;
  }
  std::size_t keep = std::min<std::size_t>(static_cast<std::size_t>(len) + 1, length - start);
  std::memmove(buffer, buffer + start, keep);
  buffer[keep] = '\0';
  return buffer;
}

void SkipRestOfLine(std::FILE* stream) {
  int c;
  while ((c = std::fgetc(stream)) != EOF && c != '\n') {
  }
}
