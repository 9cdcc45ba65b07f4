// A desktop for tests: a private X server with a real window manager from
// the distribution's packages on it, each manager started the way a user's
// session starts it. While the desktop runs, DISPLAY names its server.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"

namespace tagomat::test {

enum class Manager { NoManager, Openbox, Xfwm4, Icewm, I3, Weston };

// A started helper process, stopped and reaped when this goes.
class ChildProcess {
 public:
  ChildProcess() = default;
  // argv[0] is looked up in PATH; env entries "NAME=VALUE" are added to (or
  // replace entries of) this process's environment. Output goes to log.
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::string& log);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return m_pid; }
  bool alive();
  void Stop();

 private:
  pid_t m_pid = -1;
};

// The program that is the manager, and the first program the desktop
// needs that is not installed (empty when all are), for skipping.
const char* ManagerBinary(Manager manager);
std::string MissingProgram(Manager manager);
// Whether a program of that name is in PATH.
bool InPath(const std::string& binary);

class Desktop {
 public:
  // screen: "WIDTHxHEIGHTxDEPTH". Weston has no X server of its own: its
  // Xwayland comes up at the screen's size on a headless output.
  Desktop(Manager manager, const std::string& screen);
  // The manager on the server DISPLAY names, which the caller runs.
  struct OnCurrentServer {};
  Desktop(Manager manager, OnCurrentServer);
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // The server answers and the manager owns the WM_S0 selection; otherwise
  // why not, for the test's failure message.
  bool ready() const { return m_ready; }
  const std::string& problem() const { return m_problem; }
  // The end of what the manager wrote, for failure messages.
  std::string managerLog() const;
  // The X server's process (Xvfb), -1 under weston and on a server of the
  // caller's.
  pid_t serverPid() const { return m_xvfb ? m_xvfb->pid() : -1; }

 private:
  bool PrepareDirectory();
  void StartManagerAndWait(Manager manager);
  bool StartXvfb(const std::string& screen);
  bool StartWeston(const std::string& screen);
  bool StartManager(Manager manager);
  bool WaitForManager();

  TempDir m_dir;
  std::unique_ptr<XvfbServer> m_xvfb;
  std::unique_ptr<ChildProcess> m_bus;
  std::unique_ptr<ChildProcess> m_manager;
  std::vector<std::string> m_env;  // what the manager's processes get
  bool m_westonDisplay = false;    // DISPLAY names weston's Xwayland
  bool m_ready = false;
  std::string m_problem;
};

}  // namespace tagomat::test
