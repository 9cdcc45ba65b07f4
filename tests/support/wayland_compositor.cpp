#include "tests/support/wayland_compositor.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <X11/extensions/XTest.h>

#include "tests/support/child_process.h"
#include "tests/support/expected_picture.h"
#include "tests/support/file_text.h"
#include "tests/support/x_reader.h"
#include "tests/support/xvfb.h"

namespace tagomat::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kStartTimeout = 20s;
constexpr auto kClientTimeout = 10s;
constexpr const char* kUserName = "tagomat-wayland";
constexpr const char* kWestonSocket = "tagomat-wayland";
// The output sway and weston get: room for the window, and the picture
// centred in it at (62, 34) in full screen.
constexpr int kOutputWidth = 1024;
constexpr int kOutputHeight = 768;
// weston's X11 backend follows the X pointer by its moves from where it
// last entered weston's window: a click enters afresh from this strip of
// the X screen beside that window, so that it lands exactly where asked.
constexpr int kBesideOutput = 16;

// The sanitizers' settings go with every process started, so that their
// reports land where the test run gathers them.
std::vector<std::string> BaseEnvironment(const std::string& runtime) {
  std::vector<std::string> env{"HOME=" + runtime, "XDG_RUNTIME_DIR=" + runtime};
  for (const char* name :
       {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name))
      env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

// The unprivileged user sway and cage run as when this is root, made once
// for the machine. Several test processes may try at once: one makes it,
// the others find it.
bool UnprivilegedUser(uid_t& uid, gid_t& gid) {
  static std::mutex making;
  std::lock_guard<std::mutex> lock(making);
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (const passwd* user = getpwnam(kUserName)) {
      uid = user->pw_uid;
      gid = user->pw_gid;
      return true;
    }
    const std::string command = std::string(
                                    "useradd --system --no-create-home --shell "
                                    "/usr/sbin/nologin ") +
                                kUserName + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
      std::this_thread::sleep_for(100ms);
  }
  return false;
}

// Starts argv in a session of its own (no controlling terminal, so that a
// kiosk's program has none either), output to log, as uid where one is
// given; it dies with the test.
pid_t Spawn(std::vector<std::string> argv, std::vector<std::string> env, const std::string& log,
            uid_t uid, gid_t gid) {
  std::vector<char*> argPointers = ExecPointers(argv);
  std::vector<char*> envPointers = ExecPointers(env);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0)
    return pid;
  setsid();
  const int quiet = open("/dev/null", O_RDONLY);
  const int output = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (quiet >= 0)
    dup2(quiet, STDIN_FILENO);
  if (output >= 0) {
    dup2(output, STDOUT_FILENO);
    dup2(output, STDERR_FILENO);
  }
  if (uid != static_cast<uid_t>(-1) &&
      (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
    _exit(126);
  // After the change of user, which clears it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent)
    _exit(127);
  execvpe(argPointers[0], argPointers.data(), envPointers.data());
  _exit(127);
}

std::string Tail(const std::filesystem::path& path) {
  return FileTail(path, 3000);
}

std::optional<Screenshot> ReadPpm(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::string magic;
  Screenshot shot;
  int maximum = 0;
  file >> magic >> shot.width >> shot.height >> maximum;
  file.get();
  if (magic != "P6" || maximum != 255 || shot.width <= 0 || shot.height <= 0)
    return std::nullopt;
  std::vector<unsigned char> bytes(static_cast<std::size_t>(shot.width * shot.height * 3));
  if (!file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
    return std::nullopt;
  shot.pixels.resize(bytes.size() / 3);
  for (std::size_t i = 0; i < shot.pixels.size(); ++i)
    shot.pixels[i] = Rgb{bytes[3 * i], bytes[3 * i + 1], bytes[3 * i + 2]};
  return shot;
}

std::string IpcSocket(const std::string& runtime) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(runtime, error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("sway-ipc."))
      return entry.path().string();
  }
  return {};
}

// The window a compositor's X11 backend shows its output in: the one on
// its private server (weston names it only in _NET_WM_NAME, which XReader
// does not read, and wlroots not at all).
Window OnlyTopLevel(Display* display) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
    return 0;
  const Window only = count == 1 ? children[0] : 0;
  if (children != nullptr)
    XFree(children);
  return only;
}

}  // namespace

const char* CompositorName(CompositorKind kind) {
  switch (kind) {
    case CompositorKind::Sway:
      return "sway";
    case CompositorKind::Cage:
      return "cage";
    case CompositorKind::Weston:
      return "weston";
    case CompositorKind::WestonOnX:
      return "weston on X";
    case CompositorKind::SwayOnX:
      return "sway on X";
  }
  return "";
}

