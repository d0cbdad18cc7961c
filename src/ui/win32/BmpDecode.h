// Reads the program's pictures: BMP files (as the resource compiler stores
// them, file header included) of 24 or 32 bits per pixel, the 32-bit ones
// with an alpha channel. The result is top-down BGRA with the colours
// premultiplied by alpha, ready for alpha blending. Portable: no OS calls.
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

}  // namespace rf
