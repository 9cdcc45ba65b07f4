/*
 * Splits an open text at its last colon, requires the exact option list after it, and maps the
 * name before it to a device path. Results leave through Refused or through Accepted, which can
 * still turn down a finished path. No state is kept between calls.
 */
#include "reader/device_naming.h"

#include <climits>
#include <cstdint>

namespace tagomat {
namespace {

// Folds ASCII letters only, so the result does not depend on the locale.
char LowerCase(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size())
    return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (LowerCase(text[i]) != LowerCase(prefix[i]))
      return false;
  }
  return true;
}

bool EqualsNoCase(std::string_view text, std::string_view other) {
  return text.size() == other.size() && StartsWithNoCase(text, other);
}

DeviceNaming Refused(const char* why) {
  DeviceNaming naming;
  naming.refusal = why;
  return naming;
}

constexpr const char* kNotAComName = "not a serial device name (COM takes a port number)";

DeviceNaming Accepted(std::string device) {
  if (device.size() > kMaxDeviceNameLength)
    return Refused("device path longer than 127 characters");
  // A NUL would make the system open a shorter, different path.
  if (device.find('\0') != std::string::npos)
    return Refused("device path holds a NUL byte");
  return {kPortOpened, std::move(device)};
}

// The COM family: "COM" alone or followed by decimal digits.
DeviceNaming NameComDevice(std::string_view name) {
  // The caller has already matched three characters, so substr cannot throw.
  std::string_view digits = name.substr(3);
  if (digits.empty())
    return Accepted("/dev/modem");
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9')
      return Refused(kNotAComName);
    // The limit checked after each digit keeps value small enough that the next multiplication
    // cannot wrap, however long the digits. COM007 gives 7, hence /dev/ttyS6.
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // The port number n - 1 must fit the %d of the device name.
    if (value > std::uint64_t{INT_MAX} + 1)
      return Refused(kNotAComName);
  }
  // Zero leaves here because the unsigned value - 1 below would wrap.
  if (value == 0)
    return Accepted(std::string(name));
  return Accepted("/dev/ttyS" + std::to_string(value - 1));
}

}  // namespace

DeviceNaming NameSerialDevice(std::string_view openText) {
  if (openText.size() < 4)
    return Refused("open text too short");
  std::size_t optionColon = openText.rfind(':');
  if (optionColon == std::string_view::npos ||
      openText.substr(optionColon) != std::string_view(kReaderLineOptions))
    return Refused("not the reader's line options");

  std::string_view name = openText.substr(0, optionColon);
  // SER must match whole, COM only as a prefix: SER2 passes unchanged, COMX is refused.
  if (EqualsNoCase(name, "SER"))
    return Accepted("/dev/ttyS0");
  if (StartsWithNoCase(name, "COM"))
    return NameComDevice(name);
  return Accepted(std::string(name));
}

}  // namespace tagomat
