#include "control/startup.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "control/base/quoted_text.h"
#include "control/base/user_message.h"
#include "control/command_line.h"
#include "control/console/console.h"
#include "control/cycle_waits.h"
#include "control/main_cycle.h"
#include "control/outputs/outputs.h"
#include "display/core/copy_source.h"
#include "display/core/display.h"
#include "display/drivers/open_display.h"
#include "display/picture/digit_grid.h"
#include "display/picture/picture_copy_source.h"
#include "display/picture/picture_layout.h"
#include "display/picture/tag_history.h"
#include "reader/serial_port.h"
#include "reader/tag_reader.h"
#include "reader/uucp_lock.h"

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

// The pause that lets the set-up lines be read, then the display, or why
// there is none. Whether a frame that repeats the identifier shown is drawn
// again: not in a file or a pipe, which would grow for as long as a card is
// held to the reader.
bool OpenPicture() {
  ConsolePause(kSetUpPauseMilliseconds);
  const bool toTerminal = isatty(STDOUT_FILENO) == 1;
  if (OpenDisplay(kPictureLayout.width, kPictureLayout.height, kWindowDepth, 0, 0, 0) != 0)
    TellUser("no display: " + WhyNoDisplay() +
             (toTerminal ? "; the identifiers are shown in this terminal"
                         : "; the identifiers are written to standard output"));
  return DisplayIsOpen() || toTerminal;
}

// Whatever cannot run is said before anything is opened or changed: the
// port, its line, the terminal's modes, a window.
void RefuseUnlessPrepared(const CommandLine& commandLine, FrameOutputs& outputs) {
  std::string failure;
  if (commandLine.request == CommandLineRequest::kUsageError)
    failure = commandLine.error;
  else if (commandLine.request == CommandLineRequest::kRun &&
           outputs.Prepare(commandLine.outputs, failure) == 0)
    return;
  if (failure.empty())
    return;
  TellUser(failure);
  std::exit(kUsageErrorStatus);
}

// The console takes the path's arguments alone as its command line; a
// request for help or the version keeps them all.
void StartConsoleWithPath(const CommandLine& commandLine, int argc, char** argv) {
  if (commandLine.request != CommandLineRequest::kRun) {
    StartConsole(argc, argv);
    return;
  }
  std::vector<char*> path{argv[0]};
  path.insert(path.end(), argv + commandLine.pathStart, argv + argc);
  path.push_back(nullptr);
  StartConsole(static_cast<int>(path.size()) - 1, path.data());
}

}  // namespace

void RunProgram(int argc, char** argv) {
  const CommandLine commandLine = ParseCommandLine(argc, argv);
  FrameOutputs outputs;
  RefuseUnlessPrepared(commandLine, outputs);
  StartConsoleWithPath(commandLine, argc, argv);
  // A lock file must not outlive the program, whichever way it ends.
  SetStopStep(RemoveHeldUucpLocks);
  // The normal end closes the window before the line; either may never
  // have opened, and then its step does nothing.
  RegisterEndStep(EndStep::CloseDisplay, CloseDisplay);
  RegisterEndStep(EndStep::CloseFiles, CloseAllPorts);
  const std::string devicePath = WholeCommandLine();
  ConsolePrint(devicePath, true);

  const bool help = commandLine.request == CommandLineRequest::kHelp;
  if (help || AsksForHelp(devicePath)) {
    for (const char* line : kUsageLines)
      ConsolePrint(line, true);
    if (help)
      ConsolePrint(OptionsLine(), true);
    EndProgram(0);
  }
  if (commandLine.request == CommandLineRequest::kVersion) {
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
  CycleOptions cycle;
  cycle.picture = commandLine.picture;
  cycle.outputs = &outputs;
  outputs.SetPort(devicePath);
  if (cycle.picture)
    cycle.redrawRepeats = OpenPicture();

  DigitGrid grid;
  TagHistory history;
  // From now on a click or a copy key in the window takes its identifier.
  const PictureCopySource copySource(grid, history);
  if (cycle.picture) {
    grid.DrawInitial();
    history.InitialiseAndDraw();
    InstallCopySource(&copySource);
  }

  TagFrameReader reader(PortByteSource(kReaderFileNumber, CycleWaitHook(&outputs)));
  reader.SetTap(outputs.RawTap());
  RunMainCycle(reader, grid, history, cycle);
}

}  // namespace tagomat
