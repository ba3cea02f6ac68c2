// The unsaturated zone's section of the state file as text: what it holds
// per sub-basin and how it is written and read, apart from the model, so
// that the layout can be written and read back on values a caller fills.
//
// The section carries the runoff-concentration state (the flow-time zone
// queues of direct runoff and interflow per tracer and sub-basin, and the
// outflows QDd and QIi of the two linear storages) from the end of one run
// to the start of the next; the sub-basin table of the control file is
// stored beside it only to be compared. The state is written with 17
// significant digits, so that a restart continues the run exactly; a file
// whose numbers carry 6 digits (the layout is the same) reads as well.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "unsatzon/flowtimezones.h"

// The runoff-concentration state of a model with flow-time zone queues, as
// the state file holds it per tracer and sub-basin: arrays per sub-basin
// run 1..subbasinCount (index 0 unused), per tracer 0..tracerCount (0 =
// water).
struct FlowTimeQueueState {
  int32_t subbasinCount = 0;
  int32_t tracerCount = 0;
  // Flow-time zones per sub-basin (whole numbers).
  const double* maxzeit = nullptr;
  // The five values (n, sx, zonenwert, rel, RelCellSum) of record k
  // (1..maxzeit[j]) of queue q (0: zoneFZT_QD, 1: zoneFZT_QI) of tracer t
  // and sub-basin j: read into `values`, or replaced by them.
  std::function<void(int q, int32_t t, int32_t j, int32_t k, double values[5])> getRecord;
  std::function<void(int q, int32_t t, int32_t j, int32_t k, const double values[5])> setRecord;
  // Storage outflows [t][j]; replaced on reading.
  double** QDd = nullptr;
  double** QIi = nullptr;
};

// Points state.getRecord and state.setRecord at the slots of two queue
// sets: the direct runoff's (q 0) and the interflow's (q 1). The sets must
// outlive the state.
void BindQueueRecords(FlowTimeQueueState& state, FlowTimeQueues& direct, FlowTimeQueues& inter);

// A view of the unsaturated zone's values: its queues and the sub-basin
// table.
struct UnsatzonStorageState : FlowTimeQueueState {
  // The sub-basin table (compared only): codes, kelsqd and kelsqi in
  // minutes, drainage density, kelsqlat as the model holds it, QB-Red.Faktor
  // and SnowRunoff_fraction.
  const double* codes = nullptr;
  const double* kelsqd = nullptr;
  const double* kelsqi = nullptr;
  const double* drainageDensity = nullptr;
  const double* kelsqlat = nullptr;
  const double* maxBaseflow = nullptr;
  const double* snowRunoffFraction = nullptr;
  // The first line (the number of sub-basins) also carries the states of
  // modules without a section of their own: written behind its label
  // (pieces that each start with a blank); on reading, the rest of that
  // line after the number, its label included.
  std::string carried;
};

// Writes the section, from "[unsatzon_model]" to its closing empty line.
// False when a write failed.
bool WriteUnsatzonSection(std::FILE* file, const UnsatzonStorageState& state);

// The checks the reading makes through its caller (the model's virtual
// operations): `check` reads the next number of the file and compares it
// with the current value; `report` is the fatal report of a mismatch and
// `unreadable` that of a number missing where one must stand; neither of
// these two returns.
struct UnsatzonStorageChecks {
  std::function<void(double current, const char* label)> check;
  std::function<void(const char* label, double current, double stored)> report;
  std::function<void(const char* label)> unreadable;
};

class TextNumberWriter;

// The queue lines of every tracer (from "0 (0=runoff, ...)" to the last
// storage line), written with 17 significant digits; read back with their
// checks (tracer number, sub-basin number, zone count, five fields of a
// record), replacing the records, QDd and QIi.
void WriteQueueLines(TextNumberWriter& out, const FlowTimeQueueState& state);
void ReadQueueLines(std::FILE* file, FlowTimeQueueState& state,
                    const UnsatzonStorageChecks& checks);

// Reads the section from the line after its header on, checks the table,
// tracer and zone counts, and replaces the queue records, QDd and QIi. A
// mismatch stops at the first difference (`report`); records read before
// it stay replaced.
void ReadUnsatzonSection(std::FILE* file, UnsatzonStorageState& state,
                         const UnsatzonStorageChecks& checks);
