// tagomat_frame_floor: what every frame costs at the least. Next to the
// skeleton's wake-ups it does each frame's work that the program may not
// leave out, written plainly: the frame taken byte by byte, each byte one
// 70 ms select and one read; the mark lit, the 25 ms pause, the mark put
// out; then all ten columns (a caption and sixteen cells, each unlit cell
// filled and outlined) and all thirty history entries drawn again into a
// 900 x 700 surface of colour indices, every one of these operations under
// its own lock, a mutex and the X display lock as the window's driver takes
// them, with its rows marked. Its refresh thread makes the cycle's mandated
// steps with nothing to show: the lock, the marks cleared, the queued events
// taken (XPending), the condition variable signalled, then 30 ms of sleep.
// Nothing is converted or sent to the server, so whatever the program spends
// above this floor is its own.
//
//   tagomat_frame_floor PTY-PATH      (DISPLAY names the X server)
#include <X11/Xlib.h>
#include <fcntl.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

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
};

// One drawing operation's lock, as the window's driver takes it.
class Locked {
 public:
  Locked(Floor& floor, int top, int bottom) : m_floor(floor), m_top(top), m_bottom(bottom) {
    m_floor.mutex.lock();
    XLockDisplay(m_floor.display);
  }
  ~Locked() {
    std::memset(m_floor.changedRows.data() + m_top, 1,
                static_cast<std::size_t>(m_bottom - m_top + 1));
    XUnlockDisplay(m_floor.display);
    m_floor.mutex.unlock();
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  Floor& m_floor;
  int m_top;
  int m_bottom;
};

std::uint8_t* Row(Floor& floor, int y) {
  return floor.surface.data() + static_cast<std::size_t>(y) * kWidth;
}

void FillBox(Floor& floor, int left, int top, int right, int bottom, std::uint8_t colour) {
  Locked lock(floor, top, bottom);
  for (int y = top; y <= bottom; ++y)
    std::memset(Row(floor, y) + left, colour, static_cast<std::size_t>(right - left + 1));
}

void OutlineBox(Floor& floor, int left, int top, int right, int bottom, std::uint8_t colour) {
  Locked lock(floor, top, bottom);
  std::memset(Row(floor, bottom) + left, colour, static_cast<std::size_t>(right - left + 1));
  std::memset(Row(floor, top) + left, colour, static_cast<std::size_t>(right - left + 1));
  for (int y = top; y <= bottom; ++y) {
    Row(floor, y)[right] = colour;
    Row(floor, y)[left] = colour;
  }
}

// A text of 8 x 8 cells from a 1-based text row and column: every pixel of
// each cell is written.
void PrintCells(Floor& floor, int row, int column, int cells, std::uint8_t colour) {
  const int top = 8 * (row - 1);
  Locked lock(floor, top, top + 7);
  for (int y = top; y < top + 8; ++y)
    std::memset(Row(floor, y) + 8 * (column - 1), y == top + 7 ? 0 : colour,
                static_cast<std::size_t>(8 * cells));
}

std::uint8_t TakeByte(Floor& floor) {
  fd_set input;
  FD_ZERO(&input);
  FD_SET(floor.port, &input);
  timeval timeout{0, kReadWaitMicroseconds};
  std::uint8_t byte = 0;
  if (select(floor.port + 1, &input, nullptr, nullptr, &timeout) > 0 &&
      read(floor.port, &byte, 1) != 1)
    byte = 0;
  return byte;
}

void DrawFrame(Floor& floor, const std::array<std::uint8_t, 5>& identifier) {
  for (int column = 0; column < 10; ++column) {
    const int byte = identifier[static_cast<std::size_t>(column / 2)];
    const int digit = column % 2 == 0 ? byte >> 4 : byte & 0xF;
    PrintCells(floor, 12, 7 * (column + 1) + 10, 1, 15);
    const int left = 100 + 57 * column;
    for (int row = 0; row < 16; ++row) {
      const int top = 100 + 32 * row;
      if (15 - row == digit) {
        FillBox(floor, left, top, left + 50, top + 25, 10);
      } else {
        FillBox(floor, left, top, left + 50, top + 25, 0);
        OutlineBox(floor, left, top, left + 50, top + 25, 12);
      }
    }
  }
  for (int entry = 1; entry <= 30; ++entry)
    PrintCells(floor, 2 * entry + 15, 90, 10, 15);
}

[[noreturn]] void TakeFrames(Floor& floor) {
  std::uint8_t last = 0;
  for (;;) {
    std::uint8_t previous = 0;
    do {
      previous = last;
      last = TakeByte(floor);
    } while (previous != 255 || last != 255);
    FillBox(floor, 50, 50, 60, 60, 10);
    std::array<std::uint8_t, 5> identifier{};
    for (std::uint8_t& byte : identifier)
      byte = last = TakeByte(floor);
    std::this_thread::sleep_for(kMarkPause);
    FillBox(floor, 50, 50, 60, 60, 0);
    DrawFrame(floor, identifier);
  }
}

[[noreturn]] void Refresh(Floor& floor) {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(floor.mutex);
      XLockDisplay(floor.display);
      floor.changedRows.fill(0);
      while (XPending(floor.display) > 0) {
        XEvent event;
        XNextEvent(floor.display, &event);
      }
      floor.cycleDone.notify_all();
      XUnlockDisplay(floor.display);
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
