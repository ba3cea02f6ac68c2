// The text syntax shared by the parameter tables of the control file
// ("[landuse_table]", "[soil_table]", "[multilayer_landuse]"): the count line,
// lines and brace blocks, keyed items (key "=" value ";") and the conversion
// of their values. Stateless: every table reader and record parser uses it.
//
// A parser that meets something it cannot read throws kTableEntryUnreadable
// without a log entry; the table reader catches every error of an entry and
// reports the whole entry with its own FATAL text and code.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tablesyntax {

// Raised by the parsers below; the table readers turn it into their own code.
inline constexpr int kTableEntryUnreadable = 29;
[[noreturn]] inline void EntryFails() { throw kTableEntryUnreadable; }

// White space as the C library's isspace sees it in the "C" locale.
inline bool IsSpaceChar(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Lines are read with a buffer of 1200 bytes: at most 1199 characters, the
// line end included in the text.
inline constexpr int kLineBufferSize = 1200;

// Reads the next line (at most 1199 characters, with its line end) into
// `line`. False at the end of the file.
bool ReadLine(std::FILE* stream, std::string& line);

// Reads the entry count: the first value after the current position, as a
// decimal integer, then skips the rest of its line. False when no integer
// can be read there; a negative count is returned as read.
bool ReadCount(std::FILE* stream, int& count);

// The number of lines (as ReadLine reads them) that follow the current
// position, counted up to `most`; the position stays where it was. Every
// entry of a table takes a line at least, so a table reader makes room for
// this many entries, not for a count beyond what the file holds: its
// reading meets the end of the file before it needs more.
int LinesAhead(std::FILE* stream, int most);

// Appends lines to `text` while it holds no "}" (a "}" already in `text`
// ends the block at once). The "}" ends the block even with more text after
// it on its line. False when the file ends first.
bool GatherBlock(std::FILE* stream, std::string& text);

// The text from the first "{" on (the whole text when it has none): the part
// of a block in which the land-use and soil tables search their keys.
std::string_view FromOpeningBrace(std::string_view text);

// Which occurrence of a key marks its item: the first, or the last (the
// soil table's per-horizon lists).
enum class Occurrence { First, Last };

// Finds the item of `key`: its first (or last) occurrence as a substring of
// `text`; the value is what stands between the first "=" and the first ";"
// after the key's first character. False when the key does not occur. A key
// without "=" or ";" after it, or with ";" before "=", cannot be taken:
// throws.
bool FindValue(std::string_view text, std::string_view key, std::string_view* value,
               Occurrence occurrence = Occurrence::First);

// True when the value holds only blanks, tabs and line ends.
bool IsBlankValue(std::string_view value);

// The decimal number at the start of the value (leading white space
// skipped); it ends at the first character that cannot belong to it, so
// "12 mm" is 12. A value that does not start with a number is 0.
double ValueAsDouble(std::string_view value);
// The same for a decimal integer: it stops at a decimal point, so "3.7" is 3.
// An integer beyond the range of int cannot be taken: throws.
int ValueAsInt(std::string_view value);
// True when the value starts (after white space) with a decimal integer.
bool StartsWithInteger(std::string_view value);

// Keyed values of a required key: absent, or not takeable, throws; a blank
// value leaves the target unchanged.
void ReadKeyDouble(std::string_view text, std::string_view key, double& target);
void ReadKeyInt(std::string_view text, std::string_view key, int& target);
// Keyed values of an optional key: absent leaves the target unchanged (it
// holds the default); otherwise as the required form. True when present.
bool ReadOptionalKeyDouble(std::string_view text, std::string_view key, double& target);
bool ReadOptionalKeyInt(std::string_view text, std::string_view key, int& target);

// A list of numbers: items separated by blanks, tabs, line ends or ",".
// Sets target[1..count] to the first `count` items, then target[0] =
// target[count] (the value that wraps around the year). Fewer than `count`
// items, or an item that is not a whole number, throws.
void ReadNumberList(std::string_view value, double* target, int count);
// The key's list (absent throws) into target[0..count] as above.
void ReadFixPointList(std::string_view text, std::string_view key, double* target, int count);

// A list of integers whose items are separated by blanks, tabs, line ends,
// ";" or ",": every item must be a whole decimal integer, else throws.
std::vector<int> ReadIntegerList(std::string_view value);

// The whitespace-separated words of a text, in order.
std::vector<std::string_view> Words(std::string_view text);

// A whole word read as a number: false unless every character belongs to it.
bool WordAsDouble(std::string_view word, double& value);
bool WordAsInt(std::string_view word, int& value);

// Copies a name into a buffer of `size` bytes; a name that does not fit
// (size - 1 characters at most) or is empty throws.
void CopyName(std::string_view word, char* buffer, std::size_t size);

}  // namespace tablesyntax
