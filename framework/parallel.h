// The one door to MPI. pluvanvzo links parallel_mpi.cpp, pluvanvcz links
// parallel_serial.cpp, whose functions carry the one-process meaning
// (rank 0 of 1). No other file calls MPI directly.
#pragma once

struct ZoneRecord;

namespace parallel {

// True in the program built with MPI.
extern const bool kMpiBuild;

void Init(int* argc, char*** argv);
void Finalize();
// Rank and size of the world communicator; 0 and 1 before Init or without MPI.
int Rank();
int Size();
void Barrier();
// Sends count values from the root process to every process.
void Broadcast(int* values, int count, int root);
void Broadcast(double* values, int count, int root);
// Sums weight, weighted sum and weight sum of records[0 .. count - 1] over
// all processes into result on process 0 (code and share are left as they
// are); every other process gets zeros in those three fields. Collective.
void ReduceZoneRecordsToRoot(const ZoneRecord* records, ZoneRecord* result, int count);
// The largest of the values of all processes, returned on every process.
double Maximum(double value);
// Replaces the values on the root process by their maxima over all processes
// (other processes keep theirs).
void ReduceMax(int* values, int count, int root);
void ReduceMax(double* values, int count, int root);
// Ends every process of the run with the code as exit status.
[[noreturn]] void Abort(int code);
// Seconds on a wall clock.
double WallTime();

}  // namespace parallel
