// The Linux console's graphics mode, for a display that draws straight into
// the framebuffer the console draws its text and cursor in.
#pragma once

namespace tagomat {

// Switches the virtual terminal the program was started from to graphics
// mode: the console then draws nothing, not even its blinking cursor, until
// text mode is back. Only under terminal control on a virtual terminal,
// where every end of the process restores the terminal and with it text
// mode. True when the terminal is in graphics mode afterwards.
bool EnterConsoleGraphics();

// Text mode back, which makes the console draw its text again, and graphics
// mode again when the terminal is taken back (after a stop, say). Both do
// nothing unless EnterConsoleGraphics switched, and both are
// async-signal-safe: the terminal's restore and its continue handler call
// them.
void LeaveConsoleGraphics();
void ResumeConsoleGraphics();

// The display's own steps around text mode when it changed the video mode:
// the console's mode before text mode returns, the display's mode after
// graphics mode returns. Async-signal-safe and prepared by the display; null
// for none.
void SetConsoleModeSwitches(void (*toConsole)(), void (*toDisplay)());

// Text mode back for good: the display no longer draws on the console.
void EndConsoleGraphics();

// Counts the switches to graphics mode. Each one after the first means the
// console has drawn over the screen in between, and the picture must be
// drawn again whole.
unsigned ConsoleGraphicsEntries();

}  // namespace tagomat
