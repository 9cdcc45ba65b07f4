// Turns the open text of a serial port (a device name, a colon and the option
// list) into the path of the device to open. Pure: nothing is touched.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "reader/serial_port.h"

namespace tagomat {

struct DeviceNaming {
  int code = kPortRefused;   // kPortOpened when the text is accepted, kPortRefused otherwise
  std::string device;        // the path to open; empty when refused
  const char* refusal = "";  // why the text was refused, for the user
};

// Longer device paths are refused rather than cut.
inline constexpr std::size_t kMaxDeviceNameLength = 127;

// The device name is the text before the last colon, the one that begins the
// option list, so that links such as /dev/serial/by-path/pci-0000:00:14.0-...
// keep their colons. Only the program's own option list is understood.
//
// The name (letter case aside):
//   "SER"                      -> /dev/ttyS0
//   "COM" and digits, value n  -> /dev/ttyS<n-1>; with the value 0 the name unchanged
//   "COM" alone                -> /dev/modem
//   "COM" and anything else    -> refused
//   anything else              -> the name unchanged
// Refused as well: an open text shorter than 4 characters or without a colon,
// a foreign option list, and a device path over kMaxDeviceNameLength or holding
// a NUL byte.
DeviceNaming NameSerialDevice(std::string_view openText);

}  // namespace tagomat
