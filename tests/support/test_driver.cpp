/*
 * Stands in for real presentation drivers: the callbacks show nothing and write what they were
 * asked into one log shared by both drivers. An open succeeds unless the log's accept function
 * turns it down, so a test sets that function to steer which driver gets used. OpenTestDisplay
 * puts a display over the first driver and hands it on with an empty log.
 */
#include "tests/support/test_driver.h"

#include <algorithm>
#include <array>

#include "display/core/presentation_driver.h"
#include "display/drawing/text_layer.h"

namespace tagomat::test {
namespace {

int Open(const char* name, int flags, int refreshRate, std::string& failure) {
  // Recorded before the decision, so refused opens are in the log too.
  Log().calls.push_back({name, "open", flags, refreshRate});
  if (Log().accept == nullptr || Log().accept(name, flags, refreshRate))
    return 0;
  failure = RefusalOf(name, flags, refreshRate);
  return -1;
}

int OpenFirst(DisplayState&, const std::string&, int, int, int, int refreshRate, int flags,
              std::string& failure) {
  return Open("first", flags, refreshRate, failure);
}
int OpenSecond(DisplayState&, const std::string&, int, int, int, int refreshRate, int flags,
               std::string& failure) {
  return Open("second", flags, refreshRate, failure);
}
void CloseFirst() {
  Log().calls.push_back({"first", "close", 0, 0});
}
void CloseSecond() {
  Log().calls.push_back({"second", "close", 0, 0});
}
void Lock() {
  TestDriverMutex().lock();
  // Counted after locking here and before unlocking below, so both counters change only while the
  // mutex is held.
  ++Log().locks;
}
void Unlock() {
  ++Log().unlocks;
  TestDriverMutex().unlock();
}
void SetPaletteEntry(int index, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  ++Log().paletteEntries;
  Log().sent[static_cast<std::size_t>(index)] = Rgb{red, green, blue};
}

}  // namespace

std::string RefusalOf(const std::string& driver, int flags, int refreshRate) {
  return driver + " refused flags " + std::to_string(flags) + " at rate " +
         std::to_string(refreshRate);
}

DriverLog& Log() {
  static DriverLog log;
  return log;
}

void ResetLog() {
  // This drops accept as well, so a test must set its own after the reset.
  Log() = DriverLog{};
}

std::mutex& TestDriverMutex() {
  static std::mutex mutex;
  return mutex;
}

PresentationDriver& FirstTestDriver() {
  static PresentationDriver driver{"first", OpenFirst, CloseFirst, Lock, Unlock, SetPaletteEntry};
  return driver;
}

PresentationDriver& SecondTestDriver() {
  // Without a palette callback, this driver adds nothing to paletteEntries or sent.
  static PresentationDriver driver{"second", OpenSecond, CloseSecond, Lock, Unlock, nullptr};
  return driver;
}

int OpenTestDisplay() {
  // An accept function left by an earlier test could refuse this open; the second reset removes
  // the calls the opening itself logged.
  ResetLog();
  InstallTextHooks(&TextLayerHooks());
  const std::array<PresentationDriver*, 1> drivers = {&FirstTestDriver()};
  int result = OpenDisplayWithDrivers(drivers, 900, 700, 8, 0, 0, 0);
  DisplayState& display = TheDisplay();
  std::fill(display.ChangedRows.begin(), display.ChangedRows.end(), std::uint8_t{0});
  ResetLog();
  return result;
}

}  // namespace tagomat::test
