// Who holds the screen, asked of the kernel's console and of logind: the
// only file that sees the console's modes of other terminals and sd-login.
#include "display/fb/screen_owner.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace tagomat {
namespace {

// The seat the virtual terminals belong to.
constexpr const char* kConsoleSeat = "seat0";

struct FreeString {
  void operator()(char* text) const { std::free(text); }
};
using OwnedString = std::unique_ptr<char, FreeString>;

// The active virtual terminal's device, such as "/dev/tty2", from the
// kernel's record that everyone may read: VT_GETSTATE would want one of the
// console's terminals opened first, which a user over ssh may open none of.
// Empty without virtual terminals.
std::string ActiveConsolePath() {
  std::ifstream record("/sys/class/tty/tty0/active");
  std::string name;
  if (!(record >> name) || name.size() <= 3 || name.compare(0, 3, "tty") != 0 ||
      name.find_first_not_of("0123456789", 3) != std::string::npos) {
    return {};
  }
  return "/dev/" + name;
}

ConsoleMode ActiveConsoleMode() {
  const std::string path = ActiveConsolePath();
  if (path.empty())
    return ConsoleMode::Unknown;
  // Write-only, as the terminal's owner, the tty group and root may open
  // it, and without taking it as the controlling terminal.
  int fd;
  do {
    fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return ConsoleMode::Unknown;
  int mode = KD_TEXT;
  const bool answered = ioctl(fd, KDGETMODE, &mode) == 0;
  close(fd);
  if (!answered)
    return ConsoleMode::Unknown;
  return mode == KD_GRAPHICS ? ConsoleMode::Graphics : ConsoleMode::Text;
}

// sd-login reads logind's records under /run: without logind it answers
// with an error at once.
std::string ActiveSessionType() {
  char* session = nullptr;
  if (sd_seat_get_active(kConsoleSeat, &session, nullptr) < 0)
    return {};
  const OwnedString ownedSession(session);
  char* type = nullptr;
  if (session == nullptr || sd_session_get_type(session, &type) < 0)
    return {};
  const OwnedString ownedType(type);
  return type != nullptr ? type : "";
}

bool IsGraphicalSessionType(const std::string& type) {
  return type == "x11" || type == "wayland" || type == "mir";
}

}  // namespace

bool GraphicalSessionHoldsScreen(const ScreenFacts& facts) {
  return facts.activeConsole == ConsoleMode::Graphics ||
         IsGraphicalSessionType(facts.activeSessionType);
}

ScreenFacts ReadScreenFacts() {
  return {ActiveConsoleMode(), ActiveSessionType()};
}

}  // namespace tagomat
