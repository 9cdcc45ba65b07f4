#include "control/startup.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "control/base/fd_io.h"
#include "control/base/quoted_text.h"
#include "control/console/console.h"
#include "control/cycle_waits.h"
#include "control/main_cycle.h"
#include "display/core/copy_source.h"
#include "display/core/display.h"
#include "display/drivers/open_display.h"
#include "display/picture/digit_grid.h"
#include "display/picture/picture_copy_source.h"
#include "display/picture/picture_layout.h"
#include "display/picture/tag_history.h"
#include "reader/serial_port.h"
#include "reader/tag_reader.h"

namespace tagomat {
namespace {

constexpr int kSetUpPauseMilliseconds = 1500;
constexpr int kWindowDepth = 8;

constexpr const char* kUsageLines[] = {
    "Device COM port not specified",
    "",
    "Example:",
    "",
    "        TAGOMAT /dev/ttyUSB0",
    "",
    "",
    "If you are unsure where your USB port is connected in Linux type...",
    "",
    "dmesg | grep USB",
    "",
    "...in the terminal window",
    "",
    "",
};

// One word the shell takes literally: inside single quotes nothing is
// special, and a single quote itself is closed, escaped and reopened.
std::string ShellWord(const std::string& text) {
  std::string word = "'";
  for (char c : text) {
    if (c == '\'')
      word += "'\\''";
    else
      word += c;
  }
  word += '\'';
  return word;
}

void TellAboutPort(const PortReport& report) {
  const std::string device = QuotedForMessage(report.device);
  switch (report.outcome) {
    case PortOutcome::kRefused:
    case PortOutcome::kGone:
      TellUser(device + ": " + report.reason);
      break;
    case PortOutcome::kWaiting:
      TellUser(device + ": " + report.reason + "; waiting for it");
      break;
    case PortOutcome::kOpened:
      TellUser(device + ": opened");
      break;
  }
}

// The host's stty sets the line up on the device the port holds, so that a
// port another program holds is never touched, and reports the speed the
// line had, which completes the "Baud is set to " line.
void SetUpLineWithStty(const std::string& device) {
  RunShellCommand("stty -F " + ShellWord(device) + " cs8 -cstopb raw speed 19200");
}

bool AsksForHelp(const std::string& commandLine) {
  return commandLine.empty() || commandLine == "-h" || commandLine == "--help";
}

}  // namespace

void TellUser(const std::string& message) {
  std::fflush(stdout);
  WriteAll(STDERR_FILENO, "tagomat: " + message + "\n");
}

void RunProgram(int argc, char** argv) {
  StartConsole(argc, argv);
  // The normal end closes the window before the line; either may never
  // have opened, and then its step does nothing.
  RegisterEndStep(EndStep::CloseDisplay, CloseDisplay);
  RegisterEndStep(EndStep::CloseFiles, CloseAllPorts);
  const std::string devicePath = WholeCommandLine();
  ConsolePrint(devicePath, true);

  if (AsksForHelp(devicePath)) {
    for (const char* line : kUsageLines)
      ConsolePrint(line, true);
    EndProgram(0);
  }
  if (devicePath == "--version") {
    ConsolePrint(std::string("tagomat ") + TAGOMAT_VERSION, true);
    EndProgram(0);
  }

  ConsolePrint("Baud is set to ", false);
  // What the open has to say waits until the line above is ended.
  std::vector<PortReport> atOpen;
  SetPortReporter([&atOpen](const PortReport& report) { atOpen.push_back(report); });
  OpenSerialPort(devicePath + kReaderLineOptions, kReaderFileNumber, SetUpLineWithStty);
  ConsolePrint("", true);
  for (const PortReport& report : atOpen)
    TellAboutPort(report);
  SetPortReporter(TellAboutPort);
  ConsolePrint("Press CTRL-C in this window to stop", true);
  ConsolePause(kSetUpPauseMilliseconds);
  const bool toTerminal = isatty(STDOUT_FILENO) == 1;
  if (OpenDisplay(kPictureLayout.width, kPictureLayout.height, kWindowDepth, 0, 0, 0) != 0)
    TellUser("no display: " + WhyNoDisplay() +
             (toTerminal ? "; the identifiers are shown in this terminal"
                         : "; the identifiers are written to standard output"));
  CycleOptions cycle;
  cycle.redrawRepeats = DisplayIsOpen() || toTerminal;

  DigitGrid grid;
  TagHistory history;
  grid.DrawInitial();
  history.InitialiseAndDraw();
  // From now on a click or a copy key in the window takes its identifier.
  const PictureCopySource copySource(grid, history);
  InstallCopySource(&copySource);

  TagFrameReader reader(PortByteSource(kReaderFileNumber, CycleWaitHook()));
  RunMainCycle(reader, grid, history, cycle);
}

}  // namespace tagomat
