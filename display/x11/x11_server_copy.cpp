#include "display/x11/x11_server_copy.h"

#include <X11/extensions/XShm.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "display/drawing/font.h"
#include "display/drawing/text.h"
#include "display/x11/x11_internal.h"

namespace tagomat::x11 {
namespace {

unsigned long PixelOf(const Session& session, std::uint8_t index) {
  return session.table.pixel[index];
}

void UseColours(Session& session, unsigned long foreground, unsigned long background) {
  ServerCopy& copy = session.server;
  if (!copy.coloursKnown || copy.foreground != foreground)
    XSetForeground(session.display, copy.gc, foreground);
  if (!copy.coloursKnown || copy.background != background)
    XSetBackground(session.display, copy.gc, background);
  copy.foreground = foreground;
  copy.background = background;
  copy.coloursKnown = true;
}

// Bytes of the requests, to tell a refresh that fits in one write.
constexpr std::size_t kFillBytes = 20;
constexpr std::size_t kImageRequestBytes = 24;
constexpr std::size_t kCopyBytes = 28;
constexpr std::size_t kComposeBytes = 36;
// Drawing and copies up to this many bytes leave in one write, well inside
// Xlib's output buffer, which would send a part on its own when full.
constexpr std::size_t kOneWriteBytes = 8192;

// Each byte with its bits in the other order: the font's leftmost pixel is
// bit 7, a bitmap's the lowest bit. Made once, not for every glyph row sent.
constexpr std::array<std::uint8_t, 256> ReversedBytes() {
  std::array<std::uint8_t, 256> reversed{};
  for (unsigned bits = 0; bits < 256; ++bits) {
    for (unsigned i = 0; i < 8; ++i) {
      if ((bits >> i) & 1u)
        reversed[bits] = static_cast<std::uint8_t>(reversed[bits] | (1u << (7 - i)));
    }
  }
  return reversed;
}
constexpr std::array<std::uint8_t, 256> kReversedBits = ReversedBytes();

unsigned Extent(int first, int last) {
  return static_cast<unsigned>(last - first + 1);
}

void Fill(Session& session, const PixelRect& r, std::uint8_t colour) {
  const unsigned long pixel = PixelOf(session, colour);
  UseColours(session, pixel, session.server.coloursKnown ? session.server.background : pixel);
  XFillRectangle(session.display, session.server.pixmap, session.server.gc, r.left, r.top,
                 Extent(r.left, r.right), Extent(r.top, r.bottom));
}

// Sets bit i of out (lowest bit first) where pixel i has the colour, eight
// pixels a step: a byte of the word that equals the colour turns into its
// top bit, and one multiplication gathers the eight top bits into a byte.
void SetBitsOfColour(const std::uint8_t* row, int width, std::uint8_t colour, std::uint8_t* out) {
  static_assert(std::endian::native == std::endian::little, "pixel i is byte i of the word");
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
  const std::uint64_t splat = 0x0101010101010101u * colour;
  int i = 0;
  for (; i + 8 <= width; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, row + i, sizeof word);
    word ^= splat;
    const std::uint64_t equal = ~(((word & kLow7) + kLow7) | word | kLow7);
    out[i >> 3] = static_cast<std::uint8_t>(((equal >> 7) * 0x0102040810204080u) >> 56);
  }
  for (; i < width; ++i) {
    if (row[i] == colour)
      out[i >> 3] = static_cast<std::uint8_t>(out[i >> 3] | (1u << (i & 7)));
  }
}

// Puts session.server.bits, stride bytes a row, as a bitmap into the
// pixmap: set bits in the foreground, the others in the background. The
// request's bytes.
std::size_t PutBitmap(Session& session, const PixelRect& r, int stride, std::uint8_t foreground,
                      std::uint8_t background) {
  const int width = r.right - r.left + 1;
  const int height = r.bottom - r.top + 1;
  std::vector<std::uint8_t>& bits = session.server.bits;
  XImage* image = XCreateImage(session.display, session.visual, 1, XYBitmap, 0,
                               reinterpret_cast<char*>(bits.data()), static_cast<unsigned>(width),
                               static_cast<unsigned>(height), 32, stride);
  if (image == nullptr)
    return 0;
  // Built in this order; Xlib reorders the bits for a server of the other.
  image->byte_order = LSBFirst;
  image->bitmap_bit_order = LSBFirst;
  UseColours(session, PixelOf(session, foreground), PixelOf(session, background));
  XPutImage(session.display, session.server.pixmap, session.server.gc, image, 0, 0, r.left, r.top,
            static_cast<unsigned>(width), static_cast<unsigned>(height));
  image->data = nullptr;  // the bits are ours
  XDestroyImage(image);
  return kImageRequestBytes + static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
}

int BitmapStride(int width) {
  return (width + 31) / 32 * 4;
}

// One bit a pixel, set where the piece has its first colour.
std::size_t DrawBitmap(Session& session, const RegionPiece& piece) {
  const PixelRect& r = piece.rect;
  const int width = r.right - r.left + 1;
  const int height = r.bottom - r.top + 1;
  const int stride = BitmapStride(width);
  std::vector<std::uint8_t>& bits = session.server.bits;
  bits.assign(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height), 0);
  const std::uint8_t* pixels = session.lastShown.Pixels();
  const int pictureWidth = session.lastShown.Width();
  for (int j = 0; j < height; ++j) {
    const std::uint8_t* row =
        pixels + static_cast<std::ptrdiff_t>(r.top + j) * pictureWidth + r.left;
    SetBitsOfColour(row, width, piece.colours[0],
                    bits.data() + static_cast<std::ptrdiff_t>(j) * stride);
  }
  return PutBitmap(session, r, stride, piece.colours[0], piece.colours[1]);
}

