#include "reader/tag_reader.h"

#include "reader/serial_port.h"

namespace tagomat {
namespace {

constexpr std::uint8_t kMarkerByte = 0xFF;
constexpr int kIdentifierBytes = 5;

void AppendHex(std::string& text, std::uint8_t byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  text += kDigits[byte >> 4];
  text += kDigits[byte & 0x0F];
}

}  // namespace

int TagFrameReader::PortByte() {
  std::string got = ReadPort(kReaderFileNumber, 1);
  if (got.empty())
    return -1;
  return static_cast<unsigned char>(got[0]);
}

// Both bytes of the marker are taken by the search itself: an identifier's
// last byte is data, and an FF there must not pair with the next frame's
// first FF, or that frame would be read one byte early.
void TagFrameReader::AwaitFrameStart() {
  std::uint8_t previous = 0;
  std::uint8_t current = 0;
  do {
    previous = current;
    current = TakeByte();
  } while (previous != kMarkerByte || current != kMarkerByte);
}

void TagFrameReader::ReadIdentifier() {
  std::string text;
  text.reserve(2 * kIdentifierBytes);
  for (int i = 0; i < kIdentifierBytes; ++i)
    AppendHex(text, TakeByte());
  m_tagText = std::move(text);
}

// Nothing arrived within the port's wait: that counts as the byte 0.
std::uint8_t TagFrameReader::TakeByte() const {
  int value = m_source();
  return value < 0 ? std::uint8_t{0} : static_cast<std::uint8_t>(value & 0xFF);
}

}  // namespace tagomat
