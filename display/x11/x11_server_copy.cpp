#include "display/x11/x11_server_copy.h"

#include <X11/extensions/XShm.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "display/font.h"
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

constexpr int kCellSize = 8;  // pixels of a text cell each way
// Drawing requests up to this many bytes go out in one write with the
// copies: less than any server reads at once.
constexpr std::size_t kOneWriteBytes = 2048;

unsigned char ReversedBits(unsigned char bits) {
  unsigned char reversed = 0;
  for (int i = 0; i < 8; ++i)
    reversed = static_cast<unsigned char>(reversed | (((bits >> i) & 1u) << (7 - i)));
  return reversed;
}

unsigned Extent(int first, int last) {
  return static_cast<unsigned>(last - first + 1);
}

void Fill(Session& session, const RegionPiece& piece) {
  const unsigned long pixel = PixelOf(session, piece.colours[0]);
  UseColours(session, pixel, session.server.coloursKnown ? session.server.background : pixel);
  const PixelRect& r = piece.rect;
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

// One bit a pixel, set where the piece has its first colour: the server
// paints set bits in the foreground and the others in the background.
void DrawBitmap(Session& session, const RegionPiece& piece) {
  const PixelRect& r = piece.rect;
  const int width = r.right - r.left + 1;
  const int height = r.bottom - r.top + 1;
  const int stride = (width + 31) / 32 * 4;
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
  XImage* image = XCreateImage(session.display, session.visual, 1, XYBitmap, 0,
                               reinterpret_cast<char*>(bits.data()), static_cast<unsigned>(width),
                               static_cast<unsigned>(height), 32, stride);
  if (image == nullptr)
    return;
  // Built in this order; Xlib reorders the bits for a server of the other.
  image->byte_order = LSBFirst;
  image->bitmap_bit_order = LSBFirst;
  UseColours(session, PixelOf(session, piece.colours[0]), PixelOf(session, piece.colours[1]));
  XPutImage(session.display, session.server.pixmap, session.server.gc, image, 0, 0, r.left, r.top,
            static_cast<unsigned>(width), static_cast<unsigned>(height));
  image->data = nullptr;  // the bits are ours
  XDestroyImage(image);
}

// Many colours: the pixels themselves, converted into the picture's image.
void DrawPixels(Session& session, const RegionPiece& piece) {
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
}

void DrawPiece(Session& session, const RegionPiece& piece) {
  switch (piece.colourCount) {
    case 1:
      Fill(session, piece);
      break;
    case 2:
      DrawBitmap(session, piece);
      break;
    default:
      DrawPixels(session, piece);
      break;
  }
}

// The font as a bitmap in the X order: the leftmost pixel in the lowest bit.
bool CreateGlyphs(Session& session) {
  std::array<char, 256 * 8> bits{};
  for (std::size_t character = 0; character < 256; ++character) {
    for (std::size_t j = 0; j < 8; ++j) {
      bits[character * 8 + j] = static_cast<char>(ReversedBits(GlyphTable[character][j]));
    }
  }
  session.server.glyphs = XCreateBitmapFromData(session.display, session.window, bits.data(), 8,
                                                static_cast<unsigned>(bits.size()));
  return session.server.glyphs != 0;
}

// Request bytes of one operation, to tell a small refresh from a large one.
constexpr std::size_t kFillBytes = 20;
constexpr std::size_t kCopyPlaneBytes = 32;

std::size_t Repeat(Session& session, const DrawingOperation& operation) {
  ServerCopy& copy = session.server;
  const int width = operation.right - operation.left + 1;
  const int height = operation.bottom - operation.top + 1;
  if (operation.kind == DrawingOperation::Kind::Fill) {
    const unsigned long pixel = PixelOf(session, operation.colour);
    UseColours(session, pixel, copy.coloursKnown ? copy.background : pixel);
    XFillRectangle(session.display, copy.pixmap, copy.gc, operation.left, operation.top,
                   static_cast<unsigned>(width), static_cast<unsigned>(height));
    return kFillBytes;
  }
  UseColours(session, PixelOf(session, operation.colour), PixelOf(session, operation.background));
  XCopyPlane(session.display, copy.glyphs, copy.pixmap, copy.gc, 0, 8 * operation.character,
             static_cast<unsigned>(width), static_cast<unsigned>(height), operation.left,
             operation.top, 1);
  return kCopyPlaneBytes;
}

}  // namespace

