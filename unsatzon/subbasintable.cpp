// The transposed per-sub-basin parameter table; see subbasintable.h.
#include "unsatzon/subbasintable.h"

#include "framework/fatal.h"

const char* const kSubbasinTableHelp =
    "\npossible error by using the same parameters\nfor groups of subbasins:\nat least the "
    "first AND the last subbasin code have\nto be specified with all their parameters like "
    "this:\n(if the smallest code is 1 and the largest code is 8)\n1\t8\n3\t3\n8\t8\n14\t14\n"
    "0.4\t0.4\n0.01\t0.01\n0.1\t0.1\n..\t..\nThen, to all subcatchments with zone-codes ranging "
    "from 1 to 7 the \nparameters of subbasin 1 will be assigned!";

namespace {

// Reads and drops characters up to and including the next newline, or to the end of the file, so
// that anything standing after the last number of a line is ignored and the next fscanf starts on
// the following line.
void SkipRestOfLine(std::FILE* stream) {
  int c = 0;
  while ((c = std::fgetc(stream)) != EOF && c != '\n') {
  }
}

}  // namespace

std::vector<bool> ReadSubbasinTable(std::FILE* f, DiagnosticsLog* log, const std::string& module,
                                    const std::string& controlFile, const ZoneRecord* records,
                                    int32_t n, int32_t highestCode, const int32_t* indexOfCode,
                                    const std::vector<SubbasinTableRow>& rows) {
  const char* head = "\n-----------------error------------\n";
  const auto count = static_cast<std::size_t>(n);
  // Indexed by sub-basin index 1..n, with index 0 unused; the code checks below make listed[1]
  // true whenever the loop ends.
  std::vector<bool> listed(count + 1, false);
  int32_t position = 0;
  int32_t previous = 0;
  // Ends only when the highest code is read: the indices must rise strictly, so a table that never
  // reaches it stops at a read error or at a code that does not ascend.
  for (;;) {
    ++position;
    int code = 0;
    if (std::fscanf(f, "%d", &code) != 1)
      Fatal(log, 10, head, "error reading code[", position, "] for ", module, kSubbasinTableHelp);
    // The range test comes before indexOfCode[code] is read; a zero entry marks a code that no
    // sub-basin has.
    if (code < 1 || code > highestCode || indexOfCode[code] == 0)
      Fatal(log, 10, head, "error! there is no code ", code, " (from ", controlFile,
            ") for a subbasin in ", module, kSubbasinTableHelp);
    // A sub-basin left out takes the values of the listed one before it in
    // index order: codes out of order would give values to the wrong ones.
    const int32_t index = indexOfCode[code];
    // Example: sub-basins with codes 1, 3, 8 and 14 (indices 1..4) and a code row "1 14" list
    // indices 1 and 4. Codes 3 and 8 then copy index 1's values in the loop below.
    if ((position == 1 && index != 1) || (position > 1 && index <= previous))
      Fatal(log, 10, head, "error! code ", code, " (from ", controlFile, ") for a subbasin in ",
            module, position == 1 ? " is not the smallest subbasin code" : " is not ascending",
            kSubbasinTableHelp);
    previous = index;
    listed[static_cast<std::size_t>(index)] = true;
    if (code == highestCode) break;
  }
  SkipRestOfLine(f);

  for (const SubbasinTableRow& row : rows) {
    std::vector<double>& values = *row.values;
    values.assign(count + 1, 0.0);
    for (std::size_t i = 1; i <= count; ++i) {
      if (!listed[i]) {
        // Never reached for i = 1, because index 1 is always listed, so values[i - 1] is a value
        // already read or copied.
        values[i] = values[i - 1];
        continue;
      }
      const auto code = static_cast<int32_t>(records[i].code);
      double v = 0.0;
      if (std::fscanf(f, "%lf", &v) != 1)
        Fatal(log, 10, head, row.readError, code, "] for ", module, kSubbasinTableHelp, row.tail);
      values[i] = row.convert ? row.convert(v, code) : v;
    }
    SkipRestOfLine(f);
  }
  return listed;
}
