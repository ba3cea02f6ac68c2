// MPI implementation of framework/parallel.h (pluvanvzo).
#include "framework/parallel.h"

#include <fcntl.h>
#include <mpi.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <vector>

#include "framework/positionedio.h"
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

// Carries only the stop announcement: a process that stops may do so while
// others are blocked in a collective of the world communicator, and a
// collective of another kind posted there would be matched against it.
MPI_Comm stopCommunicator = MPI_COMM_NULL;
MPI_Request stopRequest = MPI_REQUEST_NULL;
bool stopAnnounced = false;

// Waits for the requests. MPI's own wait polls without pause, which on a
// machine with more runnable processes than cores keeps the core from the
// very process that is waited for (a neighbour in the groundwater's
// pipeline, process 0 at its serial work): after a short spin the wait
// offers the core to others between its polls. A wait of a few
// microseconds, the common case on idle cores, stays a spin, and the yield
// returns at once when nothing else wants the core. (Sleeping between polls
// frees the core as well but wakes too late: it made two processes slower.)
void WaitFor(int count, MPI_Request* requests) {
  if (count <= 0) return;
  constexpr double kSpinSeconds = 50e-6;
  int done = 0;
  MPI_Testall(count, requests, &done, MPI_STATUSES_IGNORE);
  if (done) return;
  const double start = MPI_Wtime();
  for (;;) {
    MPI_Testall(count, requests, &done, MPI_STATUSES_IGNORE);
    if (done) return;
    if (MPI_Wtime() - start >= kSpinSeconds) sched_yield();
  }
}

void WaitFor(MPI_Request& request) { WaitFor(1, &request); }

// Reductions whose result does not depend on the order of the operands
// (maxima, minima, integer sums): the non-blocking form and the wait above.
void AllReduceExact(const void* in, void* out, int count, MPI_Datatype type, MPI_Op op) {
  MPI_Request request;
  MPI_Iallreduce(in, out, count, type, op, MPI_COMM_WORLD, &request);
  WaitFor(request);
}
}  // namespace

void Init(int* argc, char*** argv) {
  if (!Running()) MPI_Init(argc, argv);
  if (Running() && stopCommunicator == MPI_COMM_NULL)
    MPI_Comm_dup(MPI_COMM_WORLD, &stopCommunicator);
}

void Finalize() {
  if (!Running()) return;
  if (stopCommunicator != MPI_COMM_NULL) MPI_Comm_free(&stopCommunicator);
  MPI_Finalize();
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
  if (!Running()) return;
  MPI_Request request;
  MPI_Ibarrier(MPI_COMM_WORLD, &request);
  WaitFor(request);
}

void Broadcast(int* values, int count, int root) {
  if (!Running()) return;
  MPI_Request request;
  MPI_Ibcast(values, count, MPI_INT, root, MPI_COMM_WORLD, &request);
  WaitFor(request);
}

void Broadcast(int64_t* values, int count, int root) {
  if (!Running()) return;
  MPI_Request request;
  MPI_Ibcast(values, count, MPI_INT64_T, root, MPI_COMM_WORLD, &request);
  WaitFor(request);
}

void Broadcast(double* values, int count, int root) {
  if (!Running()) return;
  MPI_Request request;
  MPI_Ibcast(values, count, MPI_DOUBLE, root, MPI_COMM_WORLD, &request);
  WaitFor(request);
}

int Maximum(int value) {
  int result = value;
  if (Running()) AllReduceExact(&value, &result, 1, MPI_INT, MPI_MAX);
  return result;
}

double Maximum(double value) {
  double result = value;
  if (Running()) AllReduceExact(&value, &result, 1, MPI_DOUBLE, MPI_MAX);
  return result;
}

double Minimum(double value) {
  double result = value;
  if (Running()) AllReduceExact(&value, &result, 1, MPI_DOUBLE, MPI_MIN);
  return result;
}

