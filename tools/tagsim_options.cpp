/*
 * Turns tagsim's argument list into a SimOptions and produces the identifiers and filler bytes
 * that follow from it. ParseSimOptions walks the arguments once, hands options with a value to
 * ApplyValueOption, and checks how the settings fit together only after the last argument, so
 * option order does not matter there. FrameSequence then reads the parsed list and flags, drawing
 * random identifiers from a generator that the caller owns and passes in. Parse errors come back
 * as a status and a message; nothing is printed here.
 */
#include "tools/tagsim_options.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace tagomat {

namespace {

// The message for a bad --rate spells this limit out as text, so change both together.
constexpr double kMaxRate = 10000.0;

std::optional<double> ParseRate(const std::string& text) {
  if (text.empty())
    return std::nullopt;
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  // With no number at the start, strtod leaves end on the first character, so "abc" fails the same
  // test as "2x". Overflow gives infinity and "nan" parses, which is why the finite check is
  // needed.
  if (*end != '\0' || !std::isfinite(value) || value <= 0.0 || value > kMaxRate)
    return std::nullopt;
  return value;
}

std::optional<unsigned long> ParseCount(const std::string& text) {
  unsigned long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars accepts no leading space or sign and reports overflow through ec. For "12x" it
  // succeeds with 12 but stops at the x, so the end check rejects it.
  if (ec != std::errc() || end != text.data() + text.size() || value == 0)
    return std::nullopt;
  return value;
}

// Splits "--name=value" into name and value; other arguments come back whole.
std::pair<std::string, std::optional<std::string>> SplitOption(const std::string& arg) {
  auto equals = arg.find('=');
  // Only the first '=' splits, so "--link=a=b" gives the value "a=b". A single-dash argument such
  // as "-h=1" stays whole and ends up as an unknown option.
  if (arg.rfind("--", 0) != 0 || equals == std::string::npos)
    return {arg, std::nullopt};
  return {arg.substr(0, equals), arg.substr(equals + 1)};
}

// Each name here needs its own branch in ApplyValueOption, whose final else stores whatever is
// left as the link.
bool TakesValue(const std::string& name) {
  return name == "--rate" || name == "--count" || name == "--device" || name == "--link";
}

int ApplyValueOption(const std::string& name, const std::string& text, SimOptions& options,
                     std::string& error) {
  // Covers both "--rate=" and a "--rate" that is the last argument, which the caller passes on as
  // empty text.
  if (text.empty()) {
    error = "option " + name + " needs a value";
    return kSimUsageError;
  }
  if (name == "--rate") {
    auto rate = ParseRate(text);
    if (!rate) {
      error = "--rate needs a number of frames per second above 0 and at most 10000, not \"" +
              text + "\"";
      return kSimUsageError;
    }
    options.rate = *rate;
  } else if (name == "--count") {
    auto count = ParseCount(text);
    if (!count) {
      error = "--count needs a whole number of frames above 0, not \"" + text + "\"";
      return kSimUsageError;
    }
    options.count = *count;
  } else if (name == "--device") {
    options.device = text;
  } else {
    options.link = text;
  }
  return kSimOk;
}

int CheckCombination(const SimOptions& options, std::string& error) {
  if (options.fromStdin && (!options.identifiers.empty() || options.random || options.repeat)) {
    error =
        "- (identifiers from standard input) cannot be combined with identifiers, "
        "--random or --repeat";
    return kSimUsageError;
  }
  // --repeat alone does not count as a source, since it has no list to cycle through.
  if (!options.fromStdin && !options.random && options.identifiers.empty()) {
    error = "nothing to send: give identifiers, - or --random (see tagsim --help)";
    return kSimUsageError;
  }
  if (!options.device.empty() && !options.link.empty()) {
    error = "--link names the pseudo-terminal and cannot be used with --device";
    return kSimUsageError;
  }
  return kSimOk;
}

}  // namespace

