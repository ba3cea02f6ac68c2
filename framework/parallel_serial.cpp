// One-process implementation of framework/parallel.h (pluvanvcz): rank 0 of 1.
// A process never sends to itself, so the message functions are never
// reached; they do nothing.
#include "framework/parallel.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "framework/positionedio.h"
#include "framework/types.h"

namespace parallel {

// The stack reader picks its closing-error text by this flag.
const bool kMpiBuild = false;

void Init(int*, char***) {}
void Finalize() {}
int Rank() { return 0; }
int Size() { return 1; }
void Barrier() {}
void Broadcast(int*, int, int) {}
void Broadcast(int64_t*, int, int) {}
void Broadcast(double*, int, int) {}
// With one process each reduction already holds its result: the scalar forms return the value, and
// the array forms leave the array as it is.
int Maximum(int value) { return value; }
double Maximum(double value) { return value; }
void Maximum(double*, int) {}
double Minimum(double value) { return value; }
void Minimum(double*, int) {}
void Maximum(int*, int) {}
void Sum(int64_t*, int) {}
// The gathered array has one slot per process, so only index 0 is written.
void AllGather(int64_t value, int64_t* values) { values[0] = value; }
// Copies only weight, weightedSum and weightSum; every other field of result keeps what it held.
void ReduceZoneRecordsToRoot(const ZoneRecord* records, ZoneRecord* result, int count) {
  for (int i = 0; i < count; ++i) {
    result[i].weight = records[i].weight;
    result[i].weightedSum = records[i].weightedSum;
    result[i].weightSum = records[i].weightSum;
  }
}

// The operator is not used: the records of the only process are already the reduced result, and
// they are copied whole.
void AllReduceZoneRecords(const ZoneRecord* records, ZoneRecord* result, int count,
                          RecordOperator) {
  for (int i = 0; i < count; ++i) result[i] = records[i];
}

void Send(const double*, int, int, int) {}
void Receive(double*, int, int, int) {}
void Send(const int32_t*, int, int, int) {}
void Receive(int32_t*, int, int, int) {}

struct RequestSet::Impl {};
RequestSet::RequestSet() : impl_(std::make_unique<Impl>()) {}
RequestSet::~RequestSet() = default;
void RequestSet::Send(const double*, int, int, int) {}
void RequestSet::Receive(double*, int, int, int) {}
void RequestSet::Send(const int32_t*, int, int, int) {}
void RequestSet::Receive(int32_t*, int, int, int) {}
void RequestSet::WaitAll() {}

struct SharedFile::Impl {
  // Holds -1 while no file is open; the destructor and Close test for this before closing.
  int fd = -1;
};

SharedFile::SharedFile() : impl_(std::make_unique<Impl>()) {}

SharedFile::~SharedFile() {
  if (impl_->fd >= 0) ::close(impl_->fd);
}

bool SharedFile::OpenForReading(const char* path) {
  impl_->fd = ::open(path, O_RDONLY);
  return impl_->fd >= 0;
}

bool SharedFile::OpenForWriting(const char* path) {
  // Creates the file or empties an existing one; the process umask further narrows the 0666
  // permissions.
  impl_->fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  return impl_->fd >= 0;
}

namespace {
// TransferFully advances the entries it is given, so the pieces are first copied into a local
// iovec list and the caller's pieces stay as they were. For example, pieces of 8 and 16 bytes at
// offset 96 move bytes 96 to 119 in that order.
bool Transfer(bool write, int fd, long long offset, const FilePiece* pieces, int count) {
  if (fd < 0) return false;
  std::vector<iovec> iov(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) iov[i] = {pieces[i].data, pieces[i].bytes};
  return positionedio::TransferFully(write, fd, iov.data(), count, offset);
}
}  // namespace

bool SharedFile::ReadAt(long long offset, const FilePiece* pieces, int count) {
  return Transfer(false, impl_->fd, offset, pieces, count);
}

bool SharedFile::WriteAt(long long offset, const FilePiece* pieces, int count) {
  return Transfer(true, impl_->fd, offset, pieces, count);
}

// The descriptor is cleared before closing, so the destructor never closes it a second time; when
// nothing is open, Close reports success.
bool SharedFile::Close() {
  const int fd = impl_->fd;
  impl_->fd = -1;
  return fd < 0 || ::close(fd) == 0;
}

void ReduceMax(int*, int, int) {}
void ReduceMax(double*, int, int) {}
void ReduceSum(double*, int, int) {}
void ReduceSum(int64_t*, int, int) {}
void Broadcast(SubbasinGlacierEntry*, int, int) {}
void Abort(int code) { std::exit(code); }
// The single process decides alone, so it always agrees.
bool AllStopWithin(double) { return true; }

double WallTime() {
  using clock = std::chrono::steady_clock;
  // Seconds on the steady clock, whose epoch is unspecified: only the difference between two calls
  // means anything.
  return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

}  // namespace parallel
