#include "display/refresh/shown_picture.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "display/drawing/font.h"

namespace tagomat {
namespace {

// Operations the copy defers, a few dozen frames' worth: an eighth of a
// megabyte at most, and few enough to repeat in a millisecond.
constexpr std::size_t kMostDeferred = 8192;

static_assert(std::endian::native == std::endian::little,
              "the lowest differing byte of a word is found from its low bits");

std::uint64_t Word(const std::uint8_t* bytes) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// The bits that differ between eight pixels of a row and of its copy from x
// on; at the row's end fewer, the missing ones equal.
std::uint64_t Difference(const std::uint8_t* now, const std::uint8_t* shown, int x, int width) {
  if (x + 8 <= width)
    return Word(now + x) ^ Word(shown + x);
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::memcpy(&a, now + x, static_cast<std::size_t>(width - x));
  std::memcpy(&b, shown + x, static_cast<std::size_t>(width - x));
  return a ^ b;
}

// Takes what differs between a row and its copy into the copy, eight pixels
// at a time, and hands each run of differing words, cut to its first and
// last differing pixel, to note(first, count). False when the rows are equal,
// which is the common case and the cheap one.
template <typename Note>
bool TakeDifferingRuns(const std::uint8_t* now, std::uint8_t* shown, int width, Note note) {
  if (std::memcmp(now, shown, static_cast<std::size_t>(width)) == 0)
    return false;
  for (int x = 0; x < width; x += 8) {
    std::uint64_t bits = Difference(now, shown, x, width);
    if (bits == 0)
      continue;
    const int first = x + std::countr_zero(bits) / 8;
    int last = x + 7 - std::countl_zero(bits) / 8;
    // The run goes on while the next word differs too; the equal word that
    // ends it is skipped with it.
    for (x += 8; x < width && (bits = Difference(now, shown, x, width)) != 0; x += 8)
      last = x + 7 - std::countl_zero(bits) / 8;
    std::memcpy(shown + first, now + first, static_cast<std::size_t>(last - first + 1));
    note(first, last - first + 1);
  }
  return true;
}

// Eight flags at a time: the idle refresh's whole cost.
bool AnyMarked(const std::vector<std::uint8_t>& flags) {
  const std::uint8_t* flag = flags.data();
  std::size_t i = 0;
  for (; i + 8 <= flags.size(); i += 8) {
    std::uint64_t eight = 0;
    std::memcpy(&eight, flag + i, 8);
    if (eight != 0)
      return true;
  }
  for (; i < flags.size(); ++i) {
    if (flag[i] != 0)
      return true;
  }
  return false;
}

// Calls visit(from, to) for each stretch of pixels [from, to) whose bits
// are set in spans; with no bit set, or a row wider than the bits reach,
// for the whole row.
template <typename Visit>
void ForEachSpan(std::uint64_t spans, int width, Visit visit) {
  if (spans == 0 || width > 64 * kSpanPixels) {
    visit(0, width);
    return;
  }
  while (spans != 0) {
    const int first = std::countr_zero(spans);
    const int count = std::countr_one(spans >> first);
    const int from = first * kSpanPixels;
    const int to = std::min(width, (first + count) * kSpanPixels);
    if (from < to)
      visit(from, to);
    spans = first + count >= 64 ? 0 : spans & ~((std::uint64_t{1} << (first + count)) - 1);
  }
}

// Whether the count pixels all have the colour, eight at a time.
bool AllOfColour(const std::uint8_t* pixels, std::size_t count, std::uint8_t colour) {
  const std::uint64_t splat = 0x0101010101010101u * colour;
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    if (Word(pixels + i) != splat)
      return false;
  }
  for (; i < count; ++i) {
    if (pixels[i] != colour)
      return false;
  }
  return true;
}

// The operation's pixels of row y from left to right, written into the row
// where it does not already hold them; whether it did not. Most text drawn
// again is the text shown.
bool RepeatOnRow(const DrawingOperation& operation, std::uint8_t* row, int y, int left, int right) {
  const auto count = static_cast<std::size_t>(right - left + 1);
  if (operation.kind == DrawingOperation::Kind::Fill) {
    if (AllOfColour(row + left, count, operation.colour))
      return false;
    std::memset(row + left, operation.colour, count);
    return true;
  }
  const std::uint64_t pixels = GlyphRowPixels(operation.character, y - operation.top,
                                              operation.colour, operation.background);
  if (count == sizeof pixels) {
    if (Word(row + left) == pixels)
      return false;
    std::memcpy(row + left, &pixels, sizeof pixels);
    return true;
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&pixels) + (left - operation.left);
  if (std::memcmp(row + left, bytes, count) == 0)
    return false;
  std::memcpy(row + left, bytes, count);
  return true;
}

}  // namespace

