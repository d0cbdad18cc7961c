#include "ui/win32/BmpDecode.h"

namespace rf {
namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr uint32_t kCompressionRgb = 0;
constexpr uint32_t kCompressionBitFields = 3;

uint32_t Read16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | (p[1] << 8)); }
uint32_t Read32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// One channel described by a bit mask, scaled to 0..255.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  uint32_t max = 0;

  explicit Channel(uint32_t m) : mask(m) {
    if (mask == 0) return;
    while (((mask >> shift) & 1u) == 0) ++shift;
    max = mask >> shift;
  }
  uint8_t Get(uint32_t pixel, uint8_t absent) const {
    if (mask == 0) return absent;
    const uint32_t value = (pixel & mask) >> shift;
    return static_cast<uint8_t>((value * 255u + max / 2) / max);
  }
};

uint8_t Premultiply(uint8_t colour, uint8_t alpha) {
  return static_cast<uint8_t>((colour * alpha + 127) / 255);
}

}  // namespace

bool DecodeBmp(const uint8_t* data, size_t size, TDecodedPicture& picture) {
  if (!data || size < kFileHeaderSize + 40) return false;
  if (data[0] != 'B' || data[1] != 'M') return false;
  const uint32_t pixelOffset = Read32(data + 10);
  const uint8_t* info = data + kFileHeaderSize;
  const uint32_t infoSize = Read32(info);
  // Compared without adding to infoSize: on 32 bits the sum could wrap.
  if (infoSize < 40 || infoSize > size - kFileHeaderSize) return false;

  const int32_t width = static_cast<int32_t>(Read32(info + 4));
  const int32_t rawHeight = static_cast<int32_t>(Read32(info + 8));
  const uint32_t bits = Read16(info + 14);
  const uint32_t compression = Read32(info + 16);
  if (width <= 0 || width > 4096 || rawHeight == 0 || rawHeight < -4096 || rawHeight > 4096) return false;
  if (bits != 24 && bits != 32) return false;
  const bool topDown = rawHeight < 0;
  const int height = topDown ? -rawHeight : rawHeight;

  // Default layout: blue, green, red (and for 32 bits an unused byte).
  uint32_t red = 0x00FF0000, green = 0x0000FF00, blue = 0x000000FF, alpha = 0;
  if (compression == kCompressionBitFields) {
    if (bits != 32) return false;
    const uint8_t* masks = info + 40;
    const bool inHeader = infoSize >= 56;  // V4 and V5 headers carry all four masks
    if (!inHeader && infoSize + 12 > size - kFileHeaderSize) return false;
    red = Read32(masks);
    green = Read32(masks + 4);
    blue = Read32(masks + 8);
    alpha = inHeader ? Read32(masks + 12) : 0;
  } else if (compression != kCompressionRgb) {
    return false;
  }

  const size_t stride = ((static_cast<size_t>(width) * bits + 31) / 32) * 4;
  if (pixelOffset > size || stride * static_cast<size_t>(height) > size - pixelOffset) return false;

  const Channel r(red), g(green), b(blue), a(alpha);
  picture.Width = width;
  picture.Height = height;
  picture.Pixels.assign(static_cast<size_t>(width) * height * 4, 0);
  for (int y = 0; y < height; ++y) {
    const int sourceRow = topDown ? y : height - 1 - y;
    const uint8_t* row = data + pixelOffset + stride * static_cast<size_t>(sourceRow);
    uint8_t* out = picture.Pixels.data() + static_cast<size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x) {
      uint8_t cb, cg, cr, ca;
      if (bits == 24) {
        cb = row[x * 3];
        cg = row[x * 3 + 1];
        cr = row[x * 3 + 2];
        ca = 255;
      } else {
        const uint32_t pixel = Read32(row + x * 4);
        cb = b.Get(pixel, 0);
        cg = g.Get(pixel, 0);
        cr = r.Get(pixel, 0);
        ca = a.Get(pixel, 255);
      }
      out[x * 4] = Premultiply(cb, ca);
      out[x * 4 + 1] = Premultiply(cg, ca);
      out[x * 4 + 2] = Premultiply(cr, ca);
      out[x * 4 + 3] = ca;
    }
  }
  return true;
}

}  // namespace rf