// Many colours: the pixels themselves, converted into the picture's image.
std::size_t DrawPixels(Session& session, const RegionPiece& piece) {
  const PixelRect& r = piece.rect;
  XImage* image = session.picture.image;
  auto* out = reinterpret_cast<std::uint8_t*>(image->data);
  const auto pixelBytes = static_cast<std::size_t>(BytesPerPixel(session.format));
  const auto rowBytes = static_cast<std::size_t>(image->bytes_per_line);
  const std::uint8_t* pixels = session.lastShown.Pixels();
  const auto pictureWidth = static_cast<std::size_t>(session.lastShown.Width());
  for (int y = r.top; y <= r.bottom; ++y) {
    const auto row = static_cast<std::size_t>(y);
    const auto left = static_cast<std::size_t>(r.left);
    ConvertRow(pixels + row * pictureWidth + left, r.right - r.left + 1, session.table,
               session.format, out + row * rowBytes + left * pixelBytes);
  }
  const unsigned width = Extent(r.left, r.right);
  const unsigned height = Extent(r.top, r.bottom);
  if (session.picture.shared) {
    XShmPutImage(session.display, session.server.pixmap, session.server.gc, image, r.left, r.top,
                 r.left, r.top, width, height, False);
    session.server.sharedImageBusy = true;
  } else {
    XPutImage(session.display, session.server.pixmap, session.server.gc, image, r.left, r.top,
              r.left, r.top, width, height);
  }
  return kImageRequestBytes + pixelBytes * width * height;
}

std::size_t DrawPiece(Session& session, const RegionPiece& piece) {
  switch (piece.colourCount) {
    case 1:
      Fill(session, piece.rect, piece.colours[0]);
      return kFillBytes;
    case 2:
      return DrawBitmap(session, piece);
    default:
      return DrawPixels(session, piece);
  }
}

bool SameTextRun(const DrawingOperation& a, const DrawingOperation& b) {
  return b.kind == DrawingOperation::Kind::TextCell && b.top == a.top && b.left == a.right + 1 &&
         b.bottom == a.bottom && b.colour == a.colour && b.background == a.background;
}

// Text cells side by side in one pair of colours, from operations first to
// last, as one bitmap made from the font: a cell's glyph row is one byte of
// it, the leftmost pixel in the lowest bit.
std::size_t DrawTextRun(Session& session, const DrawingOperation* first,
                        const DrawingOperation* last) {
  const int cells = static_cast<int>(last - first) + 1;
  const int stride = BitmapStride(cells * kCellSize);
  std::vector<std::uint8_t>& bits = session.server.bits;
  bits.assign(static_cast<std::size_t>(stride) * kCellSize, 0);
  for (int cell = 0; cell < cells; ++cell) {
    const Glyph& glyph = GlyphTable[first[cell].character];
    for (int j = 0; j < kCellSize; ++j)
      bits[static_cast<std::size_t>(j * stride + cell)] =
          kReversedBits[glyph[static_cast<std::size_t>(j)]];
  }
  const PixelRect r{first->left, first->top, last->right, last->bottom};
  return PutBitmap(session, r, stride, first->colour, first->background);
}

