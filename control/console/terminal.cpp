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
#include <initializer_list>
#include <string_view>

#include "control/base/fd_io.h"
#include "control/base/never_destroyed.h"
#include "control/base/unique_fd.h"
#include "control/console/console_graphics.h"

namespace tagomat::terminal {
namespace {

// The signals that end the program after the terminal is put back. SIGPIPE
// among them: a reader of the program's output that goes (`| head`) ends
// the program, and the terminal must not stay in the program's modes.
constexpr int kStopSignals[] = {SIGABRT, SIGFPE,  SIGILL, SIGSEGV, SIGTERM,
                                SIGINT,  SIGQUIT, SIGHUP, SIGPIPE};
// Those of them that come from outside: a user, a shell, a service manager.
constexpr int kRequestedStopSignals[] = {SIGTERM, SIGINT, SIGQUIT, SIGHUP, SIGPIPE};
// The asynchronous ones, kept away while the main thread changes the state.
constexpr int kAsyncSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGWINCH, SIGTSTP, SIGCONT};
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

// Everything the restore and the retaking write, made before terminal
// control begins so that the signal handlers only pick bytes and write them.
struct PreparedStrings {
  std::vector<std::string> scrollWhole;  // `cs` for rows 1..n, indexed by n
  std::string clearHome;                 // `cl`, `ho`
  std::string saveCursor;                // `sc`
  std::string restoreCursor;             // `rc`
  std::string reset;                     // "\e(B" on the Linux console, `me`, `ve`, `ke`
  std::string enter;                     // "\e(U" on the Linux console, `ks`
};

// Whether putting the terminal back may clear it: at the end it does when
// the text rows in use are not the terminal's; at a stop, and when the
// process ends with a library's last words on the terminal, the screen stays.
enum class Clearing { kWhenRowsDiffer, kNever };

static_assert(std::atomic<bool>::is_always_lock_free);
using StopStep = void (*)();
static_assert(std::atomic<StopStep>::is_always_lock_free);

struct TerminalControl {
  // Read by the signal handlers.
  // The program holds the terminal: its modes are switched.
  std::atomic<bool> active = false;
  // Terminal control is on for the run: the program holds the terminal
  // whenever it is in the foreground. Off from the end and while a shell
  // command has the terminal.
  std::atomic<bool> wanted = false;
  volatile std::sig_atomic_t rows = kDefaultRows;
  volatile std::sig_atomic_t columns = kDefaultColumns;
  volatile std::sig_atomic_t rangeSet = 0;
  volatile std::sig_atomic_t rangeFirst = 1;
  volatile std::sig_atomic_t rangeLast = kDefaultRows;
  volatile std::sig_atomic_t controllingFd = -1;
  std::atomic<StopStep> stopStep = nullptr;
  SavedModes saved;
  PreparedStrings prepared;
  struct sigaction previous[NSIG] = {};

