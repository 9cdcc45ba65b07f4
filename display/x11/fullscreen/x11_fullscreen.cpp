// The switch between the window and full screen, where the monitor the
// window is on is set to a 900-pixel-wide mode (the whole screen, on a
// server without RandR 1.2) and one override-redirect window covers it.
#include <X11/Xatom.h>

#include <optional>
#include <thread>

#include "display/core/display.h"
#include "display/x11/x11_internal.h"

namespace tagomat::x11 {
namespace {

// 768 is the smallest of the usual mode heights above 700.
bool IsFullScreenSize(const XRRScreenSize& size) {
  return size.width == kWidth && (size.height == kHeight || size.height == 768);
}

// Reads the configuration afresh, so that its time stamps are the server's
// current ones, and asks for the given size.
bool SetScreenSize(Session& session, int size, Rotation rotation, int rate) {
  ScreenConfig config(XRRGetScreenInfo(session.display, session.root));
  if (!config)
    return false;
  auto sizeId = static_cast<SizeID>(size);
  Status status =
      rate > 0 ? XRRSetScreenConfigAndRate(session.display, config.get(), session.root, sizeId,
                                           rotation, static_cast<short>(rate), CurrentTime)
               : XRRSetScreenConfig(session.display, config.get(), session.root, sizeId, rotation,
                                    CurrentTime);
  return status == RRSetConfigSuccess;
}

// How long the window manager gets for each of its steps: letting the
// window go, taking it back, mapping it.
constexpr auto kManagerLimit = std::chrono::milliseconds(500);
// Grabs can fail for a moment, while another client's grab ends.
constexpr int kGrabAttempts = 10;
constexpr auto kGrabRetry = std::chrono::milliseconds(20);

struct Point {
  int x = 0;
  int y = 0;
};

bool TryGrabInput(Session& session) {
  Display* display = session.display;
  constexpr unsigned kPointerEvents = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
  if (!session.pointerGrabbed)
    session.pointerGrabbed =
        XGrabPointer(display, session.window, True, kPointerEvents, GrabModeAsync, GrabModeAsync,
                     session.window, None, CurrentTime) == GrabSuccess;
  if (!session.keyboardGrabbed)
    session.keyboardGrabbed = XGrabKeyboard(display, session.window, True, GrabModeAsync,
                                            GrabModeAsync, CurrentTime) == GrabSuccess;
  return session.pointerGrabbed && session.keyboardGrabbed;
}

bool GrabInput(Session& session) {
  for (int attempt = 0; attempt < kGrabAttempts; ++attempt) {
    if (TryGrabInput(session))
      return true;
    std::this_thread::sleep_for(kGrabRetry);
  }
  return false;
}

Window ParentOf(Session& session) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(session.display, session.window, &root, &parent, &children, &count))
    return 0;
  if (children)
    XFree(children);
  return parent;
}

// Whether the window manager has let the window go: WM_STATE deleted or
// set to WithdrawnState.
bool Released(Session& session) {
  Atom wmState = XInternAtom(session.display, "WM_STATE", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(session.display, session.window, wmState, 0, 1, False, wmState, &type,
                         &format, &count, &after, &data) != Success)
    return true;
  bool withdrawn = type == None || count == 0 || format != 32 ||
                   *reinterpret_cast<long*>(data) == WithdrawnState;
  if (data)
    XFree(data);
  return withdrawn;
}

// Waits, handling events meanwhile, until the manager has let it go.
void AwaitRelease(Session& session) {
  auto deadline = std::chrono::steady_clock::now() + kManagerLimit;
  while (!Released(session) && std::chrono::steady_clock::now() < deadline)
    AwaitWindowEvent(session, ReparentNotify, std::chrono::milliseconds(5));
}

bool Viewable(Session& session) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(session.display, session.window, &attributes) &&
         attributes.map_state == IsViewable;
}

// Takes the window away from the window manager the way the ICCCM says
// (unmapped, and the synthetic UnmapNotify for the root) and waits until
// the manager has let it go, as the ICCCM asks before a withdrawn window
// is used again: a window made override-redirect while its manager still
// holds it ends up unmapped inside the manager's frame, or under the
// picture a compositing manager keeps of it.
void WithdrawWindow(Session& session) {
  Display* display = session.display;
  bool framed = ParentOf(session) != session.root;
  if (Viewable(session)) {
    XUnmapWindow(display, session.window);
    AwaitWindowEvent(session, UnmapNotify, kManagerLimit);
  }
  XEvent withdrawn{};
  withdrawn.xunmap.type = UnmapNotify;
  withdrawn.xunmap.event = session.root;
  withdrawn.xunmap.window = session.window;
  withdrawn.xunmap.from_configure = False;
  XSendEvent(display, session.root, False, SubstructureRedirectMask | SubstructureNotifyMask,
             &withdrawn);
  if (session.managed)
    AwaitRelease(session);
  if (framed && ParentOf(session) != session.root &&
      !AwaitWindowEvent(session, ReparentNotify, kManagerLimit) &&
      ParentOf(session) != session.root)
    XReparentWindow(display, session.window, session.root, 0, 0);
}

