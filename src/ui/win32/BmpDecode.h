// Reads the program's pictures: BMP files (as the resource compiler stores
// them, file header included) of 24 or 32 bits per pixel, the 32-bit ones
// with an alpha channel. The result is top-down BGRA with the colours
// premultiplied by alpha, ready for alpha blending; it can be resized for a
// window's scale. Portable: no OS calls.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace rf {

struct TDecodedPicture {
  int Width = 0;
  int Height = 0;
  // Width x Height pixels, top row first, 4 bytes each: blue, green, red,
  // alpha; blue, green and red premultiplied by alpha.
  std::vector<uint8_t> Pixels;
};

// False for anything but an uncompressed (or bit-field) BMP of 24 or 32 bits
// per pixel whose pixel rows lie inside data.
bool DecodeBmp(const uint8_t* data, size_t size, TDecodedPicture& picture);

// picture resampled to width x height (both at least 1): each new pixel is
// the weighted mean of the source pixels around its centre, with weights
// falling linearly to 0 at one source pixel's distance or, when shrinking,
// at one new pixel's (a triangle filter). The channels are averaged as
// stored, premultiplied, so no colour spreads out of transparent pixels and
// an edge stays as sharp as the new size allows.
TDecodedPicture ResizePicture(const TDecodedPicture& picture, int width, int height);

// The picture for a place width x height: normal when it has that size
// (the designed size), else doubled (drawn for twice the designed size)
// resized to it; normal resized when there is no doubled one. Empty for an
// empty place.
TDecodedPicture PictureForSize(const TDecodedPicture& normal, const TDecodedPicture& doubled, int width,
                               int height);

}  // namespace rf
