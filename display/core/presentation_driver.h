// The seam between the display core and the presentation drivers: the driver
// record the core tries in order, the core's entry that takes a driver list,
// and the presentation thread every driver starts. The program's own list,
// "X11" then "FBDev", lives above the core and the drivers
// (display/drivers/open_display.h).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <thread>

namespace tagomat {

struct DisplayState;

// One driver: its name, its operations and why it last refused to open.
// The records a display is opened over are its own to keep, so the reason
// stays with the driver it belongs to and is read from the same list.
struct PresentationDriver {
  const char* name;
  // Shows the given display state, which outlives the presentation: the
  // driver keeps it until close. 0 when the presentation is up and its
  // refresh thread runs; non-zero otherwise, with the reason in the user's
  // words written to failure. A refused open is followed by close, which
  // undoes it.
  int (*open)(DisplayState& state, const std::string& title, int width, int height, int depth,
              int refreshRate, int flags, std::string& failure);
  void (*close)();
  void (*lock)();
  void (*unlock)();
  // May be null: drivers that convert through the palette at every refresh.
  void (*setPaletteEntry)(int index, std::uint8_t red, std::uint8_t green, std::uint8_t blue);
  // May be null: a presentation without a bell of its own. Rings it; 0 when
  // it rang.
  int (*bell)() = nullptr;
  // Why this driver's last open was refused, such as "DISPLAY is not set";
  // empty after one that succeeded. The core writes it through open.
  std::string failure{};
};

// Starts a presentation thread with every signal blocked in it, so that the
// stop handler, the size-change handler and the serial open's alarm always
// run on the program's own thread. False when no thread could be started.
bool StartPresentationThread(std::thread& thread, std::function<void()> body);

// The refresh both presentation threads run: one refresh, then the period's
// sleep outside every lock, for as long as running stays set; a pause of the
// program (DisplayPause) that ends sooner brings the next refresh forward
// to just after it. The refresh takes the display lock only while it takes
// the changes in, and shows them without it.
void RunRefreshLoop(const std::atomic<bool>& running, std::chrono::milliseconds period,
                    const std::function<void()>& refreshOnce);
// The same with the driver's own wait between refreshes in place of the
// sleep: it must return by the time it is given, and may do work of its own
// meanwhile (handle what its screen server sends, say).
void RunRefreshLoop(const std::atomic<bool>& running, std::chrono::milliseconds period,
                    const std::function<void()>& refreshOnce,
                    const std::function<void(std::chrono::steady_clock::time_point)>& waitUntil);

// OpenDisplay over a given driver list, tried in order; each driver tried
// keeps its reason when it refuses. OpenDisplay itself passes "X11" and
// "FBDev"; tests pass drivers of their own.
int OpenDisplayWithDrivers(std::span<PresentationDriver* const> drivers, int width, int height,
                           int depth, int pageCount, int flags, int refreshRate);

// The driver of the open display, or null while it is closed.
const PresentationDriver* OpenDriver();

}  // namespace tagomat