  // Main thread only.
  bool linuxConsole = false;
  bool xterm = false;
  TerminalStrings strings;
  UniqueFd controlling;
  bool stopHandlersInstalled = false;
};

NeverDestroyed<TerminalControl> g_terminalHolder;
TerminalControl& g_terminal = *g_terminalHolder;

// Everything from here to the handlers is async-signal-safe: the handlers
// run it as well as the main thread.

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

// A terminal that the shell has given to another job, or taken back, is not
// the program's to change.
bool InForeground() {
  return tcgetpgrp(STDOUT_FILENO) == getpgrp();
}

// `cs` for the whole terminal at its latest height; empty without `cs`.
std::string_view ScrollWholeTerminal() {
  const auto& table = g_terminal.prepared.scrollWhole;
  if (table.empty())
    return {};
  const int height = g_terminal.rows;
  return table[height < 1 ? 1 : height >= kMaxPreparedRows ? kMaxPreparedRows : height];
}

void WriteRestoreStrings(Clearing clearing) {
  const TerminalControl& t = g_terminal;
  const PreparedStrings& p = t.prepared;
  if (t.rangeSet && (t.rangeFirst != 1 || t.rangeLast != t.rows)) {
    if (clearing == Clearing::kWhenRowsDiffer) {
      WriteAll(STDOUT_FILENO, ScrollWholeTerminal());
      WriteAll(STDOUT_FILENO, p.clearHome);
    } else if (!p.saveCursor.empty() && !p.restoreCursor.empty()) {
      // Setting the scroll region homes the cursor; it goes back below what
      // is on the screen, so that the shell's next line does not cover it.
      WriteAll(STDOUT_FILENO, p.saveCursor);
      WriteAll(STDOUT_FILENO, ScrollWholeTerminal());
      WriteAll(STDOUT_FILENO, p.restoreCursor);
    }
  }
  WriteAll(STDOUT_FILENO, p.reset);
}

void PutBackModes() {
  const TerminalControl& t = g_terminal;
  tcsetattr(STDOUT_FILENO, TCSANOW, &t.saved.output);
  fcntl(t.controllingFd, F_SETFL, t.saved.controllingFlags);
  tcsetattr(t.controllingFd, TCSANOW, &t.saved.controlling);
}

// The program's own modes, made from the saved ones.
void SwitchModes() {
  TerminalControl& t = g_terminal;
  // Line ends leave as CR LF, whatever the terminal was set to.
  termios output = t.saved.output;
  output.c_oflag |= OPOST;
  tcsetattr(STDOUT_FILENO, TCSANOW, &output);

  // Read after the change above, so that on a single terminal both changes hold.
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
  fcntl(t.controllingFd, F_SETFL, t.saved.controllingFlags | O_NONBLOCK);
}

void WriteEnterStrings() {
  WriteAll(STDOUT_FILENO, g_terminal.prepared.enter);
}

// Giving the screen back to the shell, at a stop and at the end, and taking
// it again, at the start, after a shell command and when continued. Each
// step is async-signal-safe; a further step of either goes into these two.
// What was typed while the program's modes held it back (no line editing,
// no echo) was typed blind at the program: it must not reach the shell as
// a command line.
void LeaveScreen(Clearing clearing) {
  LeaveConsoleGraphics();  // first, so that the console shows what follows
  WriteRestoreStrings(clearing);
  tcflush(g_terminal.controllingFd, TCIFLUSH);
  PutBackModes();
}

void EnterScreen() {
  SwitchModes();
  WriteEnterStrings();
  ResumeConsoleGraphics();
}

// Saves the modes of the terminal as they are now and switches to the
// program's own. False in the background or when the modes cannot be read.
bool TakeOpenTerminal() {
  TerminalControl& t = g_terminal;
  if (t.controllingFd < 0 || !InForeground())
    return false;
  // Both are saved before either changes: when they are the same terminal,
  // the last restore must bring back the state from before the first change.
  SavedModes saved;
  if (tcgetattr(STDOUT_FILENO, &saved.output) != 0 ||
      tcgetattr(t.controllingFd, &saved.controlling) != 0)
    return false;
  saved.controllingFlags = fcntl(t.controllingFd, F_GETFL);
  if (saved.controllingFlags < 0)
    return false;
  t.saved = saved;
  t.active = true;
  EnterScreen();
  return true;
}

// Puts the terminal back when the program holds it and is in the foreground;
// either way the program no longer holds it afterwards.
void RestoreNow(Clearing clearing) {
  if (!g_terminal.active.exchange(false))
    return;
  if (InForeground())
    LeaveScreen(clearing);
}

extern "C" void OnStopSignal(int signal) {
  const int savedErrno = errno;
  if (StopStep step = g_terminal.stopStep.load())
    step();
  sigaction(signal, &g_terminal.previous[signal], nullptr);
  g_terminal.wanted = false;
  RestoreNow(Clearing::kWhenRowsDiffer);
  raise(signal);
  errno = savedErrno;
}

// CTRL-Z: the screen goes back to the shell as it is, then the process stops
// as it would without the handler. The continue handler takes it again.
extern "C" void OnSuspend(int signal) {
  const int savedErrno = errno;
  RestoreNow(Clearing::kNever);
  struct sigaction ours {};
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, &ours);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  // Continued: the handler's own mask, back on return, holds the signal off
  // again; until then another one simply stops the process.
  sigaction(signal, &ours, nullptr);
  errno = savedErrno;
}

extern "C" void OnContinue(int) {
  const int savedErrno = errno;
  TerminalControl& t = g_terminal;
  // Size changes while stopped went to the foreground job only.
  RecordTerminalSize();
  if (t.wanted) {
    if (!InForeground()) {
      // Continued in the background: the terminal stays the shell's, also
      // for a process that was stopped without its stop handler.
      t.active = false;
    } else if (t.active) {
      // Stopped without notice (SIGSTOP): the shell may have put its own
      // modes on the terminal; the saved ones from before stay.
      EnterScreen();
    } else {
      TakeOpenTerminal();
    }
  }
  errno = savedErrno;
}

extern "C" void OnSizeChange(int) {
  const int savedErrno = errno;
  RecordTerminalSize();
  errno = savedErrno;
}

// Keeps the asynchronous signals away while modes and the flags that tell
// the handlers about them change together.
class SignalBlock {
 public:
  SignalBlock() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kAsyncSignals)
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

