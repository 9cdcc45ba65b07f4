// The serial line from the tag reader: opened once from an open text made of
// the device path and a fixed option list, then read one byte at a time.
#pragma once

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

// File numbers 1 to 254. Nothing is printed. A device that could not be opened
// (kPortCannotOpen) keeps the file number in use: ReadPort tries the open
// again about twice a second, so the reader may be plugged in later. The port
// is taken for this program alone: a device another program holds (with
// flock) counts as one that cannot be opened now, and is waited for.
int OpenSerialPort(const std::string& openText, int fileNumber);

// What became of opening a port, told as it changes: a device that stays
// missing is told once, not at every retry; a port that opens at once, or
// comes back after a hang-up without a failed retry, is not told at all.
enum class PortOutcome {
  kRefused,  // given up: the open text or the device cannot serve as the line
  kWaiting,  // not open now; tried again about twice a second
  kOpened,   // open after kWaiting was told
};
struct PortReport {
  std::string device;  // the path opened, or the open text's device name
  PortOutcome outcome = PortOutcome::kRefused;
  std::string reason;  // empty for kOpened
};
using PortReporter = void (*)(const PortReport& report);

// Called from OpenSerialPort and ReadPort on the caller's thread; null (the
// start) tells nothing.
void SetPortReporter(PortReporter reporter);

// Waits at most 70 ms for input and makes one read of up to count bytes. The
// result carries no error: a time-out, an unopened port and a device that has
// gone away all give the empty text, the last two after the full 70 ms. A
// signal caught during the wait does not end it early. A
// device that has gone away is closed at once and opened again, with the line
// set up afresh, once it is back.
std::string ReadPort(int fileNumber, int count);

// Puts back the line settings found at open and closes the device; also ends
// the retrying of a device that is away. 0 when the file number was in use,
// 1 when it was not.
int ClosePort(int fileNumber);

// Closes every port in use, lowest file number first.
void CloseAllPorts();

}  // namespace tagomat
