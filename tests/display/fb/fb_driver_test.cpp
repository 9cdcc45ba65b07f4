// The framebuffer driver against a device in memory: mode choice, clearing,
// centring, the conversion of changed rows and the refresh thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "display/core/display.h"
#include "display/core/presentation_driver.h"
#include "display/core/surface.h"
#include "display/drawing/box.h"
#include "display/drawing/text.h"
#include "display/fb/fb_device.h"
#include "display/fb/fb_driver.h"
#include "display/fb/fb_presentation.h"
#include "tests/support/test_driver.h"

namespace tagomat::test {
namespace {

using ModeKey = std::tuple<int, int, int>;  // width, height, bits per pixel

// What the fake device holds; it outlives the device so tests can look at it
// after the driver has let the device go.
struct FakeFb {
  FbVisual trueColourVisual = FbVisual::TrueColour;  // the visual above 8 bits per pixel
  bool packedPixels = true;
  FbMode mode;
  std::set<ModeKey> accepted;
  // Requests taken with success but answered with another mode.
  std::map<ModeKey, ModeKey> answers;
  // Accepted, but true colour of 3, 3 and 2 bits, which is never shown.
  std::set<ModeKey> oddFormats;
  // Like DRM's emulation: any request that fits into the screen succeeds and
  // reports the visible size asked for, while the screen and the virtual
  // size stay.
  bool keepsScreen = false;
  int linePadding = 64;  // bytes after each row, as real devices often have
  // What the device says of its screen: a graphical session holds it.
  bool graphicalSession = false;
  std::vector<std::uint8_t> memory;
  std::vector<FbColourMap> colourMaps;
  std::vector<ModeKey> requests;
  // The console's mode and the driver's, as prepared for the console's
  // graphics switches; empty while none are.
  std::optional<std::pair<FbMode, FbMode>> switches;

  int BytesPerPixel() const { return (mode.bitsPerPixel + 7) / 8; }
  int LineLength() const { return mode.width * BytesPerPixel() + linePadding; }
  void SetMode(int width, int height, int bitsPerPixel, int virtualHeight = 0) {
    mode.width = mode.virtualWidth = width;
    mode.height = height;
    mode.virtualHeight = std::max(height, virtualHeight);
    mode.xOffset = mode.yOffset = 0;
    mode.bitsPerPixel = bitsPerPixel;
    if (oddFormats.count({width, height, bitsPerPixel}) != 0)
      mode.red = {5, 3}, mode.green = {2, 3}, mode.blue = {0, 2};
    else if (bitsPerPixel == 32 || bitsPerPixel == 24)
      mode.red = {16, 8}, mode.green = {8, 8}, mode.blue = {0, 8};
    else if (bitsPerPixel == 16)
      mode.red = {11, 5}, mode.green = {5, 6}, mode.blue = {0, 5};
    else
      mode.red = {0, 8}, mode.green = {0, 8}, mode.blue = {0, 8};
    // Garbage, so that clearing shows.
    memory.assign(
        static_cast<std::size_t>(LineLength()) * static_cast<std::size_t>(mode.virtualHeight),
        0xAB);
  }
};

class FakeFbDevice final : public FbDevice {
 public:
  explicit FakeFbDevice(std::shared_ptr<FakeFb> fb) : m_fb(std::move(fb)) {}
  bool ReadFixedInfo(FbFixedInfo& info) override {
    info.packedPixels = m_fb->packedPixels;
    const FbMode& mode = m_fb->mode;
    const bool odd = m_fb->oddFormats.count({mode.width, mode.height, mode.bitsPerPixel}) != 0;
    info.visual = mode.bitsPerPixel == 8 && !odd ? FbVisual::PseudoColour : m_fb->trueColourVisual;
    info.lineLength = m_fb->LineLength();
    info.memoryLength = m_fb->memory.size();
    return true;
  }
  bool ReadMode(FbMode& mode) override {
    mode = m_fb->mode;
    return true;
  }
  bool RequestMode(const FbMode& mode) override {
    ModeKey key{mode.width, mode.height, mode.bitsPerPixel};
    m_fb->requests.push_back(key);
    FbMode& now = m_fb->mode;
    if (m_fb->keepsScreen) {
      if (mode.width > now.virtualWidth || mode.height > now.virtualHeight ||
          mode.bitsPerPixel != now.bitsPerPixel)
        return false;
      now.width = mode.width;
      now.height = mode.height;
      return true;
    }
    if (auto answer = m_fb->answers.find(key); answer != m_fb->answers.end()) {
      auto [width, height, bitsPerPixel] = answer->second;
      m_fb->SetMode(width, height, bitsPerPixel);
      return true;
    }
    if (m_fb->accepted.count(key) == 0)
      return false;
    m_fb->SetMode(mode.width, mode.height, mode.bitsPerPixel, mode.virtualHeight);
    now.virtualWidth = std::max(mode.width, mode.virtualWidth);
    now.xOffset = mode.xOffset;
    now.yOffset = mode.yOffset;
    return true;
  }
  std::uint8_t* Memory() override { return m_fb->memory.data(); }
  bool WriteColourMap(const FbColourMap& map) override {
    m_fb->colourMaps.push_back(map);
    return true;
  }
  void PrepareModeSwitches(const FbMode& console, const FbMode& display) override {
    m_fb->switches = {console, display};
  }
  void ForgetModeSwitches() override { m_fb->switches.reset(); }
  bool GraphicalSessionHoldsScreen() override { return m_fb->graphicalSession; }

