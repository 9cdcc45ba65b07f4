// Whether a graphical session holds the screen, from the active console's
// mode and the type of the seat's active session.
#include "display/fb/screen_owner.h"

#include <gtest/gtest.h>

namespace tagomat::test {
namespace {

// Runs a table of console modes and session types through GraphicalSessionHoldsScreen and compares
// each answer. Either input is enough for a yes: a console in graphics mode, or a session of type
// x11, wayland or mir. Both values are passed in by the case, so no real console is asked.
TEST(ScreenOwnerTest, DecisionFromConsoleModeAndSessionType) {
  struct Case {
    const char* name;
    ConsoleMode console;
    const char* sessionType;
    bool graphical;
  };
  // Unknown alone proves nothing, so the session type decides there: x11 expects true, tty false.
  const Case cases[] = {
      {"a text login on the console", ConsoleMode::Text, "tty", false},
      {"the console without logind", ConsoleMode::Text, "", false},
      {"a session of no declared type on a text console", ConsoleMode::Text, "unspecified", false},
      {"an X server on the active terminal", ConsoleMode::Graphics, "x11", true},
      {"a Wayland compositor", ConsoleMode::Graphics, "wayland", true},
      {"startx from a text login", ConsoleMode::Graphics, "tty", true},
      {"a server on the console without logind", ConsoleMode::Graphics, "", true},
      {"the console not to be asked, an X session", ConsoleMode::Unknown, "x11", true},
      {"the console not to be asked, a Wayland session", ConsoleMode::Unknown, "wayland", true},
      {"the console not to be asked, a Mir session", ConsoleMode::Unknown, "mir", true},
      {"logind's word over a console still in text mode", ConsoleMode::Text, "wayland", true},
      {"the console not to be asked, a text login", ConsoleMode::Unknown, "tty", false},
      {"neither to be asked", ConsoleMode::Unknown, "", false},
  };
  // EXPECT_EQ lets the remaining cases run after a mismatch.
  for (const Case& c : cases)
    EXPECT_EQ(GraphicalSessionHoldsScreen({c.console, c.sessionType}), c.graphical) << c.name;
}

}  // namespace
}  // namespace tagomat::test
