// Reading "[soil_table]": the count line, then per entry a block (first line
// with "MultipleHorizons", "method" or "{", up to the line with "}") or one
// line of values.
#include "tables/soiltable.h"

#include <memory>
#include <new>
#include <string>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/modelobject.h"
#include "tables/soilrecord.h"
#include "tables/tablesyntax.h"

namespace {

// The same codes appear in the header comment of ReadSoilTableSection.
constexpr int kSoilTableError = 29;
constexpr int kLayerCountError = 30;

// The texts may sit anywhere in the line, the name included, and any such line is read as a block
// head.
bool IsBlockHead(const std::string& line) {
  return line.find("MultipleHorizons") != std::string::npos ||
         line.find("method") != std::string::npos || line.find('{') != std::string::npos;
}

}  // namespace

SoilRecord* ReadSoilTableSection(modelobject& owner, int soilModelVariant) {
  DiagnosticsLog* log = owner.log;
  owner.FindSection("[soil_table]", true);
  std::FILE* stream = owner.controlFile;
  int count = 0;
  // ReadCount also skips the rest of the count line, so the first entry starts on the next line.
  if (!tablesyntax::ReadCount(stream, count))
    Fatal(log, kSoilTableError,
          "soil table: the number of soil types (first value after [soil_table]) could not be "
          "read");
  if (count < 0)
    Fatal(log, kSoilTableError, "soil table: the number of soil types is negative: ", count);

  // Room for the types that the rest of the file can hold: the reading
  // below ends there.
  const int room = tablesyntax::LinesAhead(stream, count);
  std::unique_ptr<SoilRecord[]> table(new (std::nothrow)
                                          SoilRecord[static_cast<std::size_t>(room) + 1]);
  if (!table) owner.MemoryError(kSoilTableError);
  // Record 0 carries the count, as ReadSoilTableSection's header comment describes.
  table[0].code = count;
  // Codes start as the index and are replaced by the parsed code of each entry.
  for (int i = 1; i <= room; ++i) table[i].code = i;

  std::string text;
  for (int i = 1; i <= count; ++i) {
    if (!tablesyntax::ReadLine(stream, text))
      Fatal(log, kSoilTableError, "soil table: the control file ends after ", i - 1, " of ", count,
            " soil types");
    SoilRecord& record = table[i];
    if (IsBlockHead(text)) {
      if (!tablesyntax::GatherBlock(stream, text))
        Fatal(log, kSoilTableError, "soil table: the block of soil type ", i,
              " is not closed by \"}\" before the end of the control file\n", text);
      record.ParseMultipleHorizons(log, text, "MultipleHorizons");
    } else {
      record.ParseOneLineEntry(log, text, soilModelVariant);
    }
    // Comparing each entry with the one before makes all layer counts equal. Two entries with 4
    // and 5 layers end with code 30.
    if (i >= 2 && record.layers != table[i - 1].layers)
      Fatal(log, kLayerCountError,
            "the numbers of soil layers has to be equal for all soil types\n(here: soil type ",
            record.code, ": ", record.layers, " layers, but soil type ", table[i - 1].code, ": ",
            table[i - 1].layers, " layers)\n\n");
  }
  // Ownership passes to the caller, who releases the array with FreeSoilTable.
  return table.release();
}

void FreeSoilTable(SoilRecord*& table) {
  // delete[] matches the new[] of ReadSoilTableSection and runs every record's destructor.
  delete[] table;
  table = nullptr;
}
