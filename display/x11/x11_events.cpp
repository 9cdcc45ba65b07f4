// The window's events, handled by the refresh thread under its own lock.
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>

#include "display/core/display.h"
#include "display/x11/x11_internal.h"

namespace tagomat::x11 {
namespace {

KeySym UnshiftedKeysym(XKeyEvent& event) {
  return XLookupKeysym(&event, 0);
}

bool IsAlt(KeySym sym) {
  return sym == XK_Alt_L || sym == XK_Alt_R;
}

bool IsEnter(KeySym sym) {
  return sym == XK_Return || sym == XK_KP_Enter;
}

bool AltAndEnterPressed(const Session& session) {
  const auto& pressed = session.pressed;
  return std::any_of(pressed.begin(), pressed.end(), IsAlt) &&
         std::any_of(pressed.begin(), pressed.end(), IsEnter);
}

// A key counts when it types one character or is one of the movement,
// editing and function keys.
bool HasTranslation(XKeyEvent& event) {
  char text[8];
  KeySym sym = 0;
  if (XLookupString(&event, text, sizeof text, &sym, nullptr) == 1)
    return true;
  KeySym base = UnshiftedKeysym(event);
  if (base >= XK_F1 && base <= XK_F10)
    return true;
  switch (base) {
    case XK_Home:
    case XK_Left:
    case XK_Up:
    case XK_Right:
    case XK_Down:
    case XK_Page_Up:
    case XK_Page_Down:
    case XK_End:
    case XK_Insert:
    case XK_Delete:
      return true;
    default:
      return false;
  }
}

// Holding the keyboard, the full-screen window gets every key, whatever
// the manager does with the input focus meanwhile.
bool TakesKeys(const Session& session) {
  return session.focused || session.fullScreen.holdsKeyboard();
}

void RecordKey(Session& session, XKeyEvent& event) {
  if (!HasTranslation(event))
    return;
  NoteKeyArrived(session);
}

void OnKeyPress(Session& session, XKeyEvent& event) {
  if (!TakesKeys(session))
    return;
  session.pressed[event.keycode & 0xFF] = UnshiftedKeysym(event);
  if (AltAndEnterPressed(session) && SwitchAllowed(session)) {
    // Keys pressed while a switch waits for the manager start none.
    if (!session.fullScreen.switching())
      SwitchPresentation(session);
    return;
  }
  CopyOnKey(session, event);
  RecordKey(session, event);
}

// The server reports a held key as release and press with the same time
// stamp, or one millisecond apart; such a pair is one repeat, not a release.
bool TakeRepeatedPress(Session& session, const XKeyEvent& release) {
  if (XEventsQueued(session.display, QueuedAfterReading) == 0)
    return false;
  XEvent next;
  XPeekEvent(session.display, &next);
  if (next.type != KeyPress || next.xkey.keycode != release.keycode ||
      next.xkey.time - release.time > 1)
    return false;
  XNextEvent(session.display, &next);
  return true;
}

void OnKeyRelease(Session& session, XKeyEvent& event) {
  if (!TakesKeys(session))
    return;
  if (TakeRepeatedPress(session, event)) {
    RecordKey(session, event);
    return;
  }
  session.pressed[event.keycode & 0xFF] = 0;
}

// How long after the window is shown the manager is still placing it.
constexpr auto kPlacementTime = std::chrono::milliseconds(500);

// A window manager forcing another size (maximising, say) asks for full
// screen the way Alt+Enter does, once: a size forced again while the
// manager places the window, or while the window is already at a forced
// size, is kept, with the picture at the window's top left. Otherwise a
// manager that sizes every window it maps (tiling ones) would set off
// one switch after another.
void OnConfigure(Session& session, const XConfigureEvent& event) {
  if (event.window != session.window)
    return;
  if (event.override_redirect) {
    // The full-screen window taken away or changed by someone else: back
    // to the window.
    if (session.fullScreen.TakenAway(event))
      SwitchPresentation(session);
    return;
  }
  const PicturePlace& own = session.windowPlace;
  bool forced = event.width != own.width ||
                (event.height != own.height && event.height != session.fullScreen.coveredHeight());
  bool wasForced = session.sizeForced;
  session.sizeForced = forced;
  bool placing =
      session.managed && std::chrono::steady_clock::now() - session.shownAt < kPlacementTime;
  if (forced && !wasForced && !placing && !session.fullScreen.switching() && session.focused &&
      SwitchAllowed(session))
    SwitchPresentation(session);
}

void OnUnmap(Session& session, const XUnmapEvent& event) {
  if (session.fullScreen.TakenAway(event))
    SwitchPresentation(session);
}

void OnClientMessage(Session& session, const XClientMessageEvent& event) {
  if (event.format != 32 || static_cast<Atom>(event.data.l[0]) != session.deleteWindow)
    return;
  // The close button counts as a key; whether it ends the program is the
  // program's to decide.
  NoteKeyArrived(session);
  NoteDisplayCloseRequest();
}

void HandleEvent(Session& session, XEvent& event) {
  switch (event.type) {
    case Expose:
      // Only what was uncovered, from the server's own copy.
      CopyToWindow(session, event.xexpose.x, event.xexpose.y, event.xexpose.width,
                   event.xexpose.height);
      break;
    case MapNotify:
    case FocusIn:
      // The window's pixels stay as they were; a map brings its Exposes.
      session.focused = true;
      break;
    case FocusOut:
      session.focused = false;
      if (!session.fullScreen.holdsKeyboard())
        session.pressed.fill(0);
      break;
    case KeyPress:
      OnKeyPress(session, event.xkey);
      break;
    case KeyRelease:
      OnKeyRelease(session, event.xkey);
      break;
    case ConfigureNotify:
      OnConfigure(session, event.xconfigure);
      break;
    case UnmapNotify:
      OnUnmap(session, event.xunmap);
      break;
    case ClientMessage:
      OnClientMessage(session, event.xclient);
      break;
    case ButtonPress:
      CopyOnClick(session, event.xbutton);
      break;
    case SelectionRequest:
      AnswerSelectionRequest(session, event.xselectionrequest);
      break;
    case SelectionClear:
      GiveUpSelection(session, event.xselectionclear);
      break;
    default:
      break;
  }
}

// Whether the server has written to the connection since it was last read.
bool ServerHasWritten(Display* display) {
  pollfd connection{ConnectionNumber(display), POLLIN, 0};
  return poll(&connection, 1, 0) > 0;
}

}  // namespace

void HandleQueuedEvents(Session& session) {
  // After the last check every event read had been handled and every
  // request sent; with no round trip and no request since, anything new can
  // only be on the connection. One poll then stands for the empty reads
  // XPending (and XFlush alike) would make in every idle cycle. Events a
  // round trip elsewhere read into the library's queue are counted there.
  if (!session.mustCheckConnection && XQLength(session.display) == 0 &&
      !ServerHasWritten(session.display))
    return;
  while (XPending(session.display) > 0) {
    XEvent event;
    XNextEvent(session.display, &event);
    HandleEvent(session, event);
  }
  session.mustCheckConnection = false;
}

bool AwaitWindowEvent(Session& session, int type, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    while (XPending(session.display) > 0) {
      XEvent event;
      XNextEvent(session.display, &event);
      bool awaited = event.type == type && event.xany.window == session.window;
      if (type == ReparentNotify)
        awaited = awaited && event.xreparent.parent == session.root;
      HandleEvent(session, event);
      if (awaited)
        return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return false;
    pollfd connection{ConnectionNumber(session.display), POLLIN, 0};
    poll(&connection, 1, static_cast<int>(std::min<long>(left.count(), 10)));
  }
}

}  // namespace tagomat::x11
