/*
 * Reads the program's window back through the X server and turns its pixels into lit cells and
 * history text. Connect has to succeed first, then FindWindow, which stores the window and its
 * visual; the picture reads need both, the switch to full screen only the window. The grid is
 * judged by single pixels at the cell centres, while the history is compared bit by bit with glyph
 * keys the constructor collects from the font. All sample positions come from the expected layout.
 */
#include "bench/e2e/window_probe.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <bit>
#include <cstring>
#include <thread>

#include "bench/e2e/identifiers.h"
#include "display/drawing/font.h"
#include "tests/support/expected_layout.h"
#include "tools/tag_frame.h"

namespace tagomat::bench {
namespace {

// Where the program draws, in window pixels: the centres of the cells and of
// the activity mark, and the top left of the first history entry.
namespace layout = test::layout;
constexpr int kCellCentreX = layout::CellLeft(0) + layout::kCellWidth / 2;
constexpr int kCellCentreY = layout::CellTop(0) + layout::kCellHeight / 2;
constexpr int kColumnPitch = layout::kColumnPitch;
constexpr int kRowPitch = layout::kRowPitch;
// One number serves as both x and y, as the mark is a square on the window's diagonal.
constexpr int kMarkCentre = (layout::kMarkFirst + layout::kMarkLast) / 2;
constexpr int kHistoryX = layout::TextLeft(layout::kHistoryColumn);
constexpr int kHistoryY = layout::TextTop(layout::EntryRow(1));
// Entries count from 1, so the distance between the first two tops gives the step for all.
constexpr int kHistoryPitch = layout::TextTop(layout::EntryRow(2)) - kHistoryY;
constexpr int kHistoryEntries = layout::kHistoryLength;
constexpr int kEntryLength = layout::kEntryLength;
constexpr int kCellSize = layout::kTextCell;

// A read of a window that went away must not end the measuring program, as
// Xlib's default handler would.
int NoteXError(Display*, XErrorEvent*) {
  // Xlib ignores this value. The failed call itself still returns null or zero, and the pixel
  // reads turn that into nullopt.
  return 0;
}

struct Colour {
  int red;
  int green;
  int blue;
};

// Scales one colour channel to 0..255 whatever its width. With mask 0xF800 a channel value of 10
// becomes 10 * 255 / 31 = 82. A zero mask has to leave early, as it would lead to a shift by the
// full word width and a division by zero.
int Channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0)
    return 0;
  unsigned long value = (pixel & mask) >> std::countr_zero(mask);
  unsigned long full = mask >> std::countr_zero(mask);
  return static_cast<int>(value * 255 / full);
}

// Lit cells are (85, 255, 85); a little slack lets 15- and 16-bit servers pass.
bool IsGreen(const Colour& colour) {
  return colour.green > 200 && colour.red < 150 && colour.blue < 150;
}

// ReadHistory takes every pixel that is not dark as ink, so an entry reads the same in any bright
// colour.
bool IsDark(const Colour& colour) {
  return colour.red < 40 && colour.green < 40 && colour.blue < 40;
}

// Packs the rows into one number, first row in the highest byte. The key holds eight rows; a ninth
// would push the first out.
std::uint64_t GlyphKey(const Glyph& glyph) {
  std::uint64_t key = 0;
  for (std::uint8_t row : glyph)
    key = key << 8 | row;
  return key;
}

}  // namespace

struct WindowProbe::Connection {
  Display* display = nullptr;
  Window window = 0;
  Visual* visual = nullptr;
  ~Connection() {
    if (display)
      XCloseDisplay(display);
  }
  Colour ColourOf(unsigned long pixel) const {
    return {Channel(pixel, visual->red_mask), Channel(pixel, visual->green_mask),
            Channel(pixel, visual->blue_mask)};
  }
};

bool ShowsIdentifier(const GridPicture& picture, const std::string& text) {
  if (text.size() != picture.litRows.size())
    return false;
  for (std::size_t column = 0; column < text.size(); ++column) {
    int value = HexDigitValue(text[column]);
    // Comparing the whole column rejects a second lit cell as well as a missing one. Digit 3 needs
    // bit 12 alone, 0x1000.
    if (value < 0 || picture.litRows[column] != (1u << (15 - value)))
      return false;
  }
  return true;
}

WindowProbe::WindowProbe() : m_x(std::make_unique<Connection>()) {
  static constexpr char kPrinted[] = "0123456789ABCDEF-";
  for (const char* c = kPrinted; *c; ++c) {
    std::uint64_t key = GlyphKey(GlyphTable[static_cast<unsigned char>(*c)]);
    // A blank glyph gets no entry, so a blank cell in the history makes ReadHistory return
    // nullopt.
    if (key != 0)
      m_glyphs.emplace(key, *c);
  }
  // emplace keeps the first of two equal keys, so a shared or blank picture leaves fewer than the
  // 17 printed characters.
  m_glyphsDistinct = m_glyphs.size() == std::strlen(kPrinted);
}

WindowProbe::~WindowProbe() = default;

bool WindowProbe::Connect(const std::string& displayName) {
  // The handler holds for the whole process, not just for this connection.
  XSetErrorHandler(&NoteXError);
  m_x->display = XOpenDisplay(displayName.c_str());
  return m_x->display != nullptr;
}

