/*
 * Plain loops over write(2) and read(2) that keep no state between calls and allocate nothing.
 */
#include "control/base/fd_io.h"

#include <unistd.h>

#include <cerrno>

namespace tagomat {

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR)
      continue;
    // A return of 0 counts as failure too, since retrying it might never end.
    if (n <= 0)
      return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

ssize_t ReadOnce(int fd, void* buffer, std::size_t size) {
  ssize_t n = 0;
  do {
    n = read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace tagomat
