#include "display/picture/tag_history.h"

#include <algorithm>

#include "display/core/colours.h"
#include "display/core/display.h"
#include "display/drawing/text.h"

namespace tagomat {
namespace {

constexpr const PictureLayout& kLayout = kPictureLayout;
constexpr unsigned kCurrentColour = kBrightGreen;
constexpr unsigned kOtherColour = kWhite;

}  // namespace

void TagHistory::InitialiseAndDraw() {
  m_entries.fill(kPlaceholder);
  for (int position = 1; position <= kLength; ++position) {
    LocateText(kLayout.EntryRow(position), kLayout.historyColumn);
    PrintLine(Entry(position));
    SetForeground(kOtherColour);
  }
}

void TagHistory::UpdateAndDraw(const std::string& tagText) {
  bool found = false;
  for (const std::string& entry : m_entries)
    found = found || entry == tagText;
  if (!found) {
    std::shift_left(m_entries.begin(), m_entries.end(), 1);
    m_entries.back() = tagText;
  }
  m_latest = tagText;
  Draw(tagText);
}

std::string TagHistory::IdentifierAt(int x, int y) const {
  const int position = kLayout.EntryAt(x, y);
  if (position == 0 || Entry(position) == kPlaceholder)
    return {};
  return Entry(position);
}

void TagHistory::Draw(const std::string& highlighted) {
  if (m_shownEpoch != SurfaceEpoch())
    m_shownColours.fill(0);
  bool lastLeftOut = false;
  for (int position = 1; position <= kLength; ++position) {
    const auto place = static_cast<std::size_t>(position - 1);
    const unsigned colour = Entry(position) == highlighted ? kCurrentColour : kOtherColour;
    // Overwritten at each place, so after the loop it tells only whether position 30 was skipped.
    lastLeftOut = DisplayIsOpen() && m_shownColours[place] == colour &&
                  m_shownEntries[place] == Entry(position);
    if (lastLeftOut)
      continue;
    const unsigned long epoch = SurfaceEpoch();
    LocateText(kLayout.EntryRow(position), kLayout.historyColumn);
    SetForeground(colour);
    PrintLine(Entry(position));
    SetForeground(kOtherColour);
    if (!DisplayIsOpen() || SurfaceEpoch() != epoch) {
      // Colour 0 equals neither 10 nor 15, so the places up to here are drawn again at the next
      // call.
      m_shownColours.fill(0);
      continue;
    }
    m_shownEntries[place] = Entry(position);
    m_shownColours[place] = colour;
    m_shownEpoch = epoch;
  }
  // The text cursor ends where drawing the last place would have left it.
  if (lastLeftOut) {
    LocateText(kLayout.EntryRow(kLength), kLayout.historyColumn);
    PrintLine("");
    SetForeground(kOtherColour);
  }
}

}  // namespace tagomat
