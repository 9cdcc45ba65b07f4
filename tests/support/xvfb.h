// A private X server for tests and benchmarks: an Xvfb of its own on a free
// display number, never the desktop's. While it runs, DISPLAY names it, so
// code under test that opens "the" display reaches this server and nothing
// else.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tagomat::test {

struct XvfbOptions {
  std::string screen = "900x700x24";  // Xvfb's -screen 0 argument
  bool sharedMemory = true;           // false starts it with -extension MIT-SHM
  bool render = true;                 // false starts it with -extension RENDER
  // Also listening on TCP, as a server on another machine would, with a
  // cookie of its own that only clients of this process are given
  // (XAUTHORITY names it while the server runs).
  bool tcp = false;
};

class XvfbServer {
 public:
  // Arguments after the options' own, such as -auth FILE for a server that
  // lets in only clients holding a cookie from that file.
  explicit XvfbServer(const XvfbOptions& options = {}, std::vector<std::string> moreArguments = {});
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // False when the server did not come up; the test should then fail.
  bool running() const { return m_pid > 0 && !m_displayName.empty(); }
  const std::string& displayName() const { return m_displayName; }  // ":N"
  pid_t pid() const { return m_pid; }              // the server's process, -1 when not running
  int tcpPort() const { return 6000 + m_number; }  // with tcp only

  // Stops the server (also done by the destructor) and unsets DISPLAY.
  void Stop();

 private:
  // Starts one server and gives the display number it chose; -1 on failure.
  int StartOnce(const XvfbOptions& options);
  void StopServer();

  pid_t m_pid = -1;
  int m_number = -1;
  std::string m_displayName;
  std::vector<std::string> m_moreArguments;
  std::string m_authority;  // the cookie's file, with tcp only
};

// For the fixtures that start an X server of their own: the number a
// server writes to its -displayfd descriptor (-1 when nothing comes in
// time or it dies), ":N", and the process a client asking for display N
// reaches (0 when nothing answers, -1 when unknown).
int ReadDisplayNumber(int fd);
std::string NumberedDisplayName(int n);
pid_t AnsweringProcess(int n);
// The child side of starting a server: its output silenced, so that test
// logs stay readable, and killed with the test that started it. Only the
// -displayfd descriptor crosses exec.
[[noreturn]] void ExecServer(char* const* argv, int displayFd, pid_t parent);

// A display name no X server answers on right now, for tests of the case
// without a reachable server.
std::string UnusedDisplayName();

}  // namespace tagomat::test
