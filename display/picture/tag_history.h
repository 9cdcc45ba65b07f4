// The most recent distinct identifiers (kLength of them, thirty), oldest at
// the top, the one of the latest frame in green. A tag read again stays
// where it is.
#pragma once

#include <array>
#include <string>

#include "display/picture/picture_layout.h"

namespace tagomat {

class TagHistory {
 public:
  static constexpr int kLength = kPictureLayout.historyLength;
  // Fills unused places; it can never equal an identifier, which holds only
  // hexadecimal digits.
  static constexpr const char* kPlaceholder = kHistoryPlaceholder.data();

  // Every place to the placeholder, all drawn in white.
  void InitialiseAndDraw();
  // Adds tagText at the bottom when it is new (the oldest entry goes), then
  // brings every entry up to date, the one equal to tagText in green. On the
  // display an entry that shows the same text in the same colour is left
  // as it is, as nothing else draws over the list.
  void UpdateAndDraw(const std::string& tagText);

  // Entry 1 (top) to kLength (bottom).
  const std::string& Entry(int position) const {
    return m_entries[static_cast<std::size_t>(position - 1)];
  }
  // The identifier the last update was made with, the one in green; empty
  // before the first.
  const std::string& Latest() const { return m_latest; }
  // The identifier of the entry at window pixel (x, y); empty off the list
  // and on a place not yet filled.
  std::string IdentifierAt(int x, int y) const;

 private:
  void Draw(const std::string& highlighted);

  std::array<std::string, kLength> m_entries;
  std::string m_latest;
  // What each place was last drawn with and in which colour (0: unknown),
  // and the surface's epoch then: while it holds, the place still shows it.
  std::array<std::string, kLength> m_shownEntries;
  std::array<unsigned, kLength> m_shownColours{};
  unsigned long m_shownEpoch = 0;
};

}  // namespace tagomat
