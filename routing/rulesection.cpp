// Rule sections in the control file.
#include "routing/rulesection.h"

#include <cstring>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"

namespace routing {

// Rewinds, then reads one line at a time and compares the line's first blank-delimited word with
// `section`. On a match the stream stays just past that line's newline, so the next read starts at
// the section body. A null file or reaching end of file without a match ends in error 34.
void FindRuleSection(std::FILE* control, const std::string& section, DiagnosticsLog* log) {
  if (control != nullptr) {
    std::rewind(control);
    std::string line;
    int c = 0;
    while (c != EOF) {
      line.clear();
      while ((c = std::fgetc(control)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
      // Leading blanks, tabs and carriage returns are skipped so indented headers and CRLF files
      // still match; blank lines are passed over.
      const size_t start = line.find_first_not_of(" \t\r");
      if (start == std::string::npos) continue;
      const size_t end = line.find_first_of(" \t\r", start);
      // The whole word must equal `section`, so "[x_1]" does not match a line starting "[x_12]".
      if (line.compare(start, end == std::string::npos ? std::string::npos : end - start,
                       section) == 0) {
        return;
      }
    }
  }
  Fatal(log, 34, "section ", section, " not found in control file");
}

void ReadRuleSection(std::FILE* control, const std::string& section, bool reservoir,
                     RuleTable* table, DiagnosticsLog* log) {
  // Everything from just after the header line to the end of the file is read into `text` and
  // handed to the parser.
  FindRuleSection(control, section, log);
  std::string text;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, control)) > 0) text.append(buffer, n);
  const RuleParseOutcome out = ParseRuleSection(text, reservoir, table);
  if (!out.refusal.empty()) {
    Fatal(log, 17, "error in control file, section ", section, ": ", out.refusal);
  }
  // Without a log the warning is dropped, but the keyword's value still applies.
  if (!out.lastLineKeyword.empty() && log != nullptr) {
    *log << "WARNING: section " << section << ": \"" << out.lastLineKeyword
         << "\" stands on the last line of the control file without a line end; it is read "
            "and applies"
         << kEndEntry;
  }
}

}  // namespace routing
