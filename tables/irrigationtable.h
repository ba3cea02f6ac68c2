// Readers of "[irrigation]" (the irrigation switch) and "[irrigation_table]"
// (one IrrigationRule per irrigation type).
#pragma once

#include <cstdint>

class modelobject;
class DiagnosticsLog;
struct IrrigationRule;

// Reads the switch and, when it is not 0, the table from the owner's open
// control file; month lengths of the schedule rules from the owner's
// daysPerMonth. Returns the array of N+1 rules (rows at 1..N; rule 0 holds
// N in its code), or null when the switch is 0. Missing sections and an
// unreadable switch or count are error 17; every failure of a row, a
// negative count and a table cut short by the end of the file are error 29.
// The caller owns the array (FreeIrrigationTable).
IrrigationRule* ReadIrrigationSections(modelobject& owner, int32_t& irrigationSwitch);

// Logs the rule-format failure of table row `row` with the help text on the
// rule forms, and raises 29.
[[noreturn]] void IrrigationRuleError(DiagnosticsLog* log, int row);

// Destroys the rules and the array; the pointer becomes null.
void FreeIrrigationTable(IrrigationRule*& table);
