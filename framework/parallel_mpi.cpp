// MPI implementation of framework/parallel.h (pluvanvzo).
#include "framework/parallel.h"

#include <mpi.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "framework/types.h"

namespace parallel {

const bool kMpiBuild = true;

namespace {
bool Running() {
  int initialised = 0;
  int finalised = 0;
  MPI_Initialized(&initialised);
  MPI_Finalized(&finalised);
  return initialised && !finalised;
}
}  // namespace

void Init(int* argc, char*** argv) {
  if (!Running()) MPI_Init(argc, argv);
}

void Finalize() {
  if (Running()) MPI_Finalize();
}

int Rank() {
  int rank = 0;
  if (Running()) MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  return rank;
}

int Size() {
  int size = 1;
  if (Running()) MPI_Comm_size(MPI_COMM_WORLD, &size);
  return size;
}

void Barrier() {
  if (Running()) MPI_Barrier(MPI_COMM_WORLD);
}

void Broadcast(int* values, int count, int root) {
  if (Running()) MPI_Bcast(values, count, MPI_INT, root, MPI_COMM_WORLD);
}

void Broadcast(double* values, int count, int root) {
  if (Running()) MPI_Bcast(values, count, MPI_DOUBLE, root, MPI_COMM_WORLD);
}

namespace {
// The zone-sum operator: adds the three sums of each incoming record to the
// accumulated one and leaves code and share alone.
void SumZoneRecords(void* in, void* inout, int* count, MPI_Datatype*) {
  const ZoneRecord* from = static_cast<const ZoneRecord*>(in);
  ZoneRecord* to = static_cast<ZoneRecord*>(inout);
  for (int i = 0; i < *count; ++i) {
    to[i].weight += from[i].weight;
    to[i].weightedSum += from[i].weightedSum;
    to[i].weightSum += from[i].weightSum;
  }
}
}  // namespace

void ReduceZoneRecordsToRoot(const ZoneRecord* records, ZoneRecord* result, int count) {
  for (int i = 0; i < count; ++i) {
    result[i].weight = 0.0;
    result[i].weightedSum = 0.0;
    result[i].weightSum = 0.0;
  }
  if (!Running()) {
    for (int i = 0; i < count; ++i) {
      result[i].weight = records[i].weight;
      result[i].weightedSum = records[i].weightedSum;
      result[i].weightSum = records[i].weightSum;
    }
    return;
  }
  static_assert(sizeof(ZoneRecord) == 5 * sizeof(double), "a zone record travels as 5 doubles");
  MPI_Datatype record;
  MPI_Type_contiguous(5, MPI_DOUBLE, &record);
  MPI_Type_commit(&record);
  MPI_Op sum;
  MPI_Op_create(&SumZoneRecords, 1, &sum);
  MPI_Reduce(records, result, count, record, sum, 0, MPI_COMM_WORLD);
  MPI_Op_free(&sum);
  MPI_Type_free(&record);
  // MPI_Reduce leaves the receive buffer of other ranks untouched: zeros.
}

double Maximum(double value) {
  double result = value;
  if (Running()) MPI_Allreduce(&value, &result, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  return result;
}

void ReduceMax(int* values, int count, int root) {
  if (!Running()) return;
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  if (rank == root)
    MPI_Reduce(MPI_IN_PLACE, values, count, MPI_INT, MPI_MAX, root, MPI_COMM_WORLD);
  else
    MPI_Reduce(values, nullptr, count, MPI_INT, MPI_MAX, root, MPI_COMM_WORLD);
}

void ReduceMax(double* values, int count, int root) {
  if (!Running()) return;
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  if (rank == root)
    MPI_Reduce(MPI_IN_PLACE, values, count, MPI_DOUBLE, MPI_MAX, root, MPI_COMM_WORLD);
  else
    MPI_Reduce(values, nullptr, count, MPI_DOUBLE, MPI_MAX, root, MPI_COMM_WORLD);
}

void Abort(int code) {
  // MPI_Abort does not flush: what the console was told must not be lost.
  std::cout.flush();
  std::fflush(nullptr);
  if (Running()) MPI_Abort(MPI_COMM_WORLD, code);
  std::exit(code);
}

double WallTime() { return MPI_Wtime(); }

}  // namespace parallel
