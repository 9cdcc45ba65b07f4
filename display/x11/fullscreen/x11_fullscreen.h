// Full screen for one window: the switch between the window and full
// screen, where the monitor the window is on is set to a 900-pixel-wide
// mode (the whole screen, on a server without RandR 1.2) where it offers
// one, and one override-redirect window covers it; otherwise the monitor
// is covered as it is and the picture scaled to it. The window driver hands over its
// connection and window and the two things only it can do (wait for the
// window's events, handling them meanwhile, and show the window as a
// normal top-level one); it asks here where the picture goes and whether
// full screen holds the keyboard, and tells of the events that concern
// full screen. Only display/x11 includes this header.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "display/refresh/picture_scale.h"
#include "display/x11/fullscreen/x11_monitors.h"

namespace tagomat::x11 {

// The window full screen works on, and what it needs done by the driver.
struct FullScreenWindow {
  Display* display = nullptr;
  Window root = 0;
  Window window = 0;
  Colormap privateColormap = 0;  // PseudoColor only: installed while full screen lasts
  int width = 0;                 // the window's own size, to which it returns
  int height = 0;
  // Handles events as they come until the window's own event of the given
  // type arrives (for ReparentNotify: a reparenting to the root), or the
  // limit is reached; false then.
  std::function<bool(int type, std::chrono::milliseconds limit)> awaitEvent;
  // Maps the window as a normal top-level window of its own size.
  std::function<void()> show;
};

struct ScreenConfigFree {
  void operator()(XRRScreenConfiguration* config) const { XRRFreeScreenConfigInfo(config); }
};
using ScreenConfig = std::unique_ptr<XRRScreenConfiguration, ScreenConfigFree>;

class FullScreen {
 public:
  // Reads the monitors, or on a server without RandR 1.2 the screen's
  // configuration, as they are at open; full screen uses the refresh rate
  // where it changes the whole screen (0: the current one). canScale: the
  // driver can show the picture at any scale, so a monitor without a
  // 900-wide mode is covered as it is, the picture as large as fits.
  void ReadScreen(Display* display, int screen, int refreshRate, bool canScale);
  void Attach(FullScreenWindow window);

  // Whether the screen as open found it lets full screen be had.
  bool Offered() const;
  // The largest monitor (the screen without RandR 1.2): the most a window
  // may grow to.
  int largestWidth() const;
  int largestHeight() const;

  bool active() const { return m_active; }
  bool switching() const { return m_switching; }
  bool holdsKeyboard() const { return m_keyboardGrabbed; }
  // What the full-screen window covers, once it has been shown.
  int coveredWidth() const { return m_coveredWidth; }
  int coveredHeight() const { return m_coveredHeight; }
  // Where the picture is in the full-screen window, and at what scale.
  const PicturePlace& place() const { return m_place; }

  // To the other presentation: full screen from the window (where that
  // fails, the window again), the window from full screen. managed: a
  // window manager ran when the window was last shown. The caller sends
  // the whole picture and palette again afterwards.
  void Switch(bool managed);
  // Whether someone else has taken the full-screen window away or changed
  // its size: then the caller goes back to the window.
  bool TakenAway(const XConfigureEvent& event) const;
  bool TakenAway(const XUnmapEvent& event) const;
  // Releases grabs and gives the screen its configuration back, if full
  // screen had changed them.
  void Leave();
  // At close: Leave, and the configuration read at open let go.
  void Close();

 private:
  bool Enter(bool managed);
  void ReturnToWindow();
  std::optional<Area> PrepareScreen(int centreX, int centreY);
  std::optional<Area> TakeMonitor(int centreX, int centreY);
  bool SetScreenSize(int size, Rotation rotation, int rate);
  bool GrabInput();
  void WithdrawWindow(bool managed);
  void PlaceAsBefore();

  FullScreenWindow m_window;
  int m_refreshRate = 0;
  bool m_canScale = false;

  // Screen configuration read at open, and the full-screen size found in
  // it, for servers without RandR 1.2; with it, the monitors.
  MonitorState m_monitors;
  ScreenConfig m_screenConfig;
  SizeID m_savedSize = 0;
  Rotation m_savedRotation = RR_Rotate_0;
  short m_savedRate = 0;
  int m_fullScreenSize = -1;  // index into the size list, -1 for none
  int m_screenWidth = 0;      // the screen's size at open
  int m_screenHeight = 0;

  bool m_active = false;
  bool m_switching = false;
  bool m_screenChanged = false;
  bool m_pointerGrabbed = false;
  bool m_keyboardGrabbed = false;
  bool m_colormapInstalled = false;
  int m_coveredWidth = 0;  // the full-screen window's size
  int m_coveredHeight = 0;
  PicturePlace m_place;
};

}  // namespace tagomat::x11
