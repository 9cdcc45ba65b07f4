#include "control/console/terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termcap.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "control/base/fd_io.h"
#include "control/base/never_destroyed.h"
#include "control/base/unique_fd.h"
#include "control/console/console_graphics.h"

namespace tagomat::terminal {
namespace {

constexpr int kStopSignals[] = {SIGABRT, SIGFPE, SIGILL, SIGSEGV, SIGTERM, SIGINT, SIGQUIT};
constexpr int kDefaultRows = 25;
constexpr int kDefaultColumns = 80;
// The scroll-region string depends on the height, which a SIGWINCH may change
// at any moment; the stop handler picks a ready expansion from this many.
constexpr int kMaxPreparedRows = 1000;

// Termcap names of the keys whose escape sequences the key test recognises.
constexpr const char* kKeyNames[] = {"ku", "kd", "kl", "kr", "kh", "@7", "kN", "kP", "kI", "kD",
                                     "kB", "k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "k9",
                                     "k;", "F1", "F2", "K1", "K2", "K3", "K4", "K5"};

struct SavedModes {
  termios output{};
  termios controlling{};
  int controllingFlags = 0;
};

// Everything the restore writes, made before terminal control begins so that
// the stop handler only picks bytes and writes them.
struct PreparedRestore {
  std::vector<std::string> scrollWhole;  // `cs` for rows 1..n, indexed by n
  std::string clearHome;                 // `cl`, `ho`
  std::string reset;                     // "\e(B" on the Linux console, `me`, `ve`, `ke`
};

struct TerminalControl {
  // Read by the signal handlers.
  volatile std::sig_atomic_t active = 0;
  volatile std::sig_atomic_t rows = kDefaultRows;
  volatile std::sig_atomic_t columns = kDefaultColumns;
  volatile std::sig_atomic_t rangeSet = 0;
  volatile std::sig_atomic_t rangeFirst = 1;
  volatile std::sig_atomic_t rangeLast = kDefaultRows;
  volatile std::sig_atomic_t controllingFd = -1;
  SavedModes saved;
  PreparedRestore restore;
  struct sigaction previous[NSIG] = {};

  // Main thread only.
  bool linuxConsole = false;
  bool xterm = false;
  TerminalStrings strings;
  UniqueFd controlling;
};

NeverDestroyed<TerminalControl> g_terminalHolder;
TerminalControl& g_terminal = *g_terminalHolder;

// Async-signal-safe: runs in the stop handler as well.
void RecordTerminalSize() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    g_terminal.rows = size.ws_row;
    g_terminal.columns = size.ws_col;
  } else {
    g_terminal.rows = kDefaultRows;
    g_terminal.columns = kDefaultColumns;
  }
}

// Async-signal-safe: the common restore of the normal end and the stop handler.
void RestoreNow() {
  TerminalControl& t = g_terminal;
  if (!t.active)
    return;
  t.active = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  LeaveConsoleGraphics();  // first, so that the console shows what follows
  const int height = t.rows;
  if (t.rangeSet && (t.rangeFirst != 1 || t.rangeLast != height)) {
    const auto& table = t.restore.scrollWhole;
    if (!table.empty())
      WriteAll(STDOUT_FILENO, table[height < 1                   ? 1
                                    : height >= kMaxPreparedRows ? kMaxPreparedRows
                                                                 : height]);
    WriteAll(STDOUT_FILENO, t.restore.clearHome);
  }
  WriteAll(STDOUT_FILENO, t.restore.reset);
  tcsetattr(STDOUT_FILENO, TCSANOW, &t.saved.output);
  fcntl(t.controllingFd, F_SETFL, t.saved.controllingFlags);
  tcsetattr(t.controllingFd, TCSANOW, &t.saved.controlling);
}

extern "C" void OnStopSignal(int signal) {
  const int savedErrno = errno;
  sigaction(signal, &g_terminal.previous[signal], nullptr);
  RestoreNow();
  raise(signal);
  errno = savedErrno;
}

