// Positioned transfers of scatter/gather lists to and from a POSIX file
// descriptor (preadv/pwritev), continuing after partial transfers.
#pragma once

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace positionedio {

// Moves every byte of the list at `offset`; false at the end of the file or
// on an error. The list is consumed (its entries are advanced).
inline bool TransferFully(bool write, int fd, iovec* iov, int count, long long offset) {
  while (count > 0) {
    if (iov->iov_len == 0) {
      ++iov;
      --count;
      continue;
    }
    // The kernel takes at most IOV_MAX entries per call.
    const int batch = count < 1024 ? count : 1024;
    const ssize_t n = write ? ::pwritev(fd, iov, batch, static_cast<off_t>(offset))
                            : ::preadv(fd, iov, batch, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    offset += n;
    std::size_t left = static_cast<std::size_t>(n);
    while (count > 0 && left >= iov->iov_len) {
      left -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<char*>(iov->iov_base) + left;
      iov->iov_len -= left;
    }
  }
  return true;
}

}  // namespace positionedio
