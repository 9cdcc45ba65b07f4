#include "tests/support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace tagomat::test {
namespace {

constexpr auto kStartTimeout = std::chrono::seconds(20);
constexpr auto kStopTimeout = std::chrono::seconds(5);

// Reads the display number Xvfb writes to its -displayfd descriptor, up to
// the line end; empty when nothing arrives in time or the server dies.
std::string ReadDisplayNumber(int fd) {
  std::string number;
  auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd waiting{fd, POLLIN, 0};
    int ready = poll(&waiting, 1, 100);
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0)
      continue;
    char byte = 0;
    ssize_t n = read(fd, &byte, 1);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return {};
    if (byte == '\n')
      return number;
    number += byte;
  }
  return {};
}

// Xvfb's arguments, with the write end of the pipe as its -displayfd. Built
// before the fork: the child of a threaded process may not allocate.
std::vector<std::string> XvfbArguments(const XvfbOptions& options, int displayFd) {
  std::vector<std::string> args{"Xvfb",      "-displayfd", std::to_string(displayFd),
                                "-nolisten", "tcp",        "-noreset",
                                "-screen",   "0",          options.screen};
  if (!options.sharedMemory) {
    args.emplace_back("-extension");
    args.emplace_back("MIT-SHM");
  }
  return args;
}

// The child side: its output silenced so that test logs stay readable.
[[noreturn]] void ExecXvfb(char* const* argv, int displayFd, pid_t parent) {
  // A test that dies on an X error must not leave its server behind.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent)
    _exit(127);
  int quiet = open("/dev/null", O_RDWR);
  if (quiet >= 0) {
    dup2(quiet, STDIN_FILENO);
    dup2(quiet, STDOUT_FILENO);
    dup2(quiet, STDERR_FILENO);
  }
  // Only the write end crosses exec: clear its close-on-exec flag.
  fcntl(displayFd, F_SETFD, 0);
  execvp("Xvfb", argv);
  _exit(127);
}

bool Reaped(pid_t pid, std::chrono::steady_clock::duration timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    pid_t done = waitpid(pid, nullptr, WNOHANG);
    if (done == pid || (done < 0 && errno == ECHILD))
      return true;
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string NumberedDisplayName(int n) {
  char name[16];
  std::snprintf(name, sizeof name, ":%d", n);
  return name;
}

// Whether anything accepts connections on display number n, through the
// abstract socket Xlib tries first or the socket file.
bool DisplayAnswers(int n) {
  char name[64];
  std::snprintf(name, sizeof name, "/tmp/.X11-unix/X%d", n);
  std::string path = name;
  for (bool abstract : {true, false}) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
      return true;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::size_t offset = abstract ? 1 : 0;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    bool answered = connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    close(fd);
    if (answered)
      return true;
  }
  return false;
}

}  // namespace

XvfbServer::XvfbServer(const XvfbOptions& options) {
  // Whatever happens below, nothing in this process may reach another server.
  unsetenv("DISPLAY");
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    return;
  std::vector<std::string> args = XvfbArguments(options, fds[1]);
  std::vector<char*> argv;
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t parent = getpid();
  m_pid = fork();
  if (m_pid == 0)
    ExecXvfb(argv.data(), fds[1], parent);
  close(fds[1]);
  if (m_pid < 0) {
    close(fds[0]);
    return;
  }
  std::string number = ReadDisplayNumber(fds[0]);
  close(fds[0]);
  if (number.empty()) {
    Stop();
    return;
  }
  m_displayName = std::string(":").append(number);
  setenv("DISPLAY", m_displayName.c_str(), 1);
}

XvfbServer::~XvfbServer() {
  Stop();
}

void XvfbServer::Stop() {
  if (m_pid > 0) {
    kill(m_pid, SIGTERM);
    if (!Reaped(m_pid, kStopTimeout)) {
      kill(m_pid, SIGKILL);
      Reaped(m_pid, kStopTimeout);
    }
  }
  m_pid = -1;
  m_displayName.clear();
  unsetenv("DISPLAY");
}

std::string UnusedDisplayName() {
  // High numbers, clear of the ones Xvfb hands out from the bottom.
  for (int n = 4000 + getpid() % 1000; n < 6000; ++n) {
    char lock[64];
    std::snprintf(lock, sizeof lock, "/tmp/.X%d-lock", n);
    if (access(lock, F_OK) == 0 || DisplayAnswers(n))
      continue;
    return NumberedDisplayName(n);
  }
  return ":5999";
}

}  // namespace tagomat::test
