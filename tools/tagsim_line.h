// The line tagsim writes its frames to: a new pseudo-terminal, or a real
// serial port set to the reader's settings.
#pragma once

#include <string>

#include "control/base/unique_fd.h"

namespace tagomat {

class SimLine {
 public:
  SimLine() = default;
  ~SimLine();
  SimLine(const SimLine&) = delete;
  SimLine& operator=(const SimLine&) = delete;

  // Creates a pseudo-terminal and keeps both sides open. 0, or an errno value.
  int OpenPty();
  // Opens a serial port and sets it to 19200 baud, 8N1, raw, no flow control.
  // 0, or an errno value.
  int OpenDevice(const std::string& path);

  // The device a reader opens: the pty's slave side, or the serial port.
  const std::string& Path() const { return m_path; }
  // The descriptor frames are written to; it is non-blocking.
  int Fd() const { return m_fd.get(); }

  // True once a reader has set the line up as tagomat does (raw, no echo,
  // 19200 baud): from then on bytes written are no longer flushed away by
  // its open. A serial port is always ready.
  bool ReaderReady() const;
  // Throws away whatever the reader wrote back, so that it never blocks.
  void DiscardInput() const;
  // Bytes written but not yet taken: still in the reader's input queue on a
  // pty, still in the output queue of a serial port.
  int PendingBytes() const;

 private:
  void Close();

  UniqueFd m_fd;     // pty master or serial port
  UniqueFd m_slave;  // kept open so that a reader closing gives no hang-up
  std::string m_path;
};

}  // namespace tagomat
