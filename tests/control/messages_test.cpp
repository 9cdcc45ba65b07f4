// The program's own messages on standard error: why the port did not open,
// once per reason, when a waited-for port opens, and why no display could
// be had. Standard output stays exactly what it always was.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/program.h"
#include "tests/support/pty.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"

namespace tagomat::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Long enough for the port to be retried twice.
constexpr auto kRetries = 1200ms;
constexpr uid_t kNobody = 65534;

std::string ReadWhole(const std::filesystem::path& path) {
  std::ostringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

std::string Escaped(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([\^$.|?*+()\[\]{}\\])"), R"(\$&)");
}

// A hold on a device such as a serial terminal takes.
struct Hold {
  int fd = -1;
  explicit Hold(const std::string& path) : fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      fd = -1;
    }
  }
  ~Hold() { Release(); }
  void Release() {
    if (fd >= 0)
      close(fd);
    fd = -1;
  }
};

// A UUCP lock file, such as minicom leaves for the device it uses: the
// number of a process as ten digits and a line end.
struct UucpHold {
  std::filesystem::path path;
  UucpHold(const std::string& device, pid_t holder)
      : path(std::filesystem::path("/run/lock") /
             ("LCK.." + std::filesystem::path(device).filename().string())) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(holder));
    std::ofstream(path) << text;
  }
  ~UucpHold() { Release(); }
  UucpHold(const UucpHold&) = delete;
  UucpHold& operator=(const UucpHold&) = delete;
  bool made() const { return std::filesystem::exists(path); }
  void Release() const {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

// The number of a process that has ended and been reaped.
pid_t EndedProcess() {
  const pid_t pid = fork();
  if (pid == 0)
    _exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return pid;
}

enum class Port {
  kPty,            // a pseudo-terminal that opens
  kMissing,        // a path in the test's directory with nothing at it
  kDirectory,      // the test's directory
  kFile,           // a regular file
  kBadName,        // refused by the device naming rules
  kHeld,           // a pseudo-terminal that another program holds
  kUucpLocked,     // a pseudo-terminal with a live process's UUCP lock
  kStaleUucpLock,  // a pseudo-terminal with the UUCP lock of a process that has ended
  kForbidden,      // a pseudo-terminal the user may not open
  kOddName,        // a missing path whose name holds an escape sequence and a line end
};

enum class Then {
  kNothing,
  kLinkThePty,  // the missing path becomes a link to a pseudo-terminal
  kLetItGo,     // the other program lets go of the port, or removes its lock
};

enum class Framebuffer { kMissing, kForbidden, kNotOne };

struct MessageCase {
  const char* name;
  Port port;
  Framebuffer framebuffer;
  std::string display;  // DISPLAY; empty: unset; kRefusingServer: a server of the test's
  Then then;
  // {path} stands for the device path, {fb} for the framebuffer's, {dir} for
  // the test's directory.
  std::vector<std::string> lines;
};

// An X server that lets in only clients with a cookie, which nobody has.
const std::string kRefusingServer = "{refusing}";

// An authority file with one cookie for any display, in the X authority
// format: counted fields, each with a two-byte big-endian length.
void WriteCookieFile(const std::filesystem::path& path) {
  std::string bytes = "\xFF\xFF";  // any address family
  auto field = [&bytes](const std::string& text) {
    bytes += static_cast<char>(text.size() >> 8);
    bytes += static_cast<char>(text.size() & 0xFF);
    bytes += text;
  };
  field("");
  field("");
  field("MIT-MAGIC-COOKIE-1");
  field(std::string(16, '\x5A'));
  std::ofstream(path, std::ios::binary) << bytes;
}

class Messages : public ::testing::TestWithParam<MessageCase> {
 protected:
  // The program's standard error goes to a file of its own; with a forbidden
  // device as root the program runs as nobody, for whom the modes count.
  ProgramOptions Options(const std::string& device, const std::string& framebuffer) const {
    ProgramOptions options;
    options.executable = "/bin/sh";
    options.args = {"-c", "f=$1; shift; exec \"$@\" 2>\"$f\"", "sh", Errors().string()};
    if (AsNobody())
      options.args.insert(options.args.end(),
                          {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    options.args.insert(options.args.end(), {TagomatBinary(), device});
    options.stdio = Stdio::kRedirected;
    const std::string display =
        GetParam().display == kRefusingServer ? m_server->displayName() : GetParam().display;
    options.env = {display.empty() ? "DISPLAY" : "DISPLAY=" + display, "XAUTHORITY=/nonexistent",
                   "FRAMEBUFFER=" + framebuffer};
    return options;
  }

  bool AsNobody() const {
    const MessageCase& c = GetParam();
    return geteuid() == 0 &&
           (c.port == Port::kForbidden || c.framebuffer == Framebuffer::kForbidden);
  }

  std::string Device(const PtyPair& pty) {
    switch (GetParam().port) {
      case Port::kPty:
      case Port::kHeld:
      case Port::kUucpLocked:
      case Port::kStaleUucpLock:
        // Nobody must reach the line when only the framebuffer is forbidden.
        if (AsNobody() && fchown(pty.slave(), kNobody, kNobody) != 0)
          return {};
        return pty.slavePath();
      case Port::kForbidden:
        // Not even its owner may open it, unless that is root.
        fchmod(pty.slave(), geteuid() == 0 ? 0600 : 0);
        return pty.slavePath();
      case Port::kMissing:
        return (m_dir.path() / "ttyUSB0").string();
      case Port::kDirectory:
        return m_dir.path().string();
      case Port::kFile:
        std::ofstream(m_dir.path() / "capture.bin") << "bytes";
        return (m_dir.path() / "capture.bin").string();
      case Port::kBadName:
        return "com-reader";
      case Port::kOddName:
        return (m_dir.path() / "a\x1b[?1049h\nb").string();
    }
    return {};
  }

  std::string Framebuffer() {
    const std::filesystem::path path = m_dir.path() / "fb0";
    switch (GetParam().framebuffer) {
      case Framebuffer::kMissing:
        return "/nonexistent/fb0";
      case Framebuffer::kForbidden:
        std::ofstream(path) << "";
        std::filesystem::permissions(
            path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        // Reached by nobody, though not opened.
        std::filesystem::permissions(m_dir.path(), std::filesystem::perms::others_exec,
                                     std::filesystem::perm_options::add);
        if (geteuid() != 0)
          std::filesystem::permissions(path, std::filesystem::perms::none);
        break;
      case Framebuffer::kNotOne:
        std::ofstream(path) << "";
        break;
    }
    return path.string();
  }

  std::filesystem::path Errors() const { return m_errorsDir.path() / "stderr"; }

  // Waits until standard error holds every line, then for a few retries more.
  bool WaitForLines(const std::vector<std::string>& lines) const {
    for (const auto deadline = Clock::now() + kBound; Clock::now() < deadline;) {
      const std::string errors = ReadWhole(Errors());
      bool all = true;
      for (const std::string& line : lines)
        all = all && errors.find(line + "\n") != std::string::npos;
      if (all) {
        std::this_thread::sleep_for(kRetries);
        return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  TempDir m_dir;
  TempDir m_errorsDir;
  std::optional<XvfbServer> m_server;
};

std::string Expand(std::string line, const std::string& device, const std::string& fb,
                   const std::string& dir, const std::string& display) {
  for (auto [mark, by] : {std::pair<std::string, std::string>{"{path}", device},
                          {"{fb}", fb},
                          {"{dir}", dir},
                          {"{display}", display}}) {
    for (auto at = line.find(mark); at != std::string::npos; at = line.find(mark))
      line.replace(at, mark.size(), by);
  }
  return line;
}

TEST_P(Messages, OneLineOnStandardErrorPerReasonAndStandardOutputAsBefore) {
  const MessageCase& c = GetParam();
  ASSERT_FALSE(m_dir.path().empty());
  PtyPair pty;
  ASSERT_GE(pty.master(), 0);
  const termios initial = pty.SlaveSettings();
  const std::string device = Device(pty);
  ASSERT_FALSE(device.empty());
  const std::string framebuffer = Framebuffer();
  if (c.display == kRefusingServer) {
    WriteCookieFile(m_dir.path() / "cookies");
    m_server.emplace(XvfbOptions{},
                     std::vector<std::string>{"-auth", (m_dir.path() / "cookies").string()});
    ASSERT_TRUE(m_server->running());
  }
  Hold hold(c.port == Port::kHeld ? device : "/nonexistent");
  ASSERT_EQ(hold.fd >= 0, c.port == Port::kHeld);
  // The test itself is the live holder of the lock.
  std::optional<UucpHold> uucpHold;
  if (c.port == Port::kUucpLocked || c.port == Port::kStaleUucpLock) {
    uucpHold.emplace(device, c.port == Port::kUucpLocked ? getpid() : EndedProcess());
    ASSERT_TRUE(uucpHold->made()) << "/run/lock cannot be written";
  }
  const bool held = c.port == Port::kHeld || c.port == Port::kUucpLocked;

  Program program(Options(device, framebuffer));
  ASSERT_TRUE(program.WaitForOutput("----------", kBound)) << program.Output();
  std::vector<std::string> expected;
  for (const std::string& line : c.lines)
    expected.push_back(Expand(line, device, framebuffer, m_dir.path().string(),
                              m_server ? m_server->displayName() : ""));
  // The last line is the one the step after the start brings.
  const std::size_t beforeThen = expected.size() - (c.then == Then::kNothing ? 0 : 1);
  ASSERT_TRUE(WaitForLines({expected.begin(), expected.begin() + beforeThen}))
      << ReadWhole(Errors());
  if (held) {
    // Neither the line set-up nor the port touched the line while it was held.
    const termios now = pty.SlaveSettings();
    EXPECT_EQ(now.c_lflag, initial.c_lflag);
    EXPECT_EQ(now.c_cflag, initial.c_cflag);
    EXPECT_EQ(cfgetispeed(&now), cfgetispeed(&initial));
  }
  switch (c.then) {
    case Then::kNothing:
      break;
    case Then::kLinkThePty:
      std::filesystem::create_symlink(pty.slavePath(), device);
      break;
    case Then::kLetItGo:
      hold.Release();
      if (uucpHold)
        uucpHold->Release();
      break;
  }
  ASSERT_TRUE(WaitForLines(expected)) << ReadWhole(Errors());
  ASSERT_TRUE(program.Signal(SIGTERM));
  ASSERT_EQ(program.WaitForExit(kBound), ExitStatus::KilledBy(SIGTERM));

  const std::string errors = ReadWhole(Errors());
  std::size_t ours = 0;
  for (const std::string& line : expected) {
    EXPECT_EQ(Occurrences(errors, line + "\n"), 1u) << line << "\nin\n" << errors;
    ours += Occurrences(errors, line + "\n");
  }
  EXPECT_EQ(Occurrences(errors, "tagomat: "), ours) << "a message not expected:\n" << errors;
  EXPECT_EQ(Occurrences(errors, "\n"), ours) << "a line not expected:\n" << errors;

  // Standard output: the echo, the set-up lines (stty's speed when it found
  // the line) and the picture, without a word of the messages.
  const std::string output = program.Output();
  const std::regex setUp(Escaped(device) + "\nBaud is set to ([0-9]+\n)?\n" + kPressLine +
                         "\n[\\s\\S]*");
  EXPECT_TRUE(std::regex_match(output, setUp)) << output;
  EXPECT_EQ(output.find("tagomat: "), std::string::npos) << output;
}

const std::string kNoDisplayUnset =
    "tagomat: no display: DISPLAY is not set; WAYLAND_DISPLAY is not set; '{fb}': No such file or "
    "directory; the identifiers are written to standard output";

INSTANTIATE_TEST_SUITE_P(
    Startup, Messages,
    ::testing::Values(
        MessageCase{"APortThatOpensSaysNothing",
                    Port::kPty,
                    Framebuffer::kMissing,
                    "",
                    Then::kNothing,
                    {kNoDisplayUnset}},
        MessageCase{"AMissingPathIsWaitedForAndItsOpeningTold",
                    Port::kMissing,
                    Framebuffer::kMissing,
                    "",
                    Then::kLinkThePty,
                    {"tagomat: '{path}': No such file or directory; waiting for it",
                     kNoDisplayUnset, "tagomat: '{path}': opened"}},
        MessageCase{"ADirectory",
                    Port::kDirectory,
                    Framebuffer::kMissing,
                    "",
                    Then::kNothing,
                    {"tagomat: '{path}': not a terminal", kNoDisplayUnset}},
        MessageCase{"ARegularFile",
                    Port::kFile,
                    Framebuffer::kMissing,
                    "",
                    Then::kNothing,
                    {"tagomat: '{path}': not a terminal", kNoDisplayUnset}},
        MessageCase{"ANameTheNamingRulesRefuse",
                    Port::kBadName,
                    Framebuffer::kMissing,
                    "",
                    Then::kNothing,
                    {"tagomat: 'com-reader': not a serial device name (COM takes a port number)",
                     kNoDisplayUnset}},
        MessageCase{"APortHeldByAnotherProgramIsWaitedFor",
                    Port::kHeld,
                    Framebuffer::kMissing,
                    "",
                    Then::kLetItGo,
                    {"tagomat: '{path}': in use by another program; waiting for it",
                     kNoDisplayUnset, "tagomat: '{path}': opened"}},
        MessageCase{"AUucpLockOfALiveProcessIsHonouredUntilItGoes",
                    Port::kUucpLocked,
                    Framebuffer::kMissing,
                    "",
                    Then::kLetItGo,
                    {"tagomat: '{path}': in use by another program; waiting for it",
                     kNoDisplayUnset, "tagomat: '{path}': opened"}},
        MessageCase{"AStaleUucpLockIsIgnored",
                    Port::kStaleUucpLock,
                    Framebuffer::kMissing,
                    "",
                    Then::kNothing,
                    {kNoDisplayUnset}},
        MessageCase{"APathWithControlBytesIsShownEscaped",
                    Port::kOddName,
                    Framebuffer::kMissing,
                    "",
                    Then::kNothing,
                    {"tagomat: '{dir}/a\\e[?1049h\\nb': No such file or directory; waiting for it",
                     kNoDisplayUnset}},
        MessageCase{"APortWithoutPermission",
                    Port::kForbidden,
                    Framebuffer::kMissing,
                    "",
                    Then::kNothing,
                    {"tagomat: '{path}': Permission denied; waiting for it", kNoDisplayUnset}},
        MessageCase{"AFramebufferWithoutPermission",
                    Port::kPty,
                    Framebuffer::kForbidden,
                    "",
                    Then::kNothing,
                    {"tagomat: no display: DISPLAY is not set; WAYLAND_DISPLAY is not set; '{fb}': "
                     "Permission denied; the identifiers are written to standard output"}},
        MessageCase{
            "AFileThatIsNoFramebuffer",
            Port::kPty,
            Framebuffer::kNotOne,
            "",
            Then::kNothing,
            {"tagomat: no display: DISPLAY is not set; WAYLAND_DISPLAY is not set; '{fb}': not "
             "a framebuffer that can show 900 x 700; the identifiers are written to "
             "standard output"}},
        // Xlib writes the server's reason once for each way it tries.
        MessageCase{"AnXServerThatRefusesTheProgramIsToldOnce",
                    Port::kPty,
                    Framebuffer::kMissing,
                    kRefusingServer,
                    Then::kNothing,
                    {"tagomat: no display: X server {display} refused this program: it has no "
                     "authorization for it (XAUTHORITY), Xlib says \"Authorization required, but "
                     "no authorization protocol specified\"; WAYLAND_DISPLAY is not set; '{fb}': "
                     "No such file or directory; "
                     "the identifiers are written to standard output"}},
        MessageCase{"AnXServerThatCannotBeReached",
                    Port::kPty,
                    Framebuffer::kMissing,
                    ":97",
                    Then::kNothing,
                    {"tagomat: no display: X server :97 cannot be reached; WAYLAND_DISPLAY is not "
                     "set; '{fb}': No such file or "
                     "directory; the identifiers are written to standard output"}}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace tagomat::test
