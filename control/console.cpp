// PLACEHOLDER: replaced by the console services.
#include "control/console.h"

#include <cstdlib>

namespace tagomat {

void StartConsole(int, char**) {}
std::string WholeCommandLine() {
  return {};
}
void ConsolePrint(const std::string&, bool) {}
int ConsoleLocate(int, int) {
  return 1;
}
void ConsoleColor(int) {}
void ConsolePause(int) {}
// Starts no shell: the command is not looked at, and each call gets -1.
int RunShellCommand(const std::string&) {
  return -1;
}
void EndProgram(int status) {
  // std::exit runs the atexit functions and flushes the C streams first.
  std::exit(status);
}
void InstallConsoleHandlers(const ConsoleHandlers&) {}
const ConsoleHandlers& TerminalConsoleHandlers() {
  // Static, so the reference stays valid after the return.
  static const ConsoleHandlers handlers{};
  return handlers;
}
void SetTextRowRange(int, int) {}
void UnsetTextRowRange() {}
void RegisterEndStep(EndStep, void (*)()) {}

}  // namespace tagomat