// Repeats the logged operations on the pixmap, a line of text at a time,
// and notes what they drew to copy to the window. The requests' bytes.
std::size_t Repeat(Session& session, const std::vector<DrawingOperation>& operations) {
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < operations.size();) {
    const DrawingOperation& operation = operations[i];
    std::size_t end = i + 1;
    if (operation.kind == DrawingOperation::Kind::Fill) {
      const PixelRect r{operation.left, operation.top, operation.right, operation.bottom};
      Fill(session, r, operation.colour);
      bytes += kFillBytes;
    } else {
      while (end < operations.size() && SameTextRun(operations[end - 1], operations[end]))
        ++end;
      bytes += DrawTextRun(session, &operation, &operations[end - 1]);
    }
    session.server.copies.push_back(PixelRect{
        operation.left, operation.top, operations[end - 1].right, operations[end - 1].bottom});
    i = end;
  }
  return bytes;
}

// Sets the source's transform, which maps window pixels to picture ones,
// and its filter for the scale: sharp blocks at a whole factor, smooth
// otherwise.
void UseScale(Session& session, const PicturePlace& place) {
  ServerCopy& copy = session.server;
  if (copy.scaleNumerator == place.scaleNumerator &&
      copy.scaleDenominator == place.scaleDenominator)
    return;
  XTransform transform{};
  const XFixed inverse =
      XDoubleToFixed(static_cast<double>(place.scaleDenominator) / place.scaleNumerator);
  transform.matrix[0][0] = transform.matrix[1][1] = inverse;
  transform.matrix[2][2] = XDoubleToFixed(1);
  XRenderSetPictureTransform(session.display, copy.source, &transform);
  XRenderSetPictureFilter(session.display, copy.source,
                          place.whole() ? FilterNearest : FilterBilinear, nullptr, 0);
  copy.scaleNumerator = place.scaleNumerator;
  copy.scaleDenominator = place.scaleDenominator;
}

// The window's part of a scaled picture, made by the server from the pixmap.
void Compose(Session& session, const PicturePlace& place, const AreaRect& area) {
  ServerCopy& copy = session.server;
  if (area.width <= 0 || area.height <= 0 || copy.source == 0)
    return;
  UseScale(session, place);
  XRenderComposite(session.display, PictOpSrc, copy.source, None, copy.target, area.x - place.left,
                   area.y - place.top, 0, 0, area.x, area.y, static_cast<unsigned>(area.width),
                   static_cast<unsigned>(area.height));
}

// Picture pixels r to the window: copied as they are at the picture's own
// size, scaled by the server otherwise.
void ShowOnWindow(Session& session, const PicturePlace& place, const PixelRect& r) {
  if (!place.unscaled()) {
    Compose(session, place, ShownRect(place, r.left, r.top, r.right, r.bottom));
    return;
  }
  XCopyArea(session.display, session.server.pixmap, session.window, session.server.gc, r.left,
            r.top, Extent(r.left, r.right), Extent(r.top, r.bottom), place.left + r.left,
            place.top + r.top);
}

}  // namespace

bool ServerCanScale(Session& session) {
  // Asked of the server first: libXrender complains on stderr when an
  // extension it is used for is missing.
  int opcode = 0;
  int eventBase = 0;
  int errorBase = 0;
  int major = 0;
  int minor = 0;
  if (!XQueryExtension(session.display, "RENDER", &opcode, &eventBase, &errorBase) ||
      !XRenderQueryExtension(session.display, &eventBase, &errorBase) ||
      !XRenderQueryVersion(session.display, &major, &minor) || (major == 0 && minor < 6))
    return false;
  const int visualClass = session.visual->c_class;
  return (visualClass == TrueColor || visualClass == DirectColor) &&
         XRenderFindVisualFormat(session.display, session.visual) != nullptr;
}

