// One irrigation type of "[irrigation_table]": where its water comes from and
// when it is irrigated: on a schedule of dates and amounts (methods 1 and 2)
// or on demand by soil suction (3) or by the ratio of real to potential
// evapotranspiration (4).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

class DiagnosticsLog;

// Size of the name buffer of an irrigation type (49 characters).
inline constexpr std::size_t kIrrigationNameSize = 50;

// Raised by the schedule-text parser when a rule cannot be read; the table
// reader reports it with the rule help text as error 29.
inline constexpr int kIrrigationRuleUnreadable = 29;

struct IrrigationRule {
  // Expands the schedule rules of method 2 (the rest of the row's line)
  // into the entries 1..tabcnt, month lengths from monthLengths[1..12]:
  //   "starting from MM DD with XX mm to MM DD with YY mm every ZZ day"
  //   "starting from MM DD with XX mm AA times every ZZ days"
  // several rules of one form in a line. Throws kIrrigationRuleUnreadable
  // on a rule it cannot read (logging first where the rule help text would
  // not say what is wrong).
  void ExpandScheduleRules(DiagnosticsLog* log, std::string_view text, const int32_t* monthLengths);
  // Appends one schedule entry; tabcnt counts it.
  void AddEntry(long entryMonth, long entryDay, double entryAmount);

  int code = 0;  // irrigation type; record 0: number of rows
  char name[kIrrigationNameSize] = {};
  int method = 0;        // 1 schedule, 2 schedule rules, 3 by suction, 4 by ETR/ETP
  int origin = 0;        // source of the water, as the irrigation model reads it
  double psi_dry = 0.0;  // suction (m) at which irrigation starts
  double psi_wet = 0.0;  // suction (m) at which it ends
  double minETRETP = 0.0;
  int tabcnt = 0;  // schedule entries 1..tabcnt; [0] unused
  std::vector<long> month;
  std::vector<long> day;
  std::vector<double> amount;  // mm per day
};
