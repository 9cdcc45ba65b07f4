// What the picture hands to the desktop's clipboard. A driver knows its
// window and the desktop's selections, not what the picture shows where:
// the floor that sees the picture installs a source, and a driver asks it
// for a click or a copy key while it holds the display lock, under which
// the program's thread changes the picture.
#pragma once

#include <string>

namespace tagomat {

class CopySource {
 public:
  // The text to copy for a click at surface pixel (x, y); empty where
  // nothing there is to be copied.
  virtual std::string TextAt(int x, int y) const = 0;
  // The text the copy keys take; empty while there is none.
  virtual std::string Latest() const = 0;

 protected:
  CopySource() = default;
  CopySource(const CopySource&) = default;
  CopySource& operator=(const CopySource&) = default;
  ~CopySource() = default;
};

// Called by the program's thread; null takes the source away. Changes it
// under the display lock, so that a driver never sees it half installed;
// the source must stay until another one (or null) takes its place.
void InstallCopySource(const CopySource* source);

// For the drivers, with the display lock held: the installed source's
// answer, an empty text without a source.
std::string CopyTextAt(int x, int y);
std::string LatestCopyText();

}  // namespace tagomat
