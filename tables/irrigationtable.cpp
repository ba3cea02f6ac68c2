// Reading "[irrigation]" and "[irrigation_table]": per row code, name,
// method and origin, then the demand values and the schedule of the method.
#include "tables/irrigationtable.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/modelobject.h"
#include "tables/irrigationrule.h"

namespace {

constexpr int kIrrigationTableError = 29;

constexpr const char* kRuleHelp =
    "there are 4 possible ways to define irrigation rules:\ntwo schedule variants:\n1.: "
    "\"starting from MM DD with XX mm to MM DD with YY mm every ZZ day\"\n2.: \"starting from MM "
    "DD with XX mm AA times every ZZ days\"\n where MM and DD are Month and day, XX is the first "
    "irrigation amount \n per irrigation event in mm/day, ZZ is the time step (e.g. every 4 "
    "days..),\n YY is the last irrigation amount in mm/day (it is linearly interpolated)\n and AA "
    "is a repeat counter (only in the secound format).\n The model recognises both formats by the "
    "different formats by analysing the\n key-words \"starting from\", \"to\" and \"times\"\n "
    "note: there may be defined multiple irrigation schemes in one row,\n but they have to be of "
    "the same type (1. or 2.) \n and they have to be seperated by a semicolon (;)\n 3.: "
    "irrigation control by demand (1): suction (psi) for start and end of irrigation must be "
    "provided\n 4.: irrigation control by demand (2): ratio between ETR and ETP for irrigation "
    "start must be provided\n";

// The name of a row: one word of at most 49 characters. A longer word is
// refused rather than cut, so that the rest of it is not read as the method.
bool ScanName(std::FILE* stream, char* name) {
  static_assert(kIrrigationNameSize == 50, "the scan width below is the name size - 1");
  if (std::fscanf(stream, "%49s", name) != 1) return false;
  int next = std::fgetc(stream);
  if (next == EOF) return true;
  std::ungetc(next, stream);
  return std::isspace(next) != 0;
}

void ReadRow(modelobject& owner, IrrigationRule& rule, int row) {
  DiagnosticsLog* log = owner.log;
  std::FILE* stream = owner.controlFile;
  if (std::fscanf(stream, "%d", &rule.code) != 1 || !ScanName(stream, rule.name) ||
      std::fscanf(stream, "%d%d", &rule.method, &rule.origin) != 2)
    Fatal(log, kIrrigationTableError, "for irrigation code ", row,
          ": code, name, method, or origin could not be read correctly\n");
  if (rule.method == 4) {
    if (std::fscanf(stream, "%lf", &rule.minETRETP) != 1)
      Fatal(log, kIrrigationTableError, "for irrigation code ", row,
            ": min(ETR/ETP) could not be read correctly\n");
    rule.psi_dry = 20.0;
    rule.psi_wet = 3.45;
  } else if (std::fscanf(stream, "%lf%lf", &rule.psi_dry, &rule.psi_wet) != 2) {
    Fatal(log, kIrrigationTableError, "for irrigation code ", row,
          ": psi_dry or psi_wet could not be read correctly\n");
  }

  if (rule.method == 1) {
    int count = 0;
    if (std::fscanf(stream, "%d", &count) != 1)
      Fatal(log, kIrrigationTableError, "for irrigation code ", row,
            ": tabcnt could not be read correctly\n");
    if (count < 0)
      Fatal(log, kIrrigationTableError, "for irrigation code ", row,
            ": tabcnt must not be negative (here ", count, ")\n");
    // The entries are appended as they are read: a count larger than the
    // entries that follow fails at the first missing one without reserving
    // room for all of them.
    rule.month.assign(1, 0);
    rule.day.assign(1, 0);
    rule.amount.assign(1, 0.0);
    rule.tabcnt = 0;
    for (int k = 1; k <= count; ++k) {
      long m = 0, d = 0;
      double a = 0.0;
      if (std::fscanf(stream, "%ld%ld%lf", &m, &d, &a) != 3)
        Fatal(log, kIrrigationTableError, "for irrigation code ", row, " month[", k, "] or day[", k,
              "] or amount[", k, "] could not be read\n");
      rule.AddEntry(m, d, a);
    }
  } else if (rule.method == 2) {
    char text[kTextBufferSize - 1];
    if (std::fgets(text, sizeof text, stream) == nullptr) text[0] = '\0';
    try {
      rule.ExpandScheduleRules(log, text, owner.daysPerMonth);
    } catch (int) {
      IrrigationRuleError(log, row);
    } catch (const std::bad_alloc&) {
      IrrigationRuleError(log, row);
    }
  }
}

}  // namespace

void IrrigationRuleError(DiagnosticsLog* log, int row) {
  Fatal(log, kIrrigationTableError, "irrigation description for irrigation type ", row,
        " is wrong ", kRuleHelp);
}

IrrigationRule* ReadIrrigationSections(modelobject& owner, int32_t& irrigationSwitch) {
  std::FILE* stream = owner.controlFile;
  owner.FindSection("[irrigation]", true);
  int value = 0;
  owner.ReadValue(stream, "%d", &value, "irrigation switch (0: off, 1: on) in [irrigation]",
                  owner.line);
  irrigationSwitch = value;
  if (irrigationSwitch == 0) return nullptr;

  owner.FindSection("[irrigation_table]", true);
  int count = 0;
  owner.ReadValue(stream, "%d", &count, "number of irrigation types in [irrigation_table]",
                  owner.line);
  if (count < 0)
    Fatal(owner.log, kIrrigationTableError,
          "irrigation table: the number of irrigation types is negative: ", count);
  // The rows are read before the table is made: a count beyond the rows
  // that follow fails at the first missing one, having reserved room for
  // no more than were read.
  std::vector<IrrigationRule> rows;
  for (int row = 1; row <= count; ++row) {
    IrrigationRule& rule = rows.emplace_back();
    rule.code = row;
    ReadRow(owner, rule, row);
  }
  std::unique_ptr<IrrigationRule[]> table(new (std::nothrow)
                                              IrrigationRule[static_cast<std::size_t>(count) + 1]);
  if (!table) owner.MemoryError(kIrrigationTableError);
  table[0].code = count;
  std::move(rows.begin(), rows.end(), table.get() + 1);
  return table.release();
}

void FreeIrrigationTable(IrrigationRule*& table) {
  delete[] table;
  table = nullptr;
}
