// schneemodellklasse: the "[snow_model]" section of the state file, which
// carries the contents of the glacier runoff reservoirs of every sub-basin
// from the end of one run to the start of the next. Numbers are written
// with 17 significant digits, so that a run continues exactly where the
// one before ended.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridfilehelpers.h"
#include "framework/stringhelpers.h"
#include "snow/schneemodellklasse.h"

namespace {

// Logged after each warning that ends the reading early, so the glacier reservoirs keep their
// initial values instead of stored ones.
constexpr const char* kColdStart = "WARNING: glacier model will be run with cold start initialization values";

}  // namespace

// The file name is stored before the readMode 0 and reservoir checks, so WriteStorageSection has a
// name even when nothing is read. Inactive models, readMode 2 or 4, and a null or empty name leave
// it unset.
void schneemodellklasse::ReadStorageSection(const char* fileName, int32_t readMode) {
  if (flowControl == 0) return;
  if (readMode == 2 || readMode == 4 || fileName == nullptr || fileName[0] == '\0') return;
  // The name must be shorter than kTextBufferSize so the copy below keeps its terminator; a name
  // of exactly that length is fatal.
  if (std::strlen(fileName) >= static_cast<std::size_t>(kTextBufferSize))
    Fatal(log, 17, "file name longer than 1200 characters: ", fileName);
  // Allocated once; later calls overwrite the same buffer.
  if (stateFileName == nullptr)
    stateFileName = static_cast<char*>(CheckedCalloc(kTextBufferSize, 1));
  std::snprintf(stateFileName, kTextBufferSize, "%s", fileName);
  // Without glaciers there is nothing to read.
  if (readMode == 0 || Qice == nullptr || Qfirn == nullptr || Qsnow == nullptr) return;

  // Read from the input directory, while WriteStorageSection writes to the output directory.
  const std::string path = PrefixedPath(inputDirectory, stateFileName, log);
  stateFile = std::fopen(path.c_str(), "r");
  if (stateFile == nullptr) {
    *log << "WARNING: in snow/glacier model: error opening storage content file " << path
         << kEndEntry;
    *log << kColdStart << kEndEntry;
    return;
  }
  // The file is closed on every way out, a mismatch included.
  struct Closer {
    // A reference to the member, so the member itself is reset to nullptr and ReadStoredNumber
    // then fails instead of reading a closed stream.
    std::FILE*& file;
    ~Closer() {
      std::fclose(file);
      file = nullptr;
    }
  } closer{stateFile};
  char text[kTextBufferSize];
  bool found = false;
  // The first line containing "snow_model" anywhere counts as the section header.
  while (!found && std::fgets(text, kTextBufferSize, stateFile) != nullptr)
    found = std::strstr(text, "snow_model") != nullptr;
  if (!found) {
    *log << "WARNING: in snow/glacier model: [snow_model] not found in storage content file "
         << path << kEndEntry;
    *log << kColdStart << kEndEntry;
    return;
  }
  const double count = ReadStoredNumber("number of subbasins");
  SkipRestOfLine(stateFile);
  // The count is read as a double and compared exactly with subbasinCount.
  if (count != subbasinCount) ReportStorageMismatch("number of subbasins", subbasinCount, count);
  // Each sub-basin i from 1 has three lines in the order ice, firn, snow. This is the order
  // WriteStorageSection uses. The arrays are indexed from 1.
  for (int32_t i = 1; i <= subbasinCount; ++i)
    for (double* reservoir : {Qice, Qfirn, Qsnow}) {
      int code = 0;
      // A missing code is reported as 0.
      if (std::fscanf(stateFile, "%d", &code) != 1 || code != i)
        ReportStorageMismatch("subbasin code", i, code);
      reservoir[i] = ReadStoredNumber("reservoir content");
      SkipRestOfLine(stateFile);
    }
}

// Compares the next number of the state file with the value of the run:
// relative to the stored value, or exactly when that is 0.
void schneemodellklasse::CheckStoredValue(double* control, const char* label) {
  const double stored = ReadStoredNumber(label);
  // Example: a stored 100 against a control of 100.0005 gives 5e-6, which matches. A control of
  // 100.01 gives 1e-4, which is a mismatch.
  const bool differs =
      stored != 0.0 ? std::fabs((stored - *control) / stored) > 1e-5 : *control != 0.0;
  if (differs) ReportStorageMismatch(label, *control, stored);
}

double schneemodellklasse::ReadStoredNumber(const char* label) {
  double stored = 0.0;
  // A failed scan is fatal, so a short or garbled file never yields a silent 0.
  if (stateFile == nullptr || std::fscanf(stateFile, "%lf", &stored) != 1)
    Fatal(log, 71, "(snow model) error in storage file content reading ", label,
          ":\nno number in the storage file ", std::string(stateFileName ? stateFileName : ""),
          "\nPluvan throws...");
  return stored;
}

void schneemodellklasse::ReportStorageMismatch(const char* label, double control, double stored) {
  Fatal(log, 71, "(snow model) error in storage file content reading ", label,
        ":\nvalue in actual control is:   ", control, "\nbut value in storage file is: ", stored,
        "\nPluvan throws...");
}

void schneemodellklasse::WriteStorageSection(bool append) {
  // Nothing is written unless ReadStorageSection remembered a file name. Mode "w" truncates the
  // file, while "a" lets the section follow other sections.
  if (stateFileName == nullptr) return;
  const std::string path = PrefixedPath(outputDirectory, stateFileName, log);
  std::FILE* file = std::fopen(path.c_str(), append ? "a" : "w");
  if (file == nullptr) {
    *log << "WARNING: couldn´t open file \"" << path
         << "\" \n(write access error): the [snow_model] section of the state file is not "
            "written"
         << kEndEntry;
    return;
  }
  bool written = std::fprintf(file, "[snow_model]\n%d (number of subasins)\n", subbasinCount) > 0;
  const struct {
    const double* values;
    const char* text;
  } reservoirs[] = {{Qice, "(TG code and Qice_slr value)"},
                    {Qfirn, "(TG code and Qfirn_slr value)"},
                    {Qsnow, "(TG code and Qsnow_slr value)"}};
  // The loop stops at the first failed line. %.17g lets the reader recover the same double.
  for (int32_t i = 1; i <= subbasinCount && written; ++i)
    for (const auto& r : reservoirs)
      written = written &&
                std::fprintf(file, "%d\t%.17g%s\n", i, r.values != nullptr ? r.values[i] : 0.0,
                             r.text) > 0;
  written = written && std::fprintf(file, "\n") > 0;
  // Closing is checked on its own, because buffered output can fail only at fclose.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed)
    *log << "WARNING: error writing the [snow_model] section of the state file \"" << path
         << "\": the section is incomplete" << kEndEntry;
}
