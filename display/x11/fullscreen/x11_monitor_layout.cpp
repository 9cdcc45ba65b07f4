/*
 * Reads the screen's CRTCs into plain values, sets single CRTCs and writes a saved layout back,
 * and does the like for the places of windows on the screen. ReadMonitorLayout fills a
 * MonitorLayout from the server, and RestoreMonitorLayout compares a fresh reading with the saved
 * one and sends only what differs. For windows, FramePlace finds the outer corner both when places
 * are saved and when PutWindowsBack checks which have moved. No state is kept between calls, so
 * the caller must take the layout and the places before it changes a monitor.
 */
#include "display/x11/fullscreen/x11_monitor_layout.h"

#include <X11/Xatom.h>

#include <cmath>

namespace tagomat::x11 {
namespace {

struct CrtcInfoFree {
  void operator()(XRRCrtcInfo* info) const { XRRFreeCrtcInfo(info); }
};
using CrtcInfo = std::unique_ptr<XRRCrtcInfo, CrtcInfoFree>;

// Copies what is needed, outputs included, because the server's record is freed on return.
std::optional<CrtcSetting> ReadCrtc(Display* display, XRRScreenResources* resources, RRCrtc crtc) {
  CrtcInfo info(XRRGetCrtcInfo(display, resources, crtc));
  if (!info)
    return std::nullopt;
  CrtcSetting setting;
  setting.crtc = crtc;
  setting.mode = info->mode;
  setting.x = info->x;
  setting.y = info->y;
  setting.width = static_cast<int>(info->width);
  setting.height = static_cast<int>(info->height);
  setting.rotation = info->rotation;
  setting.outputs.assign(info->outputs, info->outputs + info->noutput);
  return setting;
}

// Millimetres for a size in pixels at the screen's present resolution.
int Millimetres(int pixels, int screenPixels, int screenMm) {
  if (screenPixels <= 0 || screenMm <= 0)
    return 0;
  return static_cast<int>(std::lround(static_cast<double>(pixels) * screenMm / screenPixels));
}

// A switched-off CRTC fits any size. One at x 1920 and 1280 wide reaches 3200, so it does not fit
// a screen 1920 wide.
bool Fits(const CrtcSetting& crtc, int width, int height) {
  return crtc.mode == None || (crtc.x + crtc.width <= width && crtc.y + crtc.height <= height);
}

}  // namespace

ScreenResources CurrentResources(Display* display, Window root) {
  return ScreenResources(XRRGetScreenResourcesCurrent(display, root));
}

bool SetCrtc(Display* display, Window root, const CrtcSetting& setting) {
  ScreenResources resources = CurrentResources(display, root);
  if (!resources)
    return false;
  // XRRSetCrtcConfig takes a non-const pointer, hence the copy of the const setting's outputs.
  std::vector<RROutput> outputs = setting.outputs;
  bool off = setting.mode == None;
  Status status =
      XRRSetCrtcConfig(display, resources.get(), setting.crtc, CurrentTime, off ? 0 : setting.x,
                       off ? 0 : setting.y, setting.mode, off ? RR_Rotate_0 : setting.rotation,
                       off ? nullptr : outputs.data(), off ? 0 : static_cast<int>(outputs.size()));
  return status == RRSetConfigSuccess;
}

bool HasCrtcControl(Display* display) {
  int eventBase = 0;
  int errorBase = 0;
  int major = 0;
  int minor = 0;
  // The version is asked for only once the extension is known to be there. 1.2 and 2.0 pass, 1.1
  // does not.
  return XRRQueryExtension(display, &eventBase, &errorBase) &&
         XRRQueryVersion(display, &major, &minor) && (major > 1 || (major == 1 && minor >= 2));
}

std::optional<MonitorLayout> ReadMonitorLayout(Display* display, Window root) {
  if (!HasCrtcControl(display))
    return std::nullopt;
  ScreenResources resources = CurrentResources(display, root);
  if (!resources)
    return std::nullopt;
  XWindowAttributes screen{};
  if (!XGetWindowAttributes(display, root, &screen))
    return std::nullopt;
  MonitorLayout layout;
  layout.width = screen.width;
  layout.height = screen.height;
  // The connection's own figures give the resolution, which a size change
  // keeps.
  int number = XScreenNumberOfScreen(screen.screen);
  layout.widthMm =
      Millimetres(screen.width, DisplayWidth(display, number), DisplayWidthMM(display, number));
  layout.heightMm =
      Millimetres(screen.height, DisplayHeight(display, number), DisplayHeightMM(display, number));
  layout.primary = XRRGetOutputPrimary(display, root);
  for (int i = 0; i < resources->ncrtc; ++i) {
    // One unreadable CRTC voids the whole layout, so that a partial one is never saved or
    // compared. The order is that of the server's list, and comparisons of two layouts go by
    // position.
    std::optional<CrtcSetting> crtc = ReadCrtc(display, resources.get(), resources->crtcs[i]);
    if (!crtc)
      return std::nullopt;
    layout.crtcs.push_back(std::move(*crtc));
  }
  return layout;
}

bool RestoreMonitorLayout(Display* display, Window root, const MonitorLayout& saved) {
  XGrabServer(display);
  std::optional<MonitorLayout> now = ReadMonitorLayout(display, root);
  if (now) {
    // A CRTC beyond the saved size would make the size change fail.
    for (const CrtcSetting& crtc : now->crtcs) {
      if (!Fits(crtc, saved.width, saved.height)) {
        CrtcSetting off;
        off.crtc = crtc.crtc;
        SetCrtc(display, root, off);
      }
    }
    if (now->width != saved.width || now->height != saved.height)
      XRRSetScreenSize(display, root, saved.width, saved.height, saved.widthMm, saved.heightMm);
    // Fetched anew, after the CRTCs and the size may have changed.
    ScreenResources resources = CurrentResources(display, root);
    for (const CrtcSetting& crtc : saved.crtcs) {
      std::optional<CrtcSetting> current =
          resources ? ReadCrtc(display, resources.get(), crtc.crtc) : std::nullopt;
      // A CRTC switched off above now differs from its saved setting, so this turns it on again.
      // One that can no longer be read is passed over.
      if (current && !(*current == crtc))
        SetCrtc(display, root, crtc);
    }
    if (XRRGetOutputPrimary(display, root) != saved.primary)
      XRRSetOutputPrimary(display, root, saved.primary);
  }
  XUngrabServer(display);
  XSync(display, False);
  // Judged by a fresh reading, not by what the single requests returned. The millimetre sizes are
  // not compared.
  std::optional<MonitorLayout> after = ReadMonitorLayout(display, root);
  return after && after->crtcs == saved.crtcs && after->width == saved.width &&
         after->height == saved.height && after->primary == saved.primary;
}

namespace {

// Where the window's frame is: the outer corner of its top-level ancestor,
// which the manager's north-west gravity places.
bool FramePlace(Display* display, Window root, Window window, int* x, int* y) {
  // Climbs from the window to the ancestor directly below the root. That ancestor's geometry is
  // relative to the root, so x and y are screen coordinates; the window's own would be relative to
  // its frame. A parent of 0 means the root itself was given.
  Window frame = window;
  while (true) {
    Window rootReturned = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, frame, &rootReturned, &parent, &children, &count))
      return false;
    if (children)
      XFree(children);
    if (parent == root || parent == 0)
      break;
    frame = parent;
  }
  Window rootReturned = 0;
  unsigned width = 0;
  unsigned height = 0;
  unsigned border = 0;
  unsigned depth = 0;
  return XGetGeometry(display, frame, &rootReturned, x, y, &width, &height, &border, &depth);
}

}  // namespace

