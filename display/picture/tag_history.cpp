#include "display/picture/tag_history.h"

#include <algorithm>

#include "display/text.h"

namespace tagomat {
namespace {

constexpr int kTextColumn = 90;
constexpr unsigned kCurrentColour = 10;
constexpr unsigned kOtherColour = 15;

// One empty text row between entries: position n stands on row 2n + 15.
int EntryRow(int position) {
  return 2 * position + 15;
}

}  // namespace

void TagHistory::InitialiseAndDraw() {
  m_entries.fill(kPlaceholder);
  for (int position = 1; position <= kLength; ++position) {
    LocateText(EntryRow(position), kTextColumn);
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
  Draw(tagText);
}

void TagHistory::Draw(const std::string& highlighted) const {
  for (int position = 1; position <= kLength; ++position) {
    LocateText(EntryRow(position), kTextColumn);
    SetForeground(Entry(position) == highlighted ? kCurrentColour : kOtherColour);
    PrintLine(Entry(position));
    SetForeground(kOtherColour);
  }
}

}  // namespace tagomat
