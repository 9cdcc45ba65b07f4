// Names the device of arbitrary open texts and checks each result against a
// plain reading of the naming rules written here.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "reader/device_naming.h"

namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    // Folds ASCII letters alone, whatever the locale; other bytes, NUL included, pass unchanged.
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + ('a' - 'A'));
  }
  return lower;
}

// The device the rules name, or nothing for a refused text.
std::optional<std::string> ExpectedDevice(std::string_view text) {
  const std::string_view options = ":19200,N,8,1,CD,CS,DS,OP,BIN";
  // The size tests must come before substr: on a shorter text the subtraction would wrap and
  // substr would throw. A text that is nothing but the options passes and leaves an empty name.
  if (text.size() < 4 || text.size() < options.size() ||
      text.substr(text.size() - options.size()) != options)
    return std::nullopt;
  const std::string name(text.substr(0, text.size() - options.size()));
  const std::string lower = Lower(name);
  std::string device = name;
  if (lower == "ser") {
    device = "/dev/ttyS0";
  } else if (lower.compare(0, 3, "com") == 0) {
    // The prefix is enough to get here, so "com-reader" is judged as a COM name and refused below,
    // while "ser" has to match whole.
    std::string digits = lower.substr(3);
    if (digits.empty()) {
      device = "/dev/modem";
    } else if (digits.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    } else {
      // Leading zeros don't count: COM007 becomes 7 and then ttyS6. With zeros alone nothing is
      // found, and the device stays the name as typed, in its own case.
      std::size_t firstNonZero = digits.find_first_not_of('0');
      if (firstNonZero != std::string::npos) {
        // After this cut the length test bounds the value, and it runs before stoull, which would
        // throw on a number too big for its type.
        digits = digits.substr(firstNonZero);
        // Port numbers must fit an int: n - 1 <= 2147483647.
        if (digits.size() > 10 || std::stoull(digits) > 2147483648ull)
          return std::nullopt;
        device = "/dev/ttyS" + std::to_string(std::stoull(digits) - 1);
      }
    }
  }
  // Limits the resulting device, not the typed name: COM, 200 zeros and a 1 still gives
  // /dev/ttyS0, but COM with 200 zeros alone is too long.
  if (device.size() > 127 || device.find('\0') != std::string::npos)
    return std::nullopt;
  return device;
}

// Aborting is what makes the fuzzer record the input as a crash.
[[noreturn]] void Fail(const char* why) {
  std::fprintf(stderr, "%s\n", why);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  tagomat::DeviceNaming naming = tagomat::NameSerialDevice(text);
  if (naming.code != tagomat::kPortOpened && naming.code != tagomat::kPortRefused)
    Fail("result outside the documented codes");
  std::optional<std::string> expected = ExpectedDevice(text);
  if (expected.has_value() != (naming.code == tagomat::kPortOpened))
    Fail("accepted where the rules refuse, or refused where they accept");
  if (expected && *expected != naming.device)
    Fail("named a different device");
  // Acceptance already agrees here, so this covers just refusals, whose device must stay empty.
  if (!expected && !naming.device.empty())
    Fail("a refused text names a device");
  return 0;
}
