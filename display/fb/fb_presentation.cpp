// The picture on one framebuffer device: mode choice, clearing, centring and
// the conversion of changed rows.
#include "display/fb/fb_presentation.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace tagomat {

bool IsUsable(const FbFixedInfo& info) {
  return info.packedPixels && info.visual != FbVisual::Other;
}

namespace {

struct ModeSize {
  int width;
  int height;
};

std::uint32_t MaskOf(const FbChannel& channel) {
  if (channel.length <= 0 || channel.length > 32 || channel.offset < 0 || channel.offset > 31)
    return 0;
  std::uint64_t bits = (std::uint64_t{1} << channel.length) - 1;
  return static_cast<std::uint32_t>(bits << channel.offset);
}

bool SameGeometry(const FbMode& got, const FbMode& wanted) {
  return got.width == wanted.width && got.height == wanted.height &&
         got.virtualWidth == wanted.virtualWidth && got.virtualHeight == wanted.virtualHeight &&
         got.xOffset == wanted.xOffset && got.yOffset == wanted.yOffset &&
         got.bitsPerPixel == wanted.bitsPerPixel;
}

// A direct-colour device looks every channel value up in its colour map: a
// straight ramp makes it behave like true colour.
FbColourMap LinearRamps(const FbMode& mode) {
  auto entries = [](const FbChannel& channel) { return std::size_t{1} << channel.length; };
  std::size_t length = std::max({entries(mode.red), entries(mode.green), entries(mode.blue)});
  FbColourMap map;
  auto ramp = [length, &entries](const FbChannel& channel) {
    std::vector<std::uint16_t> values(length, 0xFFFF);
    std::size_t count = entries(channel);
    for (std::size_t i = 0; i < count && count > 1; ++i)
      values[i] = static_cast<std::uint16_t>(i * 0xFFFF / (count - 1));
    return values;
  };
  map.red = ramp(mode.red);
  map.green = ramp(mode.green);
  map.blue = ramp(mode.blue);
  return map;
}

}  // namespace

FbPresentation::FbPresentation(std::unique_ptr<FbDevice> device) : m_device(std::move(device)) {}

FbPresentation::~FbPresentation() {
  m_device->ForgetModeSwitches();
  if (m_modeChanged)
    m_device->RequestMode(m_original);
}

// A mode of the list counts only when the device then reports exactly what was
// asked for: some answer success and keep their mode, or part of it. DRM's
// emulation, asked for less than its screen, reports the visible size asked
// for while the screen, and the virtual size it reports, stay as they were.
bool FbPresentation::TryMode(int width, int height, int bitsPerPixel) {
  FbMode wanted = m_original;
  wanted.width = wanted.virtualWidth = width;
  wanted.height = wanted.virtualHeight = height;
  wanted.xOffset = wanted.yOffset = 0;
  wanted.bitsPerPixel = bitsPerPixel;
  if (!m_device->RequestMode(wanted))
    return false;
  m_modeChanged = true;
  FbMode got;
  return m_device->ReadMode(got) && SameGeometry(got, wanted) && UseMode(width, height);
}

bool FbPresentation::ChooseMode(int width, int height) {
  const int depth = m_original.bitsPerPixel;
  const std::array<ModeSize, 4> sizes = {ModeSize{width, height}, ModeSize{1024, 768},
                                         ModeSize{1280, 1024}, ModeSize{1600, 1200}};
  for (int bitsPerPixel : {8, depth}) {
    for (const ModeSize& size : sizes) {
      if (TryMode(size.width, size.height, bitsPerPixel))
        return true;
    }
  }
  return KeepCurrentMode(width, height);
}

// None of the list taken: the mode from before serves when the picture fits
// into it. It is put back whole, virtual size included, so that the console
// keeps its scroll-back, and shown from the start of its memory.
bool FbPresentation::KeepCurrentMode(int width, int height) {
  FbMode current = m_original;
  current.xOffset = current.yOffset = 0;
  const bool panned = m_original.xOffset != 0 || m_original.yOffset != 0;
  if ((m_modeChanged || panned) && !m_device->RequestMode(current))
    return false;
  m_modeChanged = panned;
  return UseMode(width, height);
}

