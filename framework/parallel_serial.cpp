// One-process implementation of framework/parallel.h (pluvanvcz): rank 0 of 1.
#include "framework/parallel.h"

#include <chrono>
#include <cstdlib>

namespace parallel {

const bool kMpiBuild = false;

void Init(int*, char***) {}
void Finalize() {}
int Rank() { return 0; }
int Size() { return 1; }
void Barrier() {}
void Broadcast(int*, int, int) {}
void Broadcast(double*, int, int) {}
void ReduceMax(int*, int, int) {}
void Abort(int code) { std::exit(code); }

double WallTime() {
  using clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

}  // namespace parallel
