// The frame shared by the sections of the state file.
#include "framework/storagecontentfile.h"

#include <cmath>
#include <cstring>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"

namespace storagefile {

bool StoredValueMismatch(double stored, double current) {
  if (stored != 0.0) return std::fabs((stored - current) / stored) > 1e-5;
  return current != 0.0;
}

void ReportMismatch(DiagnosticsLog* log, int code, const std::string& what, double current,
                    double stored, const char* who) {
  Fatal(log, code, who, "error in storage file content reading ", what,
        ":\nvalue in actual control is:   ", current, "\nbut value in storage file is: ", stored,
        "\nPluvan throws...");
}

double ReadStoredNumber(std::FILE* file, DiagnosticsLog* log, const char* what,
                        const std::string& fileName) {
  double stored = 0.0;
  if (file == nullptr || std::fscanf(file, "%lf", &stored) != 1)
    Fatal(log, 71, "error in storage file content reading ", what,
          ":\nno number where the storage file ", fileName, " should hold one",
          "\nPluvan throws...");
  return stored;
}

std::string RestOfLine(std::FILE* file) {
  std::string rest;
  int c;
  while ((c = std::fgetc(file)) != EOF && c != '\n') rest.push_back(static_cast<char>(c));
  return rest;
}

bool FindLineContaining(std::FILE* file, const char* text) {
  for (;;) {
    if (std::feof(file)) return false;
    const int first = std::fgetc(file);
    if (first == EOF) return false;
    std::string line(1, static_cast<char>(first));
    if (first != '\n') line += RestOfLine(file);
    if (line.find(text) != std::string::npos) return true;
  }
}

}  // namespace storagefile
