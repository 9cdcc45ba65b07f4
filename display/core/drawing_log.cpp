#include "display/core/drawing_log.h"

#include <algorithm>
#include <array>
#include <bit>

namespace tagomat {
namespace {

// The later rectangles remembered: at most 2^kMostBits, several frames'
// worth, each found within a few places of where its key points.
constexpr int kMostBits = 12;
constexpr int kFewestBits = 6;
constexpr std::size_t kMostProbes = 8;

// The rectangle as one word, never 0 (right and bottom are never -1 + 1 = 0
// together with the rest).
std::uint64_t RectangleKey(int left, int top, int right, int bottom) {
  auto field = [](int value) {
    return static_cast<std::uint64_t>(static_cast<std::uint16_t>(value));
  };
  return field(left) | field(top) << 16 | field(right) << 32 | (field(bottom) + 1) << 48;
}

std::uint64_t RectangleKey(const DrawingOperation& operation) {
  return RectangleKey(operation.left, operation.top, operation.right, operation.bottom);
}

// The rectangles of the operations drawn later, in open addressing, in a
// table twice the operations' number: only that much of it is cleared for
// a call, a few kilobytes for a frame's drawing instead of all of it.
class LaterRectangles {
 public:
  explicit LaterRectangles(std::size_t operations)
      : m_bits(
            std::clamp(static_cast<int>(std::bit_width(2 * operations)), kFewestBits, kMostBits)) {
    std::fill_n(t_keys.begin(), std::size_t{1} << m_bits, std::uint64_t{0});
  }

  bool Contains(std::uint64_t key) const {
    for (std::size_t probe = 0; probe < kMostProbes; ++probe) {
      const std::uint64_t seen = t_keys[Slot(key, probe)];
      if (seen == key)
        return true;
      if (seen == 0)
        return false;
    }
    return false;
  }
  // Whether the key was there already; it is afterwards, unless its places
  // are all taken by others.
  bool Insert(std::uint64_t key) {
    for (std::size_t probe = 0; probe < kMostProbes; ++probe) {
      std::uint64_t& seen = t_keys[Slot(key, probe)];
      if (seen == key)
        return true;
      if (seen == 0) {
        seen = key;
        return false;
      }
    }
    return false;
  }

 private:
  std::size_t Slot(std::uint64_t key, std::size_t probe) const {
    return (((key * 0x9E3779B97F4A7C15u) >> (64 - m_bits)) + probe) &
           ((std::size_t{1} << m_bits) - 1);
  }
  // One table for each thread that repeats drawing, reused call after call.
  static thread_local std::array<std::uint64_t, std::size_t{1} << kMostBits> t_keys;
  int m_bits;
};

thread_local std::array<std::uint64_t, std::size_t{1} << kMostBits> LaterRectangles::t_keys;

// A box drawn over a filled one: later fills of its inside and of its four
// edges cover every pixel of it, as a digit's cell put out after it was lit.
bool CoveredAsBox(const DrawingOperation& fill, const LaterRectangles& later) {
  const int l = fill.left;
  const int t = fill.top;
  const int r = fill.right;
  const int b = fill.bottom;
  if (fill.kind != DrawingOperation::Kind::Fill || r - l < 2 || b - t < 2)
    return false;
  return later.Contains(RectangleKey(l + 1, t + 1, r - 1, b - 1)) &&
         later.Contains(RectangleKey(l, t, r, t)) && later.Contains(RectangleKey(l, b, r, b)) &&
         later.Contains(RectangleKey(l, t, l, b)) && later.Contains(RectangleKey(r, t, r, b));
}

}  // namespace

void MarkCovered(const std::vector<DrawingOperation>& operations,
                 std::vector<std::uint8_t>& covered) {
  LaterRectangles later(operations.size());
  covered.assign(operations.size(), 0);
  for (std::size_t i = operations.size(); i-- > 0;) {
    const DrawingOperation& operation = operations[i];
    // A box's inside and edges are smaller than the box: taking its own
    // rectangle in first changes nothing for CoveredAsBox.
    const bool drawnAgain = later.Insert(RectangleKey(operation));
    covered[i] = drawnAgain || CoveredAsBox(operation, later) ? 1 : 0;
  }
}

}  // namespace tagomat