WaylandCompositor::WaylandCompositor(CompositorKind kind, std::vector<std::string> kiosk,
                                     const std::vector<std::string>& kioskEnv) {
  const bool weston = kind == CompositorKind::Weston || kind == CompositorKind::WestonOnX;
  // weston runs as root; sway and cage refuse to.
  const bool unprivileged = geteuid() == 0 && !weston;
  if (unprivileged && !UnprivilegedUser(m_uid, m_gid)) {
    m_problem = std::string("no user ") + kUserName + " to run " + CompositorName(kind) + " as";
    return;
  }
  if (!PrepareDirectory(unprivileged))
    return;
  const bool onX = kind == CompositorKind::WestonOnX || kind == CompositorKind::SwayOnX;
  if (onX) {
    m_xServer = std::make_unique<XvfbServer>(
        XvfbOptions{.screen = std::to_string(kOutputWidth + kBesideOutput) + "x" +
                              std::to_string(kOutputHeight) + "x24"});
    if (!m_xServer->running()) {
      m_problem = std::string("no X server for ") + CompositorName(kind);
      return;
    }
  }
  Start(kind, kiosk, kioskEnv);
  m_ready = WaitForSocket() && (kind != CompositorKind::Sway || PlugKeyboard()) &&
            (!onX || FindOutputWindow());
}

WaylandCompositor::~WaylandCompositor() {
  EndChild(m_keyboard, 2s);
  EndChild(m_protocolLogger, 2s);
  if (m_pid > 0) {
    EndChild(m_pid, 5s);
    // Whatever of its session outlived it: a kiosk's program, Xwayland.
    kill(-m_pid, SIGKILL);
  }
}

bool WaylandCompositor::PrepareDirectory(bool unprivileged) {
  if (m_dir.path().empty()) {
    m_problem = "no private directory";
    return false;
  }
  // The compositor's user passes through to its runtime directory, which
  // only it may enter, as a login session's is.
  chmod(m_dir.path().c_str(), 0711);
  const std::filesystem::path run = m_dir.path() / "run";
  std::filesystem::create_directory(run);
  if (unprivileged && chown(run.c_str(), m_uid, m_gid) != 0) {
    m_problem = "cannot give the runtime directory to " + std::string(kUserName);
    return false;
  }
  chmod(run.c_str(), 0700);
  m_runtime = run.string();
  return true;
}

void WaylandCompositor::Start(CompositorKind kind, const std::vector<std::string>& kiosk,
                              const std::vector<std::string>& kioskEnv) {
  std::vector<std::string> env = BaseEnvironment(m_runtime);
  std::vector<std::string> argv;
  const std::filesystem::path& dir = m_dir.path();
  if (kind == CompositorKind::Sway || kind == CompositorKind::Cage) {
    // wlroots with neither a GPU nor input devices.
    env.insert(env.end(),
               {"WLR_BACKENDS=headless", "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1"});
  } else if (kind == CompositorKind::SwayOnX) {
    // Its output a window there, its input the X server's.
    env.insert(env.end(),
               {"WLR_BACKENDS=x11", "WLR_RENDERER=pixman", "DISPLAY=" + m_xServer->displayName()});
  }
  switch (kind) {
    case CompositorKind::Sway:
    case CompositorKind::SwayOnX: {
      // No borders and no Xwayland: the window alone, at its place.
      const std::filesystem::path config = dir / "sway.config";
      std::ofstream(config) << "output * resolution " << kOutputWidth << "x" << kOutputHeight
                            << "\ndefault_border none\n"
                            << "default_floating_border none\nxwayland disable\n";
      chmod(config.c_str(), 0644);
      argv = {"sway", "-c", config.string()};
      break;
    }
    case CompositorKind::Cage:
      argv = {"cage", "--", "env"};
      for (const std::string& change : kioskEnv) {
        if (change.find('=') == std::string::npos)
          argv.insert(argv.end(), {"-u", change});
        else
          argv.push_back(change);
      }
      argv.insert(argv.end(), kiosk.begin(), kiosk.end());
      break;
    case CompositorKind::Weston:
    case CompositorKind::WestonOnX:
      // The desktop shell, which shows clients on the headless output (its
      // kiosk shell does not), and its debug protocol for the log of what
      // the clients ask. On X, software rendering into its window there.
      argv = {"weston",
              "--backend=headless-backend.so",
              "--shell=desktop-shell.so",
              "--socket=" + std::string(kWestonSocket),
              "--width=" + std::to_string(kOutputWidth),
              "--height=" + std::to_string(kOutputHeight),
              "--idle-time=0",
              "--debug",
              "--log=" + (dir / "weston.log").string()};
      if (kind == CompositorKind::WestonOnX) {
        argv[1] = "--backend=x11-backend.so";
        argv.emplace_back("--use-pixman");
        env.push_back("DISPLAY=" + m_xServer->displayName());
      }
      m_socket = kWestonSocket;
      break;
  }
  m_pid = Spawn(argv, env, (dir / "compositor.log").string(), m_uid, m_gid);
}

