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
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

#include "control/base/fd_io.h"
#include "control/base/unique_fd.h"
#include "tests/support/child_process.h"

namespace tagomat::test {
namespace {

constexpr auto kStartTimeout = std::chrono::seconds(20);
constexpr auto kStopTimeout = std::chrono::seconds(5);
constexpr int kStartAttempts = 5;

}  // namespace

// Reads the display number a server writes to its -displayfd descriptor, up to
// the line end; -1 when nothing arrives in time or the server dies.
int ReadDisplayNumber(int fd) {
  std::string number;
  auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd waiting{fd, POLLIN, 0};
    if (poll(&waiting, 1, 100) <= 0)
      continue;
    char byte = 0;
    if (ReadOnce(fd, &byte, 1) <= 0)
      return -1;
    if (byte != '\n') {
      number += byte;
      continue;
    }
    int value = -1;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    return error == std::errc() && end == number.data() + number.size() ? value : -1;
  }
  return -1;
}

[[noreturn]] void ExecServer(char* const* argv, int displayFd, pid_t parent) {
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
  execv(argv[0], argv);
  _exit(127);
}

namespace {

// Xvfb's arguments, with the write end of the pipe as its -displayfd. Built
// before the fork: the child of a threaded process may not allocate.
// -noreset: without it the server starts over whenever its last client
// leaves, and refuses connections meanwhile.
std::vector<std::string> XvfbArguments(const XvfbOptions& options, int displayFd,
                                       const std::string& authority) {
  std::vector<std::string> args{TAGOMAT_XVFB_PATH, "-displayfd", std::to_string(displayFd),
                                "-noreset",        "-screen",    "0",
                                options.screen};
  if (options.tcp) {
    args.insert(args.end(), {"-listen", "tcp", "-auth", authority});
  } else {
    args.insert(args.end(), {"-nolisten", "tcp"});
  }
  if (!options.sharedMemory) {
    args.emplace_back("-extension");
    args.emplace_back("MIT-SHM");
  }
  if (!options.render) {
    args.emplace_back("-extension");
    args.emplace_back("RENDER");
  }
  return args;
}

void AppendField(std::string& entry, std::string_view field) {
  entry += static_cast<char>(field.size() >> 8);
  entry += static_cast<char>(field.size() & 0xFF);
  entry += field;
}

// An authority file of one MIT-MAGIC-COOKIE-1 entry for any address and
// display (family FamilyWild), with 16 random bytes; its path, or empty.
std::string WriteCookieFile() {
  char path[] = "/tmp/tagomat-xauth-XXXXXX";
  UniqueFd file(mkstemp(path));
  if (!file.valid())
    return {};
  std::string cookie(16, '\0');
  std::random_device random;
  for (char& byte : cookie)
    byte = static_cast<char>(random() & 0xFF);
  std::string entry = "\xFF\xFF";
  AppendField(entry, "");
  AppendField(entry, "");
  AppendField(entry, "MIT-MAGIC-COOKIE-1");
  AppendField(entry, cookie);
  if (!WriteAll(file.get(), entry)) {
    unlink(path);
    return {};
  }
  return path;
}

}  // namespace

std::string NumberedDisplayName(int n) {
  char name[16];
  std::snprintf(name, sizeof name, ":%d", n);
  return name;
}

// The process a client asking for display n reaches, the way Xlib looks:
// the abstract socket first, then the socket file. 0 when nothing answers,
// -1 when no socket could be made or the peer is not known.
pid_t AnsweringProcess(int n) {
  char name[64];
  std::snprintf(name, sizeof name, "/tmp/.X11-unix/X%d", n);
  std::string path = name;
  for (bool abstract : {true, false}) {
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid())
      return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::size_t offset = abstract ? 1 : 0;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0)
      continue;
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
      return -1;
    return peer.pid;
  }
  return 0;
}

XvfbServer::XvfbServer(const XvfbOptions& options, std::vector<std::string> moreArguments)
    : m_moreArguments(std::move(moreArguments)) {
  // Whatever happens below, nothing in this process may reach another server.
  unsetenv("DISPLAY");
  if (options.tcp) {
    m_authority = WriteCookieFile();
    if (m_authority.empty())
      return;
    setenv("XAUTHORITY", m_authority.c_str(), 1);
  }
  // A server elsewhere on the machine, with no lock file here, may hold the
  // same number in the abstract socket namespace, where clients look first.
  // A number that leads clients there is given up for a new server.
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    const int number = StartOnce(options);
    if (number >= 0 && AnsweringProcess(number) == m_pid) {
      m_number = number;
      m_displayName = NumberedDisplayName(number);
      setenv("DISPLAY", m_displayName.c_str(), 1);
      return;
    }
    StopServer();
  }
  Stop();
}

XvfbServer::~XvfbServer() {
  Stop();
}

int XvfbServer::StartOnce(const XvfbOptions& options) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    return -1;
  UniqueFd readEnd(fds[0]);
  UniqueFd writeEnd(fds[1]);
  std::vector<std::string> args = XvfbArguments(options, writeEnd.get(), m_authority);
  args.insert(args.end(), m_moreArguments.begin(), m_moreArguments.end());
  std::vector<char*> argv;
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t parent = getpid();
  m_pid = fork();
  if (m_pid == 0)
    ExecServer(argv.data(), writeEnd.get(), parent);
  // Only the server may hold the write end, so that its death ends the read.
  writeEnd.Reset();
  if (m_pid < 0)
    return -1;
  return ReadDisplayNumber(readEnd.get());
}

void XvfbServer::Stop() {
  StopServer();
  if (!m_authority.empty()) {
    unlink(m_authority.c_str());
    m_authority.clear();
    unsetenv("XAUTHORITY");
  }
}

void XvfbServer::StopServer() {
  EndChild(m_pid, kStopTimeout);
  m_pid = -1;
  m_number = -1;
  m_displayName.clear();
  unsetenv("DISPLAY");
}

std::string UnusedDisplayName() {
  // High numbers, clear of the ones Xvfb hands out from the bottom.
  for (int n = 4000 + getpid() % 1000; n < 6000; ++n) {
    char lock[64];
    std::snprintf(lock, sizeof lock, "/tmp/.X%d-lock", n);
    if (access(lock, F_OK) == 0 || AnsweringProcess(n) != 0)
      continue;
    return NumberedDisplayName(n);
  }
  return ":5999";
}

}  // namespace tagomat::test
