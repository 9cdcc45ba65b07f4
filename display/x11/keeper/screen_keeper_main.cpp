// tagomat-screen-keeper: started by tagomat before full screen changes a
// monitor. It reads the monitors' layout, reports in with one byte on its
// standard input (a socket), and waits there. A "d" means the program gave
// the screen back itself; the socket closing without it means the program
// has ended some other way, and the keeper writes the layout back and
// asks the window manager to put back the windows it moved meanwhile.
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "control/base/fd_io.h"
#include "display/x11/fullscreen/x11_monitor_layout.h"

namespace {

using tagomat::x11::MonitorLayout;

// An error from a CRTC that has gone meanwhile must not keep the others
// from being given back.
int IgnoreError(Display*, XErrorEvent*) {
  return 0;
}

// The server has gone: there is no screen left to give back.
int ServerGone(Display*) {
  _exit(0);
}

enum class Ending { Restored, Ended };

// Waits for the program's word or its end; events on the keeper's own
// connection are read only to notice the server going.
Ending AwaitProgram(Display* display) {
  while (true) {
    pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {ConnectionNumber(display), POLLIN, 0}};
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      return Ending::Ended;
    }
    if (watched[1].revents != 0)
      XPending(display);
    if (watched[0].revents == 0)
      continue;
    char byte = 0;
    ssize_t got = tagomat::ReadOnce(STDIN_FILENO, &byte, 1);
    if (got == 1 && byte == 'd')
      return Ending::Restored;
    if (got <= 0)
      return Ending::Ended;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The program's terminal is not the keeper's business, and what the
  // program leaves open (its serial line, say) must not be held here.
  signal(SIGINT, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
  signal(SIGQUIT, SIG_IGN);
  signal(SIGTSTP, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  close_range(STDERR_FILENO + 1, ~0U, 0);
  if (argc != 2)
    return 2;
  Display* display = XOpenDisplay(argv[1]);
  if (!display)
    return 1;
  XSetErrorHandler(IgnoreError);
  XSetIOErrorHandler(ServerGone);
  Window root = DefaultRootWindow(display);
  std::optional<MonitorLayout> saved = tagomat::x11::ReadMonitorLayout(display, root);
  std::vector<tagomat::x11::WindowPlace> places =
      tagomat::x11::ReadWindowPlaces(display, root, None);
  if (!saved || !tagomat::WriteAll(STDIN_FILENO, "r"))
    return 1;
  if (AwaitProgram(display) == Ending::Ended) {
    tagomat::x11::RestoreMonitorLayout(display, root, *saved);
    tagomat::x11::PutWindowsBack(display, root, places);
  }
  XCloseDisplay(display);
  return 0;
}
