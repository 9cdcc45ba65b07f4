/*
 * Starts an X desktop for tests, made of an X server and optionally a window manager, and takes it
 * down again. A Desktop first sets up a private directory and environment, then brings up Xvfb or
 * weston, or uses the server already there, then launches the manager and polls the X server until
 * that manager has announced itself. The helper programs started here run through ChildProcess,
 * which gives each its own process group and log file. DISPLAY in the test process is the shared
 * state linking the steps: StartWeston sets it, and StartManager and WaitForManager read it. A
 * step that fails leaves its reason in m_problem, and the later steps are skipped.
 */
#include "tests/support/desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/file_text.h"

extern char** environ;

namespace tagomat::test {
namespace {

constexpr auto kStartTimeout = std::chrono::seconds(20);
constexpr auto kStopTimeout = std::chrono::seconds(5);

// Works on a copy of this process's environment, so the changes reach the child and not the test
// itself. The copy is made at call time, so a setenv or unsetenv done before a ChildProcess is
// built is seen by it.
std::vector<std::string> ChangedEnvironment(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry)
    env.emplace_back(*entry);
  ChangeEnvironment(env, changes);
  return env;
}

std::string Tail(const std::filesystem::path& path) {
  return FileTail(path, 2000);
}

// Width and height of a "WIDTHxHEIGHTxDEPTH" screen.
std::pair<std::string, std::string> ScreenSize(const std::string& screen) {
  std::size_t x = screen.find('x');
  // For "1280x800x24" the separators are at 4 and 8, which gives "1280" and the three characters
  // from 5, "800".
  std::size_t second = screen.find('x', x + 1);
  return {screen.substr(0, x), screen.substr(x + 1, second - x - 1)};
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, const std::string& log) {
  // Everything the child needs is built before the fork.
  std::vector<std::string> args = argv;
  // The pointers lead into args and environment, so both vectors must stay unchanged until the
  // exec.
  std::vector<char*> argPointers = ExecPointers(args);
  std::vector<std::string> environment = ChangedEnvironment(env);
  std::vector<char*> envPointers = ExecPointers(environment);
  pid_t parent = getpid();
  // The parent leaves on any nonzero result. A failed fork stores -1, which alive() reports as not
  // running and Stop() ignores.
  m_pid = fork();
  if (m_pid != 0)
    return;
  // A group of its own, so that helpers it starts go with it; and it goes
  // when the test process dies.
  setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // If the parent died before the prctl call, its death signal will not come any more; a changed
  // parent pid reveals that case.
  if (getppid() != parent)
    _exit(127);
  int quiet = open("/dev/null", O_RDONLY);
  int output = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (quiet >= 0)
    dup2(quiet, STDIN_FILENO);
  // Output and errors share one open file in append mode, so neither overwrites the other or what
  // an earlier child wrote to the same log.
  if (output >= 0) {
    dup2(output, STDOUT_FILENO);
    dup2(output, STDERR_FILENO);
  }
  execvpe(argPointers[0], argPointers.data(), envPointers.data());
  // Reached only when the exec failed. _exit skips the exit handlers and stdio buffers that the
  // fork copied from the test process.
  _exit(127);
}

ChildProcess::~ChildProcess() {
  Stop();
}

// With WNOHANG, waitpid gives 0 while the child runs. The first call after its end gives the pid
// and reaps it, and later calls give -1, so the answer stays false.
bool ChildProcess::alive() {
  return m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0;
}

void ChildProcess::Stop() {
  if (m_pid <= 0)
    return;
  // A negative pid addresses the whole process group, so helpers get the signal too.
  kill(-m_pid, SIGTERM);
  if (!Reaped(m_pid, kStopTimeout)) {
    kill(-m_pid, SIGKILL);
    Reaped(m_pid, kStopTimeout);
  }
  // Whatever of its group outlived it.
  kill(-m_pid, SIGKILL);
  // Makes a second Stop() do nothing, as when the destructor follows an explicit call.
  m_pid = -1;
}

const char* ManagerBinary(Manager manager) {
  switch (manager) {
    case Manager::NoManager:
      return "";
    case Manager::Openbox:
      return "openbox";
    case Manager::Xfwm4:
      return "xfwm4";
    case Manager::Icewm:
      return "icewm";
    case Manager::I3:
      return "i3";
    case Manager::Weston:
      return "weston";
  }
  return "";
}

bool InPath(const std::string& binary) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty PATH entry, which a shell takes as the current directory, is skipped.
    if (!dir.empty() && access((dir + "/" + binary).c_str(), X_OK) == 0)
      return true;
  }
  return false;
}

