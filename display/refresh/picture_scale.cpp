#include "display/refresh/picture_scale.h"

#include <algorithm>

namespace tagomat {
namespace {

// a * numerator / denominator, rounded down or up, in 64 bits.
int ScaledDown(int a, int numerator, int denominator) {
  const long long product = static_cast<long long>(a) * numerator;
  long long quotient = product / denominator;
  if (product % denominator != 0 && product < 0)
    --quotient;
  return static_cast<int>(quotient);
}

int ScaledUp(int a, int numerator, int denominator) {
  return -ScaledDown(-a, numerator, denominator);
}

int ScaledRounded(int a, int numerator, int denominator) {
  return ScaledDown(2 * a * numerator + denominator, 1, 2 * denominator);
}

}  // namespace

PicturePlace AtWholeFactor(int factor, int pictureWidth, int pictureHeight) {
  return PicturePlace{0, 0, pictureWidth * factor, pictureHeight * factor, factor, 1};
}

PicturePlace FitPicture(int areaWidth, int areaHeight, int pictureWidth, int pictureHeight) {
  if (areaWidth <= 0 || areaHeight <= 0 || pictureWidth <= 0 || pictureHeight <= 0)
    return PicturePlace{0, 0, pictureWidth, pictureHeight, 1, 1};
  PicturePlace place;
  const int factor = std::min(areaWidth / pictureWidth, areaHeight / pictureHeight);
  if (factor >= 1 && 4 * factor * pictureHeight >= 3 * areaHeight) {
    place = AtWholeFactor(factor, pictureWidth, pictureHeight);
  } else {
    // The side that meets the area's edge first fits it exactly.
    const bool widthLimits = static_cast<long long>(areaWidth) * pictureHeight <
                             static_cast<long long>(areaHeight) * pictureWidth;
    place.scaleNumerator = widthLimits ? areaWidth : areaHeight;
    place.scaleDenominator = widthLimits ? pictureWidth : pictureHeight;
    place.width = widthLimits ? areaWidth : ScaledRounded(pictureWidth, areaHeight, pictureHeight);
    place.height = widthLimits ? ScaledRounded(pictureHeight, areaWidth, pictureWidth) : areaHeight;
  }
  place.left = (areaWidth - place.width) / 2;
  place.top = (areaHeight - place.height) / 2;
  return place;
}

AreaRect ShownRect(const PicturePlace& place, int left, int top, int right, int bottom) {
  const int n = place.scaleNumerator;
  const int d = place.scaleDenominator;
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;
  if (place.whole()) {
    x0 = ScaledDown(left, n, d);
    y0 = ScaledDown(top, n, d);
    x1 = ScaledDown(right + 1, n, d);
    y1 = ScaledDown(bottom + 1, n, d);
  } else {
    // A smooth filter gives area pixel x what lies around picture point
    // (x + 1/2) d / n - 1/2, mixing the two pixels on either side of it:
    // picture pixels l..r reach the area pixels whose point lies within
    // (l - 1, r + 1), those from (l - 1/2) n / d - 1/2 to (r + 3/2) n / d - 1/2.
    x0 = ScaledDown(2 * left - 1, n, 2 * d) - 1;
    y0 = ScaledDown(2 * top - 1, n, 2 * d) - 1;
    x1 = ScaledUp(2 * right + 3, n, 2 * d);
    y1 = ScaledUp(2 * bottom + 3, n, 2 * d);
  }
  x0 = std::clamp(x0, 0, place.width);
  y0 = std::clamp(y0, 0, place.height);
  x1 = std::clamp(x1, 0, place.width);
  y1 = std::clamp(y1, 0, place.height);
  return AreaRect{place.left + x0, place.top + y0, x1 - x0, y1 - y0};
}

bool PicturePixelAt(const PicturePlace& place, int x, int y, int& pictureX, int& pictureY) {
  const int inX = x - place.left;
  const int inY = y - place.top;
  if (inX < 0 || inY < 0 || inX >= place.width || inY >= place.height)
    return false;
  pictureX = inX * place.scaleDenominator / place.scaleNumerator;
  pictureY = inY * place.scaleDenominator / place.scaleNumerator;
  return true;
}

}  // namespace tagomat
