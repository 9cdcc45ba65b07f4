// Console and process services: the terminal the program was started from,
// the host's shell, pauses, and the end of the process.
//
// Every service reports through an integer result and prints nothing of its
// own. Terminal control is set up once by StartConsole; when any of its
// conditions fails (no TERM, redirected streams, background process group)
// the services work plainly on standard output for the whole run.
#pragma once

#include <string>

namespace tagomat {

// The replaceable handlers behind the console requests. The display puts its
// own set in while it is open and gives the terminal's set back on close.
struct ConsoleHandlers {
  void (*print)(const std::string& text, bool lineEnd);
  int (*locate)(int row, int column);  // 0 when placed, non-zero when refused
  void (*colour)(int colour);
  void (*pause)(int milliseconds);
  void (*textSize)(int& columns, int& rows);
};

// Takes the terminal under control (when it can) and records the arguments.
// Runs once, before anything is printed or opened; a failed set-up is
// silent. First of all a closed standard input, output or error is opened
// on /dev/null, so that no device opened later takes its number and gets
// the program's output.
void StartConsole(int argc, char** argv);

// The process has a controlling terminal, from which CTRL-C can come.
// Known from StartConsole on.
bool HasControllingTerminal();

// Work for the times the program waits for its reader. Discards what was
// typed at the terminal the program holds, so that its input never fills up
// and CTRL-C is seen at once, and takes the terminal again when the program
// is in the foreground once more without having been told (a shell's fg
// after bg). Returns the descriptor whose input calls for this again, or -1.
int LookAfterTerminal();

// Arguments 1 to n joined by single spaces; empty without arguments.
std::string WholeCommandLine();

void ConsolePrint(const std::string& text, bool lineEnd);
int ConsoleLocate(int row, int column);
void ConsoleColor(int colour);
void ConsolePause(int milliseconds);
// The pause rule of every console, the terminal's and the display's: -1
// waits until a key arrives; a pause of 100 ms or more ends early at a key;
// a shorter one is a plain wait, and any other negative one none. Keys are
// asked for every 50 ms; keyArrived takes the key it reports.
void PauseWithKeyChecks(int milliseconds, bool (*keyArrived)(), void (*wait)(int milliseconds));
// The console's size in text cells: the terminal's, or the window's grid.
void ConsoleTextSize(int& columns, int& rows);

// Runs the command through the shell with the terminal restored around it and
// returns what system() reports; -1 for an empty command.
int RunShellCommand(const std::string& command);

// The normal end: closes the display and the open files, restores the
// terminal and exits with the status.
[[noreturn]] void EndProgram(int status);
// The end after a fault the program has just told the user of: the same
// steps, but the terminal is restored without clearing, so that the message
// stays to be read.
[[noreturn]] void EndProgramAfterFault(int status);

// Handler swapping for the display.
void InstallConsoleHandlers(const ConsoleHandlers& handlers);
const ConsoleHandlers& TerminalConsoleHandlers();

// The text rows within which printed text scrolls. Unset at start; the
// display sets rows 1 to 87 while it is open.
void SetTextRowRange(int firstRow, int lastRow);
void UnsetTextRowRange();

// Rings the terminal's bell (BEL) when the program holds the terminal: 0
// when it rang, 1 when there is no terminal of the program's to ring.
int RingTerminalBell();

// Work for the stop handler, before it puts the terminal back: the step
// must be async-signal-safe, as it may interrupt anything. Once a step is
// set, the stop signals a user or a service manager sends (SIGINT, SIGTERM,
// SIGQUIT, SIGHUP, SIGPIPE) are caught also without terminal control, and
// still end the process by the same signal; one the program was started
// with ignored stays ignored. Null takes the step away.
void SetStopStep(void (*step)());

// What EndProgram closes, registered by the modules that own it. Each step
// runs at most one action; the steps run in the order of this enum. Count is
// not a step: it stays last and counts them.
enum class EndStep { CloseDisplay, CloseFiles, Count };
void RegisterEndStep(EndStep step, void (*action)());

}  // namespace tagomat
