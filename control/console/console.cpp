/*
 * Gives the program a text console: printing, cursor, colours, pauses, shell commands and an
 * orderly end. The Console... calls go through a replaceable handler table that starts out with
 * the terminal versions here, while the bell, row range and shell command go to the terminal layer
 * directly. The handlers share g_console, which remembers the cursor and colour last set so that
 * neither has to be asked of the terminal. StartConsole comes first, as it fills closed standard
 * streams and takes terminal control; EndProgram or EndProgramAfterFault runs the end steps,
 * restores the terminal and exits.
 */
#include "control/console/console.h"

#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "control/base/fd_io.h"
#include "control/base/never_destroyed.h"
#include "control/console/key_buffer.h"
#include "control/console/terminal.h"

namespace tagomat {
namespace {

constexpr int kDefaultForeground = 7;
constexpr int kBackgroundColour = 0;
constexpr int kKeyTestStep = 50;
// Shorter pauses are waited out in one piece, without looking for a key.
constexpr int kShortestKeyTestedPause = 100;

// Terminal colour numbers for the low three bits of a colour index: the
// index's bits are blue, green, red; the terminal's are red, green, blue.
constexpr int kTerminalColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void TerminalPrint(const std::string& text, bool lineEnd);
int TerminalLocate(int row, int column);
void TerminalColour(int colour);
void TerminalPause(int milliseconds);
void TerminalTextSize(int& columns, int& rows);

constexpr ConsoleHandlers kTerminalHandlers{TerminalPrint, TerminalLocate, TerminalColour,
                                            TerminalPause, TerminalTextSize};

// The console's state for the whole process, shared by the handlers and the public functions
// below.
struct Console {
  bool started = false;
  std::vector<std::string> arguments;
  ConsoleHandlers handlers = kTerminalHandlers;
  int foreground = kDefaultForeground;
  // The terminal is never asked where its cursor is; this follows what the
  // console itself wrote, from the top left.
  int cursorRow = 1;
  int cursorColumn = 1;
  KeyBuffer keys;
  // One slot for each end step, null until RegisterEndStep fills it.
  std::array<void (*)(), static_cast<std::size_t>(EndStep::Count)> endActions{};
  // The terminal is taken to expect UTF-8 when the locale's character set is.
  bool utf8 = false;
  bool controllingTerminal = false;
};

NeverDestroyed<Console> g_consoleHolder;
Console& g_console = *g_consoleHolder;

// The character set of the locale that governs character types, by the
// environment's usual precedence: LC_ALL, then LC_CTYPE, then LANG.
bool Utf8Locale() {
  const char* locale = nullptr;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    locale = std::getenv(name);
    if (locale != nullptr && *locale != '\0')
      break;
  }
  // The first variable that is set and not empty decides alone: LC_ALL=C wins over
  // LANG=en_US.UTF-8, and the answer is then false.
  if (locale == nullptr)
    return false;
  const std::string_view text(locale);
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos)
    return false;
  std::string codeset;
  // Takes what lies between the dot and any @ modifier: de_DE.UTF-8@euro gives UTF-8, which is
  // reduced to utf8. Without an @ the length is huge and substr cuts it at the end.
  for (char c : text.substr(dot + 1, text.find('@', dot) - dot - 1)) {
    if (c != '-' && c != '_')
      codeset += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return codeset == "utf8";
}

// Under terminal control the control bytes the program prints show their
// glyphs from the Linux console font instead of acting. The glyph is sent as
// UTF-8 in the terminal's UTF-8 mode; a terminal that the locale says is in
// that mode anyway stays in it afterwards.
std::string WithVisibleControls(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0) {
      shown += ' ';
    } else if (byte == 8 || byte == 12 || byte == 14 || byte == 15 || byte == 27) {
      // The glyph for control byte b is U+F000 + b, whose last UTF-8 byte is b + 128: ESC, 27, is
      // sent as EF 80 9B.
      shown += "\x1b%G\xef\x80";
      shown += static_cast<char>(byte + 128);
      shown += g_console.utf8 ? "\x1b%G" : "\x1b%@";
    } else {
      shown += c;
    }
  }
  return shown;
}

// Must see the same text that was printed, not the version with glyph sequences, whose extra bytes
// would push the column too far.
void FollowCursor(const std::string& text) {
  const int columns = terminal::TerminalColumns();
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      if (c == '\n' && g_console.cursorRow < terminal::TerminalRows())
        ++g_console.cursorRow;
      g_console.cursorColumn = 1;
    } else if (g_console.cursorColumn < columns) {
      ++g_console.cursorColumn;
    }
  }
}

