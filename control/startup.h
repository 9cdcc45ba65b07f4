// The program's start-up: command line, line set-up, port, display, initial
// picture, then the main cycle, which never returns.
#pragma once

namespace tagomat {

[[noreturn]] void RunProgram(int argc, char** argv);

}  // namespace tagomat
