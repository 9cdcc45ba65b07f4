// The "FBDev" presentation driver: the picture centred on the Linux
// framebuffer console, kept up to date by a thread of its own.
#include "display/fb/fb_driver.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "control/base/never_destroyed.h"
#include "control/base/quoted_text.h"
#include "control/console/console_graphics.h"
#include "display/core/presentation_driver.h"
#include "display/core/surface.h"
#include "display/fb/fb_device.h"
#include "display/fb/fb_presentation.h"

namespace tagomat {
namespace {

// About one video frame at 60 Hz.
constexpr std::chrono::milliseconds kRefreshPeriod{16};

constexpr const char* kCannotShow = "not a framebuffer that can show 900 x 700";

// The driver's one presentation, its lock and its refresh thread.
struct FbDriverState {
  DisplayState* shown = nullptr;  // handed over by open
  std::mutex mutex;
  std::unique_ptr<FbPresentation> presentation;
  std::thread refresher;
  std::atomic<bool> running{false};
  FbDeviceOpener opener = OpenFbDevice;
  unsigned long refreshesBegun = 0;  // under mutex
};

FbDriverState& Driver() {
  static NeverDestroyed<FbDriverState> state;
  return *state;
}

// The lock is held only while the changes are taken in: the conversion
// onto the screen and the sleep go without it.
void RefreshLoop() {
  FbDriverState& state = Driver();
  unsigned graphicsEntries = ConsoleGraphicsEntries();
  RunRefreshLoop(state.running, kRefreshPeriod, [&state, &graphicsEntries] {
    {
      std::lock_guard<std::mutex> guard(state.mutex);
      ++state.refreshesBegun;
      // Back in graphics mode after the console had the screen (the program
      // was stopped, say): its text and colours are there now.
      if (const unsigned entries = ConsoleGraphicsEntries(); entries != graphicsEntries) {
        graphicsEntries = entries;
        state.presentation->Repaint(*state.shown);
      }
      state.presentation->TakeChanges(*state.shown);
    }
    state.presentation->ShowChanges();
  });
}

int Refuse(std::string& failure, const std::string& path, const std::string& why) {
  failure = QuotedForMessage(path) + ": " + why;
  return -1;
}

int Open(DisplayState& shown, const std::string&, int width, int height, int, int, int,
         std::string& failure) {
  FbDriverState& state = Driver();
  state.shown = &shown;
  const std::string path = FbDevicePath();
  errno = 0;
  std::unique_ptr<FbDevice> device = state.opener(path);
  if (device == nullptr)
    return Refuse(failure, path, errno != 0 ? std::strerror(errno) : "cannot be opened");
  // A device that is no framebuffer is named as such, whoever has the screen.
  FbFixedInfo fixed;
  if (!device->ReadFixedInfo(fixed) || !IsUsable(fixed))
    return Refuse(failure, path, kCannotShow);
  // Before anything on the screen changes, and before the program's own
  // terminal goes into graphics mode, which would answer for the active
  // console when that is the program's.
  if (device->GraphicalSessionHoldsScreen())
    return Refuse(failure, path, "the screen shows a graphical session");
  state.presentation = std::make_unique<FbPresentation>(std::move(device));
  // Before the screen is cleared: from then on the console would draw its text
  // and blinking cursor over the picture.
  EnterConsoleGraphics();
  if (state.presentation->Open(width, height) != 0) {
    EndConsoleGraphics();
    return Refuse(failure, path, kCannotShow);
  }
  state.running = true;
  if (!StartPresentationThread(state.refresher, RefreshLoop)) {
    state.running = false;
    return Refuse(failure, path, "no thread for its refresh");
  }
  return 0;
}

void Close() {
  FbDriverState& state = Driver();
  if (state.refresher.joinable()) {
    state.running = false;
    state.refresher.join();
  }
  state.presentation.reset();
  EndConsoleGraphics();
}

void Lock() {
  Driver().mutex.lock();
}

void Unlock() {
  Driver().mutex.unlock();
}

// The core sets the palette under the lock; the next refresh shows it.
void SetPaletteEntry(int, std::uint8_t, std::uint8_t, std::uint8_t) {
  if (Driver().presentation != nullptr)
    Driver().presentation->PaletteChanged();
}

}  // namespace

unsigned long FbRefreshesBegun() {
  return Driver().refreshesBegun;
}

void SetFbDeviceOpener(FbDeviceOpener opener) {
  Driver().opener = opener != nullptr ? opener : OpenFbDevice;
}

PresentationDriver& FbDevDriver() {
  static NeverDestroyed<PresentationDriver> driver{
      PresentationDriver{"FBDev", Open, Close, Lock, Unlock, SetPaletteEntry}};
  return *driver;
}

}  // namespace tagomat