// A compositing manager takes a window that covers a monitor out of its
// compositing (xfwm4 does by default), and then the screen shows the
// window's own pixels straight. Now and then the picture drawn right after
// the map is lost on that way, with no Expose to say so, and the monitor
// stays black until the picture changes. Asked to keep compositing it, the
// manager paints the window from the drawing it is told of, like any
// other.
void KeepComposited(Session& session, bool keep) {
  Atom bypass = XInternAtom(session.display, "_NET_WM_BYPASS_COMPOSITOR", False);
  if (!keep) {
    XDeleteProperty(session.display, session.window, bypass);
    return;
  }
  constexpr long kKeepComposited = 2;
  XChangeProperty(session.display, session.window, bypass, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&kKeepComposited), 1);
}

// Where the window's centre is on the screen, read before the window is
// taken down: the monitor there is the one that goes full screen.
Point WindowCentre(Session& session) {
  Point centre;
  Window child = 0;
  XTranslateCoordinates(session.display, session.window, session.root, kWidth / 2, kHeight / 2,
                        &centre.x, &centre.y, &child);
  return centre;
}

// Whether the window is shown over the area it is to cover.
bool Covers(Session& session, const Area& area) {
  XWindowAttributes window{};
  if (!XGetWindowAttributes(session.display, session.window, &window))
    return false;
  return window.map_state == IsViewable && window.x == area.x && window.y == area.y &&
         window.width == area.width && window.height == area.height;
}

const CrtcSetting* FindCrtc(const MonitorLayout& layout, RRCrtc crtc) {
  for (const CrtcSetting& setting : layout.crtcs) {
    if (setting.crtc == crtc)
      return &setting;
  }
  return nullptr;
}

// Takes one monitor for full screen. Its mode changes only with the keeper
// running, so that the monitor comes back however the program ends; where
// that cannot be had, or the change would disturb another monitor, a
// monitor among others is covered as it is.
std::optional<Area> TakeMonitor(Session& session, Point centre) {
  Display* display = session.display;
  MonitorState& monitors = session.monitors;
  std::optional<MonitorLayout> layout = ReadMonitorLayout(display, session.root);
  std::optional<FullScreenPlan> plan =
      layout ? PlanFullScreen(display, session.root, *layout, centre.x, centre.y) : std::nullopt;
  if (!plan)
    return std::nullopt;
  if (!plan->changesAnything())
    return plan->area;
  XErrorsIgnored ignored;
  std::vector<WindowPlace> places = ReadWindowPlaces(display, session.root, session.window);
  if (monitors.keeper.Start(DisplayString(display)) &&
      ApplyFullScreenPlan(display, session.root, *plan, *layout)) {
    monitors.saved = std::move(layout);
    monitors.places = std::move(places);
    return plan->area;
  }
  // The layout is as it was: the keeper has nothing to do.
  monitors.keeper.Stop(true);
  const CrtcSetting* monitor = FindCrtc(*layout, plan->change.crtc);
  if (plan->onlyMonitor || !monitor)
    return std::nullopt;
  return Area{monitor->x, monitor->y, monitor->width, monitor->height};
}

// The area full screen covers, with the screen or the monitor changed for
// it; nothing when full screen cannot be had.
std::optional<Area> PrepareScreen(Session& session, Point centre) {
  if (session.monitors.crtcControl)
    return TakeMonitor(session, centre);
  // A server without RandR 1.2 has one screen, changed as a whole.
  if (!SetScreenSize(session, session.fullScreenSize, session.savedRotation, session.refreshRate))
    return std::nullopt;
  session.screenChanged = true;
  return Area{0, 0, session.fullScreenWidth, session.fullScreenHeight};
}

bool EnterFullScreen(Session& session) {
  Point centre = WindowCentre(session);
  session.monitors.windowPlace = ReadWindowPlace(session.display, session.root, session.window);
  WithdrawWindow(session);
  std::optional<Area> area = PrepareScreen(session, centre);
  if (!area)
    return false;
  session.fullScreenWidth = area->width;
  session.fullScreenHeight = area->height;

  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  XChangeWindowAttributes(session.display, session.window, CWOverrideRedirect, &attributes);
  XMoveResizeWindow(session.display, session.window, area->x, area->y,
                    static_cast<unsigned>(area->width), static_cast<unsigned>(area->height));
  KeepComposited(session, true);
  XMapRaised(session.display, session.window);
  // Pointer and keyboard are taken only once the user can see what has
  // them.
  if (!AwaitWindowEvent(session, MapNotify, kManagerLimit) || !Covers(session, *area) ||
      !GrabInput(session))
    return false;
  // Nobody else installs colormaps while we hold the pointer.
  if (session.privateColormap) {
    XInstallColormap(session.display, session.privateColormap);
    session.colormapInstalled = true;
  }
  // The picture in the middle, on black.
  session.pictureTop = (area->height - kHeight) / 2;
  session.pictureLeft = (area->width - kWidth) / 2;
  session.fullScreen = true;
  return true;
}