// Returns the first program that is not in PATH, or an empty string when nothing is missing. Xfwm4
// and Weston each need a second program besides their own binary.
std::string MissingProgram(Manager manager) {
  if (manager == Manager::NoManager)
    return {};
  std::vector<std::string> programs{ManagerBinary(manager)};
  if (manager == Manager::Xfwm4)
    programs.emplace_back("dbus-daemon");
  if (manager == Manager::Weston)
    programs.emplace_back("Xwayland");
  for (const std::string& program : programs) {
    if (!InPath(program))
      return program;
  }
  return {};
}

Desktop::Desktop(Manager manager, const std::string& screen) {
  if (!PrepareDirectory())
    return;
  bool started = manager == Manager::Weston ? StartWeston(screen) : StartXvfb(screen);
  if (started)
    StartManagerAndWait(manager);
}

Desktop::Desktop(Manager manager, OnCurrentServer) {
  if (PrepareDirectory())
    StartManagerAndWait(manager);
}

bool Desktop::PrepareDirectory() {
  if (m_dir.path().empty()) {
    m_problem = "no private directory";
    return false;
  }
  // The managers read and write nothing of the user's own settings.
  std::filesystem::path run = m_dir.path() / "run";
  std::filesystem::create_directory(run);
  // A runtime directory has to be accessible to its owner alone, and create_directory leaves the
  // mode to the umask.
  chmod(run.c_str(), 0700);
  // The two bare names at the end remove those variables, so that a manager does not find the
  // user's own Wayland session or session bus.
  m_env = {"HOME=" + m_dir.path().string(),
           "XDG_CONFIG_HOME=" + (m_dir.path() / "config").string(),
           "XDG_CACHE_HOME=" + (m_dir.path() / "cache").string(),
           "XDG_DATA_HOME=" + (m_dir.path() / "data").string(),
           "XDG_RUNTIME_DIR=" + run.string(),
           "WAYLAND_DISPLAY",
           "DBUS_SESSION_BUS_ADDRESS"};
  return true;
}

void Desktop::StartManagerAndWait(Manager manager) {
  if (manager == Manager::NoManager) {
    m_ready = true;
    return;
  }
  // Weston is already running as m_manager by now, started by StartWeston, so only the wait
  // remains.
  if (manager != Manager::Weston && !StartManager(manager))
    return;
  m_ready = WaitForManager();
}

// Clients go before what they depend on: the manager first, then its bus, then the X server. With
// weston, resetting m_manager ends the server as well, and the DISPLAY that StartWeston set is
// removed.
Desktop::~Desktop() {
  m_manager.reset();
  m_bus.reset();
  if (m_xvfb)
    m_xvfb.reset();
  else if (m_westonDisplay)
    unsetenv("DISPLAY");
}

std::string Desktop::managerLog() const {
  return Tail(m_dir.path() / "manager.log") + Tail(m_dir.path() / "weston.log");
}

bool Desktop::StartXvfb(const std::string& screen) {
  m_xvfb = std::make_unique<XvfbServer>(XvfbOptions{.screen = screen});
  if (!m_xvfb->running()) {
    m_problem = "Xvfb did not start";
    return false;
  }
  return true;
}