void Maximum(double* values, int count) {
  if (Running()) AllReduceExact(MPI_IN_PLACE, values, count, MPI_DOUBLE, MPI_MAX);
}

void Minimum(double* values, int count) {
  if (Running()) AllReduceExact(MPI_IN_PLACE, values, count, MPI_DOUBLE, MPI_MIN);
}

void Maximum(int* values, int count) {
  if (Running()) AllReduceExact(MPI_IN_PLACE, values, count, MPI_INT, MPI_MAX);
}

void Sum(int64_t* values, int count) {
  if (Running())
    AllReduceExact(MPI_IN_PLACE, values, count, MPI_INT64_T, MPI_SUM);
}

void AllGather(int64_t value, int64_t* values) {
  if (!Running()) {
    values[0] = value;
    return;
  }
  MPI_Request request;
  MPI_Iallgather(&value, 1, MPI_INT64_T, values, 1, MPI_INT64_T, MPI_COMM_WORLD, &request);
  WaitFor(request);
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

namespace {
// MPI hands a user operator no context: the operator of the one reduction
// under way waits here (reductions are collective calls of the main thread).
RecordOperator activeRecordOperator = nullptr;
void ApplyRecordOperator(void* in, void* inout, int* count, MPI_Datatype*) {
  activeRecordOperator(static_cast<const ZoneRecord*>(in), static_cast<ZoneRecord*>(inout),
                       *count);
}
}  // namespace

void AllReduceZoneRecords(const ZoneRecord* records, ZoneRecord* result, int count,
                          RecordOperator combine) {
  if (!Running()) {
    for (int i = 0; i < count; ++i) result[i] = records[i];
    return;
  }
  MPI_Datatype record;
  MPI_Type_contiguous(5, MPI_DOUBLE, &record);
  MPI_Type_commit(&record);
  MPI_Op op;
  activeRecordOperator = combine;
  MPI_Op_create(&ApplyRecordOperator, 1, &op);
  MPI_Allreduce(records, result, count, record, op, MPI_COMM_WORLD);
  MPI_Op_free(&op);
  MPI_Type_free(&record);
  activeRecordOperator = nullptr;
}

void Send(const double* values, int count, int destination, int tag) {
  MPI_Request request;
  MPI_Isend(values, count, MPI_DOUBLE, destination, tag, MPI_COMM_WORLD, &request);
  WaitFor(request);
}

void Receive(double* values, int count, int source, int tag) {
  MPI_Request request;
  MPI_Irecv(values, count, MPI_DOUBLE, source, tag, MPI_COMM_WORLD, &request);
  WaitFor(request);
}

void Send(const int32_t* values, int count, int destination, int tag) {
  MPI_Request request;
  MPI_Isend(values, count, MPI_INT32_T, destination, tag, MPI_COMM_WORLD, &request);
  WaitFor(request);
}

void Receive(int32_t* values, int count, int source, int tag) {
  MPI_Request request;
  MPI_Irecv(values, count, MPI_INT32_T, source, tag, MPI_COMM_WORLD, &request);
  WaitFor(request);
}

struct RequestSet::Impl {
  std::vector<MPI_Request> requests;
};

RequestSet::RequestSet() : impl_(std::make_unique<Impl>()) {}

RequestSet::~RequestSet() {
  // A request left posted by an error must not outlive its buffers.
  if (!impl_->requests.empty() && Running()) WaitAll();
}

void RequestSet::Send(const double* values, int count, int destination, int tag) {
  MPI_Request& request = impl_->requests.emplace_back();
  MPI_Isend(values, count, MPI_DOUBLE, destination, tag, MPI_COMM_WORLD, &request);
}

void RequestSet::Receive(double* values, int count, int source, int tag) {
  MPI_Request& request = impl_->requests.emplace_back();
  MPI_Irecv(values, count, MPI_DOUBLE, source, tag, MPI_COMM_WORLD, &request);
}

void RequestSet::Send(const int32_t* values, int count, int destination, int tag) {
  MPI_Request& request = impl_->requests.emplace_back();
  MPI_Isend(values, count, MPI_INT32_T, destination, tag, MPI_COMM_WORLD, &request);
}

void RequestSet::Receive(int32_t* values, int count, int source, int tag) {
  MPI_Request& request = impl_->requests.emplace_back();
  MPI_Irecv(values, count, MPI_INT32_T, source, tag, MPI_COMM_WORLD, &request);
}

void RequestSet::WaitAll() {
  WaitFor(static_cast<int>(impl_->requests.size()), impl_->requests.data());
  impl_->requests.clear();
}

// With MPI running the file is an MPI-IO file of the world communicator;
// otherwise (a test outside mpirun) a plain file of the one process.
struct SharedFile::Impl {
  MPI_File file = MPI_FILE_NULL;
  int fd = -1;
  bool Open(const char* path, int mode, int flags) {
    if (!Running()) {
      fd = ::open(path, flags, 0666);
      return fd >= 0;
    }
    if (MPI_File_open(MPI_COMM_WORLD, path, mode, MPI_INFO_NULL, &file) != MPI_SUCCESS) {
      file = MPI_FILE_NULL;
      return false;
    }
    return true;
  }
  // Moves the pieces with one call through a datatype that describes them
  // where they lie in memory, so nothing is copied on the way.
  bool Transfer(bool write, long long offset, const FilePiece* pieces, int count) {
    if (fd >= 0) {
      std::vector<iovec> iov(static_cast<std::size_t>(count));
      for (int i = 0; i < count; ++i) iov[i] = {pieces[i].data, pieces[i].bytes};
      return positionedio::TransferFully(write, fd, iov.data(), count, offset);
    }
    if (file == MPI_FILE_NULL) return false;
    std::vector<int> lengths(static_cast<std::size_t>(count));
    std::vector<MPI_Aint> places(static_cast<std::size_t>(count));
    MPI_Count total = 0;
    for (int i = 0; i < count; ++i) {
      lengths[i] = static_cast<int>(pieces[i].bytes);
      MPI_Get_address(pieces[i].data, &places[i]);
      total += static_cast<MPI_Count>(pieces[i].bytes);
    }
    if (total == 0) return true;
    MPI_Datatype layout;
    MPI_Type_create_hindexed(count, lengths.data(), places.data(), MPI_BYTE, &layout);
    MPI_Type_commit(&layout);
    MPI_Status status;
    const int result =
        write ? MPI_File_write_at(file, static_cast<MPI_Offset>(offset), MPI_BOTTOM, 1, layout,
                                  &status)
              : MPI_File_read_at(file, static_cast<MPI_Offset>(offset), MPI_BOTTOM, 1, layout,
                                 &status);
    MPI_Count moved = 0;
    if (result == MPI_SUCCESS) MPI_Get_elements_x(&status, layout, &moved);
    MPI_Type_free(&layout);
    return result == MPI_SUCCESS && moved == total;
  }
};

SharedFile::SharedFile() : impl_(std::make_unique<Impl>()) {}

SharedFile::~SharedFile() {
  if (impl_->fd >= 0) ::close(impl_->fd);
  if (impl_->file != MPI_FILE_NULL && Running()) MPI_File_close(&impl_->file);
}

bool SharedFile::OpenForReading(const char* path) {
  return impl_->Open(path, MPI_MODE_RDONLY, O_RDONLY);
}

bool SharedFile::OpenForWriting(const char* path) {
  if (!impl_->Open(path, MPI_MODE_CREATE | MPI_MODE_WRONLY, O_WRONLY | O_CREAT | O_TRUNC))
    return false;
  // An older, longer file of the same name must not keep its tail.
  if (impl_->file != MPI_FILE_NULL && MPI_File_set_size(impl_->file, 0) != MPI_SUCCESS) {
    MPI_File_close(&impl_->file);
    return false;
  }
  return true;
}

bool SharedFile::ReadAt(long long offset, const FilePiece* pieces, int count) {
  return impl_->Transfer(false, offset, pieces, count);
}

bool SharedFile::WriteAt(long long offset, const FilePiece* pieces, int count) {
  return impl_->Transfer(true, offset, pieces, count);
}

bool SharedFile::Close() {
  if (impl_->fd >= 0) {
    const int fd = impl_->fd;
    impl_->fd = -1;
    return ::close(fd) == 0;
  }
  if (impl_->file == MPI_FILE_NULL) return true;
  return MPI_File_close(&impl_->file) == MPI_SUCCESS;
}

namespace {

// The values of all processes combined by op on the root process, in
// place; the other processes keep theirs.
void ReduceOnRoot(void* values, int count, MPI_Datatype type, MPI_Op op, int root) {
  if (!Running()) return;
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  if (rank == root)
    MPI_Reduce(MPI_IN_PLACE, values, count, type, op, root, MPI_COMM_WORLD);
  else
    MPI_Reduce(values, nullptr, count, type, op, root, MPI_COMM_WORLD);
}

}  // namespace

void ReduceMax(int* values, int count, int root) {
  ReduceOnRoot(values, count, MPI_INT, MPI_MAX, root);
}

void ReduceMax(double* values, int count, int root) {
  ReduceOnRoot(values, count, MPI_DOUBLE, MPI_MAX, root);
}

void ReduceSum(double* values, int count, int root) {
  ReduceOnRoot(values, count, MPI_DOUBLE, MPI_SUM, root);
}

void ReduceSum(int64_t* values, int count, int root) {
  ReduceOnRoot(values, count, MPI_INT64_T, MPI_SUM, root);
}

void Broadcast(SubbasinGlacierEntry* records, int count, int root) {
  if (!Running()) return;
  // One bool and two doubles at the offsets of the record; the extent is
  // the record's size, so that an array of them goes in one message.
  static_assert(offsetof(SubbasinGlacierEntry, glacierShare) == 8 &&
                offsetof(SubbasinGlacierEntry, freeShare) == 16 &&
                sizeof(SubbasinGlacierEntry) == 24);
  int lengths[3] = {1, 1, 1};
  MPI_Aint displacements[3] = {0, 8, 16};
  MPI_Datatype types[3] = {MPI_CXX_BOOL, MPI_DOUBLE, MPI_DOUBLE};
  MPI_Datatype record = MPI_DATATYPE_NULL;
  MPI_Type_create_struct(3, lengths, displacements, types, &record);
  MPI_Datatype sized = MPI_DATATYPE_NULL;
  MPI_Type_create_resized(record, 0, sizeof(SubbasinGlacierEntry), &sized);
  MPI_Type_commit(&sized);
  MPI_Bcast(records, count, sized, root, MPI_COMM_WORLD);
  MPI_Type_free(&sized);
  MPI_Type_free(&record);
}

void Abort(int code) {
  // MPI_Abort does not flush: what the console was told must not be lost.
  std::cout.flush();
  std::fflush(nullptr);
  if (Running()) MPI_Abort(MPI_COMM_WORLD, code);
  std::exit(code);
}

bool AllStopWithin(double seconds) {
  if (!Running() || stopCommunicator == MPI_COMM_NULL) return Size() == 1;
  if (!stopAnnounced) {
    MPI_Ibarrier(stopCommunicator, &stopRequest);
    stopAnnounced = true;
  }
  // The barrier moves on only while its processes call into MPI: poll it.
  const double end = MPI_Wtime() + seconds;
  for (;;) {
    int done = 0;
    MPI_Test(&stopRequest, &done, MPI_STATUS_IGNORE);
    if (done) return true;
    if (MPI_Wtime() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

double WallTime() { return MPI_Wtime(); }

}  // namespace parallel
