/*
 * Measures what a program sends to a distant X server and how late its picture arrives. The
 * program connects through a byte-counting relay, while the probe that reads the window connects
 * to the server directly, so its own traffic is neither counted nor delayed. The first picture is
 * measured first, then the history is filled, then single tags are weighed in bytes and pixels,
 * and last comes a steady stream over a delayed link. The byte counts depend on waiting for the
 * relay to fall quiet between steps.
 */
#include "bench/e2e/remote_phase.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <thread>

#include "control/base/hex_digits.h"
#include "tests/support/relay.h"
#include "tests/support/x_reader.h"
#include "tests/support/xvfb.h"

namespace tagomat::bench {
namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

// The identifier the grid shows, or empty when a column shows no single
// lit cell.
std::string GridText(const GridPicture& picture) {
  std::string text;
  // Each column has one bit per row, and row 0 stands for digit 15. A column of 0x0020 has its
  // only bit in row 5 and gives the digit of value 10. The second test clears the lowest set bit,
  // so anything left means two lit cells, as in a grid caught between two pictures.
  for (std::uint16_t rows : picture.litRows) {
    if (rows == 0 || (rows & (rows - 1)) != 0)
      return {};
    const int row = std::countr_zero(rows);
    text += kHexDigits[15 - row];
  }
  return text;
}

// Waits until the relay has carried nothing new for the quiet time: all
// that the last change called for has gone out. False after the limit.
bool AwaitQuiet(const test::ByteRelay& relay, Clock::duration quiet,
                Clock::duration limit = std::chrono::seconds(10)) {
  const auto deadline = Clock::now() + limit;
  std::uint64_t last = relay.toServer();
  auto since = Clock::now();
  while (Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::uint64_t now = relay.toServer();
    // Any growth restarts the quiet time, so a pause shorter than that between two bursts does not
    // end the wait.
    if (now != last) {
      last = now;
      since = Clock::now();
    } else if (Clock::now() - since >= quiet) {
      return true;
    }
  }
  return false;
}

// Looks every 2 ms until the limit; a grid that cannot be read counts as not shown yet.
bool AwaitGrid(WindowProbe& probe, const std::string& text, Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    auto grid = probe.ReadGrid();
    if (grid && ShowsIdentifier(*grid, text))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

std::size_t ChangedPixels(const test::WindowPicture& before, const test::WindowPicture& after) {
  // Pictures of different sizes cannot be compared pixel by pixel and add nothing.
  if (before.pixels.size() != after.pixels.size())
    return 0;
  std::size_t changed = 0;
  for (std::size_t i = 0; i < before.pixels.size(); ++i)
    changed += before.pixels[i] == after.pixels[i] ? 0 : 1;
  return changed;
}

// Everything of one remote run.
struct RemoteRig {
  // Members are destroyed in reverse order, so the program goes first and the relay and server it
  // talks to go after it.
  test::XvfbServer server{{.screen = "1024x768x24", .tcp = true}};
  // Optional because it needs the server's TCP port, and so is made only once the server is known
  // to run.
  std::optional<test::ByteRelay> relay;
  ReaderPty line;
  WindowProbe probe;
  ProgramUnderTest program;
};

// Collects figures under common prefixes. The prefixes are references, so the caller's strings
// must outlive it.
struct Figures {
  const std::string& keyPrefix;
  const std::string& labelPrefix;
  std::vector<Figure> list;
  void Add(const std::string& key, const std::string& label, std::optional<double> value,
           const std::string& unit, const std::string& note) {
    list.push_back({keyPrefix + key, labelPrefix + label, value, unit, note});
  }
};

// Bytes and changed pixels of single new tags, each shown and settled
// before the next; the history is full, so every tag moves all of it.
void MeasureBytesPerPixel(RemoteRig& rig, IdentifierSource& identifiers, int frames,
                          Figures& figures) {
  test::XReader reader;
  Window window = reader.FindWindow("tagomat");
  std::uint64_t bytes = 0;
  std::size_t pixels = 0;
  int counted = 0;
  // Without a window the loop does not run, and the figure goes out without a value, noting 0 new
  // tags.
  for (int i = 0; i < frames && window != 0; ++i) {
    // Picture and byte count are both taken while the link is quiet, so the differences below
    // belong to this tag alone.
    test::WindowPicture before = reader.Read(window, 0, 700);
    const std::uint64_t sent = rig.relay->toServer();
    Identifier identifier = identifiers.Next();
    rig.line.Write(FrameBytes(identifier.bytes));
    // A tag that does not show or settle in time is left out of both sums, which keeps bytes and
    // pixels about the same tags.
    if (!AwaitGrid(rig.probe, identifier.text, std::chrono::seconds(3)) ||
        !AwaitQuiet(*rig.relay, std::chrono::milliseconds(150)))
      continue;
    bytes += rig.relay->toServer() - sent;
    pixels += ChangedPixels(before, reader.Read(window, 0, 700));
    ++counted;
  }
  std::optional<double> perPixel;
  // 400,000 bytes over 100,000 changed pixels make 4 B/px; with 20 tags counted the note says 5000
  // pixels and 20000 bytes each.
  if (pixels > 0)
    perPixel = static_cast<double>(bytes) / static_cast<double>(pixels);
  figures.Add("remote_bytes_per_changed_pixel", "remote: bytes per changed pixel", perPixel, "B/px",
              std::to_string(counted) + " new tags, " +
                  std::to_string(counted > 0 ? pixels / static_cast<std::size_t>(counted) : 0) +
                  " changed pixels and " +
                  std::to_string(counted > 0 ? bytes / static_cast<std::uint64_t>(counted) : 0) +
                  " bytes each");
}

// Frames at a steady rate over the delayed link; a poller beside them
// notes when the grid first shows each one.
void MeasureDelayedLink(RemoteRig& rig, IdentifierSource& identifiers, const RemoteOptions& options,
                        Figures& figures) {
  rig.relay->SetDelay(std::chrono::milliseconds(options.delayMs));
  const auto count = static_cast<int>(std::lround(options.delayedSeconds * options.delayedRate));
  std::vector<Identifier> frames;
  for (int i = 0; i < count; ++i)
    frames.push_back(identifiers.Next());
  // Sized before the poller starts, so the elements it refers to never move.
  std::vector<Clock::time_point> sent(frames.size());
  std::vector<std::optional<Clock::time_point>> shown(frames.size());
  std::atomic<int> written{0};
  std::atomic<bool> polling{true};
  std::thread poller([&] {
    while (polling) {
      // Taken before the grid is read, so the time of the read itself is not added to the latency.
      const auto at = Clock::now();
      auto grid = rig.probe.ReadGrid();
      const std::string text = grid ? GridText(*grid) : std::string();
      const int upTo = written.load();
      // Searches backwards from the newest frame written, the likeliest match. Frames that were
      // drawn over between two polls are never matched and keep no time.
      for (int i = upTo - 1; i >= 0 && !text.empty(); --i) {
        auto index = static_cast<std::size_t>(i);
        if (frames[index].text == text) {
          // Only the first sighting counts. A poll that began before the frame was sent is passed
          // over, so no latency comes out negative; the next poll can still record it.
          if (!shown[index] && at >= sent[index])
            shown[index] = at;
          break;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const auto period = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(1.0 / options.delayedRate));
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    // Frames go out by the clock without waiting for earlier ones to show: at 20 per second one
    // leaves every 50 ms, while the default delay alone is 80 ms each way.
    std::this_thread::sleep_until(start + i * period);
    auto index = static_cast<std::size_t>(i);
    // Stored before the counter is raised, because the poller reads send times only below that
    // counter.
    sent[index] = Clock::now();
    written = i + 1;
    rig.line.Write(FrameBytes(frames[index].bytes));
  }
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  // Waits for the last frame alone, since earlier ones may never be seen.
  while (count > 0 && !shown.back() && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  polling = false;
  poller.join();
  // Takes the delay off again once the poller has ended.
  rig.relay->SetDelay({});

  std::vector<double> latencies;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (shown[i])
      latencies.push_back(Milliseconds(*shown[i] - sent[i]));
  }
  std::optional<double> median;
  if (!latencies.empty()) {
    std::sort(latencies.begin(), latencies.end());
    // The lower middle value for an even number: of 200 latencies it is the one at index 99.
    median = latencies[(latencies.size() - 1) / 2];
  }
  // No later frame can draw over the last one, so its time shows how far the picture had fallen
  // behind the stream.
  std::optional<double> last;
  if (count > 0 && shown.back())
    last = Milliseconds(*shown.back() - sent.back());
  const std::string rate = std::to_string(std::lround(options.delayedRate));
  const std::string link = std::to_string(options.delayMs) + " ms each way";
  figures.Add("remote_latency_median_ms", "remote: latency median, " + rate + " tags/s, " + link,
              median, "ms",
              std::to_string(latencies.size()) + " of " + std::to_string(count) +
                  " frames seen on the grid; the rest were drawn over before a refresh");
  figures.Add("remote_last_tag_ms", "remote: last tag fully shown after it was sent", last, "ms",
              last ? "" : "not shown within 20 s");
}

}  // namespace

std::vector<Figure> MeasureRemote(const std::string& program, const std::string& keyPrefix,
                                  const std::string& labelPrefix, IdentifierSource& identifiers,
                                  const RemoteOptions& options) {
  Figures figures{keyPrefix, labelPrefix, {}};
  RemoteRig rig;
  if (!rig.server.running() || !rig.line.Open() || !rig.probe.Connect(rig.server.displayName())) {
    figures.Add("remote_first_picture_mb", "remote: first picture", std::nullopt, "MB",
                "no X server over TCP");
    return figures.list;
  }
  rig.relay.emplace(rig.server.tcpPort());
  // The program is given the relay's display name, not the server's, which is what sends its
  // traffic through the counter.
  if (!rig.relay->running() ||
      !rig.program.Start(program, rig.line.SlavePath(), rig.relay->displayName())) {
    figures.Add("remote_first_picture_mb", "remote: first picture", std::nullopt, "MB",
                "the program or the relay did not start");
    return figures.list;
  }
  const auto started = Clock::now();
  bool found = false;
  // The window may not exist yet, so finding it is tried again on each round. The wait ends early
  // when the program exits.
  while (!found && Clock::now() - started < std::chrono::seconds(15) && rig.program.Running()) {
    found = rig.probe.FindWindow() && AwaitGrid(rig.probe, "0000000000", std::chrono::seconds(1));
  }
  AwaitQuiet(*rig.relay, std::chrono::milliseconds(300));
  std::optional<double> firstPicture;
  // The relay has carried nothing but this start, so its total is the first picture's cost:
  // 3,000,000 bytes are 3 MB.
  if (found)
    firstPicture = static_cast<double>(rig.relay->toServer()) / 1e6;
  figures.Add("remote_first_picture_mb", "remote: first picture", firstPicture, "MB",
              found ? "every byte the program sent until it was shown" : "no picture shown");
  if (!found) {
    rig.program.Stop();
    return figures.list;
  }
  // A full history first: from then on every new tag moves all of it.
  for (int i = 0; i < 30; ++i) {
    rig.line.Write(FrameBytes(identifiers.Next().bytes));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }
  // Bytes still on their way from the filling would otherwise be charged to the first tag
  // measured.
  AwaitQuiet(*rig.relay, std::chrono::milliseconds(300));
  MeasureBytesPerPixel(rig, identifiers, options.changedFrames, figures);
  MeasureDelayedLink(rig, identifiers, options, figures);
  rig.program.Stop();
  return figures.list;
}

}  // namespace tagomat::bench
