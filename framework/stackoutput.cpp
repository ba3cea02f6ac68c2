// modelobject::OutputRegisteredStack: the per-step output of a registered
// stack under the name and at the time its write code selects.
#include <string>

#include "framework/gridoutputnames.h"
#include "framework/gridregistry.h"
#include "framework/modelobject.h"

// Nothing is written for an index outside 1..kGridRegistryFull, without a registry, for an entry
// with neither code set, or without a stack. An entry with only sumMeanCode gets past this check,
// but its write code 0 is never due. Codes 1 and 2 write on every call, 3 only at the end of the
// run, and 4 and 5 only at the end of a day.
void modelobject::OutputRegisteredStack(int32_t index) {
  if (index < 1 || index > kGridRegistryFull || gridRegistry == nullptr) return;
  GridRegistryEntry& entry = gridRegistry[index];
  if ((entry.writeCode == 0 && entry.sumMeanCode == 0) || entry.stack == nullptr) return;
  const StepEnds ends = EndsOfStep(hour, day, month, year, GetHourShift(), daysPerMonth, endKey);
  const int32_t code = entry.writeCode;
  const bool due =
      code == 1 || code == 2 || (code == 3 && ends.run) || ((code == 4 || code == 5) && ends.day);
  if (!due) return;

  const std::string plain = entry.fileName != nullptr ? entry.fileName : "";
  std::string target = plain;
  const bool stamped = code == 2 || code == 5;
  if (stamped) {
    // A second write with the same stamp as the last one bumps the counter, so two calls in one
    // hour get counters 0 and then 1, and so different names. Any other stamp starts again at 0.
    if (entry.stampYear == year && entry.stampMonth == month && entry.stampDay == day &&
        entry.stampHour == hour)
      ++entry.repeatCounter;
    else
      entry.repeatCounter = 0;
    entry.stampYear = year;
    entry.stampMonth = month;
    entry.stampDay = day;
    entry.stampHour = hour;
    // Stack names keep at most four characters of their base.
    target = StampedName(plain, year, month, day, hour, entry.repeatCounter, 4);
  }

  WriteEntryStack(index, target);
  if (stamped && ends.run) WriteEntryStack(index, plain);
}

void modelobject::WriteEntryStack(int32_t index, const std::string& name) {
  if (index < 1 || index > kGridRegistryFull || gridRegistry == nullptr) return;
  GridRegistryEntry& entry = gridRegistry[index];
  if (entry.stack == nullptr) return;
  const int levels = static_cast<int>(entry.levelCount);
  if (!writeAscii || mpiSize <= 1) {
    // Binary stacks are written by every process for its own rows.
    WriteStack(name.c_str(), entry.stack, levels, writeAscii, writeDouble);
    return;
  }
  // Every process takes part in the gather. Release frees the gathered copy, on each process that
  // holds one, when the method leaves, whether or not that process wrote.
  double*** gathered = MPIGatherStackToNew(index, entry.stack);
  struct Release {
    modelobject* owner;
    double*** stack;
    ~Release() {
      if (stack != nullptr) owner->FreeMatrix3D(stack, 1, owner->nrows);
    }
  } release{this, gathered};
  if (mpiRank == 0) WriteStack(name.c_str(), gathered, levels, writeAscii, writeDouble);
}
