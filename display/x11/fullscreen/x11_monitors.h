// Full screen on a screen of several monitors: it takes the one monitor
// the window is on, at a 900-pixel-wide mode of that monitor's own where
// it offers one, covered as it is otherwise, and leaves every other
// monitor as it is. Only display/x11 includes this header.
#pragma once

#include <optional>

#include "display/refresh/picture_scale.h"
#include "display/x11/fullscreen/x11_monitor_layout.h"
#include "display/x11/fullscreen/x11_screen_keeper.h"

namespace tagomat::x11 {

// A part of the screen: its top left corner and its size.
using Area = AreaRect;

// What full screen does to the monitors, worked out before anything
// changes.
struct FullScreenPlan {
  Area area;           // what the full-screen window covers once it is done
  CrtcSetting change;  // the monitor as full screen sets it; crtc 0: unchanged
  // With one monitor the screen shrinks to the mode as well, as it did
  // when full screen changed the whole screen.
  bool resizesScreen = false;
  bool onlyMonitor = false;
  bool changesAnything() const { return change.crtc != 0 || resizesScreen; }
};

// The monitors as open found them, and what full screen has changed.
struct MonitorState {
  bool crtcControl = false;  // RandR 1.2: full screen takes one monitor
  bool offered = false;      // full screen can be had, as open found the monitors
  int largestWidth = 0;      // the largest monitor, the most a window may grow to
  int largestHeight = 0;
  std::optional<MonitorLayout> saved;      // while full screen has changed a monitor
  std::vector<WindowPlace> places;         // the other clients' windows then
  std::optional<WindowPlace> windowPlace;  // the program's own, before full screen
  ScreenKeeper keeper;                     // holds the same while the program may die
};

// Fills the state at open; leaves crtcControl clear without RandR 1.2.
// coverLone: a lone monitor without a 900-wide mode may be covered as it
// is (the picture can be scaled to it).
void ReadMonitors(Display* display, Window root, bool coverLone, MonitorState& monitors);

// Full screen for a window whose centre is at (x, y): that monitor at a
// 900-wide mode it offers, or otherwise that monitor covered as it is.
// Nothing with one monitor and no such mode unless coverLone.
std::optional<FullScreenPlan> PlanFullScreen(Display* display, Window root,
                                             const MonitorLayout& layout, int x, int y,
                                             bool coverLone);

// Keeps X errors from ending the process while it lasts: the monitor work
// meets windows and modes that other clients may take away at any time.
class XErrorsIgnored {
 public:
  XErrorsIgnored();
  ~XErrorsIgnored();
  XErrorsIgnored(const XErrorsIgnored&) = delete;
  XErrorsIgnored& operator=(const XErrorsIgnored&) = delete;

 private:
  XErrorHandler m_previous;
};

// Makes the plan's changes. False, with the layout given back, when the
// server refused one or another monitor moved or went dark with it.
bool ApplyFullScreenPlan(Display* display, Window root, const FullScreenPlan& plan,
                         const MonitorLayout& saved);

}  // namespace tagomat::x11
