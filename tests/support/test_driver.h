// In-process presentation drivers that record what the display core asks of
// them, and helpers for opening a fresh display over them.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "display/core/presentation_driver.h"
#include "display/core/surface.h"

namespace tagomat::test {

struct DriverCall {
  std::string driver;
  std::string operation;  // "open" or "close"
  int flags = 0;
  int refreshRate = 0;
  friend bool operator==(const DriverCall&, const DriverCall&) = default;
};

struct DriverLog {
  std::vector<DriverCall> calls;  // opens and closes in order
  int locks = 0;
  int unlocks = 0;
  int paletteEntries = 0;
  Palette sent{};
  // Which opens succeed; all of them by default.
  bool (*accept)(const std::string& driver, int flags, int refreshRate) = nullptr;
};

// The log shared by both test drivers; Reset clears it and accepts every open.
DriverLog& Log();
void ResetLog();
// Guards KeyArrived the way a real driver's lock would.
std::mutex& TestDriverMutex();

PresentationDriver& FirstTestDriver();   // named "first"
PresentationDriver& SecondTestDriver();  // named "second"
// The reason a test driver gives when it refuses an open.
std::string RefusalOf(const std::string& driver, int flags, int refreshRate);

// Opens a 900 x 700 display of depth 8 over the first test driver and
// clears the log and the changed-row flags, for a fresh surface.
int OpenTestDisplay();

}  // namespace tagomat::test
