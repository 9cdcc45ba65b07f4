#include "display/picture/tag_history.h"

#include <algorithm>

#include "display/text.h"

namespace tagomat {
namespace {

constexpr const PictureLayout& kLayout = kPictureLayout;
constexpr unsigned kCurrentColour = 10;
constexpr unsigned kOtherColour = 15;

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
  Draw(tagText);
}

void TagHistory::Draw(const std::string& highlighted) const {
  for (int position = 1; position <= kLength; ++position) {
    LocateText(kLayout.EntryRow(position), kLayout.historyColumn);
    SetForeground(Entry(position) == highlighted ? kCurrentColour : kOtherColour);
    PrintLine(Entry(position));
    SetForeground(kOtherColour);
  }
}

}  // namespace tagomat
