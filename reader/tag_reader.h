// Finds the start marker 255 255 in the reader's byte stream and turns the
// five bytes after it into the ten-digit identifier text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "reader/identifier_shape.h"
#include "reader/serial_port.h"

namespace tagomat {

// What one request to a byte source gave.
struct SourceRead {
  // Bytes placed, at most the count asked for; 0 when nothing arrived within
  // the source's wait, which counts as one byte 0.
  int count = 0;
  // The line went away (a hang-up or an unplug); no byte was placed.
  bool hungUp = false;
};

// Where the frame reader's bytes come from: places up to `most` bytes (1 or
// more) at `into`. Whatever it needs besides (a port, a test's stream) is
// held by the function object itself.
using ByteSource = std::function<SourceRead(std::uint8_t* into, int most)>;

// The port of the file number, its waits running the hook.
ByteSource PortByteSource(int fileNumber, PortWaitHook hook = {});

// What the frame reader made of the bytes it took, for a view of the line as
// it is: every byte once, in the order it came.
enum class ByteRole {
  kFrame,    // a marker or identifier byte
  kSkipped,  // outside any frame
};
class ReaderTap {
 public:
  virtual void Took(const std::uint8_t* bytes, int count, ByteRole role) = 0;
  // A wait found the line silent, or it hung up: what comes next is a new
  // burst. A marker byte that a later byte may still complete is told
  // before this.
  virtual void Silence() = 0;

 protected:
  ~ReaderTap() = default;
};

class TagFrameReader {
 public:
  // The default reads the program's port, file number 1.
  explicit TagFrameReader(ByteSource source = PortByteSource(kReaderFileNumber))
      : m_source(std::move(source)) {}

  // Returns once it has taken 255 followed by 255; bytes taken before the
  // call never count towards the marker, and neither do bytes before a
  // hang-up.
  void AwaitFrameStart();
  // Takes the next five bytes into TagText. False, with TagText as it was,
  // when the line hung up before all five came: that frame was never whole.
  bool ReadIdentifier();

  // Upper-case hexadecimal, two digits per byte; empty before the first frame.
  const std::string& TagText() const { return m_tagText; }

  // Told about every byte from now on; null (the start) tells nobody and
  // costs nothing.
  void SetTap(ReaderTap* tap) { m_tap = tap; }

 private:
  void TapSearched(const std::uint8_t* bytes, int count, int markerEnd);
  void TapSilence();

  ByteSource m_source;
  ReaderTap* m_tap = nullptr;
  // A 255 the search took last, which the next byte may make a marker.
  bool m_tapHeldMarkerByte = false;
  std::string m_tagText;
  // Identifier bytes that came in the same read as the marker's end.
  std::uint8_t m_early[kIdentifierBytes] = {};
  int m_earlyCount = 0;
};

}  // namespace tagomat
