// tagomat_skeleton: the floor every CPU figure of the program is measured
// against. It makes the wake-ups the program cannot do without and nothing
// else: one thread sleeps 30 ms in a loop, as the window's refresh does
// between cycles, and the other waits 70 ms at a time in select on an idle
// pseudo-terminal, as the reader waits for a byte.
//
//   tagomat_skeleton PTY-PATH
#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

constexpr auto kRefreshPeriod = std::chrono::milliseconds(30);
constexpr long kReadWaitMicroseconds = 70000;

[[noreturn]] void SleepLikeTheRefresh() {
  for (;;)
    std::this_thread::sleep_for(kRefreshPeriod);
}

[[noreturn]] void WaitLikeTheReader(int fd) {
  char byte = 0;
  for (;;) {
    fd_set input;
    FD_ZERO(&input);
    FD_SET(fd, &input);
    timeval timeout{0, kReadWaitMicroseconds};
    if (select(fd + 1, &input, nullptr, nullptr, &timeout) > 0) [[maybe_unused]]
      ssize_t ignored = read(fd, &byte, 1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tagomat_skeleton PTY-PATH\n");
    return 2;
  }
  int fd = open(argv[1], O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::thread refresher(SleepLikeTheRefresh);
  WaitLikeTheReader(fd);
}
