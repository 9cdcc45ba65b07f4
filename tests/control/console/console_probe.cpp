// Drives the console services from its arguments, one request per argument,
// so that tests can watch them on a real terminal:
//   print:TEXT      ConsolePrint(TEXT, true)
//   hex:HEX         ConsolePrint(bytes, false), the bytes written in hex
//   colour:N        ConsoleColor(N)
//   locate:R,C      ConsoleLocate(R, C), then prints "locate RESULT"
//   pause:N         ConsolePause(N)
//   shell:COMMAND   RunShellCommand(COMMAND), then prints "shell STATUS"
//   range:F,L       SetTextRowRange(F, L)
//   ticks:N         prints "." without line end every 100 ms, N times
//   pid             prints "pid N", the probe's process id
//   steps           registers end steps that print "display" and "files"
//   end:N           EndProgram(N)
// Without an end request the probe ends with EndProgram(0).
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "control/console/console.h"

namespace {

std::string FromHex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return bytes;
}

void Say(const char* text) {
  [[maybe_unused]] ssize_t n = write(STDOUT_FILENO, text, std::string_view(text).size());
}

void Request(std::string_view request) {
  const std::size_t colon = request.find(':');
  const std::string_view name = request.substr(0, colon);
  const std::string value(colon == std::string_view::npos ? "" : request.substr(colon + 1));
  const std::size_t comma = value.find(',');
  if (name == "print") {
    tagomat::ConsolePrint(value, true);
  } else if (name == "hex") {
    tagomat::ConsolePrint(FromHex(value), false);
  } else if (name == "colour") {
    tagomat::ConsoleColor(std::stoi(value));
  } else if (name == "locate") {
    const int result = tagomat::ConsoleLocate(std::stoi(value.substr(0, comma)),
                                              std::stoi(value.substr(comma + 1)));
    tagomat::ConsolePrint("locate " + std::to_string(result), true);
  } else if (name == "pause") {
    tagomat::ConsolePause(std::stoi(value));
  } else if (name == "shell") {
    const int status = tagomat::RunShellCommand(value);
    tagomat::ConsolePrint("shell " + std::to_string(status), true);
  } else if (name == "range") {
    tagomat::SetTextRowRange(std::stoi(value.substr(0, comma)), std::stoi(value.substr(comma + 1)));
  } else if (name == "ticks") {
    for (int tick = std::stoi(value); tick > 0; --tick) {
      tagomat::ConsolePrint(".", false);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  } else if (name == "pid") {
    tagomat::ConsolePrint("pid " + std::to_string(getpid()), true);
  } else if (name == "steps") {
    // Registered in the opposite order to show that the order is the steps'.
    tagomat::RegisterEndStep(tagomat::EndStep::CloseFiles, [] { Say("files\n"); });
    tagomat::RegisterEndStep(tagomat::EndStep::CloseDisplay, [] { Say("display\n"); });
  } else if (name == "end") {
    tagomat::EndProgram(std::stoi(value));
  }
}

}  // namespace

int main(int argc, char** argv) {
  tagomat::StartConsole(argc, argv);
  for (int i = 1; i < argc; ++i)
    Request(argv[i]);
  tagomat::EndProgram(0);
}