int PutOutputByte(int byte) {
  return std::putchar(byte);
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

void PrepareStrings() {
  TerminalControl& t = g_terminal;
  PreparedStrings& p = t.prepared;
  if (!t.strings.cs.empty()) {
    p.scrollWhole.resize(kMaxPreparedRows + 1);
    for (int height = 1; height <= kMaxPreparedRows; ++height)
      p.scrollWhole[height] = Rendered(ExpandTerminalString(t.strings.cs, height - 1, 0));
  }
  p.clearHome = Rendered(t.strings.cl) + Rendered(t.strings.ho);
  p.saveCursor = Rendered(StringCapability("sc"));
  p.restoreCursor = Rendered(StringCapability("rc"));
  // Selects the default character set again after "\e(U" chose the font's own.
  p.reset = t.linuxConsole ? "\x1b(B" : "";
  p.reset += Rendered(t.strings.me) + Rendered(t.strings.ve) + Rendered(t.strings.ke);
  // Glyphs straight from the console font.
  p.enter = t.linuxConsole ? "\x1b(U" : "";
  p.enter += Rendered(t.strings.ks);
}

// The controlling terminal, when both standard streams are terminals.
bool OpenTerminal() {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
    return false;
  UniqueFd controlling(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (controlling.get() < 0)
    return false;
  TerminalControl& t = g_terminal;
  t.controlling = std::move(controlling);
  t.controllingFd = t.controlling.get();
  return true;
}

// Takes the terminal from the main thread, after what was printed so far.
bool TakeTerminal() {
  std::fflush(stdout);
  return TakeOpenTerminal();
}

// A handler for the signal whose own run holds off the signals listed.
void Install(int signal, void (*handler)(int), std::initializer_list<int> heldOff, int flags,
             struct sigaction* previous) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  for (int other : heldOff)
    sigaddset(&action.sa_mask, other);
  for (int other : kStopSignals)
    sigaddset(&action.sa_mask, other);
  sigaction(signal, &action, previous);
}

void InstallStopHandler(int signal) {
  TerminalControl& t = g_terminal;
  // A restore from the background must not stop the dying process.
  Install(signal, OnStopSignal, {SIGWINCH, SIGTTOU, SIGTSTP, SIGCONT}, 0, &t.previous[signal]);
  // A signal the program was told to ignore stays ignored.
  if (t.previous[signal].sa_handler == SIG_IGN)
    sigaction(signal, &t.previous[signal], nullptr);
}

void InstallHandlers() {
  for (int signal : kStopSignals)
    InstallStopHandler(signal);
  g_terminal.stopHandlersInstalled = true;
  // The continue handler runs once the stop handler has returned.
  struct sigaction before {};
  Install(SIGTSTP, OnSuspend, {SIGWINCH, SIGTTOU, SIGCONT}, SA_RESTART, &before);
  if (before.sa_handler == SIG_IGN)
    sigaction(SIGTSTP, &before, nullptr);
  Install(SIGCONT, OnContinue, {SIGWINCH, SIGTTOU, SIGTSTP}, SA_RESTART, nullptr);
  Install(SIGWINCH, OnSizeChange, {}, SA_RESTART, nullptr);
}

// The X library ends the process with exit() when its connection is lost,
// after its message on the terminal, which must stay there to be read.
extern "C" void RestoreAtExit() {
  SignalBlock block;
  g_terminal.wanted = false;
  RestoreNow(Clearing::kNever);
}

}  // namespace

bool StartTerminalControl() {
  RecordTerminalSize();
  if (!ReadDescription())
    return false;
  PrepareStrings();
  SignalBlock block;
  if (!OpenTerminal() || !TakeTerminal())
    return false;
  g_terminal.wanted = true;
  InstallHandlers();
  std::atexit(RestoreAtExit);
  return true;
}

bool ResumeTerminalControl() {
  SignalBlock block;
  RecordTerminalSize();
  if (!OpenTerminal())
    return false;
  // In the background the terminal is taken when the shell continues the
  // program in the foreground.
  g_terminal.wanted = true;
  return TakeTerminal();
}

void TakeTerminalBackInForeground() {
  TerminalControl& t = g_terminal;
  if (!t.wanted || t.active)
    return;
  SignalBlock block;
  if (t.wanted && !t.active)
    TakeTerminal();
}

void SetStopStep(void (*step)()) {
  TerminalControl& t = g_terminal;
  t.stopStep = step;
  if (step == nullptr || t.stopHandlersInstalled)
    return;
  SignalBlock block;
  for (int signal : kRequestedStopSignals)
    InstallStopHandler(signal);
  t.stopHandlersInstalled = true;
}

int DiscardTypedInput() {
  TerminalControl& t = g_terminal;
  if (!t.active || t.controllingFd < 0)
    return -1;
  // With SIGTTIN held off, a read from the background fails instead of
  // stopping the program, and never takes another job's input.
  sigset_t ttin;
  sigset_t previous;
  sigemptyset(&ttin);
  sigaddset(&ttin, SIGTTIN);
  pthread_sigmask(SIG_BLOCK, &ttin, &previous);
  // A bounded helping, so that a flood of input cannot hold the reader up.
  constexpr int kMostReads = 64;
  char bytes[4096];
  ssize_t got = 0;
  for (int reads = 0; reads < kMostReads; ++reads) {
    got = read(t.controllingFd, bytes, sizeof bytes);
    if (got <= 0)
      break;
  }
  const bool drained = got > 0 || (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return drained ? static_cast<int>(t.controllingFd) : -1;
}

void RestoreTerminal() {
  std::fflush(stdout);
  SignalBlock block;
  g_terminal.wanted = false;
  RestoreNow(Clearing::kWhenRowsDiffer);
}

void RestoreTerminalKeepingText() {
  std::fflush(stdout);
  SignalBlock block;
  g_terminal.wanted = false;
  RestoreNow(Clearing::kNever);
}

bool TerminalControlOn() {
  return g_terminal.wanted;
}

bool TerminalControlActive() {
  return g_terminal.active;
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
