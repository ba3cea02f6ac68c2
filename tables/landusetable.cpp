// Reading "[landuse_table]": the count line, then per entry a block (head
// line with a method word, "method" and "{", up to the line with "}") or one
// line of values.
#include "tables/landusetable.h"

#include <memory>
#include <new>
#include <string>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/modelobject.h"
#include "tables/landuserecord.h"
#include "tables/tablesyntax.h"

namespace {

constexpr int kLanduseTableError = 29;

// The method word that makes the line a block head, or null. The words are
// tested in this order and the first that the line holds decides.
const char* BlockMethodWord(const std::string& line) {
  static constexpr const char* kWords[] = {"VariableDayCount", "DynamicPhenology_1",
                                           "DynamicPhenology_2", "DynamicPhenology_3",
                                           "DynamicPhenology_4"};
  if (line.find("method") == std::string::npos || line.find('{') == std::string::npos)
    return nullptr;
  for (const char* word : kWords)
    if (line.find(word) != std::string::npos) return word;
  return nullptr;
}

}  // namespace

LanduseRecord* ReadLanduseTableSection(modelobject& owner, int soilModelVariant) {
  DiagnosticsLog* log = owner.log;
  owner.FindSection("[landuse_table]", true);
  std::FILE* stream = owner.controlFile;
  int count = 0;
  if (!tablesyntax::ReadCount(stream, count))
    Fatal(log, kLanduseTableError,
          "landuse table: the number of land-use classes (first value after [landuse_table]) "
          "could not be read");
  if (count < 0)
    Fatal(log, kLanduseTableError,
          "landuse table: the number of land-use classes is negative: ", count);

  // Room for the classes that the rest of the file can hold: the reading
  // below ends there.
  const int room = tablesyntax::LinesAhead(stream, count);
  std::unique_ptr<LanduseRecord[]> table(new (std::nothrow)
                                             LanduseRecord[static_cast<std::size_t>(room) + 1]);
  if (!table) owner.MemoryError(kLanduseTableError);
  table[0].code = count;
  for (int k = 1; k <= room; ++k) table[k].code = k;

  std::string line;
  for (int k = 1; k <= count; ++k) {
    if (!tablesyntax::ReadLine(stream, line))
      Fatal(log, kLanduseTableError, "landuse table: the control file ends after ", k - 1, " of ",
            count, " land-use classes");
    LanduseRecord& record = table[k];
    if (const char* word = BlockMethodWord(line)) {
      if (!tablesyntax::GatherBlock(stream, line))
        Fatal(log, kLanduseTableError, "landuse table: the block of land-use class ", k,
              " is not closed by \"}\" before the end of the control file\n", line);
      try {
        record.ParseBlockEntry(log, line, word);
      } catch (...) {
        Fatal(log, kLanduseTableError, "landuse table code ", record.code,
              ": some values could not be read\n",
              std::string(tablesyntax::FromOpeningBrace(line)));
      }
    } else {
      try {
        record.ParseOneLineEntry(log, line, soilModelVariant);
      } catch (...) {
        Fatal(log, kLanduseTableError, "landuse table code ", record.code,
              ": some values could not be read\n", line);
      }
    }
  }

  // The table-wide days of the vegetation balances: the first entry that
  // gives one (a day of at least 1).
  table[0].JDVegetationResetForBalance = 1;
  table[0].JDVegetationWriteForBalance = 365;
  for (int k = count; k >= 1; --k) {
    if (table[k].JDVegetationResetForBalance >= 1)
      table[0].JDVegetationResetForBalance = table[k].JDVegetationResetForBalance;
    if (table[k].JDVegetationWriteForBalance >= 1)
      table[0].JDVegetationWriteForBalance = table[k].JDVegetationWriteForBalance;
  }
  return table.release();
}

void FreeLanduseTable(LanduseRecord*& table) {
  delete[] table;
  table = nullptr;
}
