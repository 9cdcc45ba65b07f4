// The monitors of an X screen as RandR 1.2 sees them: each CRTC with its
// mode, place, rotation and outputs, and the screen size around them. Read
// before full screen changes a monitor and written back afterwards, by the
// driver itself and by the screen keeper when the program ends without
// doing so. Only display/x11 includes this header.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <memory>
#include <optional>
#include <vector>

namespace tagomat::x11 {

struct CrtcSetting {
  RRCrtc crtc = 0;
  RRMode mode = None;  // None: switched off
  int x = 0;
  int y = 0;
  int width = 0;  // of the area shown, rotation applied
  int height = 0;
  Rotation rotation = RR_Rotate_0;
  std::vector<RROutput> outputs;
  friend bool operator==(const CrtcSetting&, const CrtcSetting&) = default;
};

struct MonitorLayout {
  int width = 0;  // the screen's size, in pixels and millimetres
  int height = 0;
  int widthMm = 0;
  int heightMm = 0;
  RROutput primary = None;
  std::vector<CrtcSetting> crtcs;
  friend bool operator==(const MonitorLayout&, const MonitorLayout&) = default;
};

struct ResourcesFree {
  void operator()(XRRScreenResources* resources) const { XRRFreeScreenResources(resources); }
};
using ScreenResources = std::unique_ptr<XRRScreenResources, ResourcesFree>;

// The current resources, without asking the server to probe its outputs
// again: that may take a real graphics card long, and nothing here needs
// a newly connected monitor.
ScreenResources CurrentResources(Display* display, Window root);

// Gives one CRTC the setting; mode None switches it off. False when the
// server refuses.
bool SetCrtc(Display* display, Window root, const CrtcSetting& setting);

// Whether the server speaks RandR 1.2 or later.
bool HasCrtcControl(Display* display);

// The layout as it is now; nothing without RandR 1.2.
std::optional<MonitorLayout> ReadMonitorLayout(Display* display, Window root);

// Puts every CRTC of the saved layout and the screen size back, in an order
// the server accepts (CRTCs that would not fit off first, the size, then
// the CRTCs), with the server grabbed so that clients see one change.
// True when the layout read afterwards equals the saved one.
bool RestoreMonitorLayout(Display* display, Window root, const MonitorLayout& saved);

// Where another client's window is: a window manager moves the windows of
// a monitor that shrinks onto what is left of it, and does not move them
// back when it grows again.
struct WindowPlace {
  Window window = 0;
  int x = 0;  // of its frame's outer corner
  int y = 0;
};

// Where a window is: its frame's place when a manager has framed it, its
// own otherwise.
std::optional<WindowPlace> ReadWindowPlace(Display* display, Window root, Window window);

// The windows the window manager lists (_NET_CLIENT_LIST) but one; none
// without a manager, and then nobody moves them.
std::vector<WindowPlace> ReadWindowPlaces(Display* display, Window root, Window except);

// Asks the window manager, as a pager does, to put each window that has
// moved back in its place. Windows gone meanwhile raise X errors, which
// the caller must expect.
void PutWindowsBack(Display* display, Window root, const std::vector<WindowPlace>& places);

// The switched-on CRTCs of a layout.
std::vector<const CrtcSetting*> ActiveCrtcs(const MonitorLayout& layout);

}  // namespace tagomat::x11
