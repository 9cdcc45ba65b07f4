// The clipboard and the primary selection: Ctrl+C or Ctrl+Insert copies
// the latest identifier, a left click the text under the pointer, as in
// the X11 window. The window offers the text until another client takes
// the selection.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "control/base/unique_fd.h"
#include "display/core/copy_source.h"
#include "display/wayland/wayland_internal.h"

namespace tagomat::wayland {
namespace {

constexpr std::uint32_t kDataDeviceRelease = 2;

// The names a pasting client may ask for: the text is ASCII, the same bytes
// in each of them.
constexpr const char* kTextTypes[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING",
                                      "TEXT", "STRING"};

template <typename Ask>
std::string AskUnderDisplayLock(Ask ask) {
  std::lock_guard<std::mutex> lock(TheDriver().mutex);
  return ask();
}

// Hands the text to the pasting client, whatever it asked for: every type
// offered is the same bytes. The text is short and the pipe new, so one
// write takes it; a client that closed its end gets nothing.
void SendText(const Session& session, std::int32_t descriptor) {
  UniqueFd fd(descriptor);
  const std::string& text = session.clipboard.copied;
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(fd.get(), text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;
    written += static_cast<std::size_t>(n);
  }
}

void OnTarget(void*, wl_data_source*, const char*) {}
void OnSend(void* data, wl_data_source*, const char*, std::int32_t fd) {
  SendText(*static_cast<Session*>(data), fd);
}
// Another client took the clipboard.
void OnCancelled(void* data, wl_data_source* source) {
  auto& clipboard = static_cast<Session*>(data)->clipboard;
  if (clipboard.source == source)
    clipboard.source = nullptr;
  wl_data_source_destroy(source);
}
void OnDropPerformed(void*, wl_data_source*) {}
void OnDropFinished(void*, wl_data_source*) {}
void OnAction(void*, wl_data_source*, std::uint32_t) {}
const wl_data_source_listener kSourceListener{OnTarget,        OnSend,         OnCancelled,
                                              OnDropPerformed, OnDropFinished, OnAction};

void OnPrimarySend(void* data, zwp_primary_selection_source_v1*, const char*, std::int32_t fd) {
  SendText(*static_cast<Session*>(data), fd);
}
void OnPrimaryCancelled(void* data, zwp_primary_selection_source_v1* source) {
  auto& clipboard = static_cast<Session*>(data)->clipboard;
  if (clipboard.primarySource == source)
    clipboard.primarySource = nullptr;
  zwp_primary_selection_source_v1_destroy(source);
}
const zwp_primary_selection_source_v1_listener kPrimarySourceListener{OnPrimarySend,
                                                                      OnPrimaryCancelled};

// What other clients offer is never pasted here: each offer goes at once.
void OnDataOffer(void*, wl_data_device*, wl_data_offer* offer) {
  wl_data_offer_destroy(offer);
}
void OnDragEnter(void*, wl_data_device*, std::uint32_t, wl_surface*, wl_fixed_t, wl_fixed_t,
                 wl_data_offer*) {}
void OnDragLeave(void*, wl_data_device*) {}
void OnDragMotion(void*, wl_data_device*, std::uint32_t, wl_fixed_t, wl_fixed_t) {}
void OnDrop(void*, wl_data_device*) {}
void OnSelection(void*, wl_data_device*, wl_data_offer*) {}
const wl_data_device_listener kDeviceListener{OnDataOffer,  OnDragEnter, OnDragLeave,
                                              OnDragMotion, OnDrop,      OnSelection};

void OnPrimaryOffer(void*, zwp_primary_selection_device_v1*,
                    zwp_primary_selection_offer_v1* offer) {
  zwp_primary_selection_offer_v1_destroy(offer);
}
void OnPrimarySelection(void*, zwp_primary_selection_device_v1*, zwp_primary_selection_offer_v1*) {}
const zwp_primary_selection_device_v1_listener kPrimaryDeviceListener{OnPrimaryOffer,
                                                                      OnPrimarySelection};

// The seat's devices, made at the first copy: the seat and the managers
// may come in any order.
void EnsureDevices(Session& session) {
  Clipboard& clipboard = session.clipboard;
  if (session.seat == nullptr)
    return;
  if (clipboard.device == nullptr && clipboard.devices != nullptr) {
    clipboard.device = wl_data_device_manager_get_data_device(clipboard.devices, session.seat);
    wl_data_device_add_listener(clipboard.device, &kDeviceListener, &session);
  }
  if (clipboard.primaryDevice == nullptr && clipboard.primaryDevices != nullptr) {
    clipboard.primaryDevice =
        zwp_primary_selection_device_manager_v1_get_device(clipboard.primaryDevices, session.seat);
    zwp_primary_selection_device_v1_add_listener(clipboard.primaryDevice, &kPrimaryDeviceListener,
                                                 &session);
  }
}

void DropSources(Clipboard& clipboard) {
  if (clipboard.source != nullptr)
    wl_data_source_destroy(clipboard.source);
  clipboard.source = nullptr;
  if (clipboard.primarySource != nullptr)
    zwp_primary_selection_source_v1_destroy(clipboard.primarySource);
  clipboard.primarySource = nullptr;
}

// Makes the window the owner of both selections with the text, at the
// event that asked for the copy. Without a text (nothing shown there, no
// identifier yet) the selections stay as they are.
void TakeSelections(Session& session, std::string text, std::uint32_t serial) {
  if (text.empty())
    return;
  EnsureDevices(session);
  Clipboard& clipboard = session.clipboard;
  DropSources(clipboard);
  clipboard.copied = std::move(text);
  if (clipboard.device != nullptr) {
    clipboard.source = wl_data_device_manager_create_data_source(clipboard.devices);
    wl_data_source_add_listener(clipboard.source, &kSourceListener, &session);
    for (const char* type : kTextTypes)
      wl_data_source_offer(clipboard.source, type);
    wl_data_device_set_selection(clipboard.device, clipboard.source, serial);
  }
  if (clipboard.primaryDevice != nullptr) {
    clipboard.primarySource =
        zwp_primary_selection_device_manager_v1_create_source(clipboard.primaryDevices);
    zwp_primary_selection_source_v1_add_listener(clipboard.primarySource, &kPrimarySourceListener,
                                                 &session);
    for (const char* type : kTextTypes)
      zwp_primary_selection_source_v1_offer(clipboard.primarySource, type);
    zwp_primary_selection_device_v1_set_selection(clipboard.primaryDevice, clipboard.primarySource,
                                                  serial);
  }
}

}  // namespace

void CopyLatest(Session& session, std::uint32_t serial) {
  TakeSelections(session, AskUnderDisplayLock(LatestCopyText), serial);
}

void CopyAtPointer(Session& session, std::uint32_t serial) {
  int x = 0;
  int y = 0;
  if (!session.pointerIn || !PicturePixelAt(ShownPlace(session), wl_fixed_to_int(session.pointerX),
                                            wl_fixed_to_int(session.pointerY), x, y))
    return;
  TakeSelections(session, AskUnderDisplayLock([x, y] { return CopyTextAt(x, y); }), serial);
}

void ReleaseClipboardDevices(Session& session) {
  Clipboard& clipboard = session.clipboard;
  DropSources(clipboard);
  Release(clipboard.device, kDataDeviceRelease, wl_data_device_release, wl_data_device_destroy);
  if (clipboard.primaryDevice != nullptr)
    zwp_primary_selection_device_v1_destroy(clipboard.primaryDevice);
  clipboard.primaryDevice = nullptr;
}

void FreeClipboard(Session& session) {
  ReleaseClipboardDevices(session);
  Clipboard& clipboard = session.clipboard;
  if (clipboard.devices != nullptr)
    wl_data_device_manager_destroy(clipboard.devices);
  if (clipboard.primaryDevices != nullptr)
    zwp_primary_selection_device_manager_v1_destroy(clipboard.primaryDevices);
  clipboard = Clipboard{};
}

}  // namespace tagomat::wayland
