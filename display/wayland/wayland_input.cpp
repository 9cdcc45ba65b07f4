// The seat's keyboard and pointer, taken whenever the seat has them: keys
// count for the program's pause, Alt+Enter switches between window and full
// screen, and the copy keys and a left click copy.
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <cstring>

#include "control/base/unique_fd.h"
#include "display/wayland/wayland_internal.h"

namespace tagomat::wayland {
namespace {

// The release requests came with these versions; before them, a destroy.
constexpr std::uint32_t kKeyboardRelease = 3;
constexpr std::uint32_t kSeatRelease = 5;
constexpr std::uint32_t kPointerRelease = 3;

// The key's symbol on the first level of its layout, whatever modifiers are
// held: Alt+Enter is Enter with Alt, not whatever Alt makes of it.
xkb_keysym_t UnshiftedSymbol(const Session& session, xkb_keycode_t code) {
  const xkb_layout_index_t layout = xkb_state_key_get_layout(session.keys.get(), code);
  const xkb_keysym_t* symbols = nullptr;
  const int count =
      xkb_keymap_key_get_syms_by_level(session.keymap.get(), code, layout, 0, &symbols);
  return count > 0 ? symbols[0] : XKB_KEY_NoSymbol;
}

bool IsEnter(xkb_keysym_t symbol) {
  return symbol == XKB_KEY_Return || symbol == XKB_KEY_KP_Enter;
}

bool AltHeld(const Session& session) {
  return xkb_state_mod_name_is_active(session.keys.get(), XKB_MOD_NAME_ALT,
                                      XKB_STATE_MODS_EFFECTIVE) > 0;
}

bool ControlHeld(const Session& session) {
  return xkb_state_mod_name_is_active(session.keys.get(), XKB_MOD_NAME_CTRL,
                                      XKB_STATE_MODS_EFFECTIVE) > 0;
}

bool IsCopyKey(const Session& session, xkb_keycode_t code) {
  const xkb_keysym_t symbol = UnshiftedSymbol(session, code);
  return ControlHeld(session) && (symbol == XKB_KEY_c || symbol == XKB_KEY_Insert);
}

bool TypesOneCharacter(const Session& session, xkb_keycode_t code) {
  char text[16];
  const int length = xkb_state_key_get_utf8(session.keys.get(), code, text, sizeof text);
  if (length <= 0 || length >= static_cast<int>(sizeof text))
    return false;
  int characters = 0;
  for (int i = 0; i < length; ++i) {
    // UTF-8 continuation bytes are 10xxxxxx.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
      ++characters;
  }
  return characters == 1;
}

// A key counts, as in the X11 window, when it types one character or is one
// of the movement, editing and function keys.
bool HasTranslation(const Session& session, xkb_keycode_t code) {
  if (TypesOneCharacter(session, code))
    return true;
  const xkb_keysym_t symbol = UnshiftedSymbol(session, code);
  if (symbol >= XKB_KEY_F1 && symbol <= XKB_KEY_F10)
    return true;
  switch (symbol) {
    case XKB_KEY_Home:
    case XKB_KEY_Left:
    case XKB_KEY_Up:
    case XKB_KEY_Right:
    case XKB_KEY_Down:
    case XKB_KEY_Page_Up:
    case XKB_KEY_Page_Down:
    case XKB_KEY_End:
    case XKB_KEY_Insert:
    case XKB_KEY_Delete:
      return true;
    default:
      return false;
  }
}

void OnKeymap(void* data, wl_keyboard*, std::uint32_t format, std::int32_t descriptor,
              std::uint32_t size) {
  auto& session = *static_cast<Session*>(data);
  UniqueFd fd(descriptor);
  if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 || size == 0)
    return;
  void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (text == MAP_FAILED)
    return;
  // The text may end in a NUL, which is no part of the keymap.
  const char* chars = static_cast<const char*>(text);
  session.keymap.reset(xkb_keymap_new_from_buffer(session.xkb.get(), chars, strnlen(chars, size),
                                                  XKB_KEYMAP_FORMAT_TEXT_V1,
                                                  XKB_KEYMAP_COMPILE_NO_FLAGS));
  munmap(text, size);
  session.keys.reset(session.keymap ? xkb_state_new(session.keymap.get()) : nullptr);
}

void OnEnter(void* data, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {
  static_cast<Session*>(data)->focused = true;
}

void OnLeave(void* data, wl_keyboard*, std::uint32_t, wl_surface*) {
  static_cast<Session*>(data)->focused = false;
}

// Only presses count: a held key counts once, since nothing in the program
// reads keys but the pause.
void OnKey(void* data, wl_keyboard*, std::uint32_t serial, std::uint32_t, std::uint32_t key,
           std::uint32_t state) {
  auto& session = *static_cast<Session*>(data);
  if (!session.keys || !session.focused || state != WL_KEYBOARD_KEY_STATE_PRESSED)
    return;
  // Evdev codes are XKB's less 8.
  const xkb_keycode_t code = key + 8;
  if (IsEnter(UnshiftedSymbol(session, code)) && AltHeld(session) && SwitchAllowed(session)) {
    SwitchPresentation(session);
    return;
  }
  if (IsCopyKey(session, code))
    CopyLatest(session, serial);
  if (HasTranslation(session, code))
    NoteKeyArrived(session);
}

void OnModifiers(void* data, wl_keyboard*, std::uint32_t, std::uint32_t depressed,
                 std::uint32_t latched, std::uint32_t locked, std::uint32_t group) {
  auto& session = *static_cast<Session*>(data);
  if (session.keys)
    xkb_state_update_mask(session.keys.get(), depressed, latched, locked, 0, 0, group);
}

void OnRepeatInfo(void*, wl_keyboard*, std::int32_t, std::int32_t) {}

const wl_keyboard_listener kKeyboardListener{OnKeymap, OnEnter,     OnLeave,
                                             OnKey,    OnModifiers, OnRepeatInfo};

void ReleaseKeyboard(Session& session) {
  Release(session.keyboard, kKeyboardRelease, wl_keyboard_release, wl_keyboard_destroy);
  session.keys.reset();
  session.keymap.reset();
  session.focused = false;
}

void OnPointerEnter(void* data, wl_pointer*, std::uint32_t, wl_surface* surface, wl_fixed_t x,
                    wl_fixed_t y) {
  auto& session = *static_cast<Session*>(data);
  session.pointerIn = surface == session.surface;
  session.pointerX = x;
  session.pointerY = y;
}

void OnPointerLeave(void* data, wl_pointer*, std::uint32_t, wl_surface*) {
  static_cast<Session*>(data)->pointerIn = false;
}

void OnPointerMotion(void* data, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
  auto& session = *static_cast<Session*>(data);
  session.pointerX = x;
  session.pointerY = y;
}

void OnButton(void* data, wl_pointer*, std::uint32_t serial, std::uint32_t, std::uint32_t button,
              std::uint32_t state) {
  if (button == BTN_LEFT && state == WL_POINTER_BUTTON_STATE_PRESSED)
    CopyAtPointer(*static_cast<Session*>(data), serial);
}

void OnAxis(void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {}
void OnPointerFrame(void*, wl_pointer*) {}
void OnAxisSource(void*, wl_pointer*, std::uint32_t) {}
void OnAxisStop(void*, wl_pointer*, std::uint32_t, std::uint32_t) {}
void OnAxisSteps(void*, wl_pointer*, std::uint32_t, std::int32_t) {}

// Scrolling and the pointer's frames mean nothing to the window.
const wl_pointer_listener kPointerListener{.enter = OnPointerEnter,
                                           .leave = OnPointerLeave,
                                           .motion = OnPointerMotion,
                                           .button = OnButton,
                                           .axis = OnAxis,
                                           .frame = OnPointerFrame,
                                           .axis_source = OnAxisSource,
                                           .axis_stop = OnAxisStop,
                                           .axis_discrete = OnAxisSteps,
                                           .axis_value120 = OnAxisSteps};

void ReleasePointer(Session& session) {
  Release(session.pointer, kPointerRelease, wl_pointer_release, wl_pointer_destroy);
  session.pointerIn = false;
}

// A compositor may offer the keyboard only once one is plugged in, and take
// it away again when it goes; the pointer likewise.
void OnCapabilities(void* data, wl_seat* seat, std::uint32_t capabilities) {
  auto& session = *static_cast<Session*>(data);
  const bool hasKeyboard = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
  if (hasKeyboard && session.keyboard == nullptr) {
    session.keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(session.keyboard, &kKeyboardListener, &session);
  } else if (!hasKeyboard) {
    ReleaseKeyboard(session);
  }
  const bool hasPointer = (capabilities & WL_SEAT_CAPABILITY_POINTER) != 0;
  if (hasPointer && session.pointer == nullptr) {
    session.pointer = wl_seat_get_pointer(seat);
    wl_pointer_add_listener(session.pointer, &kPointerListener, &session);
  } else if (!hasPointer) {
    ReleasePointer(session);
  }
}

void OnSeatName(void*, wl_seat*, const char*) {}

const wl_seat_listener kSeatListener{OnCapabilities, OnSeatName};

}  // namespace

void WatchSeat(Session& session) {
  if (!session.xkb)
    session.xkb.reset(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
  wl_seat_add_listener(session.seat, &kSeatListener, &session);
}

void ReleaseSeat(Session& session) {
  ReleaseKeyboard(session);
  ReleasePointer(session);
  ReleaseClipboardDevices(session);
  Release(session.seat, kSeatRelease, wl_seat_release, wl_seat_destroy);
  session.seatName = 0;
}

}  // namespace tagomat::wayland
