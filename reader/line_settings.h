// The line the tag reader needs, built from the settings a device already has.
// The termios type is only named here; its definition stays with the callers.
#pragma once

struct termios;

namespace tagomat {

// Pure: base changed to 19200 baud, 8 data bits, no parity, one stop bit, raw
// input and output, receiver on, modem-control lines ignored, hang-up on close
// and no flow control, with VMIN 1 and VTIME 0. Every flag not named keeps its
// value from base.
::termios BuildReaderLineSettings(const ::termios& base);

// True when settings read back from a device show what the reader depends on:
// the speed both ways, 8 data bits, no parity, one stop bit, raw mode and no
// handshake. A device may quietly refuse parts of a tcsetattr.
bool ShowsReaderLine(const ::termios& settings);

}  // namespace tagomat
