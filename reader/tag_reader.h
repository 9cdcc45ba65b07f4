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

 private:
  ByteSource m_source;
  std::string m_tagText;
  // Identifier bytes that came in the same read as the marker's end.
  std::uint8_t m_early[kIdentifierBytes] = {};
  int m_earlyCount = 0;
};

}  // namespace tagomat
