// The command line of tagsim, the reader simulator, and the frames it sends.
// Everything here is pure: no I/O, so the rules can be tested directly.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tools/tag_frame.h"

namespace tagomat {

struct SimOptions {
  std::vector<TagId> identifiers;      // given as arguments, in order
  bool fromStdin = false;              // "-": one identifier per line of standard input
  bool random = false;                 // --random
  bool repeat = false;                 // --repeat
  bool junk = false;                   // --junk
  bool waitForReader = true;           // cleared by --no-wait
  double rate = 2.0;                   // frames per second
  std::optional<unsigned long> count;  // no value: for ever
  std::string device;                  // --device: a real serial port instead of a pty
  std::string link;                    // --link: a symlink to the pty's device side
  bool help = false;
  bool version = false;
};

// Exit statuses of tagsim.
inline constexpr int kSimOk = 0;
inline constexpr int kSimRunError = 1;    // device, link, write or input line failed
inline constexpr int kSimUsageError = 2;  // the command line is wrong

// Parses the arguments after the program name. Returns kSimOk, or
// kSimUsageError with a one-line message (without the program name) in error.
int ParseSimOptions(const std::vector<std::string>& args, SimOptions& options, std::string& error);

// The usage text printed by --help.
std::string SimUsageText();

// A new random identifier. Its last byte is never 255, so that the next
// frame's first 255 cannot complete a start marker with it.
TagId RandomTagId(std::mt19937& rng);

// One to eight random bytes to go between frames, where previous is the last
// byte already sent. No two 255s follow each other (counting previous), and
// the last byte is not 255, so no start marker forms before the next frame.
std::string JunkBytes(std::mt19937& rng, std::uint8_t previous);

// Chooses what each frame carries: the listed identifiers in order (once, or
// cycling with --repeat), with --random a new one after each pass through the
// list, or only new ones when nothing is listed. Identifiers read from
// standard input do not go through here.
class FrameSequence {
 public:
  FrameSequence(const SimOptions& options, std::mt19937& rng);
  // The next identifier, or nothing when the sequence has ended.
  std::optional<TagId> Next();

 private:
  const std::vector<TagId>& m_list;
  bool m_random;
  bool m_repeat;
  std::mt19937& m_rng;
  std::size_t m_position = 0;
  bool m_finished = false;
};

}  // namespace tagomat
