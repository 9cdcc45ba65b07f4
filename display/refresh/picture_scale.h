// Where a picture goes on a screen area of another size, and at what scale:
// the rule a driver follows to fill a monitor or a HiDPI window with the
// picture, and the part of the area a change of the picture shows in. Pure
// arithmetic, with no window system in it.
#pragma once

namespace tagomat {

// The picture as shown on an area: its place and size in the area's
// pixels, and the scale as a fraction, numerator over denominator.
struct PicturePlace {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  int scaleNumerator = 1;
  int scaleDenominator = 1;

  bool unscaled() const { return scaleNumerator == scaleDenominator; }
  // Each picture pixel a square block of whole pixels: drawn sharp. Any
  // other scale is drawn smooth.
  bool whole() const { return scaleNumerator % scaleDenominator == 0; }
  friend bool operator==(const PicturePlace&, const PicturePlace&) = default;
};

// The picture at a whole factor, at the area's top left corner.
PicturePlace AtWholeFactor(int factor, int pictureWidth, int pictureHeight);

// The picture as large as fits the area, centred on it: at the largest
// whole factor that fits where that fills at least three quarters of the
// area's height, otherwise at the scale that fits its limiting side
// exactly. 900 x 700 on 3840 x 2160 is 3x, on 1366 x 768 1x, on 1920 x 1080
// 1080/700 (1389 x 1080).
PicturePlace FitPicture(int areaWidth, int areaHeight, int pictureWidth, int pictureHeight);

// A rectangle of the area: its top left corner and its size.
struct AreaRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const AreaRect&, const AreaRect&) = default;
};

// The part of the area that shows picture pixels left..right, top..bottom
// (both included): their blocks at a whole scale; at a smooth one also the
// pixels that mix them with their neighbours, within the picture's place.
AreaRect ShownRect(const PicturePlace& place, int left, int top, int right, int bottom);

// The picture pixel that area pixel (x, y) shows, for a click: false where
// the area shows none of the picture (the black around it).
bool PicturePixelAt(const PicturePlace& place, int x, int y, int& pictureX, int& pictureY);

}  // namespace tagomat
