// What the drawing layer and the presentation drivers share: the surface, its
// changed-row flags, the palette, the drawing state and the key flag.
// Internal to the display module.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "display/core/colours.h"
#include "display/core/drawing_log.h"

namespace tagomat {

struct Rgb {
  std::uint8_t red;
  std::uint8_t green;
  std::uint8_t blue;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

using Palette = std::array<Rgb, 256>;

// The IBM VGA 256-colour mode's default palette in 8-bit components.
const Palette& DefaultPalette();

// Inclusive pixel rectangle.
struct PixelRect {
  int left;
  int top;
  int right;
  int bottom;
};

struct DrawingState {
  unsigned foreground = kWhite;
  unsigned background = kBlack;
  PixelRect clip{0, 0, -1, -1};
};

// Bytes from calloc, which the system hands out zeroed: a surface of them is
// all colour 0 without being written, and its pages that stay black never
// become resident.
struct ZeroedByteAllocator {
  using value_type = std::uint8_t;
  // The standard allocator interface names this member rebind.
  template <class U>
  struct rebind {  // NOLINT(readability-identifier-naming)
    static_assert(std::is_same_v<U, std::uint8_t>, "made for bytes only");
    using other = ZeroedByteAllocator;
  };
  ZeroedByteAllocator() = default;
  std::uint8_t* allocate(std::size_t count) {
    void* bytes = std::calloc(count, 1);
    if (bytes == nullptr)
      throw std::bad_alloc();
    return static_cast<std::uint8_t*>(bytes);
  }
  void deallocate(std::uint8_t* bytes, std::size_t) noexcept { std::free(bytes); }
  // A byte made without a value is 0: read, and written only when it is not
  // (reused capacity), so a fresh page is never touched.
  template <class... Args>
  void construct(std::uint8_t* byte, Args&&... args) {
    if constexpr (sizeof...(Args) == 0) {
      if (*byte != 0)
        *byte = 0;
    } else {
      ::new (static_cast<void*>(byte)) std::uint8_t(std::forward<Args>(args)...);
    }
  }
  friend bool operator==(const ZeroedByteAllocator&, const ZeroedByteAllocator&) = default;
};
using SurfaceBytes = std::vector<std::uint8_t, ZeroedByteAllocator>;

struct DisplayState {
  bool open = false;
  int width = 0;
  int height = 0;
  int rowLength = 0;                      // bytes per surface row
  SurfaceBytes ScreenSurface;             // row after row from the top
  std::vector<std::uint8_t> ChangedRows;  // one flag per pixel row, non-zero = changed
  // Beside each flag, where in the row: bit t for pixels 64t to 64t + 63. A
  // marked row whose bits are all clear counts as changed all along.
  std::vector<std::uint64_t> ChangedSpans;
  Palette DisplayPalette{};
  DrawingState drawing;
  bool KeyArrived = false;  // under the display lock only
  // What DrawBox and the text drew, for a presentation that asked for it;
  // what the log takes is not marked in ChangedRows.
  DrawingLog Log;
  // Goes up whenever pixels change other than through DrawBox and the text
  // cells: a surface made anew, a scroll, an unlock that marks rows it was
  // told of. A picture that remembers what it drew trusts the memory while
  // this stays the same.
  unsigned long Epoch = 0;

  // The first pixel of surface row y.
  std::uint8_t* Row(int y) {
    return ScreenSurface.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(rowLength);
  }
};

// The one display of the process.
DisplayState& TheDisplay();

// Marks every row changed; call under the display lock.
void MarkAllRowsChanged(DisplayState& display);

inline constexpr int kSpanPixels = 64;  // pixels of a row per bit of ChangedSpans

// Marks pixels left..right of row y changed, both included: the row's flag
// and the bits of its span. Call under the display lock.
inline void MarkChangedSpan(DisplayState& display, int y, int left, int right) {
  const auto row = static_cast<std::size_t>(y);
  display.ChangedRows[row] = 1;
  if (row >= display.ChangedSpans.size())
    return;
  const int first = left / kSpanPixels;
  const int last = right / kSpanPixels;
  if (last >= 64) {
    display.ChangedSpans[row] = ~std::uint64_t{0};
    return;
  }
  const std::uint64_t upTo = last == 63 ? ~std::uint64_t{0} : (std::uint64_t{1} << (last + 1)) - 1;
  display.ChangedSpans[row] |= upTo & ~((std::uint64_t{1} << first) - 1);
}

// The title from an executable's path: the part after the last slash, cut at
// its last dot, at most 126 bytes of the path considered.
std::string TitleFromExecutablePath(std::string_view path);

// Worked out once per process from /proc/<pid>/exe.
const std::string& WindowTitle();

}  // namespace tagomat
