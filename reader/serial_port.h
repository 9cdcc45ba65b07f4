// The serial line from the tag reader: opened once from an open text made of
// the device path and a fixed option list, then read one byte at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tagomat {

// Results of OpenSerialPort.
inline constexpr int kPortOpened = 0;
inline constexpr int kPortRefused = 1;     // bad file number, open text or line settings
inline constexpr int kPortCannotOpen = 2;  // the device could not be opened at all

// The option list the program appends to its device path.
inline constexpr const char* kReaderLineOptions = ":19200,N,8,1,CD,CS,DS,OP,BIN";

// The file number the program reads the tag reader through.
inline constexpr int kReaderFileNumber = 1;

// Runs once the port holds its device (open and locked), before the port
// sets the line up; given the path of the device. The line's settings from
// before the step are the ones ClosePort puts back.
using HeldLineStep = std::function<void(const std::string& device)>;

// File numbers 1 to 254. Nothing is printed. A device that could not be opened
// (kPortCannotOpen) keeps the file number in use: ReadPort tries the open
// again about twice a second, so the reader may be plugged in later. The port
// is taken for this program alone: a device another program holds (with
// flock) counts as one that cannot be opened now, and is waited for; neither
// the step nor the set-up touches it. Refused before it is touched: the
// program's own terminal, and any terminal that is a session's controlling
// terminal. The step runs at this first open only, not when a device that
// was waited for opens later.
int OpenSerialPort(const std::string& openText, int fileNumber,
                   const HeldLineStep& beforeSetUp = {});

// What became of opening a port, told as it changes: a device that stays
// missing is told once, not at every retry; a port that opens at once, or
// comes back after a hang-up without a failed retry, is not told at all.
enum class PortOutcome {
  kRefused,  // given up: the open text or the device cannot serve as the line
  kWaiting,  // not open now; tried again about twice a second
  kOpened,   // open after kWaiting was told
  // A pseudo-terminal named by its own number hung up. It is not opened
  // again: the system gives the freed number to the next terminal opened,
  // which is somebody else's.
  kGone,
};
struct PortReport {
  std::string device;  // the path opened, or the open text's device name
  PortOutcome outcome = PortOutcome::kRefused;
  std::string reason;  // empty for kOpened
};
using PortReporter = std::function<void(const PortReport& report)>;

// Called from OpenSerialPort and ReadPort on the caller's thread; an empty
// one (the start) tells nothing.
void SetPortReporter(PortReporter reporter);

// The caller's work while a read waits for input.
struct PortWaitHook {
  // Runs at the start of every read's wait and again whenever the descriptor
  // it returned has input during the wait; returns the descriptor to watch
  // for the rest of the wait, or -1 for none. Empty: nothing runs.
  std::function<int()> whileWaiting;
};

struct PortBytes {
  int count = 0;        // bytes placed; 0 after a silent wait
  bool hungUp = false;  // the device went away during this read
};

// ReadPort's wait and read into the caller's buffer, telling a hang-up apart
// from a silent wait; at most count bytes are taken from the system's queue.
PortBytes ReadPortBytes(int fileNumber, std::uint8_t* into, int count, const PortWaitHook& hook);

// Waits at most 70 ms for input and makes one read of up to count bytes. The
// result carries no error: a time-out, an unopened port and a device that has
// gone away all give the empty text, the last two after the full 70 ms. A
// signal caught during the wait does not end it early. A
// device that has gone away is closed at once and opened again, with the line
// set up afresh, once it is back; a pseudo-terminal named by its number is
// not (kGone), nor one reached through a link that has not changed since.
std::string ReadPort(int fileNumber, int count);

// Puts back the line settings found at open and closes the device; also ends
// the retrying of a device that is away. 0 when the file number was in use,
// 1 when it was not.
int ClosePort(int fileNumber);

// Closes every port in use, lowest file number first.
void CloseAllPorts();

}  // namespace tagomat
