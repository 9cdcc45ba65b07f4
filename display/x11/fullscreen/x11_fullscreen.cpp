// The switch between the window and full screen: one override-redirect
// window covers the monitor the window is on, at a 900-pixel-wide mode
// where the monitor offers one, as it is otherwise.
#include "display/x11/fullscreen/x11_fullscreen.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <thread>
#include <utility>

namespace tagomat::x11 {
namespace {

constexpr int kPictureWidth = 900;
constexpr int kPictureHeight = 700;

// 768 is the smallest of the usual mode heights above 700.
bool IsFullScreenSize(const XRRScreenSize& size) {
  return size.width == kPictureWidth && (size.height == kPictureHeight || size.height == 768);
}

// How long the window manager gets for each of its steps: letting the
// window go, taking it back, mapping it.
constexpr auto kManagerLimit = std::chrono::milliseconds(500);
// Grabs can fail for a moment, while another client's grab ends.
constexpr int kGrabAttempts = 10;
constexpr auto kGrabRetry = std::chrono::milliseconds(20);

Window ParentOf(const FullScreenWindow& w) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(w.display, w.window, &root, &parent, &children, &count))
    return 0;
  if (children)
    XFree(children);
  return parent;
}

// Whether the window manager has let the window go: WM_STATE deleted or
// set to WithdrawnState.
bool Released(const FullScreenWindow& w) {
  Atom wmState = XInternAtom(w.display, "WM_STATE", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(w.display, w.window, wmState, 0, 1, False, wmState, &type, &format, &count,
                         &after, &data) != Success)
    return true;
  bool withdrawn = type == None || count == 0 || format != 32 ||
                   *reinterpret_cast<long*>(data) == WithdrawnState;
  if (data)
    XFree(data);
  return withdrawn;
}

// Waits, handling events meanwhile, until the manager has let it go.
void AwaitRelease(const FullScreenWindow& w) {
  auto deadline = std::chrono::steady_clock::now() + kManagerLimit;
  while (!Released(w) && std::chrono::steady_clock::now() < deadline)
    w.awaitEvent(ReparentNotify, std::chrono::milliseconds(5));
}

bool Viewable(const FullScreenWindow& w) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(w.display, w.window, &attributes) &&
         attributes.map_state == IsViewable;
}

// A compositing manager takes a window that covers a monitor out of its
// compositing (xfwm4 does by default), and then the screen shows the
// window's own pixels straight. Now and then the picture drawn right after
// the map is lost on that way, with no Expose to say so, and the monitor
// stays black until the picture changes. Asked to keep compositing it, the
// manager paints the window from the drawing it is told of, like any
// other.
void KeepComposited(const FullScreenWindow& w, bool keep) {
  Atom bypass = XInternAtom(w.display, "_NET_WM_BYPASS_COMPOSITOR", False);
  if (!keep) {
    XDeleteProperty(w.display, w.window, bypass);
    return;
  }
  constexpr long kKeepComposited = 2;
  XChangeProperty(w.display, w.window, bypass, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&kKeepComposited), 1);
}

// Whether the window is shown over the area it is to cover.
bool Covers(const FullScreenWindow& w, const Area& area) {
  XWindowAttributes window{};
  if (!XGetWindowAttributes(w.display, w.window, &window))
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

}  // namespace

void FullScreen::ReadScreen(Display* display, int screen, int refreshRate, bool canScale) {
  Window root = RootWindow(display, screen);
  m_refreshRate = refreshRate;
  m_canScale = canScale;
  m_screenWidth = DisplayWidth(display, screen);
  m_screenHeight = DisplayHeight(display, screen);
  ReadMonitors(display, root, canScale, m_monitors);
  if (m_monitors.crtcControl)
    return;
  int eventBase = 0;
  int errorBase = 0;
  int major = 0;
  int minor = 0;
  if (!XRRQueryExtension(display, &eventBase, &errorBase) ||
      !XRRQueryVersion(display, &major, &minor) || major <= 0)
    return;
  m_screenConfig.reset(XRRGetScreenInfo(display, root));
  XRRScreenConfiguration* config = m_screenConfig.get();
  if (!config)
    return;
  m_savedSize = XRRConfigCurrentConfiguration(config, &m_savedRotation);
  m_savedRate = XRRConfigCurrentRate(config);
  int count = 0;
  XRRScreenSize* sizes = XRRConfigSizes(config, &count);
  for (int i = 0; i < count; ++i) {
    if (IsFullScreenSize(sizes[i])) {
      m_fullScreenSize = i;
      m_coveredWidth = sizes[i].width;
      m_coveredHeight = sizes[i].height;
      return;
    }
  }
}

void FullScreen::Attach(FullScreenWindow window) {
  m_window = std::move(window);
}

bool FullScreen::Offered() const {
  return m_monitors.crtcControl ? m_monitors.offered : m_fullScreenSize >= 0 || m_canScale;
}

int FullScreen::largestWidth() const {
  return m_monitors.crtcControl ? m_monitors.largestWidth : m_screenWidth;
}

int FullScreen::largestHeight() const {
  return m_monitors.crtcControl ? m_monitors.largestHeight : m_screenHeight;
}