std::optional<WindowPlace> ReadWindowPlace(Display* display, Window root, Window window) {
  WindowPlace place{window, 0, 0};
  if (!FramePlace(display, root, window, &place.x, &place.y))
    return std::nullopt;
  return place;
}

std::vector<WindowPlace> ReadWindowPlaces(Display* display, Window root, Window except) {
  Atom clientList = XInternAtom(display, "_NET_CLIENT_LIST", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<WindowPlace> places;
  // The length counts 32-bit units, so at most 4096 windows are read.
  if (XGetWindowProperty(display, root, clientList, 0, 4096, False, XA_WINDOW, &type, &format,
                         &count, &after, &data) != Success)
    return places;
  if (type == XA_WINDOW && format == 32) {
    // Xlib hands out format 32 data as an array of longs, even where a long has 64 bits.
    const auto* windows = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      auto window = static_cast<Window>(windows[i]);
      std::optional<WindowPlace> place =
          window != except ? ReadWindowPlace(display, root, window) : std::nullopt;
      if (place)
        places.push_back(*place);
    }
  }
  if (data)
    XFree(data);
  return places;
}

void PutWindowsBack(Display* display, Window root, const std::vector<WindowPlace>& places) {
  Atom moveResize = XInternAtom(display, "_NET_MOVERESIZE_WINDOW", False);
  constexpr long kNorthWestGravity = 1;
  // Bits 8 and 9 say that x and y are given; 10 and 11, for width and height, stay clear, so the
  // size is left alone. With gravity 1 and source 2 in bit 12 upwards, the word is 1 + 768 + 8192
  // = 8961.
  constexpr long kPlaceGiven = (1L << 8) | (1L << 9);
  constexpr long kFromPager = 2L << 12;
  for (const WindowPlace& place : places) {
    WindowPlace now = place;
    // Windows that cannot be found or have not moved get no message.
    if (!FramePlace(display, root, place.window, &now.x, &now.y) ||
        (now.x == place.x && now.y == place.y))
      continue;
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = place.window;
    message.xclient.message_type = moveResize;
    message.xclient.format = 32;
    message.xclient.data.l[0] = kNorthWestGravity | kPlaceGiven | kFromPager;
    message.xclient.data.l[1] = place.x;
    message.xclient.data.l[2] = place.y;
    // Sent to the root with the substructure masks, which is how the request reaches the window
    // manager rather than the window.
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
  }
  // Waits until the server has the messages, not until the manager has moved the windows.
  XSync(display, False);
}

// The pointers lead into the layout's own vector, so they hold only while the layout lives and its
// CRTC list is unchanged.
std::vector<const CrtcSetting*> ActiveCrtcs(const MonitorLayout& layout) {
  std::vector<const CrtcSetting*> active;
  for (const CrtcSetting& crtc : layout.crtcs) {
    if (crtc.mode != None)
      active.push_back(&crtc);
  }
  return active;
}

}  // namespace tagomat::x11
