// Runs the built tagsim with pipes on its standard streams, and plays the
// reader on the pseudo-terminal it prints.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "control/base/unique_fd.h"

namespace tagomat::test {

class SimProcess {
 public:
  explicit SimProcess(const std::vector<std::string>& args);
  ~SimProcess();  // kills the process if it still runs
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  bool Started() const { return m_pid > 0; }
  // Writes to its standard input; CloseInput() sends end of file.
  bool WriteInput(const std::string& text);
  void CloseInput();
  // The first line of standard output (the device path), without its end.
  std::optional<std::string> FirstLine(std::chrono::milliseconds timeout);
  void Signal(int signal) const;
  // Waits for the end: the wait status, or nothing on time-out.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  // All of standard output and standard error; call after Wait().
  std::string Output();
  std::string Errors();

 private:
  pid_t m_pid = -1;
  UniqueFd m_in;
  UniqueFd m_out;
  UniqueFd m_err;
  std::string m_outBuffer;
};

// Plays the reader: opens the device side of the pty and sets it up as
// tagomat does (raw, 19200 baud), then reads what arrives.
class ReaderEnd {
 public:
  explicit ReaderEnd(const std::string& path, bool setUp = true);

  bool Opened() const { return m_fd.valid(); }
  int Fd() const { return m_fd.get(); }
  void SetUp() const;
  // Reads until count bytes have come, the line hangs up or the time is over.
  std::string Read(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  UniqueFd m_fd;
};

// Frames as a reader finds them in a byte stream: after each 255 255 pair,
// the next five bytes, in upper-case hexadecimal.
std::vector<std::string> DecodeFrames(const std::string& stream);

}  // namespace tagomat::test
