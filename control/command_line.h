// The command line: tagomat [OPTION]... PATH. An argument that begins with
// "--" before the path is an option, "--" ends the options, and what
// follows is the path exactly as without options: several arguments are
// joined by the console with single spaces. Parsed once, before anything
// is opened or changed; nothing here touches the process.
#pragma once

#include <string>

#include "control/outputs/outputs.h"

namespace tagomat {

enum class CommandLineRequest {
  kRun,
  kHelp,        // --help: the usage text and the options line
  kVersion,     // --version
  kUsageError,  // an unknown option, a missing or bad value: the error says which
};

// The exit status of a command line that cannot be run.
inline constexpr int kUsageErrorStatus = 2;

struct CommandLine {
  CommandLineRequest request = CommandLineRequest::kRun;
  OutputOptions outputs;
  bool picture = true;  // cleared by --no-picture
  // Where the path's arguments begin in the argument vector.
  int pathStart = 1;
  // The line for the user with kUsageError, without the program's name.
  std::string error;
};

CommandLine ParseCommandLine(int argc, const char* const* argv);

// The line --help adds to the usage text: the options and the manual.
std::string OptionsLine();

}  // namespace tagomat