void WriteAndFlush(const std::string& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  // Text without a line end would otherwise stay in the buffer of a terminal stream, unseen during
  // a following pause.
  std::fflush(stdout);
}

void TerminalPrint(const std::string& text, bool lineEnd) {
  terminal::TakeTerminalBackInForeground();
  if (!text.empty()) {
    WriteAndFlush(terminal::TerminalControlActive() ? WithVisibleControls(text) : text);
    FollowCursor(text);
  }
  if (lineEnd) {
    WriteAndFlush("\n");
    FollowCursor("\n");
  }
}

// Rows and columns count from 1, and 0 keeps the current one. Returns 1 for a position outside the
// limits and 0 otherwise, also when there is no terminal control and nothing moves.
int TerminalLocate(int row, int column) {
  if (row < 0 || column < 0 || column > terminal::TerminalColumns())
    return 1;
  if (row != 0 && (row < terminal::FirstRow() || row > terminal::LastRow()))
    return 1;
  if (!terminal::TerminalControlActive())
    return 0;
  if (row == 0)
    row = g_console.cursorRow;
  if (column == 0)
    column = g_console.cursorColumn;
  // The row range can reach below the screen as it is now, so the row is cut to the last one
  // present.
  if (row > terminal::TerminalRows())
    row = terminal::TerminalRows();
  // The terminal's cm string counts from 0: row 5, column 10 is sent as column 9, row 4.
  terminal::WriteTerminalString(
      terminal::ExpandTerminalString(terminal::Strings().cm, column - 1, row - 1));
  g_console.cursorRow = row;
  g_console.cursorColumn = column;
  return 0;
}

void TerminalColour(int colour) {
  if (!terminal::TerminalControlActive())
    return;
  // Bit 3 is brightness and the low three bits the hue; higher bits are dropped. Colour 12 is
  // bright with hue 4, terminal colour 1, so the xterm form sends 91.
  const int foreground = colour & 15;
  if (foreground == g_console.foreground)
    return;
  const bool bright = foreground >= 8;
  const bool wasBright = g_console.foreground >= 8;
  const int number = kTerminalColour[foreground & 7];
  g_console.foreground = foreground;

  if (terminal::XtermColours()) {
    terminal::WriteTerminalString("\x1b[" + std::to_string((bright ? 90 : 30) + number) + "m");
    return;
  }
  const terminal::TerminalStrings& s = terminal::Strings();
  const bool brightnessChanges = bright != wasBright;
  if (brightnessChanges) {
    // `me` also drops the background, so it is sent again below.
    terminal::WriteTerminalString(s.me);
    if (bright)
      terminal::WriteTerminalString(s.md);
  }
  // The colour number takes the argument that cm uses for the row. This must follow `me`, which
  // resets the foreground as well.
  terminal::WriteTerminalString(terminal::ExpandTerminalString(s.AF, 0, number));
  if (brightnessChanges)
    terminal::WriteTerminalString(terminal::ExpandTerminalString(s.AB, 0, kBackgroundColour));
}

// Sleeps until a fixed deadline, so a signal that interrupts select only leads to another wait for
// the time left. An error other than EINTR ends the wait early.
void Wait(int milliseconds) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    if (left <= 0)
      return;
    timeval timeout{static_cast<time_t>(left / 1000000), static_cast<suseconds_t>(left % 1000000)};
    if (select(0, nullptr, nullptr, nullptr, &timeout) == 0 || errno != EINTR)
      return;
  }
}

// Reports a key when there is no terminal control, so an endless pause returns at once instead of
// waiting for a key that cannot be read. A key found stays in the buffer.
bool KeyWaiting() {
  terminal::TakeTerminalBackInForeground();
  if (!terminal::TerminalControlActive())
    return true;
  ReadKey(terminal::ControllingTerminal(), terminal::Strings().keys, g_console.keys);
  return !g_console.keys.empty();
}

void TerminalPause(int milliseconds) {
  PauseWithKeyChecks(milliseconds, KeyWaiting, Wait);
}

void TerminalTextSize(int& columns, int& rows) {
  columns = terminal::TerminalColumns();
  rows = terminal::TerminalRows();
}

// Makes the next TerminalColour compare with the default, not with a colour set before control was
// taken.
void AfterSetUp() {
  g_console.foreground = kDefaultForeground;
}

// Opening /dev/tty works only for a process that has a controlling terminal; the descriptor is
// just a probe.
bool OpensControllingTerminal() {
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return false;
  close(fd);
  return true;
}

}  // namespace

