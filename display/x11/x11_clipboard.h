// The window as the owner of the desktop's CLIPBOARD and PRIMARY
// selections. A copy key or a click takes the text the picture gives for it
// (the display core's copy source) and makes the window the owner of both;
// the refresh thread then answers other clients' requests from its own
// connection, until another client takes a selection over.
// Only the display/x11/x11_*.cpp files include this header.
#pragma once

#include <X11/Xlib.h>

#include <array>
#include <string>

namespace tagomat::x11 {

struct Session;

struct Clipboard {
  // Interned at the first copy; PRIMARY, STRING and ATOM are Xlib's own.
  Atom clipboard = None;
  Atom targets = None;
  Atom utf8String = None;
  Atom text = None;
  // PRIMARY, then CLIPBOARD: whether the window owns it, and the time of
  // the event that made it the owner.
  std::array<bool, 2> owned{};
  std::array<Time, 2> ownedSince{};
  std::string copied;  // what the selections the window owns hold
};

// Ctrl+C or Ctrl+Insert copies the latest identifier; other keys nothing.
void CopyOnKey(Session& session, XKeyEvent& event);
// A click of the first button copies what the picture shows under it.
void CopyOnClick(Session& session, const XButtonEvent& event);
// Another client asks for a selection: the text in the form asked for, or
// a refusal (property None) for a form not offered or a selection the
// window does not own.
void AnswerSelectionRequest(Session& session, const XSelectionRequestEvent& request);
// Another client took a selection over.
void GiveUpSelection(Session& session, const XSelectionClearEvent& clear);

}  // namespace tagomat::x11
