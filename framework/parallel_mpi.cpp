// MPI implementation of framework/parallel.h (pluvanvzo).
#include "framework/parallel.h"

#include <mpi.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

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

void ReduceMax(int* values, int count, int root) {
  if (!Running()) return;
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  if (rank == root)
    MPI_Reduce(MPI_IN_PLACE, values, count, MPI_INT, MPI_MAX, root, MPI_COMM_WORLD);
  else
    MPI_Reduce(values, nullptr, count, MPI_INT, MPI_MAX, root, MPI_COMM_WORLD);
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
