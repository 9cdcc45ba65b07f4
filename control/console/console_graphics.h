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

// Puts text mode back when EnterConsoleGraphics switched it, which makes
// the console draw its text again. Async-signal-safe: the stop handler's
// restore calls it.
void LeaveConsoleGraphics();

}  // namespace tagomat