bool CreateServerCopy(Session& session) {
  ServerCopy& copy = session.server;
  copy.pixmap = XCreatePixmap(session.display, session.window, kWidth, kHeight,
                              static_cast<unsigned>(session.depth));
  if (copy.pixmap == 0)
    return false;
  XGCValues values{};
  values.graphics_exposures = False;
  copy.gc = XCreateGC(session.display, copy.pixmap, GCGraphicsExposures, &values);
  if (copy.gc == nullptr)
    return false;
  copy.coloursKnown = false;
  MakePixelTable(session.palette, session.format, session.table);
  UseColours(session, PixelOf(session, 0), PixelOf(session, 0));
  XFillRectangle(session.display, copy.pixmap, copy.gc, 0, 0, kWidth, kHeight);
  // The copy of what is shown starts at colour 0 too.
  session.lastShown.PixelsHoldCopy();
  if (!session.canScale)
    return true;
  XRenderPictFormat* format = XRenderFindVisualFormat(session.display, session.visual);
  // Beyond its edges the picture goes on as its edge pixels, which the
  // smooth filter mixes in there, rather than as black.
  XRenderPictureAttributes attributes{};
  attributes.repeat = RepeatPad;
  copy.source = XRenderCreatePicture(session.display, copy.pixmap, format, CPRepeat, &attributes);
  copy.target = XRenderCreatePicture(session.display, session.window, format, 0, nullptr);
  return copy.source != 0 && copy.target != 0;
}

void FreeServerCopy(Session& session) {
  ServerCopy& copy = session.server;
  if (copy.target != 0)
    XRenderFreePicture(session.display, copy.target);
  if (copy.source != 0)
    XRenderFreePicture(session.display, copy.source);
  if (copy.gc != nullptr)
    XFreeGC(session.display, copy.gc);
  if (copy.pixmap != 0)
    XFreePixmap(session.display, copy.pixmap);
  copy = ServerCopy{};
}

int DrawChanges(Session& session) {
  ServerCopy& copy = session.server;
  if (copy.pixmap == 0)
    return 0;
  copy.copies.clear();
  std::size_t drawnBytes = Repeat(session, session.operations);
  JoinRuns(session.lastShown.RunsToConvert(), copy.regions);
  copy.pieces.clear();
  for (const PixelRect& region : copy.regions)
    SplitByColours(session.lastShown.Pixels(), session.lastShown.Width(), region, copy.pieces);
  for (const RegionPiece& piece : copy.pieces)
    drawnBytes += DrawPiece(session, piece);
  copy.copies.insert(copy.copies.end(), copy.regions.begin(), copy.regions.end());
  if (copy.copies.empty())
    return 0;
  // Copies far apart stay apart; the lines of a list, a text row apart, go
  // as one.
  JoinNearRects(copy.copies, kCellSize);
  // Every change is in the pixmap before the first reaches the window, and
  // the copies leave together in one write, which the server reads and
  // carries out before it turns to another client, such as one reading the
  // window back. Drawing that fits goes in the same write.
  const PicturePlace& place = ShownPlace(session);
  const std::size_t showBytes = place.unscaled() ? kCopyBytes : kComposeBytes;
  if (drawnBytes + showBytes * copy.copies.size() > kOneWriteBytes)
    XFlush(session.display);
  for (const PixelRect& r : copy.copies)
    ShowOnWindow(session, place, r);
  session.imagesSent += copy.copies.size();
  return static_cast<int>(copy.copies.size());
}

void CopyToWindow(Session& session, int x, int y, int width, int height) {
  if (session.server.pixmap == 0)
    return;
  // The rectangle is in window coordinates; the picture may stand off the
  // window's corner in full screen.
  const PicturePlace& place = ShownPlace(session);
  const int left = std::max(x, place.left);
  const int top = std::max(y, place.top);
  const int right = std::min(x + width, place.left + place.width);
  const int bottom = std::min(y + height, place.top + place.height);
  if (right <= left || bottom <= top)
    return;
  if (!place.unscaled()) {
    Compose(session, place, AreaRect{left, top, right - left, bottom - top});
    return;
  }
  ShowOnWindow(session, place,
               PixelRect{left - place.left, top - place.top, right - 1 - place.left,
                         bottom - 1 - place.top});
}

}  // namespace tagomat::x11
