/*
 * Keeps descriptor work correct across interrupting signals, short writes and closed standard
 * streams, with plain system calls and no shared state.
 */
#include "control/base/fd_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tagomat {

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR)
      continue;
    // A result of 0 counts as a refusal too; otherwise the loop could spin without progress.
    if (n <= 0)
      return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void FillClosedStandardStreams() {
  // open() gives the lowest free number, so each closed stream gets /dev/null.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
      continue;
    const int opened = open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd)
      close(opened);  // not reached: every lower number is open
  }
}

int MoveAboveStandardStreams(int fd) {
  if (fd < 0)
    return -1;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  // close() may overwrite errno, so the reason fcntl failed is kept for the caller.
  const int error = errno;
  close(fd);
  errno = error;
  return moved;
}

ssize_t ReadOnce(int fd, void* buffer, std::size_t size) {
  ssize_t n = 0;
  do {
    n = read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace tagomat