 private:
  std::shared_ptr<FakeFb> m_fb;
};

std::shared_ptr<FakeFb> MakeFb(int width, int height, int bitsPerPixel,
                               std::set<ModeKey> accepted) {
  auto fb = std::make_shared<FakeFb>();
  fb->SetMode(width, height, bitsPerPixel);
  fb->accepted = std::move(accepted);
  // The original mode can always be set again.
  fb->accepted.insert({width, height, bitsPerPixel});
  return fb;
}

TEST(FbPresentationTest, ModeChoiceAndCentring) {
  struct Case {
    const char* name;
    ModeKey current;
    std::set<ModeKey> accepted;  // besides the current mode
    int result;
    ModeKey chosen;
    int left;
    int top;
  };
  const Case cases[] = {
      {"900 x 700 at 8 first",
       {1920, 1080, 32},
       {{1024, 768, 8}, {900, 700, 8}},
       0,
       {900, 700, 8},
       0,
       0},
      {"larger sizes at 8 in order",
       {1920, 1080, 32},
       {{1280, 1024, 8}, {1024, 768, 8}},
       0,
       {1024, 768, 8},
       62,
       34},
      {"8 bits before the current depth",
       {1920, 1080, 32},
       {{900, 700, 32}, {1600, 1200, 8}},
       0,
       {1600, 1200, 8},
       350,
       250},
      {"then the current depth",
       {1920, 1080, 16},
       {{1280, 1024, 16}, {1600, 1200, 16}},
       0,
       {1280, 1024, 16},
       190,
       162},
      {"none accepted: the current mode serves",
       {1920, 1080, 32},
       {},
       0,
       {1920, 1080, 32},
       510,
       190},
      {"none accepted, current mode exactly fits", {900, 700, 32}, {}, 0, {900, 700, 32}, 0, 0},
      {"none accepted, current mode too small", {800, 600, 32}, {}, -1, {800, 600, 32}, 0, 0},
      {"none accepted, current mode too narrow", {640, 1080, 32}, {}, -1, {640, 1080, 32}, 0, 0},
  };
  for (const Case& c : cases) {
    auto [width, height, depth] = c.current;
    auto fb = MakeFb(width, height, depth, c.accepted);
    {
      FbPresentation presentation(std::make_unique<FakeFbDevice>(fb));
      ASSERT_EQ(presentation.Open(900, 700), c.result) << c.name;
      EXPECT_EQ(ModeKey(fb->mode.width, fb->mode.height, fb->mode.bitsPerPixel), c.chosen)
          << c.name;
      if (c.result == 0) {
        EXPECT_EQ(presentation.left(), c.left) << c.name;
        EXPECT_EQ(presentation.top(), c.top) << c.name;
        EXPECT_TRUE(std::all_of(fb->memory.begin(), fb->memory.end(),
                                [](std::uint8_t byte) { return byte == 0; }))
            << c.name << ": not cleared";
      }
    }
    // Closing gives the device the mode it had.
    EXPECT_EQ(ModeKey(fb->mode.width, fb->mode.height, fb->mode.bitsPerPixel), c.current) << c.name;
  }
}

// Geometry and depth of a mode, virtual size and offsets included.
using Geometry = std::tuple<int, int, int, int, int, int, int>;
Geometry GeometryOf(const FbMode& mode) {
  return {mode.width,   mode.height,  mode.virtualWidth, mode.virtualHeight,
          mode.xOffset, mode.yOffset, mode.bitsPerPixel};
}

// Devices that take a request and then show something else, that take a mode
// they cannot show, or whose console mode spans more than its screen.
TEST(FbPresentationTest, ModeChoiceOnDevicesThatBendRequests) {
  struct Case {
    const char* name;
    ModeKey current;
    int virtualHeight;  // of the current mode, its scroll-back included
    int yOffset;        // where the current mode's visible part starts
    std::set<ModeKey> accepted;
    std::map<ModeKey, ModeKey> answers;
    std::set<ModeKey> oddFormats;
    bool keepsScreen;
    ModeKey chosen;
    int left;
    int top;
  };
  const Case cases[] = {
      {"success that keeps the screen: the current mode, centred",
       {1280, 800, 32},
       800,
       0,
       {},
       {},
       {},
       true,
       {1280, 800, 32},
       190,
       50},
      {"answered with another depth: the next mode",
       {1920, 1080, 32},
       1080,
       0,
       {{1024, 768, 8}},
       {{{900, 700, 8}, {900, 700, 32}}},
       {},
       false,
       {1024, 768, 8},
       62,
       34},
      {"answered with another size: the next mode",
       {1920, 1080, 32},
       1080,
       0,
       {{1024, 768, 8}},
       {{{900, 700, 8}, {1024, 768, 8}}},
       {},
       false,
       {1024, 768, 8},
       62,
       34},
      {"a pixel format it cannot convert to: the next mode",
       {1920, 1080, 32},
       1080,
       0,
       {{900, 700, 8}, {1024, 768, 8}},
       {},
       {{900, 700, 8}},
       false,
       {1024, 768, 8},
       62,
       34},
      {"a changed mode gives the scroll-back back",
       {1024, 768, 32},
       2304,
       0,
       {{900, 700, 8}},
       {},
       {},
       false,
       {900, 700, 8},
       0,
       0},
      {"the current mode, panned, shown from its start",
       {1024, 768, 32},
       2304,
       768,
       {},
       {},
       {},
       false,
       {1024, 768, 32},
       62,
       34},
  };
  for (const Case& c : cases) {
    auto [width, height, depth] = c.current;
    auto fb = MakeFb(width, height, depth, c.accepted);
    fb->answers = c.answers;
    fb->oddFormats = c.oddFormats;
    fb->keepsScreen = c.keepsScreen;
    fb->SetMode(width, height, depth, c.virtualHeight);
    fb->mode.yOffset = c.yOffset;
    const Geometry original = GeometryOf(fb->mode);
    {
      FbPresentation presentation(std::make_unique<FakeFbDevice>(fb));
      ASSERT_EQ(presentation.Open(900, 700), 0) << c.name;
      EXPECT_EQ(ModeKey(fb->mode.width, fb->mode.height, fb->mode.bitsPerPixel), c.chosen)
          << c.name;
      EXPECT_EQ(fb->mode.yOffset, 0) << c.name;
      EXPECT_EQ(presentation.left(), c.left) << c.name;
      EXPECT_EQ(presentation.top(), c.top) << c.name;
    }
    EXPECT_EQ(GeometryOf(fb->mode), original) << c.name;
  }
}

// At a stop or an end by a signal the console takes the screen back in the
// mode it had, scroll-back included, and the driver's mode returns with the
// picture; a driver that kept the mode leaves it alone.
TEST(FbPresentationTest, AChangedModeIsPreparedForTheConsoleToTakeBack) {
  struct Case {
    const char* name;
    std::set<ModeKey> accepted;
    bool prepared;
  };
  const Case cases[] = {
      {"mode changed", {{900, 700, 8}}, true},
      {"mode kept", {}, false},
  };
  for (const Case& c : cases) {
    auto fb = MakeFb(1280, 800, 32, c.accepted);
    fb->SetMode(1280, 800, 32, 2400);
    const Geometry original = GeometryOf(fb->mode);
    {
      FbPresentation presentation(std::make_unique<FakeFbDevice>(fb));
      ASSERT_EQ(presentation.Open(900, 700), 0) << c.name;
      ASSERT_EQ(fb->switches.has_value(), c.prepared) << c.name;
      if (c.prepared) {
        EXPECT_EQ(GeometryOf(fb->switches->first), original) << c.name;
        EXPECT_EQ(GeometryOf(fb->switches->second), GeometryOf(fb->mode)) << c.name;
      }
    }
    EXPECT_FALSE(fb->switches.has_value()) << c.name << ": still prepared after the close";
  }
}

TEST(FbPresentationTest, ModesAreAskedInOrder) {
  auto fb = MakeFb(1920, 1080, 32, {});
  FbPresentation presentation(std::make_unique<FakeFbDevice>(fb));
  ASSERT_EQ(presentation.Open(900, 700), 0);
  const std::vector<ModeKey> expected = {
      {900, 700, 8},  {1024, 768, 8},  {1280, 1024, 8},  {1600, 1200, 8},
      {900, 700, 32}, {1024, 768, 32}, {1280, 1024, 32}, {1600, 1200, 32},
  };
  EXPECT_EQ(fb->requests, expected);
}

TEST(FbPresentationTest, UnsuitableDevicesAreRefused) {
  struct Case {
    const char* name;
    bool packedPixels;
    FbVisual visual;
  };
  const Case cases[] = {
      {"planar memory", false, FbVisual::TrueColour},
      {"monochrome or other visual", true, FbVisual::Other},
  };
  for (const Case& c : cases) {
    auto fb = MakeFb(1920, 1080, 32, {{900, 700, 32}});
    fb->packedPixels = c.packedPixels;
    fb->trueColourVisual = c.visual;
    FbPresentation presentation(std::make_unique<FakeFbDevice>(fb));
    EXPECT_EQ(presentation.Open(900, 700), -1) << c.name;
    EXPECT_TRUE(fb->requests.empty()) << c.name;
  }
}

// Opens a fresh test display with a pattern of indices in rows 10 and 20
// marked changed, and nothing else marked.
DisplayState& PatternedDisplay() {
  EXPECT_EQ(OpenTestDisplay(), 0);
  DisplayState& display = TheDisplay();
  for (int y = 0; y < 700; ++y) {
    for (int x = 0; x < 900; ++x)
      display.ScreenSurface[static_cast<std::size_t>(y * 900 + x)] =
          static_cast<std::uint8_t>(x + y);
  }
  display.ChangedRows[10] = 1;
  display.ChangedRows[20] = 1;
  return display;
}

std::uint32_t FbPixel32(const FakeFb& fb, int x, int y) {
  const std::uint8_t* p = fb.memory.data() + y * fb.LineLength() + x * 4;
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

TEST(FbPresentationTest, DirectColourConvertsChangedRowsThroughThePalette) {
  DisplayState& display = PatternedDisplay();
  auto fb = MakeFb(1024, 768, 32, {});
  fb->trueColourVisual = FbVisual::DirectColour;
  FbPresentation presentation(std::make_unique<FakeFbDevice>(fb));
  ASSERT_EQ(presentation.Open(900, 700), 0);
  // Straight ramps, so that channel values show as themselves.
  ASSERT_EQ(fb->colourMaps.size(), 1u);
  ASSERT_EQ(fb->colourMaps[0].red.size(), 256u);
  for (std::size_t i = 0; i < 256; ++i)
    ASSERT_EQ(fb->colourMaps[0].green[i], i * 257) << i;

  presentation.Refresh(display);
  int wrong = 0;
  for (int y = 0; y < 768; ++y) {
    for (int x = 0; x < 1024; ++x) {
      int sx = x - 62;
      int sy = y - 34;
      std::uint32_t expected = 0;
      if (sx >= 0 && sx < 900 && (sy == 10 || sy == 20)) {
        const Rgb& c = DefaultPalette()[static_cast<std::uint8_t>(sx + sy)];
        expected = std::uint32_t{c.red} << 16 | std::uint32_t{c.green} << 8 | c.blue;
      }
      wrong += FbPixel32(*fb, x, y) != expected;
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(std::all_of(display.ChangedRows.begin(), display.ChangedRows.end(),
                          [](std::uint8_t flag) { return flag == 0; }));
  CloseDisplay();
}

TEST(FbPresentationTest, PseudoColourCopiesIndicesAndSetsTheColourMapOnce) {
  DisplayState& display = PatternedDisplay();
  auto fb = MakeFb(1920, 1080, 32, {{900, 700, 8}});
  FbPresentation presentation(std::make_unique<FakeFbDevice>(fb));
  ASSERT_EQ(presentation.Open(900, 700), 0);
  presentation.Refresh(display);
  display.ChangedRows[30] = 1;
  presentation.Refresh(display);

  ASSERT_EQ(fb->colourMaps.size(), 1u);
  const FbColourMap& map = fb->colourMaps[0];
  ASSERT_EQ(map.red.size(), 256u);
  for (std::size_t i = 0; i < 256; ++i) {
    const Rgb& c = DefaultPalette()[i];
    ASSERT_EQ(map.red[i], c.red * 257) << i;
    ASSERT_EQ(map.green[i], c.green * 257) << i;
    ASSERT_EQ(map.blue[i], c.blue * 257) << i;
  }
  int wrong = 0;
  for (int y = 0; y < 700; ++y) {
    for (int x = 0; x < 900; ++x) {
      bool shown = y == 10 || y == 20 || y == 30;
      auto expected = static_cast<std::uint8_t>(shown ? x + y : 0);
      wrong += fb->memory[static_cast<std::size_t>(y * fb->LineLength() + x)] != expected;
    }
  }
  EXPECT_EQ(wrong, 0);
  CloseDisplay();
}

// Rows drawn again with the same pixels are not written; of a changed row
// only the changed span is. A palette change writes every marked row whole.
TEST(FbPresentationTest, WritesOnlyChangedPixelsUntilThePaletteChanges) {
  DisplayState& display = PatternedDisplay();
  auto fb = MakeFb(900, 700, 32, {});
  FbPresentation presentation(std::make_unique<FakeFbDevice>(fb));
  ASSERT_EQ(presentation.Open(900, 700), 0);
  presentation.Refresh(display);

  // Scribbled over behind the driver's back, so every write shows.
  constexpr std::uint32_t kScribble = 0x11111111u;
  auto scribble = [&](int y) {
    std::fill_n(fb->memory.begin() + y * fb->LineLength(), 900 * 4, std::uint8_t{0x11});
  };
  auto converted = [&](int x, int y) {
    const Rgb& c = DefaultPalette()[display.ScreenSurface[static_cast<std::size_t>(y * 900 + x)]];
    return std::uint32_t{c.red} << 16 | std::uint32_t{c.green} << 8 | c.blue;
  };
  scribble(10);
  scribble(20);
  std::fill_n(display.ScreenSurface.begin() + 10 * 900 + 500, 6, std::uint8_t{12});
  display.ChangedRows[10] = 1;
  display.ChangedRows[20] = 1;
  presentation.Refresh(display);
  for (int x = 0; x < 900; ++x) {
    const bool changed = x >= 500 && x <= 505;
    ASSERT_EQ(FbPixel32(*fb, x, 10), changed ? converted(x, 10) : kScribble) << x;
    ASSERT_EQ(FbPixel32(*fb, x, 20), kScribble) << x;
  }

  presentation.PaletteChanged();
  display.ChangedRows[10] = 1;
  display.ChangedRows[20] = 1;
  presentation.Refresh(display);
  for (int x = 0; x < 900; ++x) {
    ASSERT_EQ(FbPixel32(*fb, x, 10), converted(x, 10)) << x;
    ASSERT_EQ(FbPixel32(*fb, x, 20), converted(x, 20)) << x;
  }
  CloseDisplay();
}

std::shared_ptr<FakeFb>& DriverFb() {
  static std::shared_ptr<FakeFb> fb;
  return fb;
}

std::string& OpenedPath() {
  static std::string path;
  return path;
}

std::unique_ptr<FbDevice> OpenFakeDevice(const std::string& path) {
  OpenedPath() = path;
  return std::make_unique<FakeFbDevice>(DriverFb());
}

TEST(FbDriverTest, DevicePath) {
  unsetenv("FRAMEBUFFER");
  EXPECT_EQ(FbDevicePath(), "/dev/fb0");
  setenv("FRAMEBUFFER", "/dev/fb3", 1);
  EXPECT_EQ(FbDevicePath(), "/dev/fb3");
  unsetenv("FRAMEBUFFER");
}

TEST(FbDriverTest, RefreshThreadShowsDrawingWithinAFewFrames) {
  DriverFb() = MakeFb(900, 700, 32, {});
  SetFbDeviceOpener(OpenFakeDevice);
  setenv("FRAMEBUFFER", "/dev/fb7", 1);
  const std::array<PresentationDriver*, 1> drivers = {&FbDevDriver()};
  ASSERT_EQ(OpenDisplayWithDrivers(drivers, 900, 700, 8, 0, 0, 0), 0);
  unsetenv("FRAMEBUFFER");
  EXPECT_EQ(OpenedPath(), "/dev/fb7");

  DrawBox(100, 200, 110, 210, 10, BoxStyle::Filled);
  // The refresh converts onto the framebuffer outside the display lock, as
  // nothing but the screen reads it: a refresh's pixels are read once the
  // refresh after it has begun.
  bool shown = false;
  bool allClear = false;
  unsigned long takenBy = 0;
  for (int i = 0; i < 200 && !shown; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    SurfaceLock lock;
    const auto& changed = TheDisplay().ChangedRows;
    if (takenBy == 0 &&
        std::all_of(changed.begin(), changed.end(), [](std::uint8_t flag) { return flag == 0; })) {
      allClear = true;
      takenBy = FbRefreshesBegun();
    }
    // Bright green, 85 255 85, packed as 0x55FF55.
    shown = takenBy != 0 && FbRefreshesBegun() > takenBy &&
            FbPixel32(*DriverFb(), 105, 205) == 0x55FF55u;
  }
  EXPECT_TRUE(allClear);
  EXPECT_TRUE(shown);
  CloseDisplay();
  SetFbDeviceOpener(nullptr);
  DriverFb().reset();
}

// Under a graphical session the driver refuses before anything it could
// draw or change: the framebuffer keeps its mode and its contents.
TEST(FbDriverTest, RefusesWhereAGraphicalSessionHoldsTheScreen) {
  DriverFb() = MakeFb(1024, 768, 32, {{900, 700, 8}});
  DriverFb()->graphicalSession = true;
  const std::vector<std::uint8_t> before = DriverFb()->memory;
  SetFbDeviceOpener(OpenFakeDevice);
  setenv("FRAMEBUFFER", "/dev/fb7", 1);
  const std::array<PresentationDriver*, 1> drivers = {&FbDevDriver()};
  EXPECT_EQ(OpenDisplayWithDrivers(drivers, 900, 700, 8, 0, 0, 0), 1);
  unsetenv("FRAMEBUFFER");
  EXPECT_EQ(FbDevDriver().failure, "'/dev/fb7': the screen shows a graphical session");
  EXPECT_TRUE(DriverFb()->requests.empty());
  EXPECT_EQ(DriverFb()->memory, before);
  EXPECT_TRUE(DriverFb()->colourMaps.empty());
  SetFbDeviceOpener(nullptr);
  DriverFb().reset();
}

}  // namespace
}  // namespace tagomat::test
