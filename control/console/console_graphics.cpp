/*
 * Switches a virtual terminal between text and graphics mode and back. Entering records the
 * descriptor and the earlier mode; from then on Leave and Resume toggle the mode, also from signal
 * handlers, until EndConsoleGraphics forgets the descriptor. The atomics carry this state between
 * the main thread and the handlers.
 */
#include "control/console/console_graphics.h"

#include <linux/kd.h>
#include <sys/ioctl.h>

#include <atomic>
#include <cerrno>

#include "control/console/terminal.h"

namespace tagomat {
namespace {

// Read and changed by the signal handlers as well: lock-free atomics only.
struct ConsoleGraphics {
  std::atomic<int> fd{-1};  // the terminal while the display wants graphics mode
  std::atomic<int> previousMode{KD_TEXT};
  std::atomic<bool> inGraphics{false};
  std::atomic<unsigned> entries{0};
  std::atomic<void (*)()> toConsole{nullptr};
  std::atomic<void (*)()> toDisplay{nullptr};
};

ConsoleGraphics g_graphics;

int SetMode(int fd, int mode) {
  // Kept because signal handlers come through here and must not disturb the errno of the code they
  // interrupt.
  const int savedErrno = errno;
  int result;
  do {
    result = ioctl(fd, KDSETMODE, static_cast<unsigned long>(mode));
  } while (result == -1 && errno == EINTR);
  errno = savedErrno;
  return result;
}

}  // namespace

bool EnterConsoleGraphics() {
  if (g_graphics.fd >= 0)
    return g_graphics.inGraphics;
  const int fd = terminal::ControllingTerminal();
  int mode = KD_TEXT;
  // Only a virtual terminal answers KDGETMODE.
  if (fd < 0 || ioctl(fd, KDGETMODE, &mode) != 0 || mode == KD_GRAPHICS)
    return mode == KD_GRAPHICS;  // someone else's graphics mode is theirs to end
  g_graphics.previousMode = mode;
  // Set after previousMode: a descriptor of 0 or more tells the handlers that the mode to return
  // to is known.
  g_graphics.fd = fd;
  ResumeConsoleGraphics();
  return g_graphics.inGraphics;
}

void ResumeConsoleGraphics() {
  const int fd = g_graphics.fd;
  if (fd < 0 || g_graphics.inGraphics)
    return;
  if (SetMode(fd, KD_GRAPHICS) != 0)
    return;
  g_graphics.inGraphics = true;
  if (void (*toDisplay)() = g_graphics.toDisplay)
    toDisplay();
  ++g_graphics.entries;
}

void LeaveConsoleGraphics() {
  const int fd = g_graphics.fd;
  // The exchange lets one caller through, so a signal during a leave does not switch twice.
  if (fd < 0 || !g_graphics.inGraphics.exchange(false))
    return;
  if (void (*toConsole)() = g_graphics.toConsole)
    toConsole();
  SetMode(fd, g_graphics.previousMode);
}

void SetConsoleModeSwitches(void (*toConsole)(), void (*toDisplay)()) {
  g_graphics.toConsole = toConsole;
  g_graphics.toDisplay = toDisplay;
}

void EndConsoleGraphics() {
  LeaveConsoleGraphics();
  // Cleared last, since leaving needs the descriptor; afterwards Resume does nothing.
  g_graphics.fd = -1;
}

unsigned ConsoleGraphicsEntries() {
  return g_graphics.entries;
}

}  // namespace tagomat