extern "C" void OnSizeChange(int) {
  const int savedErrno = errno;
  RecordTerminalSize();
  errno = savedErrno;
}

// Keeps the stop and size signals away while modes and the flag that tells
// the handlers about them change together.
class SignalBlock {
 public:
  SignalBlock() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGINT, SIGTERM, SIGQUIT, SIGWINCH})
      sigaddset(&set, signal);
    pthread_sigmask(SIG_BLOCK, &set, &m_previous);
  }
  ~SignalBlock() { pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t m_previous;
};

std::string StringCapability(const char* name) {
  const char* value = tgetstr(name, nullptr);
  if (value == nullptr || value == reinterpret_cast<const char*>(-1))
    return {};
  return value;
}

std::string* g_capture = nullptr;

int CaptureByte(int byte) {
  g_capture->push_back(static_cast<char>(byte));
  return byte;
}

// The bytes tputs would send for the string, padding included.
std::string Rendered(const std::string& text) {
  std::string bytes;
  if (text.empty())
    return bytes;
  g_capture = &bytes;
  tputs(text.c_str(), 1, CaptureByte);
  g_capture = nullptr;
  return bytes;
}

bool ReadDescription() {
  const char* name = std::getenv("TERM");
  if (name == nullptr || *name == '\0')
    return false;
  if (tgetent(nullptr, name) != 1 || tgetflag("am") <= 0)
    return false;

  const std::string_view term(name);
  TerminalControl& t = g_terminal;
  t.linuxConsole = term == "console" || term.starts_with("linux");
  t.xterm = term.starts_with("xterm") && !t.linuxConsole;
  TerminalStrings& s = t.strings;
  s.ks = StringCapability("ks");
  s.ke = StringCapability("ke");
  s.me = StringCapability("me");
  s.ve = StringCapability("ve");
  s.cs = StringCapability("cs");
  s.cl = StringCapability("cl");
  s.ho = StringCapability("ho");
  s.cm = StringCapability("cm");
  s.AF = StringCapability("AF");
  s.AB = StringCapability("AB");
  s.md = StringCapability("md");
  for (const char* key : kKeyNames) {
    std::string value = StringCapability(key);
    if (value.size() > 1)
      s.keys.push_back(std::move(value));
  }
  return true;
}

void PrepareRestore() {
  TerminalControl& t = g_terminal;
  if (!t.strings.cs.empty()) {
    t.restore.scrollWhole.resize(kMaxPreparedRows + 1);
    for (int height = 1; height <= kMaxPreparedRows; ++height)
      t.restore.scrollWhole[height] = Rendered(ExpandTerminalString(t.strings.cs, height - 1, 0));
  }
  t.restore.clearHome = Rendered(t.strings.cl) + Rendered(t.strings.ho);
  // Selects the default character set again after "\e(U" chose the font's own.
  t.restore.reset = t.linuxConsole ? "\x1b(B" : "";
  t.restore.reset += Rendered(t.strings.me) + Rendered(t.strings.ve) + Rendered(t.strings.ke);
}

// The foreground of a terminal on both standard streams; switches its modes.
bool TakeTerminal() {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
    return false;
  UniqueFd controlling(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (controlling.get() < 0)
    return false;
  if (tcgetpgrp(STDOUT_FILENO) != getpgrp())
    return false;

  // Both are saved before either changes: when they are the same terminal,
  // the last restore must bring back the state from before the first change.
  SavedModes saved;
  if (tcgetattr(STDOUT_FILENO, &saved.output) != 0 ||
      tcgetattr(controlling.get(), &saved.controlling) != 0)
    return false;
  saved.controllingFlags = fcntl(controlling.get(), F_GETFL);
  if (saved.controllingFlags < 0)
    return false;

  TerminalControl& t = g_terminal;
  t.saved = saved;
  t.controlling = std::move(controlling);
  t.controllingFd = t.controlling.get();
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t.active = 1;

  // Line ends leave as CR LF, whatever the terminal was set to.
  termios output = saved.output;
  output.c_oflag |= OPOST;
  tcsetattr(STDOUT_FILENO, TCSANOW, &output);

  termios keys{};
  tcgetattr(t.controllingFd, &keys);
  // A break still interrupts; CTRL-S/CTRL-Q become plain keys; keys arrive one
  // by one without echo. ISIG stays, so CTRL-C still raises SIGINT.
  keys.c_iflag |= BRKINT;
  keys.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | IXON | IXOFF);
  keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  keys.c_cc[VMIN] = 1;
  keys.c_cc[VTIME] = 0;
  tcsetattr(t.controllingFd, TCSANOW, &keys);
  // Key tests must never wait.
  fcntl(t.controllingFd, F_SETFL, saved.controllingFlags | O_NONBLOCK);

  if (t.linuxConsole)
    WriteTerminalString("\x1b(U");  // glyphs straight from the console font
  WriteTerminalString(t.strings.ks);
  return true;
}