bool WaylandCompositor::WaitForSocket() {
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(m_pid, nullptr, WNOHANG) != 0) {
      m_pid = -1;
      m_problem = "the compositor ended:\n" + log();
      return false;
    }
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(m_runtime, error)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_socket(error) && name.starts_with(m_socket.empty() ? "wayland-" : m_socket))
        m_socket = name;
    }
    if (!m_socket.empty() && std::filesystem::exists(m_runtime + "/" + m_socket, error))
      break;
    std::this_thread::sleep_for(20ms);
  }
  if (m_socket.empty() || !std::filesystem::exists(m_runtime + "/" + m_socket)) {
    m_problem = "no Wayland socket came:\n" + log();
    return false;
  }
  if (std::filesystem::exists(m_dir.path() / "weston.log")) {
    std::vector<std::string> env = BaseEnvironment(m_runtime);
    env.push_back("WAYLAND_DISPLAY=" + m_socket);
    m_protocolLogger =
        Spawn({"weston-debug", "-o", (m_dir.path() / "protocol.log").string(), "proto"}, env,
              (m_dir.path() / "weston-debug.log").string(), m_uid, m_gid);
    // Subscribed before the first client comes.
    while (!std::filesystem::exists(m_dir.path() / "protocol.log") &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
  }
  return true;
}

bool WaylandCompositor::FindOutputWindow() {
  m_xClient = std::make_unique<XReader>();
  if (m_xClient->display() == nullptr) {
    m_problem = "the test cannot reach the compositor's X server";
    return false;
  }
  const bool shown = WaitFor(
      [&] {
        m_outputWindow = OnlyTopLevel(m_xClient->display());
        return m_outputWindow != 0 && m_xClient->Viewable(m_outputWindow);
      },
      kStartTimeout);
  if (!shown)
    m_problem = "the compositor showed no window on its X server:\n" + log();
  return shown;
}

bool WaylandCompositor::PlugKeyboard() {
  std::vector<std::string> env = BaseEnvironment(m_runtime);
  env.push_back("WAYLAND_DISPLAY=" + m_socket);
  // wtype holds its keyboard for as long as it sleeps: an hour outlasts any
  // test.
  m_keyboard = Spawn({"wtype", "-s", "3600000"}, env, (m_dir.path() / "clients.log").string(),
                     static_cast<uid_t>(-1), static_cast<gid_t>(-1));
  const std::filesystem::path inputs = m_dir.path() / "inputs.json";
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ignored;
    std::filesystem::remove(inputs, ignored);
    if (RunClient({"swaymsg", "-t", "get_inputs"}, inputs.string()) &&
        FileText(inputs).find("\"keyboard\"") != std::string::npos)
      return true;
    std::this_thread::sleep_for(20ms);
  }
  m_problem = "sway's seat got no keyboard:\n" + log();
  return false;
}

std::string WaylandCompositor::log() const {
  return Tail(m_dir.path() / "compositor.log") + Tail(m_dir.path() / "weston.log");
}

std::vector<std::string> WaylandCompositor::env() const {
  return {"XDG_RUNTIME_DIR=" + m_runtime, "WAYLAND_DISPLAY=" + m_socket};
}

void WaylandCompositor::Kill() {
  if (m_pid <= 0)
    return;
  kill(m_pid, SIGKILL);
  Reaped(m_pid, 5s);
  m_pid = -1;
}