int ParseSimOptions(const std::vector<std::string>& args, SimOptions& options, std::string& error) {
  options = SimOptions{};
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.empty() || arg[0] != '-') {
      auto id = ParseTagId(arg);
      if (!id) {
        error = "not an identifier (ten hexadecimal digits expected): \"" + arg + "\"";
        return kSimUsageError;
      }
      options.identifiers.push_back(*id);
      continue;
    }
    auto split = SplitOption(arg);
    const std::string& name = split.first;
    if (TakesValue(name)) {
      std::optional<std::string> text = split.second;
      // "--rate=" holds an empty value, not a missing one, so it does not swallow the next
      // argument. A separate value is taken even if it starts with a dash: "--rate --junk" tries
      // to parse "--junk" as the rate.
      if (!text && i + 1 < args.size())
        text = args[++i];
      if (int result = ApplyValueOption(name, text.value_or(""), options, error); result != kSimOk)
        return result;
      continue;
    }
    // Runs before the name is looked up, so an unknown "--foo=1" gets this message too.
    if (split.second) {
      error = "option " + name + " takes no value";
      return kSimUsageError;
    }
    // Returns at once, skipping later arguments and the combination check, so "--help" works
    // without identifiers. An error in an earlier argument still wins.
    if (name == "-h" || name == "--help") {
      options.help = true;
      return kSimOk;
    }
    if (name == "--version") {
      options.version = true;
      return kSimOk;
    }
    if (name == "-") {
      options.fromStdin = true;
    } else if (name == "--") {
      optionsEnded = true;
    } else if (name == "--random") {
      options.random = true;
    } else if (name == "--repeat") {
      options.repeat = true;
    } else if (name == "--junk") {
      options.junk = true;
    } else if (name == "--no-wait") {
      options.waitForReader = false;
    } else {
      error = "unknown option " + arg + " (see tagsim --help)";
      return kSimUsageError;
    }
  }
  return CheckCombination(options, error);
}

std::string SimUsageText() {
  return "Usage: tagsim [OPTION]... IDENTIFIER...\n"
         "       tagsim [OPTION]... --random\n"
         "       tagsim [OPTION]... -\n"
         "Plays a contactless tag reader: sends frames of 255 255 and the five bytes of an\n"
         "identifier (ten hexadecimal digits) on a new pseudo-terminal, whose path is the\n"
         "first line printed, or on a serial port.\n"
         "\n"
         "  -               read identifiers from standard input, one per line\n"
         "  --random        send new random identifiers (after each pass through the list)\n"
         "  --repeat        cycle through the listed identifiers\n"
         "  --rate N        frames per second (default 2)\n"
         "  --count N       stop after N frames (default: when the list ends, or never)\n"
         "  --junk          put random bytes without a start marker between frames\n"
         "  --link PATH     also make PATH a symbolic link to the pseudo-terminal\n"
         "  --no-wait       send at once instead of waiting for a reader to set the line up\n"
         "  --device PATH   write to this serial port (19200 8N1 raw) instead\n"
         "  -h, --help      show this text and exit\n"
         "  --version       show the version and exit\n";
}

TagId RandomTagId(std::mt19937& rng) {
  // Drawn as int because the standard does not allow uniform_int_distribution on 8-bit types.
  std::uniform_int_distribution<int> anyByte(0, 255);
  std::uniform_int_distribution<int> notMarker(0, 254);
  TagId id{};
  for (std::size_t i = 0; i + 1 < id.size(); ++i)
    id[i] = static_cast<std::uint8_t>(anyByte(rng));
  id.back() = static_cast<std::uint8_t>(notMarker(rng));
  return id;
}

std::string JunkBytes(std::mt19937& rng, std::uint8_t previous) {
  std::uniform_int_distribution<int> length(1, 8);
  std::uniform_int_distribution<int> anyByte(0, 255);
  std::uniform_int_distribution<int> notMarker(0, 254);
  std::string junk(static_cast<std::size_t>(length(rng)), '\0');
  for (std::size_t i = 0; i < junk.size(); ++i) {
    // After a 255, or in the last place, the draw is limited to 0 to 254. With previous 255 and
    // length 1, both conditions apply to the same byte.
    bool mayBeMarker = previous != 255 && i + 1 < junk.size();
    auto byte = static_cast<std::uint8_t>(mayBeMarker ? anyByte(rng) : notMarker(rng));
    junk[i] = static_cast<char>(byte);
    previous = byte;
  }
  return junk;
}

// Keeps references to the identifier list and the generator, so both must outlive the sequence.
FrameSequence::FrameSequence(const SimOptions& options, std::mt19937& rng)
    : m_list(options.identifiers), m_random(options.random), m_repeat(options.repeat), m_rng(rng) {}

std::optional<TagId> FrameSequence::Next() {
  if (m_finished)
    return std::nullopt;
  // An empty list gives random identifiers without end, whatever m_random says. It must be handled
  // before the end-of-pass code, where --repeat without --random would otherwise recurse for ever.
  if (m_list.empty())
    return RandomTagId(m_rng);
  if (m_position < m_list.size())
    return m_list[m_position++];
  // The pass through the list is over: one random identifier ends it.
  std::optional<TagId> id;
  if (m_random)
    id = RandomTagId(m_rng);
  m_position = 0;
  // For a list A, B: --random gives A, B, one random identifier, then nothing; adding --repeat
  // starts again at A after it.
  m_finished = !m_repeat;
  if (id)
    return id;
  // With --repeat alone no identifier was produced at the end of the pass, so the call starts the
  // next one. It recurses only once, because the position is back at 0 and the list is not empty.
  return m_finished ? std::nullopt : Next();
}

}  // namespace tagomat