bool WindowProbe::FindWindow() {
  Display* display = m_x->display;
  Window root = DefaultRootWindow(display);
  Window rootReturn = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, root, &rootReturn, &parent, &children, &count))
    return false;
  Window named = 0;
  Window onlyViewable = 0;
  int viewable = 0;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    // A window may vanish after the query; its attributes then fail and it is skipped like an
    // unmapped one.
    if (!XGetWindowAttributes(display, children[i], &attributes) ||
        attributes.map_state != IsViewable)
      continue;
    ++viewable;
    onlyViewable = children[i];
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) && name) {
      // The search goes on after a match. XQueryTree lists children from bottom to top, so the
      // topmost window of that name wins.
      if (std::strcmp(name, "tagomat") == 0)
        named = children[i];
      XFree(name);
    }
  }
  if (children)
    XFree(children);
  // Without a named window, two viewable ones are ambiguous and count as none.
  m_x->window = named ? named : (viewable == 1 ? onlyViewable : 0);
  if (!m_x->window)
    return false;
  XWindowAttributes attributes;
  XGetWindowAttributes(display, m_x->window, &attributes);
  // ColourOf takes its channel masks from this visual.
  m_x->visual = attributes.visual;
  return true;
}

bool WindowProbe::SwitchToFullScreen(std::chrono::milliseconds limit) {
  Display* display = m_x->display;
  if (!m_x->window)
    return false;
  // Faked keys go to whichever window has the focus, so it is set, and given time to take effect,
  // before the first key.
  XSetInputFocus(display, m_x->window, RevertToPointerRoot, CurrentTime);
  XSync(display, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const KeyCode alt = XKeysymToKeycode(display, XK_Alt_L);
  const KeyCode enter = XKeysymToKeycode(display, XK_Return);
  // Alt goes down first and up last, so that Enter arrives with Alt held.
  XTestFakeKeyEvent(display, alt, True, 0);
  XTestFakeKeyEvent(display, enter, True, 0);
  XTestFakeKeyEvent(display, enter, False, 0);
  XTestFakeKeyEvent(display, alt, False, 0);
  XSync(display, False);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A limit of zero sends the keys but returns false without looking.
  while (std::chrono::steady_clock::now() < deadline) {
    XWindowAttributes window{};
    XWindowAttributes root{};
    if (XGetWindowAttributes(display, m_x->window, &window) &&
        XGetWindowAttributes(display, DefaultRootWindow(display), &root) &&
        window.override_redirect && window.map_state == IsViewable && window.width == root.width &&
        window.height == root.height)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::optional<std::uint32_t> WindowProbe::ReadPixel(int x, int y) {
  XImage* image = XGetImage(m_x->display, m_x->window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image)
    return std::nullopt;
  auto pixel = static_cast<std::uint32_t>(XGetPixel(image, 0, 0));
  XDestroyImage(image);
  return pixel;
}

std::optional<GridPicture> WindowProbe::ReadGrid() {
  GridPicture picture;
  // The mark and each column are separate requests, so a picture can mix two states if the program
  // draws in between.
  auto mark = ReadPixel(kMarkCentre, kMarkCentre);
  if (!mark)
    return std::nullopt;
  picture.markLit = IsGreen(m_x->ColourOf(*mark));
  // One strip per column through the centres of its sixteen cells.
  constexpr unsigned kStripHeight = (layout::kCellRows - 1) * kRowPitch + 1;
  for (int column = 0; column < layout::kColumns; ++column) {
    XImage* strip = XGetImage(m_x->display, m_x->window, kCellCentreX + kColumnPitch * column,
                              kCellCentreY, 1, kStripHeight, AllPlanes, ZPixmap);
    if (!strip)
      return std::nullopt;
    std::uint16_t lit = 0;
    for (int row = 0; row < layout::kCellRows; ++row)
      if (IsGreen(m_x->ColourOf(XGetPixel(strip, 0, kRowPitch * row))))
        lit = static_cast<std::uint16_t>(lit | 1u << row);
    picture.litRows[static_cast<std::size_t>(column)] = lit;
    XDestroyImage(strip);
  }
  return picture;
}

std::optional<std::vector<std::string>> WindowProbe::ReadHistory() {
  constexpr unsigned kWidth = kEntryLength * kCellSize;
  // The last entry adds only its cell height, not a full pitch.
  constexpr unsigned kHeight = (kHistoryEntries - 1) * kHistoryPitch + kCellSize;
  // One image holds all entries, so they come from the same moment on the server.
  XImage* image = XGetImage(m_x->display, m_x->window, kHistoryX, kHistoryY, kWidth, kHeight,
                            AllPlanes, ZPixmap);
  if (!image)
    return std::nullopt;
  std::vector<std::string> entries;
  bool readable = true;
  for (int entry = 0; entry < kHistoryEntries && readable; ++entry) {
    std::string text;
    for (int cell = 0; cell < kEntryLength && readable; ++cell) {
      Glyph glyph{};
      for (int row = 0; row < kCellSize; ++row)
        for (int column = 0; column < kCellSize; ++column) {
          unsigned long pixel =
              XGetPixel(image, cell * kCellSize + column, entry * kHistoryPitch + row);
          // The leftmost pixel goes to the highest bit, matching the font's rows, or no key would
          // be found.
          if (!IsDark(m_x->ColourOf(pixel)))
            glyph[static_cast<std::size_t>(row)] |= static_cast<std::uint8_t>(0x80 >> column);
        }
      auto found = m_glyphs.find(GlyphKey(glyph));
      // The first unknown cell ends both outer loops. The partial text is still pushed, but the
      // whole list is dropped after the image is freed.
      readable = found != m_glyphs.end();
      if (readable)
        text += found->second;
    }
    entries.push_back(text);
  }
  XDestroyImage(image);
  if (!readable)
    return std::nullopt;
  return entries;
}

}  // namespace tagomat::bench
