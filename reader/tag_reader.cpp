#include "reader/tag_reader.h"

#include <algorithm>

#include "control/base/hex_digits.h"

namespace tagomat {
namespace {

// How many bytes the marker search may ask for at once without ever taking a
// byte past the end of a frame that begins among them, so that the system's
// input queue is left exactly as reads of one byte at a time would leave it.
//
// Say the search asks for n bytes b[0..n-1] and the byte before them is p.
// A frame whose marker ends at b[i] ends at b[i + 5]. The marker can end at
// b[0] only when p is 255 (p, b[0] is the marker); otherwise it ends at b[1]
// at the earliest (b[0], b[1]). So the earliest frame end among the bytes is
// b[5] after a 255 and b[6] after anything else: asking for 6 or 7 bytes
// never passes it, and any later marker ends a frame later still. Bytes
// before the marker are skipped by the search either way, and a read gives
// what is waiting at once, so every wait that finds the line silent (a 00)
// falls where it would with reads of one byte.
constexpr int kSearchReadAfterMarkerByte = kIdentifierBytes + 1;
constexpr int kSearchRead = kIdentifierBytes + 2;

}  // namespace

ByteSource PortByteSource(int fileNumber, PortWaitHook hook) {
  return [fileNumber, hook = std::move(hook)](std::uint8_t* into, int most) {
    PortBytes got = ReadPortBytes(fileNumber, into, most, hook);
    return SourceRead{got.count, got.hungUp};
  };
}

// Both bytes of the marker are taken by the search itself: an identifier's
// last byte is data, and an FF there must not pair with the next frame's
// first FF, or that frame would be read one byte early.
void TagFrameReader::AwaitFrameStart() {
  std::uint8_t previous = 0;
  std::uint8_t bytes[kSearchRead];
  m_earlyCount = 0;
  for (;;) {
    const int most = previous == kFrameMarkerByte ? kSearchReadAfterMarkerByte : kSearchRead;
    SourceRead got = m_source(bytes, most);
    if (got.hungUp) {
      // A byte of the old line never pairs with one of the next.
      previous = 0;
      TapSilence();
      continue;
    }
    int count = std::clamp(got.count, 0, most);
    if (count == 0) {
      bytes[0] = 0;  // silence within the wait counts as the byte 0
      previous = 0;
      TapSilence();
      continue;
    }
    for (int i = 0; i < count; ++i) {
      if (previous == kFrameMarkerByte && bytes[i] == kFrameMarkerByte) {
        m_earlyCount = count - i - 1;
        std::copy(bytes + i + 1, bytes + count, m_early);
        TapSearched(bytes, count, i);
        return;
      }
      previous = bytes[i];
    }
    TapSearched(bytes, count, -1);
  }
}

// Bytes before a marker were skipped; the marker's first 255 may have come
// in the read before, and until the next byte a trailing 255 may be one.
void TagFrameReader::TapSearched(const std::uint8_t* bytes, int count, int markerEnd) {
  if (m_tap == nullptr)
    return;
  static constexpr std::uint8_t kMarkerByte = kFrameMarkerByte;
  const bool heldStartsMarker = m_tapHeldMarkerByte && markerEnd == 0;
  if (m_tapHeldMarkerByte)
    m_tap->Took(&kMarkerByte, 1, heldStartsMarker ? ByteRole::kFrame : ByteRole::kSkipped);
  m_tapHeldMarkerByte = false;
  if (markerEnd >= 0) {
    const int markerStart = markerEnd == 0 ? 0 : markerEnd - 1;
    m_tap->Took(bytes, markerStart, ByteRole::kSkipped);
    m_tap->Took(bytes + markerStart, count - markerStart, ByteRole::kFrame);
    return;
  }
  const bool endsOnMarkerByte = bytes[count - 1] == kFrameMarkerByte;
  m_tap->Took(bytes, endsOnMarkerByte ? count - 1 : count, ByteRole::kSkipped);
  m_tapHeldMarkerByte = endsOnMarkerByte;
}

void TagFrameReader::TapSilence() {
  if (m_tap == nullptr)
    return;
  if (m_tapHeldMarkerByte) {
    static constexpr std::uint8_t kMarkerByte = kFrameMarkerByte;
    m_tap->Took(&kMarkerByte, 1, ByteRole::kSkipped);
    m_tapHeldMarkerByte = false;
  }
  m_tap->Silence();
}

bool TagFrameReader::ReadIdentifier() {
  std::uint8_t identifier[kIdentifierBytes];
  int have = m_earlyCount;
  std::copy(m_early, m_early + m_earlyCount, identifier);
  m_earlyCount = 0;
  while (have < kIdentifierBytes) {
    const int most = kIdentifierBytes - have;
    SourceRead got = m_source(identifier + have, most);
    if (got.hungUp) {
      TapSilence();
      return false;
    }
    if (got.count <= 0) {
      identifier[have++] = 0;  // silence within the wait counts as the byte 0
      TapSilence();
    } else {
      const int taken = std::min(got.count, most);
      if (m_tap != nullptr)
        m_tap->Took(identifier + have, taken, ByteRole::kFrame);
      have += taken;
    }
  }
  std::string text;
  text.reserve(kIdentifierDigits);
  for (std::uint8_t byte : identifier)
    AppendHexByte(text, byte);
  m_tagText = std::move(text);
  return true;
}

}  // namespace tagomat
