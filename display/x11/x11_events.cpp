// The window's events, handled by the refresh thread under the driver lock.
#include <X11/keysym.h>

#include <algorithm>

#include "display/display.h"
#include "display/display_core.h"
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

void RecordKey(Session& session, XKeyEvent& event) {
  if (!HasTranslation(event))
    return;
  session.lastKey = static_cast<int>(UnshiftedKeysym(event));
  TheDisplay().KeyArrived = true;
}

void OnKeyPress(Session& session, XKeyEvent& event) {
  if (!session.focused)
    return;
  session.pressed[event.keycode & 0xFF] = UnshiftedKeysym(event);
  if (AltAndEnterPressed(session) && SwitchAllowed(session)) {
    SwitchPresentation(session);
    return;
  }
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
  if (!session.focused)
    return;
  if (TakeRepeatedPress(session, event)) {
    RecordKey(session, event);
    return;
  }
  session.pressed[event.keycode & 0xFF] = 0;
}

// A window manager forcing another size (maximising, say) asks for full
// screen the way Alt+Enter does.
void OnConfigure(Session& session, const XConfigureEvent& event) {
  bool forced = event.width != kWidth ||
                (event.height != kHeight && event.height != session.fullScreenHeight);
  if (forced && session.focused && SwitchAllowed(session))
    SwitchPresentation(session);
}

void OnClientMessage(Session& session, const XClientMessageEvent& event) {
  if (event.format != 32 || static_cast<Atom>(event.data.l[0]) != session.deleteWindow)
    return;
  // The close button ends nothing: it only counts as a key.
  session.lastKey = kCloseKey;
  TheDisplay().KeyArrived = true;
}

void HandleEvent(Session& session, XEvent& event) {
  switch (event.type) {
    case Expose:
      MarkAllRowsChanged(TheDisplay());
      break;
    case MapNotify:
    case FocusIn:
      session.focused = true;
      MarkAllRowsChanged(TheDisplay());
      break;
    case FocusOut:
      session.focused = false;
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
    case ClientMessage:
      OnClientMessage(session, event.xclient);
      break;
    default:
      break;
  }
}

}  // namespace

void HandleQueuedEvents(Session& session) {
  while (XPending(session.display) > 0) {
    XEvent event;
    XNextEvent(session.display, &event);
    HandleEvent(session, event);
  }
}

}  // namespace tagomat::x11
