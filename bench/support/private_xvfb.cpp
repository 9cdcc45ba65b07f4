#include "bench/support/private_xvfb.h"

#include <X11/Xlib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace tagomat::bench {
namespace {

constexpr int kStartTimeoutMs = 15000;

// Reads the display number Xvfb writes once it listens; -1 on time-out or EOF.
int ReadDisplayNumber(int fd) {
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  while (text.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return -1;
    pollfd waiting{fd, POLLIN, 0};
    int ready = poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0)
      return -1;
    char buffer[32];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return -1;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  try {
    return std::stoi(text);
  } catch (...) {
    return -1;
  }
}

bool WaitForExit(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    pid_t done = waitpid(pid, nullptr, WNOHANG);
    if (done == pid || (done < 0 && errno == ECHILD))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// True when a client asking for the display reaches this very server. Other
// servers on the machine may hold the same number in the abstract socket
// namespace, which clients try first.
bool AnswersAs(const std::string& displayName, pid_t server) {
  Display* display = XOpenDisplay(displayName.c_str());
  if (!display)
    return false;
  ucred peer{};
  socklen_t size = sizeof peer;
  bool ours = getsockopt(ConnectionNumber(display), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
              peer.pid == server;
  XCloseDisplay(display);
  return ours;
}

}  // namespace

PrivateXvfb::~PrivateXvfb() {
  Stop();
}

bool PrivateXvfb::Start(const std::string& screen, const std::vector<std::string>& extraArguments) {
  // A server whose number leads clients elsewhere is replaced by a new one.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (StartOnce(screen, extraArguments) && AnswersAs(m_displayName, m_pid))
      return true;
    Stop();
  }
  return false;
}

bool PrivateXvfb::StartOnce(const std::string& screen,
                            const std::vector<std::string>& extraArguments) {
  Stop();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    return false;
  // Everything the child needs is prepared before fork: it may only make
  // async-signal-safe calls until exec.
  // -noreset: without it the server starts over whenever its last client
  // leaves, and refuses connections meanwhile.
  std::vector<std::string> arguments{TAGOMAT_XVFB_PATH, "-displayfd", std::to_string(fds[1])};
  for (const char* fixed : {"-nolisten", "tcp", "-noreset", "-screen", "0"})
    arguments.emplace_back(fixed);
  arguments.push_back(screen);
  arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
  std::vector<char*> argv;
  for (auto& argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    // The write end must survive exec; the server's chatter goes nowhere.
    fcntl(fds[1], F_SETFD, 0);
    int quiet = open("/dev/null", O_RDWR);
    if (quiet >= 0) {
      dup2(quiet, STDIN_FILENO);
      dup2(quiet, STDOUT_FILENO);
      dup2(quiet, STDERR_FILENO);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  m_pid = pid;
  int number = ReadDisplayNumber(fds[0]);
  close(fds[0]);
  if (number < 0) {
    Stop();
    return false;
  }
  m_displayName = std::string(":").append(std::to_string(number));
  return true;
}

void PrivateXvfb::Stop() {
  if (m_pid > 0) {
    kill(m_pid, SIGTERM);
    if (!WaitForExit(m_pid, std::chrono::seconds(5))) {
      kill(m_pid, SIGKILL);
      WaitForExit(m_pid, std::chrono::seconds(5));
    }
  }
  m_pid = -1;
  m_displayName.clear();
}

}  // namespace tagomat::bench