// Reads the configuration afresh, so that its time stamps are the server's
// current ones, and asks for the given size.
bool FullScreen::SetScreenSize(int size, Rotation rotation, int rate) {
  ScreenConfig config(XRRGetScreenInfo(m_window.display, m_window.root));
  if (!config)
    return false;
  auto sizeId = static_cast<SizeID>(size);
  Status status =
      rate > 0 ? XRRSetScreenConfigAndRate(m_window.display, config.get(), m_window.root, sizeId,
                                           rotation, static_cast<short>(rate), CurrentTime)
               : XRRSetScreenConfig(m_window.display, config.get(), m_window.root, sizeId, rotation,
                                    CurrentTime);
  return status == RRSetConfigSuccess;
}

bool FullScreen::GrabInput() {
  Display* display = m_window.display;
  Window window = m_window.window;
  constexpr unsigned kPointerEvents = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
  for (int attempt = 0; attempt < kGrabAttempts; ++attempt) {
    if (!m_pointerGrabbed)
      m_pointerGrabbed = XGrabPointer(display, window, True, kPointerEvents, GrabModeAsync,
                                      GrabModeAsync, window, None, CurrentTime) == GrabSuccess;
    if (!m_keyboardGrabbed)
      m_keyboardGrabbed = XGrabKeyboard(display, window, True, GrabModeAsync, GrabModeAsync,
                                        CurrentTime) == GrabSuccess;
    if (m_pointerGrabbed && m_keyboardGrabbed)
      return true;
    std::this_thread::sleep_for(kGrabRetry);
  }
  return false;
}

// Takes the window away from the window manager the way the ICCCM says
// (unmapped, and the synthetic UnmapNotify for the root) and waits until
// the manager has let it go, as the ICCCM asks before a withdrawn window
// is used again: a window made override-redirect while its manager still
// holds it ends up unmapped inside the manager's frame, or under the
// picture a compositing manager keeps of it.
void FullScreen::WithdrawWindow(bool managed) {
  const FullScreenWindow& w = m_window;
  bool framed = ParentOf(w) != w.root;
  if (Viewable(w)) {
    XUnmapWindow(w.display, w.window);
    w.awaitEvent(UnmapNotify, kManagerLimit);
  }
  XEvent withdrawn{};
  withdrawn.xunmap.type = UnmapNotify;
  withdrawn.xunmap.event = w.root;
  withdrawn.xunmap.window = w.window;
  withdrawn.xunmap.from_configure = False;
  XSendEvent(w.display, w.root, False, SubstructureRedirectMask | SubstructureNotifyMask,
             &withdrawn);
  if (managed)
    AwaitRelease(w);
  if (framed && ParentOf(w) != w.root && !w.awaitEvent(ReparentNotify, kManagerLimit) &&
      ParentOf(w) != w.root)
    XReparentWindow(w.display, w.window, w.root, 0, 0);
}

// Takes one monitor for full screen. Its mode changes only with the keeper
// running, so that the monitor comes back however the program ends; where
// that cannot be had, or the change would disturb another monitor, a
// monitor among others is covered as it is.
std::optional<Area> FullScreen::TakeMonitor(int centreX, int centreY) {
  Display* display = m_window.display;
  std::optional<MonitorLayout> layout = ReadMonitorLayout(display, m_window.root);
  std::optional<FullScreenPlan> plan =
      layout ? PlanFullScreen(display, m_window.root, *layout, centreX, centreY, m_canScale)
             : std::nullopt;
  if (!plan)
    return std::nullopt;
  if (!plan->changesAnything())
    return plan->area;
  XErrorsIgnored ignored;
  std::vector<WindowPlace> places = ReadWindowPlaces(display, m_window.root, m_window.window);
  if (m_monitors.keeper.Start(DisplayString(display)) &&
      ApplyFullScreenPlan(display, m_window.root, *plan, *layout)) {
    m_monitors.saved = std::move(layout);
    m_monitors.places = std::move(places);
    return plan->area;
  }
  // The layout is as it was: the keeper has nothing to do.
  m_monitors.keeper.Stop(true);
  const CrtcSetting* monitor = FindCrtc(*layout, plan->change.crtc);
  if ((plan->onlyMonitor && !m_canScale) || !monitor)
    return std::nullopt;
  return Area{monitor->x, monitor->y, monitor->width, monitor->height};
}

// The area full screen covers, with the screen or the monitor changed for
// it; nothing when full screen cannot be had.
std::optional<Area> FullScreen::PrepareScreen(int centreX, int centreY) {
  if (m_monitors.crtcControl)
    return TakeMonitor(centreX, centreY);
  // A server without RandR 1.2 has one screen, changed as a whole, or
  // covered as it is.
  if (m_fullScreenSize < 0)
    return Area{0, 0, m_screenWidth, m_screenHeight};
  if (!SetScreenSize(m_fullScreenSize, m_savedRotation, m_refreshRate))
    return std::nullopt;
  m_screenChanged = true;
  return Area{0, 0, m_coveredWidth, m_coveredHeight};
}

