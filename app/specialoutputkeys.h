// Readers of the "key = value;" items of a "[special_output]" block and the
// cutting of its brace blocks. A key counts where it stands as a word of its
// own followed by "=", so that a key inside another item's value (an ID that
// holds "Level", a file name that holds "ID") is not taken for it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace specialoutput {

// A key that is missing, or a value that cannot be read, in a block.
class MalformedBlock : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Offset of the first (or last) occurrence of `key` as an item key in
// `text`; npos when it has none.
std::size_t FindKey(const std::string& text, const std::string& key, bool last);

// The first blank-delimited word of the value of the key's first
// occurrence ("" for an empty value). Missing key: MalformedBlock.
std::string ReadKeyString(const std::string& text, const std::string& key);
// The value of the key's first occurrence read as one integer.
int64_t ReadKeyInt(const std::string& text, const std::string& key);
// The list value of the key's last occurrence, cut at tabs, blanks, ";"
// and ","; empty when the key does not occur. A piece that is no number:
// MalformedBlock.
std::vector<double> ReadKeyDoubles(const std::string& text, const std::string& key);
std::vector<int64_t> ReadKeyInts(const std::string& text, const std::string& key);

// True when the text holds the word "entity" followed by "{".
bool HasEntity(const std::string& text);
// The text after the first "{" up to and including the next "}"; `text`
// keeps what follows its first "}". Without such a pair: MalformedBlock.
std::string ExtractBraceBlock(std::string& text);

}  // namespace specialoutput