bool CreateServerCopy(Session& session) {
  ServerCopy& copy = session.server;
  copy.pixmap = XCreatePixmap(session.display, session.window, kWidth, kHeight,
                              static_cast<unsigned>(session.depth));
  if (copy.pixmap == 0)
    return false;
  XGCValues values{};
  values.graphics_exposures = False;
  copy.gc = XCreateGC(session.display, copy.pixmap, GCGraphicsExposures, &values);
  if (copy.gc == nullptr || !CreateGlyphs(session))
    return false;
  copy.coloursKnown = false;
  MakePixelTable(session.palette, session.format, session.table);
  UseColours(session, PixelOf(session, 0), PixelOf(session, 0));
  XFillRectangle(session.display, copy.pixmap, copy.gc, 0, 0, kWidth, kHeight);
  // The copy of what is shown starts at colour 0 too.
  session.lastShown.PixelsHoldCopy();
  return true;
}

void FreeServerCopy(Session& session) {
  ServerCopy& copy = session.server;
  if (copy.gc != nullptr)
    XFreeGC(session.display, copy.gc);
  if (copy.pixmap != 0)
    XFreePixmap(session.display, copy.pixmap);
  if (copy.glyphs != 0)
    XFreePixmap(session.display, copy.glyphs);
  copy = ServerCopy{};
}

int DrawChanges(Session& session) {
  ServerCopy& copy = session.server;
  if (copy.pixmap == 0)
    return 0;
  copy.copies.clear();
  std::size_t drawnBytes = 0;
  for (const DrawingOperation& operation : session.operations) {
    drawnBytes += Repeat(session, operation);
    copy.copies.push_back(
        PixelRect{operation.left, operation.top, operation.right, operation.bottom});
  }
  JoinRuns(session.lastShown.RunsToConvert(), copy.regions);
  copy.pieces.clear();
  for (const PixelRect& region : copy.regions)
    SplitByColours(session.lastShown.Pixels(), session.lastShown.Width(), region, copy.pieces);
  for (const RegionPiece& piece : copy.pieces)
    DrawPiece(session, piece);
  copy.copies.insert(copy.copies.end(), copy.regions.begin(), copy.regions.end());
  if (copy.copies.empty())
    return 0;
  // Copies far apart stay apart; the rows of a list, a text row apart, go
  // as one.
  JoinNearRects(copy.copies, kCellSize);
  // Every change is in the pixmap before the first reaches the window, and
  // the copies leave together: in one write, which the server reads and
  // carries out before it turns to another client, such as one reading
  // the window back. A few fills and cells go in that write too.
  if (!copy.pieces.empty() || drawnBytes > kOneWriteBytes)
    XFlush(session.display);
  for (const PixelRect& r : copy.copies) {
    XCopyArea(session.display, copy.pixmap, session.window, copy.gc, r.left, r.top,
              Extent(r.left, r.right), Extent(r.top, r.bottom), session.pictureLeft + r.left,
              session.pictureTop + r.top);
  }
  session.imagesSent += copy.copies.size();
  return static_cast<int>(copy.copies.size());
}

void CopyToWindow(Session& session, int x, int y, int width, int height) {
  ServerCopy& copy = session.server;
  if (copy.pixmap == 0)
    return;
  // The rectangle is in window coordinates; the picture may stand off the
  // window's corner in full screen.
  const int left = std::max(x - session.pictureLeft, 0);
  const int top = std::max(y - session.pictureTop, 0);
  const int right = std::min(x - session.pictureLeft + width, kWidth);
  const int bottom = std::min(y - session.pictureTop + height, kHeight);
  if (right <= left || bottom <= top)
    return;
  XCopyArea(session.display, copy.pixmap, session.window, copy.gc, left, top,
            static_cast<unsigned>(right - left), static_cast<unsigned>(bottom - top),
            session.pictureLeft + left, session.pictureTop + top);
}

}  // namespace tagomat::x11
