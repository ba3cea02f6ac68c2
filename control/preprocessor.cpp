// Control-file pre-processor: "$set" symbols, "#" comments and "//" joins.
// Rank 0 writes the copy "<control file>.$$$" once per run; every object of
// the run then reads that copy.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "control/defaultini.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"

namespace {

constexpr std::size_t kWordChars = 99;  // first and third word of a "$set" line
// A text needs at most one replacement per "$" it holds; symbols whose values
// bring new "$" tokens back in a circle would go on for ever.
constexpr int kMaxReplacements = 10000;

const char kRule[] = "\n-----------------------------------------------------------\n";

struct FileCloser {
  void operator()(std::FILE* file) const {
    if (file != nullptr) std::fclose(file);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Closes a file and reports failure (error 11).
void CloseChecked(File& file, const char* name, DiagnosticsLog* log) {
  std::FILE* raw = file.release();
  const bool failed = std::ferror(raw) != 0;
  if (std::fclose(raw) != 0 || failed) Fatal(log, 11, "error closing ", name);
}

// Reads one line with its line end (when it has one); false at the end of the
// file. tooLong tells whether the line holds more than kControlLineChars
// characters besides its line end.
bool ReadLine(std::FILE* file, std::string& line, bool& tooLong) {
  line.clear();
  int c;
  while ((c = std::fgetc(file)) != EOF) {
    line.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  if (line.empty()) return false;
  const std::size_t content = line.size() - (line.back() == '\n' ? 1 : 0);
  tooLong = content > kControlLineChars;
  return true;
}

std::size_t ContentLength(const std::string& text) {
  return text.size() - (!text.empty() && text.back() == '\n' ? 1 : 0);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A line that holds nothing but a comment (maybe indented) defines nothing
// and leaves no line in the copy: an empty line there would end a block of
// key lines early.
bool IsCommentLine(const std::string& line) {
  std::size_t i = 0;
  while (i < line.size() && IsBlank(line[i])) ++i;
  return i < line.size() && line[i] == '#';
}

// The first four words of a line (runs of characters without white space).
void SplitWords(const std::string& text, std::string words[4]) {
  std::size_t i = 0;
  for (int w = 0; w < 4; ++w) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    const std::size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    words[w] = text.substr(start, i - start);
  }
}

// A value that reads completely as one number ("1440", "0.5") is not
// reported when another symbol has it too.
bool IsNumber(const std::string& value) {
  if (value.empty()) return false;
  char* end = nullptr;
  errno = 0;
  std::strtod(value.c_str(), &end);
  return end != value.c_str() && *end == '\0';
}

bool MayCollide(const std::string& value) {
  static const char* const kSpecial[] = {"inf", "nan", "INF", "NAN", "Inf", "Nan"};
  for (const char* word : kSpecial)
    if (value.find(word) != std::string::npos) return false;
  return !IsNumber(value);
}

}  // namespace

std::string& defaultini::SubstituteSymbols(std::string& text, long lineNumber,
                                           const SymbolTable& symbols, int count,
                                           std::size_t limit) {
  // The comment starts at "#" and takes the blank or tab before it along;
  // every character of a value written directly before "#" stays. A "#" at
  // the very start of a text is not a comment.
  const std::size_t hash = text.find('#');
  if (hash != std::string::npos && hash > 0) {
    const bool lineEnd = text.find('\n', hash) != std::string::npos;
    text.erase(IsBlank(text[hash - 1]) ? hash - 1 : hash);
    if (lineEnd) text.push_back('\n');
  }
  if (text.find("$set") != std::string::npos) return text;

  int replacements = 0;
  std::size_t dollar;
  while ((dollar = text.find('$')) != std::string::npos) {
    std::size_t end = dollar;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    std::string token = text.substr(dollar, end - dollar);
    const std::size_t join = token.find("//");
    if (join != std::string::npos) token.resize(join);
    const std::size_t semicolon = token.find(';');
    if (semicolon != std::string::npos) token.resize(semicolon);

    int found = -1;
    for (int i = 0; i < count; ++i) {
      if (symbols.names[i] == token) {
        found = i;
        break;
      }
    }
    if (found < 0)
      Fatal(log, 17, "\n-----------------------------------------------------------",
            "\npossible error in control file!\n", "undefined symbol at line ", lineNumber,
            ":\n", text, "\n", kRule);
    if (++replacements > kMaxReplacements)
      Fatal(log, 17, "error in control file: the symbols at line ", lineNumber,
            " refer to each other without end:\n", text);
    text.replace(dollar, token.size(), symbols.values[found]);
    if (ContentLength(text) > limit)
      Fatal(log, 17, "error in control file: line ", lineNumber,
            " is too long after its symbols are replaced (a symbol value holds at most ",
            kSymbolTextChars, " characters, a line ", kSubstitutedLineChars, ")");
  }

  std::size_t join;
  while ((join = text.find("//")) != std::string::npos) text.erase(join, 2);
  return text;
}

void defaultini::PreprocessControlFile(const char* inputName, char* outputName) {
  *log << "compiling symbols in control file " << inputName << kEndEntry;
  static const char kCopyEnding[] = ".$$$";
  if (std::strlen(inputName) + sizeof kCopyEnding - 1 > static_cast<std::size_t>(kTextBufferSize - 1))
    Fatal(log, 28, "error opening ", inputName, kCopyEnding,
          " (the name is longer than 1200 characters)");
  std::snprintf(outputName, kTextBufferSize, "%s%s", inputName, kCopyEnding);

  File input(std::fopen(inputName, "r"));
  if (!input) Fatal(log, 28, "error opening ", inputName);

  // First pass: collect the symbols.
  SymbolTable symbols;
  std::string raw;
  bool tooLong = false;
  long lineNumber = 0;
  while (ReadLine(input.get(), raw, tooLong)) {
    ++lineNumber;
    if (tooLong)
      Fatal(log, 17, "error in control file: line ", lineNumber, " of ", inputName,
            " is longer than ", kControlLineChars, " characters");
    if (IsCommentLine(raw)) continue;
    const std::string work = " " + raw;
    if (work.find("$set") == std::string::npos) continue;

    std::string words[4];
    SplitWords(work, words);
    if (words[0].size() > kWordChars || words[2].size() > kWordChars)
      Fatal(log, 17, "error in control file: a word of the \"$set\" line ", lineNumber,
            " is longer than ", kWordChars, " characters");
    if (words[1].size() > kSymbolTextChars || words[3].size() > kSymbolTextChars)
      Fatal(log, 17, "error in control file: the symbol name or value at line ", lineNumber,
            " is longer than ", kSymbolTextChars, " characters");
    if (static_cast<int>(symbols.names.size()) >= kMaxSymbols)
      Fatal(log, 17, "error in control file: more than ", kMaxSymbols,
            " symbols defined (line ", lineNumber, ")");

    // The value may use the symbols of earlier lines; one that refers to the
    // symbol it defines is an undefined symbol, not an endless expansion.
    std::string value = words[3];
    const int earlier = static_cast<int>(symbols.names.size());
    SubstituteSymbols(value, lineNumber, symbols, earlier, kSymbolTextChars);
    if (earlier > 0 && MayCollide(value)) {
      for (int j = 0; j < earlier; ++j) {
        if (symbols.values[j] != value) continue;
        *log << "INFO: \n------------------------ WARNING --------------------------"
             << "\npossible error in control file!\n"
             << "content of symbol " << symbols.names[j] << " is the same as symbol " << words[1]
             << ", \n (which is: " << symbols.values[j] << ").\n"
             << "this may lead to collusions!" << kRule << kEndEntry;
      }
    }
    symbols.names.push_back(words[1]);
    symbols.values.push_back(value);
  }

  if (std::fseek(input.get(), 0, SEEK_SET) != 0) Fatal(log, 28, "error rewinding ", inputName);
  std::clearerr(input.get());

  File output(std::fopen(outputName, "w"));
  if (!output) Fatal(log, 28, "error opening ", outputName);

  // Second pass: write every line with its symbols replaced; "$set" lines
  // and comment lines stay out.
  const int count = static_cast<int>(symbols.names.size());
  lineNumber = 0;
  while (ReadLine(input.get(), raw, tooLong)) {
    ++lineNumber;
    if (IsCommentLine(raw)) continue;
    std::string work = " " + raw;
    SubstituteSymbols(work, lineNumber, symbols, count, kSubstitutedLineChars + 1);
    if (work.size() > 1 && work[1] == '$') continue;
    std::fwrite(work.data() + 1, 1, work.size() - 1, output.get());
  }

  CloseChecked(input, inputName, log);
  CloseChecked(output, outputName, log);
}
