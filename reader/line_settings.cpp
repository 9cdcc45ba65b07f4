#include "reader/line_settings.h"

#include <termios.h>

namespace tagomat {

::termios BuildReaderLineSettings(const ::termios& base) {
  ::termios line = base;
  // The reader sends binary identifiers: bytes 17 and 19 are data, not XON/XOFF.
  line.c_iflag &= ~static_cast<tcflag_t>(IXON | IXANY | IXOFF);
  // Without the receiver on, nothing is ever read.
  line.c_cflag |= CREAD;
  // Raw: no line editing, echo, signals, CR/LF translation or output processing.
  cfmakeraw(&line);
  // Reads never wait for a count or a timer; the wait is ReadPort's own select.
  line.c_cc[VMIN] = 1;
  line.c_cc[VTIME] = 0;
  // Drop the modem-control lines when the device is finally closed.
  line.c_cflag |= HUPCL;
  // The reader drives no carrier: ignore the modem-control lines.
  line.c_cflag |= CLOCAL;
  // The reader drives no RTS/CTS either: no hardware handshake.
  line.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  // The reader's fixed rate, replacing whatever the line ran at.
  cfsetispeed(&line, B19200);
  cfsetospeed(&line, B19200);
  // 8 data bits, no parity (and no parity errors to ignore), one stop bit.
  line.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
  line.c_cflag |= CS8;
  line.c_cflag &= ~static_cast<tcflag_t>(PARENB);
  line.c_iflag &= ~static_cast<tcflag_t>(IGNPAR);
  line.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
  return line;
}

bool ShowsReaderLine(const ::termios& settings) {
  const tcflag_t cflag = settings.c_cflag;
  const tcflag_t lflag = settings.c_lflag;
  return cfgetispeed(&settings) == B19200 && cfgetospeed(&settings) == B19200 &&
         (cflag & CSIZE) == CS8 && (cflag & (PARENB | CSTOPB | CRTSCTS)) == 0 &&
         (cflag & (CREAD | CLOCAL)) == (CREAD | CLOCAL) && (lflag & (ICANON | ECHO | ISIG)) == 0 &&
         (settings.c_iflag & (IXON | IXOFF)) == 0;
}

}  // namespace tagomat
