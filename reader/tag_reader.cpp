// PLACEHOLDER: replaced by the frame reader.
#include "reader/tag_reader.h"

namespace tagomat {

int TagFrameReader::PortByte() {
  return -1;
}
void TagFrameReader::AwaitFrameStart() {}
void TagFrameReader::ReadIdentifier() {}
std::uint8_t TagFrameReader::TakeByte() {
  return 0;
}

}  // namespace tagomat
