// The display core: opening and closing, the choice of presentation driver,
// the nesting display lock, the console redirection and the display's pause.
#include "display/core/display.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

#include "control/base/never_destroyed.h"
#include "control/console/console.h"
#include "display/core/presentation_driver.h"
#include "display/core/surface.h"
#include "display/core/text_hooks.h"

namespace tagomat {
namespace {

constexpr std::size_t kTitleLimit = 126;
// Used when the executable's link cannot be read.
constexpr const char* kFallbackTitle = "tagomat";
// What a drawing pass takes after the pause before it, with the wake-up.
constexpr auto kAfterPause = std::chrono::milliseconds(2);

// The core's own bookkeeping beside the DisplayState the drivers see: the
// driver in use, the depth of the nesting lock over it and the close
// request. Only the program's own thread touches it, the request aside.
struct DriverInUse {
  const PresentationDriver* driver = nullptr;
  int lockDepth = 0;
  // The window's close button was pressed: set by the presentation thread,
  // read by the program's own, so it is atomic rather than locked.
  std::atomic<bool> closeRequested{false};
  // The screen was lost, and why: the reason is written once, before the
  // flag that publishes it.
  std::atomic<bool> lost{false};
  std::string lostReason;
  const TextHooks* text = nullptr;
};

DriverInUse& InUse() {
  static NeverDestroyed<DriverInUse> inUse;
  return *inUse;
}

using Clock = std::chrono::steady_clock;

// When the program's pause under way ends, in clock ticks since the epoch:
// the program draws as it ends (the main cycle's pass follows its 25 ms
// pause), so a refresh thread that would sleep past it wakes just after it
// instead, and a frame shows at once rather than up to a period later. A
// plain store and load: the refresh reads it only when it goes to sleep,
// so nobody is woken for it.
std::atomic<Clock::rep>& PauseEnds() {
  static std::atomic<Clock::rep> ends{0};
  return ends;
}

bool IsValidDepth(int depth) {
  constexpr std::array<int, 8> kDepths = {1, 2, 4, 8, 15, 16, 24, 32};
  return std::find(kDepths.begin(), kDepths.end(), depth) != kDepths.end();
}

// The console requests while the display is open go to the text layer.
void PrintOnDisplay(const std::string& text, bool lineEnd) {
  if (const TextHooks* hooks = InUse().text)
    hooks->write(text, lineEnd);
}
int LocateOnDisplay(int row, int column) {
  const TextHooks* hooks = InUse().text;
  return hooks != nullptr ? hooks->locate(row, column) : 1;
}
void ColourOnDisplay(int colour) {
  if (const TextHooks* hooks = InUse().text)
    hooks->setForeground(static_cast<unsigned>(colour));
}
void DisplayTextSize(int& columns, int& rows) {
  const TextHooks* hooks = InUse().text;
  columns = hooks != nullptr ? hooks->columns() : 0;
  rows = hooks != nullptr ? hooks->rows() : 0;
}

const ConsoleHandlers& DisplayConsoleHandlers() {
  static const ConsoleHandlers handlers{PrintOnDisplay, LocateOnDisplay, ColourOnDisplay,
                                        DisplayPause, DisplayTextSize};
  return handlers;
}

void SetUpMemory(DisplayState& display, int width, int height, int depth) {
  display.width = width;
  display.height = height;
  const int bytesPerPixel = (depth + 7) / 8;
  display.rowLength = width * bytesPerPixel;
  display.ScreenSurface =
      SurfaceBytes(static_cast<std::size_t>(display.rowLength) * static_cast<std::size_t>(height));
  display.ChangedRows.assign(static_cast<std::size_t>(height), 0);
  display.ChangedSpans.assign(static_cast<std::size_t>(height), 0);
  ++display.Epoch;
}

// Gives the terminal its handlers back and frees the surface; the driver, if
// any, has been closed before.
void ReleaseDisplay() {
  DisplayState& display = TheDisplay();
  display.open = false;
  display.width = 0;
  display.height = 0;
  display.rowLength = 0;
  display.ScreenSurface = {};
  display.ChangedRows = {};
  display.ChangedSpans = {};
  display.KeyArrived = false;
  display.Log.Drop();
  ++display.Epoch;
  InUse().driver = nullptr;
  InUse().lockDepth = 0;
  InstallConsoleHandlers(TerminalConsoleHandlers());
  UnsetTextRowRange();
}

// Two passes, the second with the full-screen bit flipped; each driver is
// asked with the requested rate, then with rate 0. A refused open is undone
// by the driver's close.
const PresentationDriver* ChooseDriver(DisplayState& display,
                                       std::span<PresentationDriver* const> drivers, int width,
                                       int height, int depth, int flags, int refreshRate) {
  // A reason belongs to this choice alone: drivers it never reaches have none.
  for (PresentationDriver* driver : drivers)
    driver->failure.clear();
  for (int passFlags : {flags, flags ^ kDisplayFullScreen}) {
    for (PresentationDriver* driver : drivers) {
      for (int rate : {refreshRate, 0}) {
        driver->failure.clear();
        if (driver->open(display, WindowTitle(), width, height, depth, rate, passFlags,
                         driver->failure) == 0)
          return driver;
        driver->close();
      }
    }
  }
  return nullptr;
}

void LoadPalette(DisplayState& display, const PresentationDriver& driver) {
  SurfaceLock lock;
  display.DisplayPalette = DefaultPalette();
  if (driver.setPaletteEntry != nullptr) {
    for (int index = 0; index < 256; ++index) {
      const Rgb& colour = display.DisplayPalette[static_cast<std::size_t>(index)];
      driver.setPaletteEntry(index, colour.red, colour.green, colour.blue);
    }
  }
  MarkAllRowsChanged(display);
}

// Lowers the lock count; the outermost unlock releases the driver's lock.
void ReleaseLock() {
  DriverInUse& inUse = InUse();
  if (inUse.lockDepth == 0)
    return;
  if (--inUse.lockDepth == 0 && inUse.driver != nullptr)
    inUse.driver->unlock();
}

// Reads and clears KeyArrived, holding the lock only for that moment.
bool TakeKeyArrived() {
  SurfaceLock lock;
  DisplayState& display = TheDisplay();
  bool arrived = display.KeyArrived;
  display.KeyArrived = false;
  return arrived;
}

void Wait(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace

DisplayState& TheDisplay() {
  static NeverDestroyed<DisplayState> display;
  return *display;
}

void MarkAllRowsChanged(DisplayState& display) {
  std::fill(display.ChangedRows.begin(), display.ChangedRows.end(), std::uint8_t{1});
  std::fill(display.ChangedSpans.begin(), display.ChangedSpans.end(), ~std::uint64_t{0});
}

std::string TitleFromExecutablePath(std::string_view path) {
  path = path.substr(0, std::min(path.size(), kTitleLimit));
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos)
    name = name.substr(0, dot);
  return std::string(name);
}

const std::string& WindowTitle() {
  static const std::string title = [] {
    char link[32];
    std::snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(getpid()));
    char target[kTitleLimit];
    ssize_t length = readlink(link, target, sizeof target);
    if (length <= 0)
      return std::string(kFallbackTitle);
    return TitleFromExecutablePath(std::string_view(target, static_cast<std::size_t>(length)));
  }();
  return title;
}

const PresentationDriver* OpenDriver() {
  return InUse().driver;
}

bool RingDisplayBell() {
  const PresentationDriver* driver = InUse().driver;
  return driver != nullptr && driver->bell != nullptr && driver->bell() == 0;
}

int OpenDisplayWithDrivers(std::span<PresentationDriver* const> drivers, int width, int height,
                           int depth, int pageCount, int flags, int refreshRate) {
  if (width <= 0 || height <= 0 || !IsValidDepth(depth))
    return 1;
  // The surface is the only page: it is drawn on and shown alike, so a
  // request for more pages gets one all the same.
  (void)pageCount;
  if (DisplayIsOpen())
    CloseDisplay();

  InstallConsoleHandlers(DisplayConsoleHandlers());
  DisplayState& display = TheDisplay();
  SetUpMemory(display, width, height, depth);
  DefaultPalette();
  WindowTitle();

  const PresentationDriver* driver =
      ChooseDriver(display, drivers, width, height, depth, flags, refreshRate);
  if (driver == nullptr) {
    ReleaseDisplay();
    return 1;
  }
  InUse().driver = driver;
  InUse().lockDepth = 0;
  display.open = true;
  LoadPalette(display, *driver);

  display.drawing = DrawingState{};
  display.drawing.clip = PixelRect{0, 0, width - 1, height - 1};
  if (const TextHooks* hooks = InUse().text) {
    hooks->reset(width, height);
    SetTextRowRange(1, hooks->rows());
  }
  return 0;
}

void CloseDisplay() {
  if (!DisplayIsOpen())
    return;
  InUse().driver->close();
  ReleaseDisplay();
}

void InstallTextHooks(const TextHooks* hooks) {
  InUse().text = hooks;
}

void NoteDisplayCloseRequest() {
  InUse().closeRequested = true;
}

bool DisplayCloseRequested() {
  return InUse().closeRequested;
}

void NoteDisplayLost(const std::string& why) {
  DriverInUse& inUse = InUse();
  if (inUse.lost.load(std::memory_order_acquire))
    return;
  inUse.lostReason = why;
  inUse.lost.store(true, std::memory_order_release);
}

std::string DisplayLostReason() {
  DriverInUse& inUse = InUse();
  return inUse.lost.load(std::memory_order_acquire) ? inUse.lostReason : std::string();
}

bool DisplayIsOpen() {
  return TheDisplay().open;
}

unsigned long SurfaceEpoch() {
  return TheDisplay().Epoch;
}

void LockSurface() {
  DriverInUse& inUse = InUse();
  if (inUse.lockDepth++ == 0 && inUse.driver != nullptr)
    inUse.driver->lock();
}

void UnlockSurface(int firstRow, int lastRow) {
  DisplayState& display = TheDisplay();
  const int height = static_cast<int>(display.ChangedRows.size());
  if (firstRow < 0)
    firstRow = 0;
  if (lastRow < 0)
    lastRow = height - 1;
  if (firstRow <= lastRow && lastRow < height) {
    ++display.Epoch;
    std::fill(display.ChangedRows.begin() + firstRow, display.ChangedRows.begin() + lastRow + 1,
              std::uint8_t{1});
    // Where in the rows is not known: all along.
    if (display.ChangedSpans.size() == display.ChangedRows.size())
      std::fill(display.ChangedSpans.begin() + firstRow, display.ChangedSpans.begin() + lastRow + 1,
                ~std::uint64_t{0});
  }
  ReleaseLock();
}

void DisplayPause(int milliseconds) {
  if (milliseconds > 0) {
    const Clock::time_point ends = Clock::now() + std::chrono::milliseconds(milliseconds);
    PauseEnds().store(ends.time_since_epoch().count(), std::memory_order_relaxed);
  }
  PauseWithKeyChecks(milliseconds, TakeKeyArrived, Wait);
}

void RunRefreshLoop(const std::atomic<bool>& running, std::chrono::milliseconds period,
                    const std::function<void()>& refreshOnce) {
  RunRefreshLoop(running, period, refreshOnce,
                 [](Clock::time_point until) { std::this_thread::sleep_until(until); });
}

void RunRefreshLoop(const std::atomic<bool>& running, std::chrono::milliseconds period,
                    const std::function<void()>& refreshOnce,
                    const std::function<void(Clock::time_point)>& waitUntil) {
  while (running.load()) {
    refreshOnce();
    const Clock::time_point done = Clock::now();
    Clock::time_point next = done + period;
    // Just after a pause that ends before the period is over, when drawing
    // is done.
    const Clock::time_point afterPause =
        Clock::time_point(Clock::duration(PauseEnds().load(std::memory_order_relaxed))) +
        kAfterPause;
    if (afterPause > done && afterPause < next)
      next = afterPause;
    waitUntil(next);
  }
}

bool StartPresentationThread(std::thread& thread, std::function<void()> body) {
  // The new thread inherits the mask in force while it is created.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  bool started = true;
  try {
    thread = std::thread(std::move(body));
  } catch (const std::system_error&) {
    started = false;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return started;
}

}  // namespace tagomat
