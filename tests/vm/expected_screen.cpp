// Writes the whole screen a framebuffer should show as a binary PPM: the
// program's picture after the given tags, centred on a screen of the given
// size, the rest black.
//
//   vm_expected_screen OUTPUT WIDTH HEIGHT [TAG...]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/expected_picture.h"

int main(int argc, char** argv) {
  using tagomat::test::ExpectedPicture;
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s OUTPUT WIDTH HEIGHT [TAG...]\n", argv[0]);
    return 2;
  }
  const int width = std::atoi(argv[2]);
  const int height = std::atoi(argv[3]);
  if (width < ExpectedPicture::kWidth || height < ExpectedPicture::kHeight) {
    std::fprintf(stderr, "%s: the screen is smaller than the picture\n", argv[0]);
    return 2;
  }
  tagomat::test::Screen screen;
  for (int i = 4; i < argc; ++i)
    screen.Read(argv[i]);
  const ExpectedPicture picture(screen);

  const int left = (width - ExpectedPicture::kWidth) / 2;
  const int top = (height - ExpectedPicture::kHeight) / 2;
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 3, 0);
  for (int y = 0; y < ExpectedPicture::kHeight; ++y) {
    for (int x = 0; x < ExpectedPicture::kWidth; ++x) {
      const tagomat::Rgb colour = picture.at(x, y);
      unsigned char* pixel =
          pixels.data() + (static_cast<std::size_t>(top + y) * width + left + x) * 3;
      pixel[0] = colour.red;
      pixel[1] = colour.green;
      pixel[2] = colour.blue;
    }
  }
  std::FILE* file = std::fopen(argv[1], "wb");
  if (file == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(file, "P6\n%d %d\n255\n", width, height);
  const bool written = std::fwrite(pixels.data(), 1, pixels.size(), file) == pixels.size();
  return std::fclose(file) == 0 && written ? 0 : 1;
}
