// The program's start-up: command line, line set-up, port, display, initial
// picture, then the main cycle, which never returns.
#pragma once

#include <string>

namespace tagomat {

[[noreturn]] void RunProgram(int argc, char** argv);

// The program's own messages go to standard error, one line each, after what
// standard output holds so far: standard output stays exactly as it was.
void TellUser(const std::string& message);

}  // namespace tagomat