void ShownPicture::Reset(int width, int height) {
  m_width = std::max(width, 0);
  m_height = std::max(height, 0);
  const std::size_t bytes = static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height);
  m_indices.reset();
  m_indices.reset(static_cast<std::uint8_t*>(std::calloc(bytes == 0 ? 1 : bytes, 1)));
  if (!m_indices) {
    // Without a copy every walk has nothing to compare with: show nothing
    // rather than read outside it.
    m_width = 0;
    m_height = 0;
  }
  m_rowKnown.assign(static_cast<std::size_t>(m_height), kRowUnknown);
  m_pixelsBlank = false;
  m_deferred.clear();
  m_runs.clear();
  m_bands.clear();
}

void ShownPicture::Invalidate() {
  m_pixelsBlank = false;
  std::fill(m_rowKnown.begin(), m_rowKnown.end(), kRowUnknown);
}

void ShownPicture::ColourChanged(int index, bool black) {
  if (m_pixelsBlank && (index != 0 || black))
    return;
  Invalidate();
}

void ShownPicture::ScreenLost() {
  for (std::uint8_t& known : m_rowKnown) {
    if (known == kRowShown)
      known = kRowOnlyConverted;
  }
}

void ShownPicture::PixelsHoldCopy() {
  m_pixelsBlank = true;
  for (std::uint8_t& known : m_rowKnown) {
    if (known == kRowUnknown)
      known = kRowOnlyConverted;
  }
}

bool ShownPicture::TakeRowChange(const std::uint8_t* row, int y, int width, std::uint64_t spans,
                                 int& first, int& last) {
  std::uint8_t* shown = m_indices.get() + static_cast<std::size_t>(y) * m_width;
  std::uint8_t& known = m_rowKnown[static_cast<std::size_t>(y)];
  if (known != kRowShown) {
    // The screen gets the whole row; the copy only what it lacks, so that a
    // row that stays black leaves the copy's memory untouched.
    const bool converted = known == kRowOnlyConverted;
    const std::size_t runsBefore = m_runs.size();
    TakeDifferingRuns(row, shown, width, [&](int start, int count) {
      if (converted)
        m_runs.push_back(PixelRun{y, start, count});
    });
    if (!converted)
      m_runs.push_back(PixelRun{y, 0, width});
    known = kRowShown;
    m_pixelsBlank = m_pixelsBlank && m_runs.size() == runsBefore;
    AddToBands(y, 0, width - 1);
    return false;
  }
  first = -1;
  bool differs = false;
  // Only the parts of the row that drawing marked: the rest cannot differ.
  ForEachSpan(spans, width, [&](int from, int to) {
    differs = TakeDifferingRuns(row + from, shown + from, to - from,
                                [&](int start, int count) {
                                  m_runs.push_back(PixelRun{y, from + start, count});
                                  if (first < 0)
                                    first = from + start;
                                  last = from + start + count - 1;
                                }) ||
              differs;
  });
  m_pixelsBlank = m_pixelsBlank && !differs;
  return differs;
}

