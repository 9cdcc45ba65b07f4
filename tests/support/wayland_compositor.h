// A private headless Wayland compositor for tests: sway or weston on a
// socket in a runtime directory of its own, or cage running one program as
// its only client; or weston in a window of a private Xvfb, for a real
// pointer. Compositors that refuse to run as root run as an unprivileged
// user made for them. Clients reach it through env().
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "display/core/surface.h"
#include "tests/support/temp_dir.h"

namespace tagomat::test {

// WestonOnX and SwayOnX are weston's and wlroots' X11 backends in a window
// of a private Xvfb: their seat has the X server's core pointer and
// keyboard, which a test moves and presses through the server's own input
// path (headless, no compositor has a pointer).
enum class CompositorKind { Sway, Cage, Weston, WestonOnX, SwayOnX };
const char* CompositorName(CompositorKind kind);

// An output read back, row after row from the top.
struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<Rgb> pixels;
  Rgb at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

class XvfbServer;
class XReader;

class WaylandCompositor {
 public:
  // For cage, kiosk is the program it runs (its argument vector) with the
  // changes to its environment ("NAME=VALUE", a bare "NAME" removes it);
  // the others take no program.
  explicit WaylandCompositor(CompositorKind kind, std::vector<std::string> kiosk = {},
                             const std::vector<std::string>& kioskEnv = {});
  ~WaylandCompositor();
  WaylandCompositor(const WaylandCompositor&) = delete;
  WaylandCompositor& operator=(const WaylandCompositor&) = delete;

  // The socket is there; otherwise why not, for the failure message.
  bool ready() const { return m_ready; }
  const std::string& problem() const { return m_problem; }
  // The end of what the compositor wrote, for failure messages.
  std::string log() const;
  pid_t pid() const { return m_pid; }
  // What a client's environment needs to reach it.
  std::vector<std::string> env() const;
  // The user a program run by the compositor runs as (cage's kiosk), or
  // -1 when it runs as this process's.
  uid_t clientUid() const { return m_uid; }

  // Ends it at once, as a crash would.
  void Kill();
  // The whole output: through grim (sway, cage), or as the X server shows
  // the compositor's window (on X); nullopt when that failed.
  std::optional<Screenshot> Capture() const;
  // On X only: the pointer moved to the output's pixel (x, y) and the X
  // button (1 left, 3 right) pressed and released there; false when the X
  // server did not take it.
  bool Click(int x, int y, unsigned button) const;
  // On X only: the keys (X keysym names: "Alt_L", "Return") pressed in
  // order and released in reverse, as a user holds a modifier; false when
  // one has no key on the X server's keyboard.
  bool PressKeys(const std::vector<std::string>& keys) const;
  // sway's own command, through swaymsg; false when it failed.
  bool SwayCommand(const std::string& command) const;
  // Keys through a virtual keyboard (wtype's arguments); sway only. sway's
  // seat has a keyboard plugged in from the start, as a desktop's has:
  // headless it has none, and a keyboard that comes with the keys can type
  // them before a client has taken it.
  bool TypeKeys(const std::vector<std::string>& wtypeArguments) const;
  // What a client pasting from the clipboard, or from the primary
  // selection, gets (wl-paste); nullopt when it gets nothing.
  std::optional<std::string> Paste(bool primary) const;
  // weston only: what clients asked and were told, from its protocol log.
  std::string ProtocolLog() const;

 private:
  bool PrepareDirectory(bool unprivileged);
  void Start(CompositorKind kind, const std::vector<std::string>& kiosk,
             const std::vector<std::string>& kioskEnv);
  bool WaitForSocket();
  // The compositor's window on the X server, once it shows; false when
  // none came.
  bool FindOutputWindow();
  // A virtual keyboard that stays until the compositor ends; false when
  // the seat did not get it.
  bool PlugKeyboard();
  // Runs a helper client to its end, what it writes appended to log (or
  // the clients' log); true when it exited 0.
  bool RunClient(std::vector<std::string> argv, const std::string& log = {}) const;

  TempDir m_dir;
  std::string m_runtime;  // XDG_RUNTIME_DIR
  std::string m_socket;   // WAYLAND_DISPLAY
  uid_t m_uid = static_cast<uid_t>(-1);
  gid_t m_gid = static_cast<gid_t>(-1);
  pid_t m_pid = -1;
  pid_t m_protocolLogger = -1;
  pid_t m_keyboard = -1;
  bool m_ready = false;
  std::string m_problem;
  // On X: the X server, a client of the test's own on it, and the window
  // the compositor shows its output in.
  std::unique_ptr<XvfbServer> m_xServer;
  std::unique_ptr<XReader> m_xClient;
  unsigned long m_outputWindow = 0;
};

// Where the expected picture stands in a screenshot, exactly, pixel for
// pixel: its top-left corner, or nullopt when it is nowhere.
class ExpectedPicture;
std::optional<std::pair<int, int>> FindPicture(const Screenshot& shot,
                                               const ExpectedPicture& expected);

}  // namespace tagomat::test