// Back where the user had it, rather than where a manager places a new
// window (on another monitor, perhaps): the place goes with the map as a
// position the user chose, which managers honour, and a manager that
// framed the window before frames it there again.
void PlaceAsBefore(Session& session) {
  std::optional<WindowPlace>& place = session.monitors.windowPlace;
  if (!place)
    return;
  XMoveWindow(session.display, session.window, place->x, place->y);
  XSizeHints hints{};
  long supplied = 0;
  if (XGetWMNormalHints(session.display, session.window, &hints, &supplied)) {
    hints.flags |= USPosition;
    hints.x = place->x;
    hints.y = place->y;
    XSetWMNormalHints(session.display, session.window, &hints);
  }
  place.reset();
}

// Back to a normal top-level window, also from a full screen that failed
// half-way; grabs go before the full-screen window does.
void ReturnToWindow(Session& session) {
  LeaveFullScreen(session);
  if (Viewable(session)) {
    XUnmapWindow(session.display, session.window);
    AwaitWindowEvent(session, UnmapNotify, kManagerLimit);
  }
  KeepComposited(session, false);
  // Sized before it is mapped: a manager that meets the full-screen size
  // in the map request fits that into the screen, and the window comes
  // back larger than it is.
  XResizeWindow(session.display, session.window, kWidth, kHeight);
  PlaceAsBefore(session);
  ShowWindow(session);
  AwaitWindowEvent(session, MapNotify, kManagerLimit);
  session.shownAt = std::chrono::steady_clock::now();
}

}  // namespace

bool SwitchAllowed(const Session& session) {
  return (session.flags & kDisplayNoFullScreenSwitch) == 0;
}

// Full screen is offered only where the fast local path exists.
bool FullScreenPossible(const Session& session) {
  bool offered =
      session.monitors.crtcControl ? session.monitors.offered : session.fullScreenSize >= 0;
  return session.local && session.picture.shared && offered;
}

void ReadScreenConfiguration(Session& session) {
  ReadMonitors(session.display, session.root, session.monitors);
  if (session.monitors.crtcControl)
    return;
  int eventBase = 0;
  int errorBase = 0;
  int major = 0;
  int minor = 0;
  if (!XRRQueryExtension(session.display, &eventBase, &errorBase) ||
      !XRRQueryVersion(session.display, &major, &minor) || major <= 0)
    return;
  session.screenConfig.reset(XRRGetScreenInfo(session.display, session.root));
  XRRScreenConfiguration* config = session.screenConfig.get();
  if (!config)
    return;
  session.savedSize = XRRConfigCurrentConfiguration(config, &session.savedRotation);
  session.savedRate = XRRConfigCurrentRate(config);
  int count = 0;
  XRRScreenSize* sizes = XRRConfigSizes(config, &count);
  for (int i = 0; i < count; ++i) {
    if (IsFullScreenSize(sizes[i])) {
      session.fullScreenSize = i;
      session.fullScreenWidth = sizes[i].width;
      session.fullScreenHeight = sizes[i].height;
      return;
    }
  }
}

void LeaveFullScreen(Session& session) {
  Display* display = session.display;
  if (session.keyboardGrabbed)
    XUngrabKeyboard(display, CurrentTime);
  if (session.pointerGrabbed)
    XUngrabPointer(display, CurrentTime);
  if (session.colormapInstalled)
    XUninstallColormap(display, session.privateColormap);
  if (session.screenChanged)
    SetScreenSize(session, session.savedSize, session.savedRotation, session.savedRate);
  MonitorState& monitors = session.monitors;
  if (monitors.saved) {
    XErrorsIgnored ignored;
    bool restored = RestoreMonitorLayout(display, session.root, *monitors.saved);
    PutWindowsBack(display, session.root, monitors.places);
    monitors.places.clear();
    // Where the server did not take it all, the keeper tries once more.
    monitors.keeper.Stop(restored);
    monitors.saved.reset();
  }
  session.keyboardGrabbed = session.pointerGrabbed = false;
  session.colormapInstalled = session.screenChanged = false;
  session.fullScreen = false;
  session.pictureTop = session.pictureLeft = 0;
}

void SwitchPresentation(Session& session) {
  bool toFullScreen = !session.fullScreen;
  // Taking the window down only to show it again would gain the user
  // nothing and lose the window's place.
  if (session.switching || (toFullScreen && !FullScreenPossible(session)))
    return;
  session.switching = true;
  if (!toFullScreen || !EnterFullScreen(session))
    ReturnToWindow(session);
  session.switching = false;
  SendWholePalette(session);
  ResendWholePicture(session);
}

void FullScreenLost(Session& session) {
  SwitchPresentation(session);
}

}  // namespace tagomat::x11
