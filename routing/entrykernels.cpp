// Reading the reservoir and abstraction entries of a routing description.
#include "routing/entrykernels.h"

#include <sstream>

namespace routing {

namespace {

// Words that open an entry. EntryEnd ends an entry at the earliest of them found at or after from,
// or at the block's end when none is found.
constexpr std::string_view kKeywords[] = {"TG", "OL", "SUMTRIB", "ZL", "AL", "SP"};

// A formatted stream over the entry that can move past a word. Once a move
// or a read fails, the stream stays failed and nothing more is read.
class EntryStream {
 public:
  // The stream reads a copy of the text, while text_ only views the caller's text, which must
  // outlive the stream.
  explicit EntryStream(std::string_view text) : text_(text), in_(std::string(text)) {}

  // Moves past the next `word`; false (and failed) when there is none.
  bool MovePast(std::string_view word) {
    if (!in_) return false;
    const std::streamoff at = in_.tellg();
    // Once a read has reached the end of the text, tellg reports -1, so the search starts at the
    // end and finds nothing.
    const size_t found = text_.find(word, at < 0 ? text_.size() : static_cast<size_t>(at));
    if (found == std::string_view::npos) {
      in_.setstate(std::ios::failbit);
      return false;
    }
    in_.seekg(static_cast<std::streamoff>(found + word.size()));
    return true;
  }

  template <class T>
  bool Read(T* value) {
    if (!in_) return false;
    // A failed read leaves *value as it was, so a missing field keeps its default.
    T v{};
    if (!(in_ >> v)) return false;
    *value = v;
    return true;
  }

  bool Good() const { return static_cast<bool>(in_); }

 private:
  std::string_view text_;
  std::istringstream in_;
};

// Keeps what stands before the first ')': "intern)" becomes "intern".
std::string CutAtParenthesis(std::string word) {
  const size_t p = word.find(')');
  if (p != std::string::npos) word.resize(p);
  return word;
}

}  // namespace

size_t EntryEnd(std::string_view block, size_t from) {
  size_t end = block.size();
  for (const std::string_view k : kKeywords) {
    const size_t at = block.find(k, from);
    if (at != std::string_view::npos && at < end) end = at;
  }
  return end;
}

std::string ParseReservoirEntry(std::string_view entry, ReservoirEntry* out) {
  EntryStream in(entry);
  // Returns the first key not found ("file", "V0" or "C0") and an empty string when all three are
  // there; the nine C0 values go to c0[1] to c0[9].
  if (!in.MovePast("file")) return "file";
  in.MovePast("=");
  in.Read(&out->file);
  if (!in.Good() || !in.MovePast("V0")) return "V0";
  in.MovePast("=");
  in.Read(&out->v0);
  if (!in.Good() || !in.MovePast("C0")) return "C0";
  in.MovePast("=");
  for (int t = 1; t <= 9; ++t) in.Read(&out->c0[t]);
  // A missing "dTmin" (or one after a failed read) keeps the default.
  if (in.Good() && entry.find("dTmin") != std::string_view::npos && in.MovePast("dTmin")) {
    in.MovePast("=");
    in.Read(&out->dTmin);
  }
  return "";
}

void ParseAbstractionEntry(std::string_view entry, AbstractionEntry* out) {
  EntryStream in(entry);
  in.MovePast("=");
  in.Read(&out->modeWord);
  out->modeWord = CutAtParenthesis(out->modeWord);
  const std::string& w = out->modeWord;
  if (w == "intern") {
    out->mode = 3;
  } else if (w == "extern") {
    out->mode = 4;
    in.Read(&out->outputFile);
  } else if (w == "from_file") {
    out->mode = 5;
    // Reads the input file after input_file=, then the column and the output file, each after the
    // next '='.
    in.MovePast("input_file");
    in.MovePast("=");
    in.Read(&out->inputFile);
    in.MovePast("=");
    in.Read(&out->column);
    in.MovePast("=");
    in.Read(&out->outputFile);
  } else if (w == "intern_with_rule") {
    out->mode = 6;
  } else if (w == "extern_with_rule") {
    out->mode = 7;
    in.Read(&out->outputFile);
  } else if (w == "intern_with_rule_from_reservoir") {
    out->mode = 8;
  } else {
    // An unknown word sets mode 0 and returns before any other field is read.
    out->mode = 0;
    return;
  }
  out->outputFile = CutAtParenthesis(out->outputFile);
  out->inputFile = CutAtParenthesis(out->inputFile);
  if (out->mode == 3 || out->mode == 4) {
    std::string unit;
    in.Read(&out->qmin);
    in.Read(&out->fraction);
    in.Read(&out->qmax);
    // The unit is the word after qmax. "m^3/s", "m3/s" or "m3s" anywhere in it marks the limits as
    // m3/s, and any other word leaves limitsInM3s false.
    in.Read(&unit);
    unit = CutAtParenthesis(unit);
    out->limitsInM3s = unit.find("m^3/s") != std::string::npos ||
                       unit.find("m3/s") != std::string::npos ||
                       unit.find("m3s") != std::string::npos;
  }
}

}  // namespace routing