bool FullScreen::Enter(bool managed) {
  const FullScreenWindow& w = m_window;
  // Where the window's centre is on the screen, read before the window is
  // taken down: the monitor there is the one that goes full screen.
  int centreX = 0;
  int centreY = 0;
  Window child = 0;
  XTranslateCoordinates(w.display, w.window, w.root, w.width / 2, w.height / 2, &centreX, &centreY,
                        &child);
  m_monitors.windowPlace = ReadWindowPlace(w.display, w.root, w.window);
  WithdrawWindow(managed);
  std::optional<Area> area = PrepareScreen(centreX, centreY);
  if (!area)
    return false;
  m_coveredWidth = area->width;
  m_coveredHeight = area->height;

  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  XChangeWindowAttributes(w.display, w.window, CWOverrideRedirect, &attributes);
  XMoveResizeWindow(w.display, w.window, area->x, area->y, static_cast<unsigned>(area->width),
                    static_cast<unsigned>(area->height));
  KeepComposited(w, true);
  XMapRaised(w.display, w.window);
  // Pointer and keyboard are taken only once the user can see what has
  // them.
  if (!w.awaitEvent(MapNotify, kManagerLimit) || !Covers(w, *area) || !GrabInput())
    return false;
  // Nobody else installs colormaps while we hold the pointer.
  if (w.privateColormap) {
    XInstallColormap(w.display, w.privateColormap);
    m_colormapInstalled = true;
  }
  // The picture in the middle, on black: as large as fits where it can be
  // scaled, at its own size where it cannot.
  m_place = m_canScale ? FitPicture(area->width, area->height, kPictureWidth, kPictureHeight)
                       : PicturePlace{(area->width - kPictureWidth) / 2,
                                      (area->height - kPictureHeight) / 2,
                                      kPictureWidth,
                                      kPictureHeight,
                                      1,
                                      1};
  m_active = true;
  return true;
}

// Back where the user had it, rather than where a manager places a new
// window (on another monitor, perhaps): the place goes with the map as a
// position the user chose, which managers honour, and a manager that
// framed the window before frames it there again.
void FullScreen::PlaceAsBefore() {
  std::optional<WindowPlace>& place = m_monitors.windowPlace;
  if (!place)
    return;
  const FullScreenWindow& w = m_window;
  XMoveWindow(w.display, w.window, place->x, place->y);
  XSizeHints hints{};
  long supplied = 0;
  if (XGetWMNormalHints(w.display, w.window, &hints, &supplied)) {
    hints.flags |= USPosition;
    hints.x = place->x;
    hints.y = place->y;
    XSetWMNormalHints(w.display, w.window, &hints);
  }
  place.reset();
}

// Back to a normal top-level window, also from a full screen that failed
// half-way; grabs go before the full-screen window does.
void FullScreen::ReturnToWindow() {
  const FullScreenWindow& w = m_window;
  Leave();
  if (Viewable(w)) {
    XUnmapWindow(w.display, w.window);
    w.awaitEvent(UnmapNotify, kManagerLimit);
  }
  KeepComposited(w, false);
  // Sized before it is mapped: a manager that meets the full-screen size
  // in the map request fits that into the screen, and the window comes
  // back larger than it is.
  XResizeWindow(w.display, w.window, static_cast<unsigned>(w.width),
                static_cast<unsigned>(w.height));
  PlaceAsBefore();
  w.show();
  w.awaitEvent(MapNotify, kManagerLimit);
}

void FullScreen::Switch(bool managed) {
  m_switching = true;
  if (m_active || !Enter(managed))
    ReturnToWindow();
  m_switching = false;
}

bool FullScreen::TakenAway(const XConfigureEvent& event) const {
  bool covering = event.width == m_coveredWidth && event.height == m_coveredHeight;
  return event.window == m_window.window && m_active && !m_switching && !covering;
}

bool FullScreen::TakenAway(const XUnmapEvent& event) const {
  return event.window == m_window.window && m_active && !m_switching;
}

void FullScreen::Leave() {
  Display* display = m_window.display;
  if (m_keyboardGrabbed)
    XUngrabKeyboard(display, CurrentTime);
  if (m_pointerGrabbed)
    XUngrabPointer(display, CurrentTime);
  if (m_colormapInstalled)
    XUninstallColormap(display, m_window.privateColormap);
  if (m_screenChanged)
    SetScreenSize(m_savedSize, m_savedRotation, m_savedRate);
  if (m_monitors.saved) {
    XErrorsIgnored ignored;
    bool restored = RestoreMonitorLayout(display, m_window.root, *m_monitors.saved);
    PutWindowsBack(display, m_window.root, m_monitors.places);
    m_monitors.places.clear();
    // Where the server did not take it all, the keeper tries once more.
    m_monitors.keeper.Stop(restored);
    m_monitors.saved.reset();
  }
  m_keyboardGrabbed = m_pointerGrabbed = false;
  m_colormapInstalled = m_screenChanged = false;
  m_active = false;
  m_place = PicturePlace{};
}

void FullScreen::Close() {
  if (m_window.display)
    Leave();
  m_screenConfig.reset();
}

}  // namespace tagomat::x11
