// The picture's way to the server: one 900 x 700 image, filled from the
// surface and sent in bands of consecutive changed rows, each as wide as
// the pixels that changed in it.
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
  picture.clientData.assign(static_cast<std::size_t>(image->bytes_per_line) * kHeight, 0);
  image->data = picture.clientData.data();
  picture.image = image;
  picture.shared = false;
  return true;
}

void SendBand(Session& session, const ChangedBand& band) {
  PictureImage& picture = session.picture;
  GC gc = DefaultGC(session.display, session.screen);
  int windowRow = session.pictureTop + band.top;
  int windowColumn = session.pictureLeft + band.left;
  auto width = static_cast<unsigned>(band.width);
  auto height = static_cast<unsigned>(band.rowCount);
  if (picture.shared) {
    XShmPutImage(session.display, session.window, gc, picture.image, band.left, band.top,
                 windowColumn, windowRow, width, height, False);
  } else {
    XPutImage(session.display, session.window, gc, picture.image, band.left, band.top, windowColumn,
              windowRow, width, height);
  }
  ++session.imagesSent;
}

// Only the runs that differ are converted: the rest of each band already
// holds what the window shows, converted when it was sent.
void ConvertChangedRuns(Session& session, const DisplayState& state) {
  XImage* image = session.picture.image;
  auto* pixels = reinterpret_cast<std::uint8_t*>(image->data);
  const auto pixelBytes = static_cast<std::size_t>(BytesPerPixel(session.format));
  const auto rowBytes = static_cast<std::size_t>(image->bytes_per_line);
  for (const PixelRun& run : session.lastShown.RunsToConvert()) {
    const auto y = static_cast<std::size_t>(run.y);
    const auto left = static_cast<std::size_t>(run.left);
    ConvertRow(state.ScreenSurface.data() + y * kWidth + left, run.width, session.table,
               session.format, pixels + y * rowBytes + left * pixelBytes);
  }
}

}  // namespace

bool CreatePictureImage(Session& session) {
  if (!CreateSharedImage(session) && !CreateClientImage(session))
    return false;
  // Either image starts zeroed, the black of the copy as yet unshown.
  session.lastShown.PixelsHoldCopy();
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

int SendChangedRows(Session& session) {
  DisplayState& state = *session.shown;
  const std::vector<ChangedBand>& bands = session.lastShown.TakeChangedBands(state);
  if (bands.empty())
    return 0;
  // Built from the palette at every refresh that has anything to show.
  if (session.format.bitsPerPixel != 8)
    MakePixelTable(state.DisplayPalette, session.format, session.table);
  ConvertChangedRuns(session, state);
  for (const ChangedBand& band : bands)
    SendBand(session, band);
  return static_cast<int>(bands.size());
}

void ResendWholePicture(Session& session) {
  MarkAllRowsChanged(*session.shown);
  session.lastShown.ScreenLost();
}

}  // namespace tagomat::x11