void InstallHandlers() {
  TerminalControl& t = g_terminal;
  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  sigemptyset(&stop.sa_mask);
  for (int signal : kStopSignals)
    sigaddset(&stop.sa_mask, signal);
  sigaddset(&stop.sa_mask, SIGWINCH);
  // A restore from the background must not stop the dying process.
  sigaddset(&stop.sa_mask, SIGTTOU);
  for (int signal : kStopSignals) {
    sigaction(signal, &stop, &t.previous[signal]);
    // A signal the program was told to ignore stays ignored.
    if (t.previous[signal].sa_handler == SIG_IGN)
      sigaction(signal, &t.previous[signal], nullptr);
  }

  struct sigaction size {};
  size.sa_handler = OnSizeChange;
  sigemptyset(&size.sa_mask);
  size.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &size, nullptr);
}

// The X library ends the process with exit() when its connection is lost;
// the terminal must come back then as it does at any other end.
extern "C" void RestoreAtExit() {
  SignalBlock block;
  RestoreNow();
}

}  // namespace

bool StartTerminalControl() {
  RecordTerminalSize();
  if (!ReadDescription())
    return false;
  PrepareRestore();
  SignalBlock block;
  if (!TakeTerminal())
    return false;
  InstallHandlers();
  std::atexit(RestoreAtExit);
  return true;
}

bool ResumeTerminalControl() {
  SignalBlock block;
  RecordTerminalSize();
  return TakeTerminal();
}

void RestoreTerminal() {
  std::fflush(stdout);
  SignalBlock block;
  RestoreNow();
}

bool TerminalControlActive() {
  return g_terminal.active != 0;
}

bool OnLinuxConsole() {
  return g_terminal.linuxConsole;
}

bool XtermColours() {
  return g_terminal.xterm;
}

const TerminalStrings& Strings() {
  return g_terminal.strings;
}

namespace {
int PutOutputByte(int byte) {
  return std::putchar(byte);
}
}  // namespace

void WriteTerminalString(const std::string& text) {
  if (text.empty() || !TerminalControlActive())
    return;
  std::fflush(stdout);
  tputs(text.c_str(), 1, PutOutputByte);
  std::fflush(stdout);
}

std::string ExpandTerminalString(const std::string& text, int column, int row) {
  if (text.empty())
    return {};
  const char* expanded = tgoto(text.c_str(), column, row);
  return expanded != nullptr ? expanded : "";
}

int TerminalRows() {
  return g_terminal.rows;
}

int TerminalColumns() {
  return g_terminal.columns;
}

int ControllingTerminal() {
  return TerminalControlActive() ? g_terminal.controllingFd : -1;
}

void SetRowRange(int firstRow, int lastRow) {
  TerminalControl& t = g_terminal;
  t.rangeSet = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t.rangeFirst = firstRow;
  t.rangeLast = lastRow;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t.rangeSet = 1;
}

void UnsetRowRange() {
  g_terminal.rangeSet = 0;
}

int FirstRow() {
  return g_terminal.rangeSet ? g_terminal.rangeFirst : 1;
}

int LastRow() {
  return g_terminal.rangeSet ? g_terminal.rangeLast : g_terminal.rows;
}

}  // namespace tagomat::terminal
