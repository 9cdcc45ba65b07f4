/*
 * Two fake presentation drivers that note the calls they get in one shared log, whose accept hook
 * decides whether an open succeeds. They share the open logic and one mutex, but only the first
 * takes palette entries. OpenTestDisplay opens the display on the first and leaves no rows marked
 * and the log fresh.
 */
#include "tests/display/test_driver.h"

#include <algorithm>
#include <array>

#include "display/presentation_driver.h"

namespace tagomat::test {
namespace {

int Open(const char* name, int flags, int refreshRate) {
  Log().calls.push_back({name, "open", flags, refreshRate});
  // Logged before the decision, so a refused open shows too; without a hook, each open succeeds.
  bool accepted = Log().accept == nullptr || Log().accept(name, flags, refreshRate);
  return accepted ? 0 : -1;
}

int OpenFirst(DisplayState&, const std::string&, int, int, int, int refreshRate, int flags) {
  return Open("first", flags, refreshRate);
}
int OpenSecond(DisplayState&, const std::string&, int, int, int, int refreshRate, int flags) {
  return Open("second", flags, refreshRate);
}
void CloseFirst() {
  Log().calls.push_back({"first", "close", 0, 0});
}
void CloseSecond() {
  Log().calls.push_back({"second", "close", 0, 0});
}
void Lock() {
  TestDriverMutex().lock();
  // Counted with the mutex held, as in Unlock, so threads taking the lock don't race on the
  // counters.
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

DriverLog& Log() {
  static DriverLog log;
  return log;
}

void ResetLog() {
  // Assigns into the same object: references from Log() stay valid, but a hook set earlier is
  // lost.
  Log() = DriverLog{};
}

std::mutex& TestDriverMutex() {
  static std::mutex mutex;
  return mutex;
}

const PresentationDriver& FirstTestDriver() {
  static const PresentationDriver driver{"first", OpenFirst, CloseFirst,
                                         Lock,    Unlock,    SetPaletteEntry};
  return driver;
}

const PresentationDriver& SecondTestDriver() {
  static const PresentationDriver driver{"second", OpenSecond, CloseSecond, Lock, Unlock, nullptr};
  return driver;
}

int OpenTestDisplay() {
  ResetLog();
  const std::array<const PresentationDriver*, 1> drivers = {&FirstTestDriver()};
  int result = OpenDisplayWithDrivers(drivers, 900, 700, 8, 0, 0, 0);
  DisplayState& display = TheDisplay();
  std::fill(display.ChangedRows.begin(), display.ChangedRows.end(), std::uint8_t{0});
  // Drops what opening itself logged.
  ResetLog();
  return result;
}

}  // namespace tagomat::test
