// What the program does while the main cycle waits for its reader.
#pragma once

#include "reader/serial_port.h"

namespace tagomat {

class FrameOutputs;

// The hook for the reader's port waits: discards what is typed at the
// terminal and takes the terminal back after a shell's fg (see
// LookAfterTerminal), looks after the outputs (see FrameOutputs::LookAfter),
// and, for a program without a controlling terminal, from which no CTRL-C
// can come, ends the program with status 0 once the window's close button
// was pressed; ends it with status 1 and the reason once the display has
// lost its screen (the Wayland compositor went away).
PortWaitHook CycleWaitHook(FrameOutputs* outputs = nullptr);

}  // namespace tagomat