bool WaylandCompositor::RunClient(std::vector<std::string> argv, const std::string& log) const {
  std::vector<std::string> env = BaseEnvironment(m_runtime);
  env.push_back("WAYLAND_DISPLAY=" + m_socket);
  if (const std::string ipc = IpcSocket(m_runtime); !ipc.empty())
    env.push_back("SWAYSOCK=" + ipc);
  const pid_t pid =
      Spawn(std::move(argv), env, log.empty() ? (m_dir.path() / "clients.log").string() : log,
            static_cast<uid_t>(-1), static_cast<gid_t>(-1));
  const auto deadline = std::chrono::steady_clock::now() + kClientTimeout;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(5ms);
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::optional<std::string> WaylandCompositor::Paste(bool primary) const {
  const std::filesystem::path file = m_dir.path() / "pasted.txt";
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  std::vector<std::string> argv{"wl-paste", "--no-newline"};
  if (primary)
    argv.emplace_back("--primary");
  if (!RunClient(argv, file.string()))
    return std::nullopt;
  return FileText(file);
}

std::optional<Screenshot> WaylandCompositor::Capture() const {
  if (m_xClient) {
    const WindowPicture window = m_xClient->Read(m_outputWindow, 0, kOutputHeight);
    if (window.width != kOutputWidth || window.height != kOutputHeight)
      return std::nullopt;
    return Screenshot{window.width, window.height, window.pixels};
  }
  const std::filesystem::path file = m_dir.path() / "screenshot.ppm";
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  if (!RunClient({"grim", "-t", "ppm", file.string()}))
    return std::nullopt;
  return ReadPpm(file);
}

bool WaylandCompositor::Click(int x, int y, unsigned button) const {
  if (!m_xClient)
    return false;
  Display* display = m_xClient->display();
  // Into the compositor's window from beside it, pressed and released
  // there, and back to the output's top left corner, where weston's pointer
  // starts: the pointer weston draws stays off the windows. With no window
  // manager on the X server, the compositor's window is at its top left:
  // output and screen pixels are one.
  auto moveTo = [&](int outputX, int outputY) {
    return XTestFakeMotionEvent(display, -1, outputX, outputY, 0) != 0;
  };
  const bool taken = moveTo(kOutputWidth + kBesideOutput / 2, 0) && moveTo(x, y) &&
                     XTestFakeButtonEvent(display, button, True, 0) &&
                     XTestFakeButtonEvent(display, button, False, 0) &&
                     moveTo(kOutputWidth + kBesideOutput / 2, 0) && moveTo(0, 0);
  XSync(display, False);
  return taken;
}

bool WaylandCompositor::PressKeys(const std::vector<std::string>& keys) const {
  if (!m_xClient)
    return false;
  Display* display = m_xClient->display();
  std::vector<KeyCode> codes;
  for (const std::string& key : keys) {
    const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(key.c_str()));
    if (code == 0)
      return false;
    codes.push_back(code);
  }
  for (KeyCode code : codes)
    XTestFakeKeyEvent(display, code, True, 0);
  for (auto code = codes.rbegin(); code != codes.rend(); ++code)
    XTestFakeKeyEvent(display, *code, False, 0);
  XSync(display, False);
  return true;
}

bool WaylandCompositor::SwayCommand(const std::string& command) const {
  return RunClient({"swaymsg", command});
}

bool WaylandCompositor::TypeKeys(const std::vector<std::string>& wtypeArguments) const {
  std::vector<std::string> argv{"wtype"};
  argv.insert(argv.end(), wtypeArguments.begin(), wtypeArguments.end());
  return RunClient(argv);
}

std::string WaylandCompositor::ProtocolLog() const {
  return FileText(m_dir.path() / "protocol.log");
}

std::optional<std::pair<int, int>> FindPicture(const Screenshot& shot,
                                               const ExpectedPicture& expected) {
  constexpr int kWidth = ExpectedPicture::kWidth;
  constexpr int kHeight = ExpectedPicture::kHeight;
  // A few lit pixels spread over the picture rule out most places at once.
  std::vector<std::pair<int, int>> probes;
  for (int y = 0; y < kHeight; y += 7) {
    for (int x = 0; x < kWidth; x += 3) {
      if (!(expected.at(x, y) == kPictureBlack) && probes.size() < 200 &&
          (probes.empty() || probes.back().second != y))
        probes.emplace_back(x, y);
    }
  }
  auto matches = [&](int left, int top) {
    for (auto [x, y] : probes) {
      if (!(shot.at(left + x, top + y) == expected.at(x, y)))
        return false;
    }
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        if (!(shot.at(left + x, top + y) == expected.at(x, y)))
          return false;
      }
    }
    return true;
  };
  for (int top = 0; top + kHeight <= shot.height; ++top) {
    for (int left = 0; left + kWidth <= shot.width; ++left) {
      if (matches(left, top))
        return std::make_pair(left, top);
    }
  }
  return std::nullopt;
}

}  // namespace tagomat::test
