#include "tests/support/xorg_dummy.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "control/base/unique_fd.h"
#include "tests/support/child_process.h"
#include "tests/support/file_text.h"
#include "tests/support/xvfb.h"

namespace tagomat::test {
namespace {

constexpr auto kStopTimeout = std::chrono::seconds(5);
constexpr int kStartAttempts = 3;

// No input devices of the machine's own (the test types through XTest),
// no screen saver, and a laptop panel's and an external monitor's modes,
// which every output switched on offers. The screen's largest size follows.
constexpr const char* kConfiguration = R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
  Option "BlankTime" "0"
EndSection
Section "Device"
  Identifier "card"
  Driver "dummy"
  VideoRam 65536
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
  Modeline "1600x900" 118.25 1600 1696 1856 2112 900 903 908 934 -hsync +vsync
  Modeline "1920x1080" 173.00 1920 2048 2248 2576 1080 1083 1088 1120 -hsync +vsync
EndSection
Section "Screen"
  Identifier "screen"
  Device "card"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
)";
constexpr const char* kConfigurationEnd = R"(  EndSubSection
EndSection
)";
// The largest screen the monitors of the existing tests need, at least.
constexpr int kVirtualWidth = 3840;
constexpr int kVirtualHeight = 1080;

// Modes an output offers only when given them, as a monitor does whose
// own list has them.
// The large ones at low refresh rates, within the dummy driver's clock.
constexpr const char* kOwnModes[] = {
    "900x700 52.50 900 948 1040 1180 700 703 713 742 -hsync +vsync",
    "2560x1440 120.86 2560 2608 2640 2720 1440 1443 1448 1481 +hsync -vsync",
    "3840x2160 174.20 3840 3848 3880 3920 2160 2163 2168 2222 +hsync -vsync",
};

// A mode's size from its name, "1920x1080".
std::pair<int, int> ModeSize(const std::string& mode) {
  int width = 0;
  int height = 0;
  std::sscanf(mode.c_str(), "%dx%d", &width, &height);
  return {width, height};
}

// The configuration, with a screen large enough for the monitors side by
// side as they are placed.
std::string Configuration(const std::vector<DummyMonitor>& monitors) {
  int width = kVirtualWidth;
  int height = kVirtualHeight;
  for (const DummyMonitor& monitor : monitors) {
    auto [modeWidth, modeHeight] = ModeSize(monitor.mode);
    width = std::max(width, monitor.x + modeWidth);
    height = std::max(height, monitor.y + modeHeight);
  }
  return std::string(kConfiguration) + "    Virtual " + std::to_string(width) + " " +
         std::to_string(height) + "\n" + kConfigurationEnd;
}

// Runs an xrandr command line on the server DISPLAY names; its output,
// and whether it succeeded.
bool Xrandr(const std::string& arguments, std::string* output = nullptr) {
  // The shell runs this line, so the arguments must hold nothing it would interpret. Error output
  // is joined to the normal output, so that a caller's problem text can quote xrandr's complaint.
  std::string command = std::string(TAGOMAT_XRANDR_PATH) + " " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe)
    return false;
  std::string text;
  char buffer[4096];
  // Reads to the end of the output before pclose, so that xrandr can finish writing and its exit
  // status is its own.
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    text.append(buffer, got);
  int status = pclose(pipe);
  // Filled on failure too, which is when SetUpMonitors needs it. Only a failed popen leaves it
  // untouched.
  if (output)
    *output = std::move(text);
  return status == 0;
}

std::string Tail(const std::filesystem::path& path) {
  return FileTail(path, 1500);
}

}  // namespace

std::string XorgDummyMissing() {
  if (geteuid() != 0)
    return "Xorg with the dummy driver needs root";
  if (std::string(TAGOMAT_XORG_PATH).empty())
    return "Xorg is not installed";
  if (std::string(TAGOMAT_XRANDR_PATH).empty())
    return "xrandr is not installed";
  return {};
}

XorgDummyServer::XorgDummyServer(const std::vector<DummyMonitor>& monitors) {
  unsetenv("DISPLAY");
  if (std::string missing = XorgDummyMissing(); !missing.empty()) {
    m_problem = missing;
    return;
  }
  if (m_dir.path().empty()) {
    m_problem = "no private directory";
    return;
  }
  if (!Start(Configuration(monitors)))
    return;
  setenv("DISPLAY", m_displayName.c_str(), 1);
  if (!SetUpMonitors(monitors))
    Stop();
}

XorgDummyServer::~XorgDummyServer() {
  Stop();
}

