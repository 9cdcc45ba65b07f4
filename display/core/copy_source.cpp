#include "display/core/copy_source.h"

#include "display/core/display.h"

namespace tagomat {
namespace {

// Written by the program's thread and read by the drivers' threads, each
// under the display lock.
const CopySource*& Installed() {
  static const CopySource* source = nullptr;
  return source;
}

}  // namespace

void InstallCopySource(const CopySource* source) {
  SurfaceLock lock;
  Installed() = source;
}

std::string CopyTextAt(int x, int y) {
  const CopySource* source = Installed();
  return source != nullptr ? source->TextAt(x, y) : std::string();
}

std::string LatestCopyText() {
  const CopySource* source = Installed();
  return source != nullptr ? source->Latest() : std::string();
}

}  // namespace tagomat