void ShownPicture::AddToBands(int y, int first, int last) {
  if (!m_bands.empty() && m_bands.back().top + m_bands.back().rowCount == y) {
    ChangedBand& band = m_bands.back();
    const int right = std::max(band.left + band.width - 1, last);
    band.left = std::min(band.left, first);
    band.width = right - band.left + 1;
    ++band.rowCount;
    return;
  }
  m_bands.push_back(ChangedBand{y, 1, first, last - first + 1});
}

void ShownPicture::FollowOperations(const std::vector<DrawingOperation>& operations,
                                    const DisplayState& display) {
  if (operations.empty())
    return;
  m_pixelsBlank = false;
  if (AnyMarked(display.ChangedRows)) {
    for (const DrawingOperation& operation : operations)
      Repeat(operation);
    return;
  }
  for (const DrawingOperation& operation : operations) {
    PixelRect r{};
    if (Clip(operation, r))
      std::fill(m_rowKnown.begin() + r.top, m_rowKnown.begin() + r.bottom + 1, kRowUnknown);
  }
}

void ShownPicture::DeferOperations(const std::vector<DrawingOperation>& operations,
                                   const DisplayState& display) {
  if (operations.empty())
    return;
  m_pixelsBlank = false;
  m_deferred.insert(m_deferred.end(), operations.begin(), operations.end());
  if (AnyMarked(display.ChangedRows)) {
    RepeatDeferred();
    return;
  }
  if (m_deferred.size() <= kMostDeferred)
    return;
  // A picture whose cells and lines are drawn again and again keeps only
  // the last drawing of each: the copy is not written at all while nothing
  // reads it. Where that leaves more than half, the copy takes them all.
  DropCovered();
  if (m_deferred.size() > kMostDeferred / 2)
    RepeatKept();
}

void ShownPicture::DropCovered() {
  MarkCovered(m_deferred, m_covered);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < m_deferred.size(); ++i) {
    if (m_covered[i] == 0)
      m_deferred[kept++] = m_deferred[i];
  }
  m_deferred.resize(kept);
}

void ShownPicture::RepeatDeferred() {
  DropCovered();
  RepeatKept();
}

void ShownPicture::RepeatKept() {
  for (const DrawingOperation& operation : m_deferred)
    Repeat(operation);
  m_deferred.clear();
}

bool ShownPicture::Repeat(const DrawingOperation& operation) {
  PixelRect r{};
  if (!Clip(operation, r))
    return false;
  bool changed = false;
  for (int y = r.top; y <= r.bottom; ++y)
    changed = RepeatOnRow(operation, m_indices.get() + static_cast<std::size_t>(y) * m_width, y,
                          r.left, r.right) ||
              changed;
  return changed;
}

bool ShownPicture::Clip(const DrawingOperation& operation, PixelRect& r) const {
  r.left = std::max<int>(operation.left, 0);
  r.right = std::min<int>(operation.right, m_width - 1);
  r.top = std::max<int>(operation.top, 0);
  r.bottom = std::min<int>(operation.bottom, m_height - 1);
  return r.left <= r.right && r.top <= r.bottom;
}

const std::vector<ChangedBand>& ShownPicture::TakeChangedBands(DisplayState& display) {
  m_bands.clear();
  m_runs.clear();
  auto& changed = display.ChangedRows;
  // Most refreshes find no row marked at all.
  if (!AnyMarked(changed))
    return m_bands;
  const int width = std::min(m_width, display.width);
  const int height = std::min(m_height, static_cast<int>(changed.size()));
  const bool withSpans = display.ChangedSpans.size() == changed.size();
  for (int y = 0; y < height && width > 0; ++y) {
    int first = 0;
    int last = 0;
    const auto row = static_cast<std::size_t>(y);
    const std::uint64_t rowSpans = withSpans ? display.ChangedSpans[row] : 0;
    if (changed[row] != 0 && TakeRowChange(display.Row(y), y, width, rowSpans, first, last))
      AddToBands(y, first, last);
  }
  std::fill(changed.begin(), changed.end(), std::uint8_t{0});
  std::fill(display.ChangedSpans.begin(), display.ChangedSpans.end(), std::uint64_t{0});
  return m_bands;
}

}  // namespace tagomat
