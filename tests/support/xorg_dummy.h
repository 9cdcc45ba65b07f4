// A private Xorg with the dummy video driver: a server of several
// monitors without a graphics card, with RandR 1.2's outputs and CRTCs as
// a desktop has them. Xorg is started as root, with a configuration, a
// log and a display number of its own; tests skip where that cannot be.
// While it runs, DISPLAY names it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace tagomat::test {

// One monitor: a dummy output switched on at a mode and a place. Every
// output switched on offers 1600x900 and 1920x1080 (and the driver's own
// modes); 900x700, 2560x1440 and 3840x2160 only where it is given one of
// them, as its mode or among the other modes.
struct DummyMonitor {
  std::string output;  // "DUMMY0" to "DUMMY15"
  std::string mode;    // "1600x900"
  int x = 0;
  int y = 0;
  bool primary = false;
  std::vector<std::string> otherModes;  // offered besides the mode
};

// Why no such server can be had here ("" when it can), for skipping.
std::string XorgDummyMissing();

class XorgDummyServer {
 public:
  explicit XorgDummyServer(const std::vector<DummyMonitor>& monitors);
  ~XorgDummyServer();
  XorgDummyServer(const XorgDummyServer&) = delete;
  XorgDummyServer& operator=(const XorgDummyServer&) = delete;

  // The server answers with the monitors set up; otherwise why not.
  bool running() const { return m_problem.empty(); }
  const std::string& problem() const { return m_problem; }
  const std::string& displayName() const { return m_displayName; }
  pid_t pid() const { return m_pid; }

  // What `xrandr --verbose` says, less its time stamps: the whole layout,
  // every output's modes and properties.
  std::string Layout() const;

 private:
  bool Start(const std::string& configuration);
  bool SetUpMonitors(const std::vector<DummyMonitor>& monitors);
  void Stop();

  TempDir m_dir;
  pid_t m_pid = -1;
  std::string m_displayName;
  std::string m_problem;
};

}  // namespace tagomat::test
