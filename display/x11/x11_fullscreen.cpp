// The switch between the window and full screen, where the screen is set
// to a 900-pixel-wide size and one override-redirect window covers it.
#include "display/display.h"
#include "display/display_core.h"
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

bool GrabInput(Session& session) {
  Display* display = session.display;
  constexpr unsigned kPointerEvents = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
  session.pointerGrabbed =
      XGrabPointer(display, session.window, True, kPointerEvents, GrabModeAsync, GrabModeAsync,
                   session.window, None, CurrentTime) == GrabSuccess;
  session.keyboardGrabbed = XGrabKeyboard(display, session.window, True, GrabModeAsync,
                                          GrabModeAsync, CurrentTime) == GrabSuccess;
  return session.pointerGrabbed && session.keyboardGrabbed;
}

bool EnterFullScreen(Session& session) {
  if (!SetScreenSize(session, session.fullScreenSize, session.savedRotation, session.refreshRate))
    return false;
  session.screenChanged = true;

  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  XChangeWindowAttributes(session.display, session.window, CWOverrideRedirect, &attributes);
  XMoveResizeWindow(session.display, session.window, 0, 0,
                    static_cast<unsigned>(session.fullScreenWidth),
                    static_cast<unsigned>(session.fullScreenHeight));
  XMapRaised(session.display, session.window);
  if (!GrabInput(session))
    return false;
  // Nobody else installs colormaps while we hold the pointer.
  if (session.privateColormap) {
    XInstallColormap(session.display, session.privateColormap);
    session.colormapInstalled = true;
  }
  session.pictureTop = (session.fullScreenHeight - kHeight) / 2;
  session.fullScreen = true;
  return true;
}

}  // namespace

bool SwitchAllowed(const Session& session) {
  return (session.flags & kDisplayNoFullScreenSwitch) == 0;
}

// Full screen is offered only where the fast local path exists.
bool FullScreenPossible(const Session& session) {
  return session.local && session.picture.shared && session.fullScreenSize >= 0;
}

void ReadScreenConfiguration(Session& session) {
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
  session.keyboardGrabbed = session.pointerGrabbed = false;
  session.colormapInstalled = session.screenChanged = false;
  session.fullScreen = false;
  session.pictureTop = 0;
}

void SwitchPresentation(Session& session) {
  bool toFullScreen = !session.fullScreen;
  // Taking the window down only to show it again would gain the user
  // nothing and lose the window's place.
  if (toFullScreen && !FullScreenPossible(session))
    return;
  XUnmapWindow(session.display, session.window);
  if (!toFullScreen || !EnterFullScreen(session)) {
    // Back to the window, also when full screen failed half-way.
    XUnmapWindow(session.display, session.window);
    LeaveFullScreen(session);
    ShowWindow(session);
  }
  SendWholePalette(session);
  MarkAllRowsChanged(TheDisplay());
}

}  // namespace tagomat::x11
