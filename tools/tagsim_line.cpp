#include "tools/tagsim_line.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "control/base/fd_io.h"

namespace tagomat {

namespace {

// The settings of a tag reader's line, built from the port's current ones so
// that flags nobody cares about keep their values.
termios ReaderLineSettings(termios settings) {
  // Raw transfer: no byte translated, no signal characters, no echo, and
  // reads that return as soon as one byte is there.
  cfmakeraw(&settings);
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  // No software flow control: 0x11 and 0x13 are identifier bytes like others.
  settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // Ignore the modem-control lines and use no hardware handshake, so that a
  // null-modem cable without them works.
  settings.c_cflag |= CLOCAL | CREAD;
  settings.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  // 8 data bits, no parity, one stop bit.
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
  settings.c_cflag |= CS8;
  cfsetispeed(&settings, B19200);
  cfsetospeed(&settings, B19200);
  return settings;
}

int SetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
    return errno;
  return 0;
}

}  // namespace

SimLine::~SimLine() {
  Close();
}

void SimLine::Close() {
  m_slave.Reset();
  m_fd.Reset();
}

int SimLine::OpenPty() {
  Close();
  m_fd = UniqueFd(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!m_fd.valid())
    return errno;
  const char* name = nullptr;
  if (grantpt(m_fd.get()) != 0 || unlockpt(m_fd.get()) != 0 ||
      (name = ptsname(m_fd.get())) == nullptr) {
    int error = errno;
    Close();
    return error;
  }
  m_path = name;
  // Holding the slave open keeps the line's settings and spares the master a
  // hang-up (EIO) each time a reader closes it.
  m_slave = UniqueFd(open(m_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  int error = !m_slave.valid() ? errno : SetNonBlocking(m_fd.get());
  if (error != 0)
    Close();
  return error;
}

int SimLine::OpenDevice(const std::string& path) {
  Close();
  // Non-blocking, so that the open does not wait for a carrier signal.
  m_fd = UniqueFd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!m_fd.valid())
    return errno;
  m_path = path;
  termios settings{};
  if (tcgetattr(m_fd.get(), &settings) != 0) {
    int error = errno;
    Close();
    return error;
  }
  termios wanted = ReaderLineSettings(settings);
  if (tcsetattr(m_fd.get(), TCSANOW, &wanted) != 0) {
    int error = errno;
    Close();
    return error;
  }
  return 0;
}

bool SimLine::ReaderReady() const {
  if (!m_slave.valid())
    return true;
  termios settings{};
  if (tcgetattr(m_slave.get(), &settings) != 0)
    return false;
  // stty raw leaves echo on; a reader's own open turns it off as well, after
  // it has flushed the line.
  bool raw = (settings.c_lflag & (ICANON | ECHO)) == 0;
  return raw && cfgetispeed(&settings) == B19200 && cfgetospeed(&settings) == B19200;
}

void SimLine::DiscardInput() const {
  char buffer[256];
  while (ReadOnce(m_fd.get(), buffer, sizeof buffer) > 0) {
  }
}

int SimLine::PendingBytes() const {
  int pending = 0;
  int result = m_slave.valid() ? ioctl(m_slave.get(), FIONREAD, &pending)
                               : ioctl(m_fd.get(), TIOCOUTQ, &pending);
  return result == 0 ? pending : 0;
}

}  // namespace tagomat
