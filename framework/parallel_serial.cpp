// One-process implementation of framework/parallel.h (pluvanvcz): rank 0 of 1.
#include "framework/parallel.h"

#include <chrono>
#include <cstdlib>

#include "framework/types.h"

namespace parallel {

const bool kMpiBuild = false;

void Init(int*, char***) {}
void Finalize() {}
int Rank() { return 0; }
int Size() { return 1; }
void Barrier() {}
void Broadcast(int*, int, int) {}
void Broadcast(double*, int, int) {}
void ReduceZoneRecordsToRoot(const ZoneRecord* records, ZoneRecord* result, int count) {
  for (int i = 0; i < count; ++i) {
    result[i].weight = records[i].weight;
    result[i].weightedSum = records[i].weightedSum;
    result[i].weightSum = records[i].weightSum;
  }
}
double Maximum(double value) { return value; }
void ReduceMax(int*, int, int) {}
void ReduceMax(double*, int, int) {}
void Abort(int code) { std::exit(code); }

double WallTime() {
  using clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

}  // namespace parallel