void StartConsole(int argc, char** argv) {
  if (g_console.started)
    return;
  g_console.started = true;
  // Comes before the first open, so that no later descriptor lands on 0, 1 or 2.
  FillClosedStandardStreams();
  g_console.controllingTerminal = OpensControllingTerminal();
  g_console.arguments.assign(argv, argv + argc);
  g_console.utf8 = Utf8Locale();
  if (terminal::StartTerminalControl())
    AfterSetUp();
}

bool HasControllingTerminal() {
  return g_console.controllingTerminal;
}

int LookAfterTerminal() {
  terminal::TakeTerminalBackInForeground();
  return terminal::DiscardTypedInput();
}

std::string WholeCommandLine() {
  std::string line;
  const auto& arguments = g_console.arguments;
  // Starts at 1 to leave out the program's name.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (i > 1)
      line += ' ';
    line += arguments[i];
  }
  return line;
}

void ConsolePrint(const std::string& text, bool lineEnd) {
  g_console.handlers.print(text, lineEnd);
}

int ConsoleLocate(int row, int column) {
  return g_console.handlers.locate(row, column);
}

void ConsoleColor(int colour) {
  g_console.handlers.colour(colour);
}

void ConsolePause(int milliseconds) {
  g_console.handlers.pause(milliseconds);
}

void ConsoleTextSize(int& columns, int& rows) {
  g_console.handlers.textSize(columns, rows);
}

// A pause of -1 lasts until a key arrives; 0 and other negative values return at once. From 100 ms
// on, a key ends the pause early, noticed within about one 50 ms step.
void PauseWithKeyChecks(int milliseconds, bool (*keyArrived)(), void (*wait)(int milliseconds)) {
  if (milliseconds == -1) {
    while (!keyArrived())
      wait(kKeyTestStep);
    return;
  }
  if (milliseconds <= 0)
    return;
  if (milliseconds < kShortestKeyTestedPause) {
    wait(milliseconds);
    return;
  }
  // For 120 ms this checks and waits 50 twice, and the last 20 are waited below without a check.
  while (milliseconds > kKeyTestStep) {
    if (keyArrived())
      return;
    wait(kKeyTestStep);
    milliseconds -= kKeyTestStep;
  }
  wait(milliseconds);
}

int RunShellCommand(const std::string& command) {
  if (command.empty())
    return -1;
  // Has to be read before RestoreTerminal; control is taken again afterwards only if it was on.
  const bool hadControl = terminal::TerminalControlOn();
  terminal::RestoreTerminal();
  // system() ignores SIGINT and SIGQUIT here while the command runs, so
  // CTRL-C at this time reaches the command only.
  const int status = std::system(command.c_str());
  if (hadControl && terminal::ResumeTerminalControl())
    AfterSetUp();
  // This is the raw status from system(), not the command's exit code.
  return status;
}

namespace {

void RunEndSteps() {
  // Steps run in the order of the EndStep values, whatever the order of registration.
  for (auto action : g_console.endActions) {
    if (action != nullptr)
      action();
  }
}

}  // namespace

void EndProgram(int status) {
  // The end steps run while the terminal is still under control; restoring comes after them.
  RunEndSteps();
  terminal::RestoreTerminal();
  std::exit(status);
}

void EndProgramAfterFault(int status) {
  RunEndSteps();
  terminal::RestoreTerminalKeepingText();
  std::exit(status);
}

// The table is copied, so the caller's may go away, but the functions it points to must stay
// callable.
void InstallConsoleHandlers(const ConsoleHandlers& handlers) {
  g_console.handlers = handlers;
}

const ConsoleHandlers& TerminalConsoleHandlers() {
  return kTerminalHandlers;
}

void SetTextRowRange(int firstRow, int lastRow) {
  terminal::SetRowRange(firstRow, lastRow);
}

void UnsetTextRowRange() {
  terminal::UnsetRowRange();
}

int RingTerminalBell() {
  if (!terminal::TerminalControlActive())
    return 1;
  terminal::WriteTerminalString("\a");
  return 0;
}

void SetStopStep(void (*step)()) {
  terminal::SetStopStep(step);
}

// A later action for the same step replaces the earlier one, and null clears it. A value outside
// the table, such as Count, is ignored.
void RegisterEndStep(EndStep step, void (*action)()) {
  const auto index = static_cast<std::size_t>(step);
  if (index < g_console.endActions.size())
    g_console.endActions[index] = action;
}

}  // namespace tagomat