bool XorgDummyServer::Start(const std::string& configuration) {
  std::filesystem::path config = m_dir.path() / "xorg.conf";
  std::filesystem::path configDir = m_dir.path() / "xorg.conf.d";
  std::filesystem::path log = m_dir.path() / "xorg.log";
  std::ofstream(config) << configuration;
  std::filesystem::create_directory(configDir);
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
      break;
    UniqueFd readEnd(fds[0]);
    UniqueFd writeEnd(fds[1]);
    // -noreset: without it the server starts over whenever its last client
    // leaves. Sharing the VT, it takes no console of the machine.
    std::vector<std::string> args{TAGOMAT_XORG_PATH,
                                  "-config",
                                  config.string(),
                                  "-configdir",
                                  configDir,
                                  "-logfile",
                                  log.string(),
                                  "-displayfd",
                                  std::to_string(writeEnd.get()),
                                  "-noreset",
                                  "-nolisten",
                                  "tcp",
                                  "-novtswitch",
                                  "-sharevts",
                                  "-s",
                                  "0",
                                  "-dpms"};
    std::vector<char*> argv = ExecPointers(args);
    pid_t parent = getpid();
    m_pid = fork();
    if (m_pid == 0)
      ExecServer(argv.data(), writeEnd.get(), parent);
    writeEnd.Reset();
    int number = m_pid > 0 ? ReadDisplayNumber(readEnd.get()) : -1;
    // A number that another server answers in the abstract socket
    // namespace is given up for a new one.
    if (number >= 0 && AnsweringProcess(number) == m_pid) {
      m_displayName = NumberedDisplayName(number);
      return true;
    }
    Stop();
  }
  std::string text = Tail(log);
  m_problem = text.find("\"dummy\"") != std::string::npos && text.find("(EE)") != std::string::npos
                  ? "the dummy video driver is not installed"
                  : "Xorg did not start:\n" + text;
  return false;
}

bool XorgDummyServer::SetUpMonitors(const std::vector<DummyMonitor>& monitors) {
  std::string output;
  // --newmode makes a mode known to the server and --addmode then offers it on an output, so these
  // come before the loop over the monitors.
  for (const char* mode : kOwnModes) {
    if (!Xrandr(std::string("--newmode ") + mode, &output)) {
      m_problem = std::string("xrandr --newmode ") + mode + ": " + output;
      return false;
    }
  }
  // Collects all the monitors for a single xrandr call, so that they are placed together and not
  // one after another. A primary DUMMY0 at the origin adds " --output DUMMY0 --mode 1600x900 --pos
  // 0x0 --primary".
  std::string layout;
  bool firstUsed = false;
  for (const DummyMonitor& monitor : monitors) {
    // A mode added to an output that is off connects it.
    std::vector<std::string> modes = monitor.otherModes;
    // The monitor's own mode has to be offered as well before --mode can select it.
    modes.push_back(monitor.mode);
    for (const std::string& mode : modes) {
      if (!Xrandr("--addmode " + monitor.output + " " + mode, &output)) {
        m_problem = "xrandr --addmode " + monitor.output + " " + mode + ": " + output;
        return false;
      }
    }
    firstUsed = firstUsed || monitor.output == "DUMMY0";
    layout += " --output " + monitor.output + " --mode " + monitor.mode + " --pos " +
              std::to_string(monitor.x) + "x" + std::to_string(monitor.y) +
              (monitor.primary ? " --primary" : "");
  }
  // DUMMY0 is switched off by name when no monitor uses it; for an empty list this is the whole
  // command.
  if (!firstUsed)
    layout += " --output DUMMY0 --off";
  if (!Xrandr(layout, &output)) {
    m_problem = "xrandr" + layout + ": " + output;
    return false;
  }
  return true;
}

std::string XorgDummyServer::Layout() const {
  std::string text;
  // The result is not checked: if xrandr fails, its error text is what comes back. It asks the
  // server DISPLAY names at the time of the call.
  Xrandr("--verbose", &text);
  std::istringstream lines(text);
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    // Time stamps can differ while the layout is the same; without them two results can be
    // compared as strings.
    if (line.find("Timestamp:") == std::string::npos)
      kept += line + "\n";
  }
  return kept;
}

void XorgDummyServer::Stop() {
  EndChild(m_pid, kStopTimeout);
  // Forgets the process once it has been ended, so that a later Stop, such as the destructor's,
  // cannot hit another process given the same number.
  m_pid = -1;
  // Keeps an earlier reason for failure; a server that had none gets this text, which turns
  // running() false.
  if (m_problem.empty())
    m_problem = "stopped";
  m_displayName.clear();
  unsetenv("DISPLAY");
}

}  // namespace tagomat::test
