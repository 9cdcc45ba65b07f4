// The CLIPBOARD and PRIMARY selections, taken by a copy and answered by the
// refresh thread while it handles the window's events.
#include "display/x11/x11_clipboard.h"

#include <X11/Xatom.h>
#include <X11/keysym.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "display/core/copy_source.h"
#include "display/x11/x11_internal.h"

namespace tagomat::x11 {
namespace {

constexpr std::size_t kPrimary = 0;
constexpr std::size_t kClipboard = 1;
constexpr int kNotOurs = -1;
// The bytes of a ChangeProperty request before its data.
constexpr std::size_t kChangePropertyHeader = 24;

// Server times are milliseconds that wrap around after 49 days: a time is
// earlier when it lies less than half of that range behind.
bool Earlier(Time time, Time than) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(time - than)) < 0;
}

void InternAtoms(Session& session) {
  Clipboard& clipboard = session.clipboard;
  if (clipboard.clipboard != None)
    return;
  char clipboardName[] = "CLIPBOARD", targetsName[] = "TARGETS", utf8Name[] = "UTF8_STRING",
       textName[] = "TEXT";
  char* names[] = {clipboardName, targetsName, utf8Name, textName};
  Atom atoms[4] = {};
  XInternAtoms(session.display, names, 4, False, atoms);
  clipboard.clipboard = atoms[0];
  clipboard.targets = atoms[1];
  clipboard.utf8String = atoms[2];
  clipboard.text = atoms[3];
}

Atom SelectionAtom(const Session& session, std::size_t which) {
  return which == kPrimary ? XA_PRIMARY : session.clipboard.clipboard;
}

int WhichSelection(const Session& session, Atom selection) {
  if (selection == XA_PRIMARY)
    return static_cast<int>(kPrimary);
  if (selection != None && selection == session.clipboard.clipboard)
    return static_cast<int>(kClipboard);
  return kNotOurs;
}

// The program's thread changes the picture under the display lock only.
template <class Ask>
std::string AskUnderDisplayLock(Ask ask) {
  std::lock_guard<std::mutex> lock(TheDriver().mutex);
  return ask();
}

// Makes the window the owner of both selections with the text, at the
// time of the event that asked for the copy. Without a text (nothing shown
// there, no identifier yet) the selections stay as they are.
void TakeSelections(Session& session, std::string text, Time time) {
  if (text.empty())
    return;
  InternAtoms(session);
  Clipboard& clipboard = session.clipboard;
  clipboard.copied = std::move(text);
  for (std::size_t which : {kPrimary, kClipboard}) {
    const Atom selection = SelectionAtom(session, which);
    XSetSelectionOwner(session.display, selection, session.window, time);
    // The server ignores a time older than the selection's last change.
    clipboard.owned[which] = XGetSelectionOwner(session.display, selection) == session.window;
    clipboard.ownedSince[which] = time;
  }
}

bool IsCopyKey(XKeyEvent& event) {
  if ((event.state & ControlMask) == 0)
    return false;
  const KeySym base = XLookupKeysym(&event, 0);
  return base == XK_c || base == XK_Insert;
}

// What one request may carry: the whole property goes in one, as the
// texts are short; a longer one would need the incremental transfer.
std::size_t LargestProperty(Display* display) {
  long units = XExtendedMaxRequestSize(display);
  if (units == 0)
    units = XMaxRequestSize(display);
  return static_cast<std::size_t>(units) * 4 - kChangePropertyHeader;
}

// Puts the target's form of the text on the requestor's property; false
// for a form not offered.
bool WriteTarget(Session& session, const XSelectionRequestEvent& request, Atom property) {
  const Clipboard& clipboard = session.clipboard;
  if (request.target == clipboard.targets) {
    const long offered[] = {static_cast<long>(clipboard.targets),
                            static_cast<long>(clipboard.utf8String), static_cast<long>(XA_STRING),
                            static_cast<long>(clipboard.text)};
    XChangeProperty(session.display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(offered), 4);
    return true;
  }
  // The identifiers are ASCII, the same bytes in UTF-8 and in STRING's
  // Latin-1; TEXT leaves the choice to the owner.
  Atom type = None;
  if (request.target == clipboard.utf8String)
    type = clipboard.utf8String;
  else if (request.target == XA_STRING || request.target == clipboard.text)
    type = XA_STRING;
  const std::string& text = clipboard.copied;
  if (type == None || text.size() > LargestProperty(session.display))
    return false;
  XChangeProperty(session.display, request.requestor, property, type, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(text.data()),
                  static_cast<int>(text.size()));
  return true;
}

bool Owns(const Session& session, const XSelectionRequestEvent& request) {
  const int which = WhichSelection(session, request.selection);
  if (which == kNotOurs || request.owner != session.window)
    return false;
  const auto index = static_cast<std::size_t>(which);
  // A request made before the window took the selection is for its
  // former owner.
  return session.clipboard.owned[index] &&
         (request.time == CurrentTime ||
          !Earlier(request.time, session.clipboard.ownedSince[index]));
}

}  // namespace

void CopyOnKey(Session& session, XKeyEvent& event) {
  if (IsCopyKey(event))
    TakeSelections(session, AskUnderDisplayLock(LatestCopyText), event.time);
}

void CopyOnClick(Session& session, const XButtonEvent& event) {
  if (event.button != Button1 || event.window != session.window)
    return;
  // The picture stands at the window's top left, or centred in full screen,
  // and may be scaled in either.
  int x = 0;
  int y = 0;
  if (!PicturePixelAt(ShownPlace(session), event.x, event.y, x, y))
    return;
  TakeSelections(session, AskUnderDisplayLock([x, y] { return CopyTextAt(x, y); }), event.time);
}

void AnswerSelectionRequest(Session& session, const XSelectionRequestEvent& request) {
  // A client too old to name a property gets the answer in one named
  // after the target.
  const Atom property = request.property != None ? request.property : request.target;
  // The requestor may have destroyed its window by now: what that costs is
  // an error, which must not end the program.
  XErrorsIgnored ignored;
  const bool answered = Owns(session, request) && WriteTarget(session, request, property);
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.display = session.display;
  reply.xselection.requestor = request.requestor;
  reply.xselection.selection = request.selection;
  reply.xselection.target = request.target;
  reply.xselection.property = answered ? property : None;
  reply.xselection.time = request.time;
  XSendEvent(session.display, request.requestor, False, NoEventMask, &reply);
  // The errors, if any, come back now, while they are ignored.
  XSync(session.display, False);
}

void GiveUpSelection(Session& session, const XSelectionClearEvent& clear) {
  const int which = WhichSelection(session, clear.selection);
  if (which == kNotOurs || clear.window != session.window)
    return;
  Clipboard& clipboard = session.clipboard;
  const auto index = static_cast<std::size_t>(which);
  // The window may have taken the selection back since this was sent.
  if (Earlier(clear.time, clipboard.ownedSince[index]))
    return;
  clipboard.owned[index] = false;
  if (!clipboard.owned[kPrimary] && !clipboard.owned[kClipboard])
    clipboard.copied.clear();
}

}  // namespace tagomat::x11
