// Whether the screen shows the console, or a graphical session (an X server,
// a Wayland compositor) holds it: the framebuffer is then the session's, and
// a picture drawn into it is never seen. The kernel and the login manager
// are asked in screen_owner.cpp; the decision from their answers is here.
#pragma once

#include <string>

namespace tagomat {

// The active virtual terminal's mode by the kernel's word: a server that
// draws on the screen itself puts its terminal into graphics mode.
enum class ConsoleMode { Text, Graphics, Unknown };

struct ScreenFacts {
  ConsoleMode activeConsole = ConsoleMode::Unknown;
  // The type logind records for the active session of the seat the console
  // belongs to ("tty", "x11", "wayland", "mir", ...); empty without logind
  // or without an active session.
  std::string activeSessionType;
};

// True when either word says a graphical session holds the screen. Where
// neither can be had, the screen counts as the console's: a text console
// that cannot be asked (another user's login prompt, on a machine reached
// over ssh) still shows what is drawn.
bool GraphicalSessionHoldsScreen(const ScreenFacts& facts);

// The facts of the running system. Reads files and asks the console; no
// daemon is contacted, and nothing waits.
ScreenFacts ReadScreenFacts();

}  // namespace tagomat
