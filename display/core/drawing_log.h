// The drawing operations that changed pixels since a presentation last took
// them: fills of one colour and text cells. A presentation that can draw
// them itself (the X server can) asks for the log and then repeats them,
// in order, instead of reading the changed pixels back from the surface,
// which the program's thread has just written on another core.
// Internal to the display module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tagomat {

struct DrawingOperation {
  enum class Kind : std::uint8_t { Fill, TextCell };
  Kind kind;
  std::uint8_t colour;      // the fill's, or the text's foreground
  std::uint8_t background;  // a text cell's; unused by a fill
  std::uint8_t character;   // a text cell's
  // Inclusive pixel rectangle; a text cell is 8 x 8 from left, top.
  std::int16_t left;
  std::int16_t top;
  std::int16_t right;
  std::int16_t bottom;
};

// For each operation, 1 where later ones write every pixel of its
// rectangle: one with exactly its rectangle, as a text cell drawn again or
// a box filled again, or fills of its inside and its four edges, as a box
// drawn over a filled one. The earlier one then changes nothing in the
// result and need not be repeated. Later rectangles are remembered in a
// small table; one that finds no room there is only repeated for nothing.
void MarkCovered(const std::vector<DrawingOperation>& operations,
                 std::vector<std::uint8_t>& covered);

class DrawingLog {
 public:
  // More than a whole frame's operations; past this drawing marks rows.
  static constexpr std::size_t kLimit = 4096;

  // Whether an operation drawn now goes into the log instead of the row
  // marks: the log is wanted and has room. All calls are made under the
  // display lock.
  bool Takes() const { return m_wanted && m_operations.size() < kLimit; }
  std::size_t Size() const { return m_operations.size(); }
  // An operation that changed pixels, after Takes() said yes.
  void Add(const DrawingOperation& operation) { m_operations.push_back(operation); }

  // The presentation starts or stops asking for the log.
  void Want() {
    m_wanted = true;
    m_operations.clear();
    m_operations.reserve(kLimit);
  }
  void Drop() {
    m_wanted = false;
    m_operations = {};
  }

  // Hands the operations over, oldest first, and goes on in the vector the
  // caller gave back: its capacity is kept and nothing is allocated.
  void TakeInto(std::vector<DrawingOperation>& into) {
    into.clear();
    std::swap(into, m_operations);
    if (m_wanted && m_operations.capacity() < kLimit)
      m_operations.reserve(kLimit);
  }

 private:
  bool m_wanted = false;
  std::vector<DrawingOperation> m_operations;
};

}  // namespace tagomat
