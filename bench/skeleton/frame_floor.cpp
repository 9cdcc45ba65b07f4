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

namespace {

constexpr int kWidth = 900;
constexpr int kHeight = 700;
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
  std::array<int, 10> digits{};
  bool drawn = false;
  std::array<std::array<std::uint8_t, 5>, 30> history{};
  int historyCount = 0;
  int current = -1;  // the history entry shown highlighted
};

std::uint8_t* Row(Floor& floor, int y) {
  return floor.surface.data() + static_cast<std::size_t>(y) * kWidth;
}

// A run of one colour, written and marked only where it differs.
void FillRun(Floor& floor, int y, int left, int right, std::uint8_t colour) {
  std::uint8_t* pixel = Row(floor, y) + left;
  bool changed = false;
  for (int x = 0; x <= right - left; ++x) {
    if (pixel[x] != colour) {
      pixel[x] = colour;
      changed = true;
    }
  }
  if (changed)
    floor.changedRows[static_cast<std::size_t>(y)] = 1;
}

void Cell(Floor& floor, int left, int top, bool lit) {
  constexpr int kRight = 50;
  constexpr int kBottom = 25;
  for (int y = top; y <= top + kBottom; ++y) {
    if (lit || y == top || y == top + kBottom) {
      FillRun(floor, y, left, left + kRight, lit ? 10 : 12);
    } else {
      FillRun(floor, y, left, left, 12);
      FillRun(floor, y, left + 1, left + kRight - 1, 0);
      FillRun(floor, y, left + kRight, left + kRight, 12);
    }
  }
}

// A text of 8 x 8 cells from a 1-based text row and column, each cell's
// glyph standing in as a block of its seven top rows.
void PrintCells(Floor& floor, int row, int column, int cells, std::uint8_t colour) {
  const int top = 8 * (row - 1);
  for (int y = top; y < top + 8; ++y)
    FillRun(floor, y, 8 * (column - 1), 8 * (column - 1 + cells) - 1, y == top + 7 ? 0 : colour);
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

void DrawMark(Floor& floor, std::uint8_t colour) {
  for (int y = 50; y <= 60; ++y)
    FillRun(floor, y, 50, 60, colour);
}

void DrawFrame(Floor& floor, const std::array<std::uint8_t, 5>& identifier) {
  for (int column = 0; column < 10; ++column) {
    const int byte = identifier[static_cast<std::size_t>(column / 2)];
    const int digit = column % 2 == 0 ? byte >> 4 : byte & 0xF;
    const int was = floor.digits[static_cast<std::size_t>(column)];
    const int left = 100 + 57 * column;
    if (!floor.drawn || digit != was) {
      PrintCells(floor, 12, 7 * (column + 1) + 10, 1, static_cast<std::uint8_t>(digit + 1));
      Cell(floor, left, 100 + 32 * (15 - was), false);
      Cell(floor, left, 100 + 32 * (15 - digit), true);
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
  if (found < 0) {
    std::shift_left(floor.history.begin(), floor.history.end(), 1);
    floor.history.back() = identifier;
    floor.historyCount = std::min(floor.historyCount + 1, 30);
    found = 29;
    for (int entry = 30 - floor.historyCount; entry < 30; ++entry) {
      const int tint = floor.history[static_cast<std::size_t>(entry)][4] | 1;
      PrintCells(floor, 2 * entry + 17, 90, 10, static_cast<std::uint8_t>(entry == 29 ? 10 : tint));
    }
  } else if (found != previous) {
    if (previous >= 0)
      PrintCells(floor, 2 * previous + 17, 90, 10, 15);
    PrintCells(floor, 2 * found + 17, 90, 10, 10);
  }
  floor.current = found;
}

[[noreturn]] void TakeFrames(Floor& floor) {
  std::array<std::uint8_t, 7> frame{};
  int have = 0;  // bytes of the frame under way, its marker first
  for (;;) {
    // Until the two 255 lead: bytes before a 255 that may start the marker go.
    while (have < 2 || frame[0] != 255 || frame[1] != 255) {
      have += TakeBytes(floor, frame.data() + have, 7 - have);
      int start = 0;
      while (start < have &&
             !(frame[static_cast<std::size_t>(start)] == 255 &&
               (start + 1 == have || frame[static_cast<std::size_t>(start + 1)] == 255)))
        ++start;
      std::copy(frame.begin() + start, frame.begin() + have, frame.begin());
      have -= start;
    }
    {
      std::lock_guard<std::mutex> lock(floor.mutex);
      DrawMark(floor, 10);
    }
    while (have < 7)
      have += TakeBytes(floor, frame.data() + have, 7 - have);
    std::array<std::uint8_t, 5> identifier{};
    std::copy(frame.begin() + 2, frame.end(), identifier.begin());
    have = 0;
    std::this_thread::sleep_for(kMarkPause);
    std::lock_guard<std::mutex> lock(floor.mutex);
    DrawMark(floor, 0);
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
