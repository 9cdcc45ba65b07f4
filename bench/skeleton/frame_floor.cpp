// tagomat_frame_floor: what every frame costs at the least. Next to the
// skeleton's wake-ups it does each frame's work that can be seen from
// outside, and nothing that cannot: the frame read in as few reads as
// leave the line's input as the program must leave it (each one 70 ms
// select and one read of at most what the frame still lacks, so never a
// byte past its end); the mark lit, the 25 ms pause, the mark put out; then
// the grid and the history brought up to date in a 900 x 700 surface of
// colour indices under one lock for the whole pass, writing only the pixels
// whose colour changes and marking only their rows. Its refresh thread
// makes the cycle's steps with nothing to show: the lock, the marks
// cleared, the queued events taken (XPending), the condition variable
// signalled, then 30 ms of sleep. Nothing is converted or sent to the
// server, so whatever the program spends above this floor is its own.
//
//   tagomat_frame_floor PTY-PATH      (DISPLAY names the X server)
#include <X11/Xlib.h>
#include <fcntl.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "display/core/colours.h"
#include "reader/identifier_shape.h"
#include "tests/support/expected_layout.h"

namespace {

namespace layout = tagomat::test::layout;
using layout::kHeight;
using layout::kWidth;
using tagomat::kBlack;
using tagomat::kBrightGreen;
using tagomat::kBrightRed;
using tagomat::kFrameMarkerByte;
using tagomat::kFrameMarkerBytes;
using tagomat::kWhite;

constexpr int kFrameBytes = kFrameMarkerBytes + tagomat::kIdentifierBytes;
using Identifier = std::array<std::uint8_t, tagomat::kIdentifierBytes>;
constexpr auto kRefreshPeriod = std::chrono::milliseconds(30);
constexpr auto kMarkPause = std::chrono::milliseconds(25);
constexpr long kReadWaitMicroseconds = 70000;

struct Floor {
  Display* display = nullptr;
  std::mutex mutex;
  std::condition_variable cycleDone;  // as the driver signals its opener
  std::vector<std::uint8_t> surface = std::vector<std::uint8_t>(kWidth * kHeight, 0);
  std::array<std::uint8_t, kHeight> changedRows{};
  int port = -1;
  // What the picture shows, to draw only what changes.
  std::array<int, layout::kColumns> digits{};
  bool drawn = false;
  std::array<Identifier, layout::kHistoryLength> history{};
  int historyCount = 0;
  int current = -1;  // the history entry shown highlighted
};

std::uint8_t* Row(Floor& floor, int y) {
  return floor.surface.data() + static_cast<std::size_t>(y) * kWidth;
}

// A run of one colour, written and marked only where it differs.
void FillRun(Floor& floor, int y, int left, int right, unsigned colour) {
  const auto index = static_cast<std::uint8_t>(colour);
  std::uint8_t* pixel = Row(floor, y) + left;
  bool changed = false;
  for (int x = 0; x <= right - left; ++x) {
    if (pixel[x] != index) {
      pixel[x] = index;
      changed = true;
    }
  }
  if (changed)
    floor.changedRows[static_cast<std::size_t>(y)] = 1;
}

void Cell(Floor& floor, int left, int top, bool lit) {
  constexpr int kRight = layout::kCellWidth;
  constexpr int kBottom = layout::kCellHeight;
  for (int y = top; y <= top + kBottom; ++y) {
    if (lit || y == top || y == top + kBottom) {
      FillRun(floor, y, left, left + kRight, lit ? kBrightGreen : kBrightRed);
    } else {
      FillRun(floor, y, left, left, kBrightRed);
      FillRun(floor, y, left + 1, left + kRight - 1, kBlack);
      FillRun(floor, y, left + kRight, left + kRight, kBrightRed);
    }
  }
}

// A text of 8 x 8 cells from a 1-based text row and column, each cell's
// glyph standing in as a block of its seven top rows.
void PrintCells(Floor& floor, int row, int column, int cells, unsigned colour) {
  const int top = layout::TextTop(row);
  const int last = top + layout::kTextCell - 1;
  for (int y = top; y <= last; ++y)
    FillRun(floor, y, layout::TextLeft(column), layout::TextLeft(column + cells) - 1,
            y == last ? kBlack : colour);
}

// Takes what the frame can still use, after one select of at most 70 ms: a
// wait that ends with nothing gives a 0, as the port does.
int TakeBytes(Floor& floor, std::uint8_t* into, int wanted) {
  fd_set input;
  FD_ZERO(&input);
  FD_SET(floor.port, &input);
  timeval timeout{0, kReadWaitMicroseconds};
  if (select(floor.port + 1, &input, nullptr, nullptr, &timeout) <= 0) {
    *into = 0;
    return 1;
  }
  const ssize_t count = read(floor.port, into, static_cast<std::size_t>(wanted));
  if (count <= 0) {
    *into = 0;
    return 1;
  }
  return static_cast<int>(count);
}

void DrawMark(Floor& floor, unsigned colour) {
  for (int y = layout::kMarkFirst; y <= layout::kMarkLast; ++y)
    FillRun(floor, y, layout::kMarkFirst, layout::kMarkLast, colour);
}

void DrawFrame(Floor& floor, const Identifier& identifier) {
  for (int column = 0; column < layout::kColumns; ++column) {
    const int byte = identifier[static_cast<std::size_t>(column / 2)];
    const int digit = column % 2 == 0 ? byte >> 4 : byte & 0xF;
    const int was = floor.digits[static_cast<std::size_t>(column)];
    const int left = layout::CellLeft(column);
    if (!floor.drawn || digit != was) {
      PrintCells(floor, layout::kCaptionRow, layout::CaptionColumn(column), 1,
                 static_cast<unsigned>(digit + 1));
      Cell(floor, left, layout::CellTopOfValue(was), false);
      Cell(floor, left, layout::CellTopOfValue(digit), true);
    }
    floor.digits[static_cast<std::size_t>(column)] = digit;
  }
  floor.drawn = true;
  // The history: a new identifier moves every entry up one; an old one
  // only moves the highlight.
  int found = -1;
  for (int i = 0; i < floor.historyCount; ++i) {
    if (floor.history[static_cast<std::size_t>(i)] == identifier)
      found = i;
  }
  const int previous = floor.current;
  constexpr int kLast = layout::kHistoryLength - 1;
  // Entry e (0 at the top) stands at history position e + 1.
  auto printEntry = [&floor](int entry, unsigned colour) {
    PrintCells(floor, layout::EntryRow(entry + 1), layout::kHistoryColumn, layout::kEntryLength,
               colour);
  };
  if (found < 0) {
    std::shift_left(floor.history.begin(), floor.history.end(), 1);
    floor.history.back() = identifier;
    floor.historyCount = std::min(floor.historyCount + 1, layout::kHistoryLength);
    found = kLast;
    for (int entry = layout::kHistoryLength - floor.historyCount; entry <= kLast; ++entry) {
      const unsigned tint = floor.history[static_cast<std::size_t>(entry)].back() | 1u;
      printEntry(entry, entry == kLast ? kBrightGreen : tint);
    }
  } else if (found != previous) {
    if (previous >= 0)
      printEntry(previous, kWhite);
    printEntry(found, kBrightGreen);
  }
  floor.current = found;
}

[[noreturn]] void TakeFrames(Floor& floor) {
  std::array<std::uint8_t, kFrameBytes> frame{};
  int have = 0;  // bytes of the frame under way, its marker first
  for (;;) {
    // Until the two 255 lead: bytes before a 255 that may start the marker go.
    while (have < kFrameMarkerBytes || frame[0] != kFrameMarkerByte ||
           frame[1] != kFrameMarkerByte) {
      have += TakeBytes(floor, frame.data() + have, kFrameBytes - have);
      int start = 0;
      while (start < have && !(frame[static_cast<std::size_t>(start)] == kFrameMarkerByte &&
                               (start + 1 == have ||
                                frame[static_cast<std::size_t>(start + 1)] == kFrameMarkerByte)))
        ++start;
      std::copy(frame.begin() + start, frame.begin() + have, frame.begin());
      have -= start;
    }
    {
      std::lock_guard<std::mutex> lock(floor.mutex);
      DrawMark(floor, kBrightGreen);
    }
    while (have < kFrameBytes)
      have += TakeBytes(floor, frame.data() + have, kFrameBytes - have);
    Identifier identifier{};
    std::copy(frame.begin() + kFrameMarkerBytes, frame.end(), identifier.begin());
    have = 0;
    std::this_thread::sleep_for(kMarkPause);
    std::lock_guard<std::mutex> lock(floor.mutex);
    DrawMark(floor, kBlack);
    DrawFrame(floor, identifier);
  }
}

[[noreturn]] void Refresh(Floor& floor) {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(floor.mutex);
      floor.changedRows.fill(0);
      while (XPending(floor.display) > 0) {
        XEvent event;
        XNextEvent(floor.display, &event);
      }
      floor.cycleDone.notify_all();
    }
    std::this_thread::sleep_for(kRefreshPeriod);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tagomat_frame_floor PTY-PATH\n");
    return 2;
  }
  static Floor floor;
  XInitThreads();
  floor.display = XOpenDisplay(nullptr);
  if (floor.display == nullptr) {
    std::fprintf(stderr, "tagomat_frame_floor: no X server\n");
    return 1;
  }
  floor.port = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (floor.port < 0) {
    std::perror(argv[1]);
    return 1;
  }
  // Raw, as the program sets its line: every byte comes through as it is.
  termios settings{};
  if (tcgetattr(floor.port, &settings) == 0) {
    cfmakeraw(&settings);
    tcsetattr(floor.port, TCSANOW, &settings);
  }
  std::thread refresher(Refresh, std::ref(floor));
  TakeFrames(floor);
}
