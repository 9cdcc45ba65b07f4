// The image through which pieces of many colours reach the server's copy of
// the picture: shared memory with a local server that offers it, client
// memory otherwise.
#include <sys/ipc.h>
#include <sys/shm.h>

#include "display/x11/x11_internal.h"

namespace tagomat::x11 {
namespace {

// Set by the temporary handler while the shared segment is offered to the
// server; read on the same thread right after the XSync that reports it.
bool g_attachRefused = false;

int NoteAttachRefused(Display*, XErrorEvent*) {
  g_attachRefused = true;
  return 0;
}

bool CreateSharedImage(Session& session) {
  // Asked of the server first: libXext complains on stderr when an
  // extension it is used for is missing.
  int opcode = 0;
  int eventBase = 0;
  int errorBase = 0;
  if (!session.local ||
      !XQueryExtension(session.display, "MIT-SHM", &opcode, &eventBase, &errorBase) ||
      !XShmQueryExtension(session.display))
    return false;
  PictureImage& picture = session.picture;
  picture.segment = XShmSegmentInfo{};
  XImage* image =
      XShmCreateImage(session.display, session.visual, static_cast<unsigned>(session.depth),
                      ZPixmap, nullptr, &picture.segment, kWidth, kHeight);
  if (!image)
    return false;
  auto bytes = static_cast<std::size_t>(image->bytes_per_line) * kHeight;
  picture.segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (picture.segment.shmid < 0) {
    XDestroyImage(image);
    return false;
  }
  void* memory = shmat(picture.segment.shmid, nullptr, 0);
  if (memory == reinterpret_cast<void*>(-1)) {
    shmctl(picture.segment.shmid, IPC_RMID, nullptr);
    XDestroyImage(image);
    return false;
  }
  picture.segment.shmaddr = image->data = static_cast<char*>(memory);
  picture.segment.readOnly = False;

  // A server on this machine may still refuse the segment (another user,
  // another IPC namespace); its error must not end the process.
  g_attachRefused = false;
  XErrorHandler previous = XSetErrorHandler(NoteAttachRefused);
  Status attached = XShmAttach(session.display, &picture.segment);
  XSync(session.display, False);
  XSetErrorHandler(previous);
  // Marked for removal at once: the segment goes when both sides detach,
  // even if this process dies.
  shmctl(picture.segment.shmid, IPC_RMID, nullptr);
  if (!attached || g_attachRefused) {
    shmdt(picture.segment.shmaddr);
    image->data = nullptr;
    XDestroyImage(image);
    picture.segment = XShmSegmentInfo{};
    return false;
  }
  picture.image = image;
  picture.shared = true;
  return true;
}

bool CreateClientImage(Session& session) {
  int pad = session.bitsPerPixel == 8 ? 8 : 32;
  XImage* image =
      XCreateImage(session.display, session.visual, static_cast<unsigned>(session.depth), ZPixmap,
                   0, nullptr, kWidth, kHeight, pad, 0);
  if (!image)
    return false;
  // Rows are converted in this host's order; Xlib swaps them for a server
  // of the other order.
  image->byte_order = LSBFirst;
  PictureImage& picture = session.picture;
  picture.clientData.reset(static_cast<char*>(
      std::calloc(static_cast<std::size_t>(image->bytes_per_line) * kHeight, 1)));
  if (!picture.clientData) {
    XDestroyImage(image);
    return false;
  }
  image->data = picture.clientData.get();
  picture.image = image;
  picture.shared = false;
  return true;
}

}  // namespace

bool CreatePictureImage(Session& session) {
  if (!CreateSharedImage(session) && !CreateClientImage(session))
    return false;
  return true;
}

void FreePictureImage(Session& session) {
  PictureImage& picture = session.picture;
  if (!picture.image)
    return;
  if (picture.shared) {
    XShmDetach(session.display, &picture.segment);
    XSync(session.display, False);
    shmdt(picture.segment.shmaddr);
  }
  // The pixels are not Xlib's to free.
  picture.image->data = nullptr;
  XDestroyImage(picture.image);
  picture = PictureImage{};
}

void ResendWholePicture(Session& session) {
  const PicturePlace& place = ShownPlace(session);
  CopyToWindow(session, place.left, place.top, place.width, place.height);
}

}  // namespace tagomat::x11