// Takes the device's mode as it is now when a width x height picture can be
// shown in it: room for it, a pixel format it converts to, memory for the
// visible rows.
bool FbPresentation::UseMode(int width, int height) {
  m_memory = nullptr;
  if (!m_device->ReadFixedInfo(m_fixed) || !IsUsable(m_fixed) || !m_device->ReadMode(m_mode) ||
      m_mode.width < width || m_mode.height < height || m_mode.xOffset != 0 ||
      m_mode.yOffset != 0 || !UsePixelFormat()) {
    return false;
  }
  const auto shown =
      static_cast<std::size_t>(m_fixed.lineLength) * static_cast<std::size_t>(m_mode.height);
  std::uint8_t* memory = m_device->Memory();
  if (memory == nullptr || m_fixed.memoryLength < shown ||
      m_fixed.lineLength < m_mode.width * BytesPerPixel(m_format)) {
    return false;
  }
  m_memory = memory;
  return true;
}

bool FbPresentation::UsePixelFormat() {
  if (m_fixed.visual == FbVisual::PseudoColour) {
    m_format = PixelFormat{8, 0, 0, 0};
    return m_mode.bitsPerPixel == 8;
  }
  int bitsPerPixel = m_mode.bitsPerPixel;
  if (bitsPerPixel == 16 && m_mode.green.length == 5)
    bitsPerPixel = 15;
  m_format =
      PixelFormat{bitsPerPixel, MaskOf(m_mode.red), MaskOf(m_mode.green), MaskOf(m_mode.blue)};
  // Eight bits per pixel is only shown through a colour map of the palette.
  return bitsPerPixel != 8 && IsSupportedPixelFormat(m_format);
}

int FbPresentation::Open(int width, int height) {
  if (!m_device->ReadFixedInfo(m_fixed) || !IsUsable(m_fixed) || !m_device->ReadMode(m_original) ||
      !ChooseMode(width, height)) {
    return -1;
  }
  if (m_modeChanged)
    m_device->PrepareModeSwitches(m_original, m_mode);
  std::memset(m_memory, 0, m_fixed.memoryLength);
  m_width = width;
  m_height = height;
  m_left = (m_mode.width - width) / 2;
  m_top = (m_mode.height - height) / 2;
  if (m_fixed.visual == FbVisual::DirectColour)
    m_device->WriteColourMap(LinearRamps(m_mode));
  m_paletteChanged = true;
  m_shown.Reset(width, height);
  return 0;
}

void FbPresentation::WriteColours(const Palette& palette) {
  FbColourMap map;
  for (const Rgb& colour : palette) {
    // Widen 8-bit components to the 16 bits of the colour map.
    map.red.push_back(static_cast<std::uint16_t>(colour.red * 257));
    map.green.push_back(static_cast<std::uint16_t>(colour.green * 257));
    map.blue.push_back(static_cast<std::uint16_t>(colour.blue * 257));
  }
  m_device->WriteColourMap(map);
}

void FbPresentation::Repaint(DisplayState& display) {
  if (m_memory == nullptr)
    return;
  std::memset(m_memory, 0, m_fixed.memoryLength);
  std::fill(display.ChangedRows.begin(), display.ChangedRows.end(), std::uint8_t{1});
  m_paletteChanged = true;
  m_shown.Invalidate();
}

void FbPresentation::TakeChanges(DisplayState& display) {
  if (m_memory == nullptr)
    return;
  if (m_paletteChanged) {
    m_palette = display.DisplayPalette;
    m_paletteTaken = true;
    m_paletteChanged = false;
  }
  m_shown.TakeChangedBands(display);
}

void FbPresentation::ShowChanges() {
  if (m_memory == nullptr)
    return;
  if (m_paletteTaken) {
    if (m_fixed.visual == FbVisual::PseudoColour)
      WriteColours(m_palette);
    MakePixelTable(m_palette, m_format, m_table);
    m_paletteTaken = false;
  }
  const std::size_t pixelBytes = static_cast<std::size_t>(BytesPerPixel(m_format));
  const auto width = static_cast<std::size_t>(m_shown.Width());
  for (const PixelRun& run : m_shown.RunsToConvert()) {
    const std::uint8_t* source = m_shown.Pixels() + static_cast<std::size_t>(run.y) * width +
                                 static_cast<std::size_t>(run.left);
    std::uint8_t* target = m_memory + static_cast<std::size_t>(m_top + run.y) * m_fixed.lineLength +
                           static_cast<std::size_t>(m_left + run.left) * pixelBytes;
    ConvertRow(source, run.width, m_table, m_format, target);
  }
}

}  // namespace tagomat
