// The one door to MPI. pluvanvzo links parallel_mpi.cpp, pluvanvcz links
// parallel_serial.cpp, whose functions carry the one-process meaning
// (rank 0 of 1). No other file calls MPI directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct SubbasinGlacierEntry;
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
void Broadcast(int64_t* values, int count, int root);
void Broadcast(double* values, int count, int root);
// The largest of the values of all processes, returned on every process.
int Maximum(int value);
double Maximum(double value);
// The same for each of values[0 .. count - 1], in place.
void Maximum(double* values, int count);
void Maximum(int* values, int count);
// The smallest of the values of all processes, returned on every process.
double Minimum(double value);
void Minimum(double* values, int count);
// Each of values[0 .. count - 1] replaced by its sum over all processes, on
// every process. Integer sums are exact, so their order does not matter.
void Sum(int64_t* values, int count);
// Every process's value, in rank order, on every process (values holds Size()).
void AllGather(int64_t value, int64_t* values);
// Sums weight, weighted sum and weight sum of records[0 .. count - 1] over
// all processes into result on process 0 (code and share are left as they
// are); every other process gets zeros in those three fields. Collective.
void ReduceZoneRecordsToRoot(const ZoneRecord* records, ZoneRecord* result, int count);
// Combines records[0 .. count - 1] of all processes with `combine` (which
// folds `in` into `inout`, count records; it must be commutative) into
// result on every process. Without MPI result is a copy of records.
// Collective.
using RecordOperator = void (*)(const ZoneRecord* in, ZoneRecord* inout, int count);
void AllReduceZoneRecords(const ZoneRecord* records, ZoneRecord* result, int count,
                          RecordOperator combine);

// Blocking point-to-point messages on the world communicator. Messages
// between one pair of processes with one tag arrive in the order sent.
void Send(const double* values, int count, int destination, int tag);
void Receive(double* values, int count, int source, int tag);
void Send(const int32_t* values, int count, int destination, int tag);
void Receive(int32_t* values, int count, int source, int tag);

// Non-blocking messages posted one by one and completed together: the
// buffers must stay in place until WaitAll returns. Posting every request
// before waiting makes any order of partners safe.
class RequestSet {
 public:
  RequestSet();
  ~RequestSet();  // waits for what is still posted
  RequestSet(const RequestSet&) = delete;
  RequestSet& operator=(const RequestSet&) = delete;
  void Send(const double* values, int count, int destination, int tag);
  void Receive(double* values, int count, int source, int tag);
  void Send(const int32_t* values, int count, int destination, int tag);
  void Receive(int32_t* values, int count, int source, int tag);
  void WaitAll();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One piece of memory of a positioned file transfer.
struct FilePiece {
  void* data;
  std::size_t bytes;
};

// A file that every process opens and closes together (MPI-IO), while each
// reads or writes its own parts at byte offsets. Without MPI it is a plain
// file of the one process.
class SharedFile {
 public:
  SharedFile();
  ~SharedFile();  // closes quietly a file left open by an error
  SharedFile(const SharedFile&) = delete;
  SharedFile& operator=(const SharedFile&) = delete;
  // Collective; false on every process when the file cannot be opened.
  bool OpenForReading(const char* path);
  // Collective; creates the file or cuts an existing one to nothing.
  bool OpenForWriting(const char* path);
  // Moves the pieces, one after the other, from or to the file from byte
  // `offset` on (not collective); false unless every byte moved.
  bool ReadAt(long long offset, const FilePiece* pieces, int count);
  bool WriteAt(long long offset, const FilePiece* pieces, int count);
  // Collective; false when the file could not be closed.
  bool Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Replaces the values on the root process by their maxima over all processes
// (other processes keep theirs).
void ReduceMax(int* values, int count, int root);
void ReduceMax(double* values, int count, int root);
// Replaces the values on the root process by their sums over all processes
// (other processes keep theirs).
void ReduceSum(double* values, int count, int root);
void ReduceSum(int64_t* values, int count, int root);
// Sends count glacier records from the root process to every process, as a
// structure of one bool and two doubles. Collective.
void Broadcast(SubbasinGlacierEntry* records, int count, int root);
// Ends every process of the run with the code as exit status.
[[noreturn]] void Abort(int code);
// For a process that stops on an error: tells the others so and waits up to
// `seconds` for every process to tell the same. True when all did, false
// when some process goes on (it may be blocked in a collective that this one
// never joins). Repeated calls wait for the same announcement. It uses a
// communicator of its own, so it never meets a collective of the model.
bool AllStopWithin(double seconds);
// Seconds on a wall clock.
double WallTime();

}  // namespace parallel
