#include "control/console/console_graphics.h"

#include <linux/kd.h>
#include <sys/ioctl.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "control/console/terminal.h"

namespace tagomat {
namespace {

// The terminal in graphics mode and the mode it had, for the restore from a
// signal handler; -1 while the console is left alone.
volatile std::sig_atomic_t g_graphicsFd = -1;
volatile std::sig_atomic_t g_previousMode = KD_TEXT;

int Ioctl(int fd, unsigned long request, unsigned long argument) {
  int result;
  do {
    result = ioctl(fd, request, argument);
  } while (result == -1 && errno == EINTR);
  return result;
}

}  // namespace

bool EnterConsoleGraphics() {
  if (g_graphicsFd >= 0)
    return true;
  const int fd = terminal::ControllingTerminal();
  int mode = KD_TEXT;
  // Only a virtual terminal answers KDGETMODE.
  if (fd < 0 || ioctl(fd, KDGETMODE, &mode) != 0)
    return false;
  if (mode == KD_GRAPHICS)
    return true;  // someone else's graphics mode: theirs to end
  g_previousMode = mode;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_graphicsFd = fd;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (Ioctl(fd, KDSETMODE, KD_GRAPHICS) != 0) {
    g_graphicsFd = -1;
    return false;
  }
  return true;
}

void LeaveConsoleGraphics() {
  const int fd = g_graphicsFd;
  if (fd < 0)
    return;
  g_graphicsFd = -1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const int savedErrno = errno;
  Ioctl(fd, KDSETMODE, static_cast<unsigned long>(g_previousMode));
  errno = savedErrno;
}

}  // namespace tagomat