bool Desktop::StartWeston(const std::string& screen) {
  // Must come before the ChildProcess below copies the environment, or weston would inherit the
  // old display.
  unsetenv("DISPLAY");
  auto [width, height] = ScreenSize(screen);
  std::filesystem::path log = m_dir.path() / "weston.log";
  m_manager = std::make_unique<ChildProcess>(
      std::vector<std::string>{"weston", "--backend=headless-backend.so", "--xwayland",
                               "--width=" + width, "--height=" + height, "--socket=tagomat-wayland",
                               "--idle-time=0", "--log=" + log.string()},
      m_env, (m_dir.path() / "weston.out").string());
  // Weston names the display its Xwayland will answer on in its log.
  const std::string marker = "xserver listening on display ";
  auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (std::chrono::steady_clock::now() < deadline && m_manager->alive()) {
    // The log is opened afresh and read from its start on each pass; while it does not exist yet,
    // the loop simply finds no lines.
    std::ifstream file(log);
    std::string line;
    while (std::getline(file, line)) {
      std::size_t at = line.find(marker);
      if (at == std::string::npos)
        continue;
      // What follows the marker is the display name: a line ending in "display :1" gives ":1".
      setenv("DISPLAY", line.substr(at + marker.size()).c_str(), 1);
      m_westonDisplay = true;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  m_problem = "weston offered no X display:\n" + Tail(log) + Tail(m_dir.path() / "weston.out");
  return false;
}

bool Desktop::StartManager(Manager manager) {
  std::vector<std::string> argv{ManagerBinary(manager)};
  std::vector<std::string> env = m_env;
  env.push_back(std::string("DISPLAY=") + std::getenv("DISPLAY"));
  if (manager == Manager::Xfwm4) {
    // With its compositor on, as Xfce starts it. xfwm4 keeps its settings behind a session bus.
    std::filesystem::path socket = m_dir.path() / "bus";
    std::string address = "unix:path=" + socket.string();
    m_bus = std::make_unique<ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--address=" + address},
        env, (m_dir.path() / "dbus.log").string());
    auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    // The socket file appears once the daemon listens, and xfwm4 is started only after that.
    while (!std::filesystem::exists(socket) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!std::filesystem::exists(socket)) {
      m_problem = "no session bus:\n" + Tail(m_dir.path() / "dbus.log");
      return false;
    }
    // Comes after the bare name in m_env that removes an inherited address, so the manager gets
    // the private bus.
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);
  }
  if (manager == Manager::I3) {
    // No rules at all: every window is tiled.
    std::filesystem::path config = m_dir.path() / "i3.config";
    std::ofstream(config) << "# i3 config file (v4)\nfont pango:monospace 8\n";
    argv.insert(argv.end(), {"-c", config.string()});
  }
  m_manager = std::make_unique<ChildProcess>(argv, env, (m_dir.path() / "manager.log").string());
  // True means only that the manager was launched; whether it works is decided in WaitForManager.
  return true;
}

bool Desktop::WaitForManager() {
  // Under weston this first connection is what starts Xwayland.
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    m_problem = "the X server does not answer";
    return false;
  }
  // Managers take the selection early and announce themselves through
  // the root's check window when they are done setting up.
  Atom selection = XInternAtom(display, "WM_S0", False);
  // Passing False creates the atom if nobody has yet, so it is valid even before the manager uses
  // it.
  Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  auto announced = [&] {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                       &format, &count, &after, &data);
    if (data)
      XFree(data);
    // A missing property, or one of another type than WINDOW, yields a count of 0; one window id
    // yields 1.
    return count == 1;
  };
  auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  bool owned = false;
  // owned receives the whole condition, selection taken and check window announced, so a manager
  // that got only half-way counts as failed. The loop also ends early when the manager process
  // dies.
  while (!(owned = XGetSelectionOwner(display, selection) != None && announced()) &&
         std::chrono::steady_clock::now() < deadline && m_manager->alive())
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  XCloseDisplay(display);
  // What is left of its start-up: reading themes, managing what is there.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  if (!owned)
    m_problem = "the window manager did not take WM_S0:\n" + Tail(m_dir.path() / "manager.log") +
                Tail(m_dir.path() / "weston.log");
  return owned;
}

}  // namespace tagomat::test
