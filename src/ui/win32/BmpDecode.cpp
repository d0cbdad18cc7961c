/*
 * Decodes uncompressed 24- and 32-bit BMP files into top-down rows of premultiplied BGRA bytes,
 * and scales such pictures. DecodeBmp checks the headers, sizes and bounds before it writes
 * anything into picture. ResizePicture builds per-column and per-row weights with FilterTaps,
 * filters rows into a double buffer and then filters columns. PictureForSize returns an exact-size
 * picture when one exists, and otherwise resizes the doubled picture, or the normal one when there
 * is no doubled picture.
 */
#include "ui/win32/BmpDecode.h"

#include <algorithm>
#include <cmath>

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
    // Rounds to 0..255. Example: a 5-bit value of 31 gives (7905 + 15) / 31 = 255, and 16 gives
    // 4095 / 31 = 132; an 8-bit mask returns its value unchanged.
    return static_cast<uint8_t>((value * 255u + max / 2) / max);
  }
};

uint8_t Premultiply(uint8_t colour, uint8_t alpha) {
  // Rounded. Example: colour 200 at alpha 128 gives 25727 / 255 = 100.
  return static_cast<uint8_t>((colour * alpha + 127) / 255);
}

}  // namespace

bool DecodeBmp(const uint8_t* data, size_t size, TDecodedPicture& picture) {
  // Needs at least the 14-byte file header and a 40-byte info header; every offset read below
  // relies on this.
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
  // Limited to 4096 pixels each way; a negative height marks rows stored top first.
  if (width <= 0 || width > 4096 || rawHeight == 0 || rawHeight < -4096 || rawHeight > 4096) return false;
  if (bits != 24 && bits != 32) return false;
  const bool topDown = rawHeight < 0;
  const int height = topDown ? -rawHeight : rawHeight;

  // Default layout: blue, green, red (and for 32 bits an unused byte).
  uint32_t red = 0x00FF0000, green = 0x0000FF00, blue = 0x000000FF, alpha = 0;
  if (compression == kCompressionBitFields) {
    if (bits != 32) return false;
    const uint8_t* masks = info + 40;
    // With a 40-byte header the three masks follow it in 12 more bytes, which are checked against
    // size here; there is no alpha mask then.
    const bool inHeader = infoSize >= 56;  // V4 and V5 headers carry all four masks
    if (!inHeader && infoSize + 12 > size - kFileHeaderSize) return false;
    red = Read32(masks);
    green = Read32(masks + 4);
    blue = Read32(masks + 8);
    alpha = inHeader ? Read32(masks + 12) : 0;
  } else if (compression != kCompressionRgb) {
    return false;
  }

  // Rows are padded to 4 bytes. Example: width 3 at 24 bits gives (72 + 31) / 32 = 3 words, that
  // is 12 bytes.
  const size_t stride = ((static_cast<size_t>(width) * bits + 31) / 32) * 4;
  if (pixelOffset > size || stride * static_cast<size_t>(height) > size - pixelOffset) return false;

  // With no alpha mask, a reports absent and every pixel becomes opaque (255).
  const Channel r(red), g(green), b(blue), a(alpha);
  picture.Width = width;
  picture.Height = height;
  picture.Pixels.assign(static_cast<size_t>(width) * height * 4, 0);
  for (int y = 0; y < height; ++y) {
    // Bottom-up files store the last row first, so rows are flipped here and the output is always
    // top-down.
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

namespace {

// The source pixels one new pixel takes (from First on) and their weights,
// which add up to 1.
struct TTaps {
  int First = 0;
  std::vector<double> Weights;
};

// For each of to new pixels along a line of from source pixels.
std::vector<TTaps> FilterTaps(int from, int to) {
  const double ratio = static_cast<double>(from) / to;
  // When shrinking, the filter reaches one source pixel per ratio; when enlarging it still reaches
  // one pixel.
  const double reach = std::max(1.0, ratio);  // in source pixels
  std::vector<TTaps> taps(static_cast<size_t>(to));
  for (int i = 0; i < to; ++i) {
    const double centre = (i + 0.5) * ratio - 0.5;
    const int first = std::max(0, static_cast<int>(std::floor(centre - reach)) + 1);
    const int last = std::min(from - 1, static_cast<int>(std::ceil(centre + reach)) - 1);
    TTaps& tap = taps[static_cast<size_t>(i)];
    double sum = 0;
    for (int j = first; j <= last; ++j) {
      // Weights fall off linearly with distance. Example, 4 pixels to 2: for i = 0, centre 0.5 and
      // reach 2 give weights 0.75, 0.75 and 0.25 for pixels 0 to 2, which normalise to 0.43, 0.43
      // and 0.14.
      const double weight = std::max(0.0, 1.0 - std::abs(j - centre) / reach);
      tap.Weights.push_back(weight);
      sum += weight;
    }
    if (sum <= 0) {  // no source pixel in reach: the nearest one
      tap.First = std::clamp(static_cast<int>(std::lround(centre)), 0, from - 1);
      tap.Weights.assign(1, 1.0);
      continue;
    }
    tap.First = first;
    for (double& weight : tap.Weights) weight /= sum;
  }
  return taps;
}

}  // namespace

TDecodedPicture ResizePicture(const TDecodedPicture& picture, int width, int height) {
  TDecodedPicture out;
  // Any zero or negative size gives an empty picture.
  if (width <= 0 || height <= 0 || picture.Width <= 0 || picture.Height <= 0) return out;
  const std::vector<TTaps> across = FilterTaps(picture.Width, width);
  const std::vector<TTaps> down = FilterTaps(picture.Height, height);

  // Rows first (source rows, new columns), then columns.
  std::vector<double> rows(static_cast<size_t>(picture.Height) * width * 4, 0.0);
  for (int y = 0; y < picture.Height; ++y) {
    const uint8_t* source = picture.Pixels.data() + static_cast<size_t>(y) * picture.Width * 4;
    double* target = rows.data() + static_cast<size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x) {
      const TTaps& tap = across[static_cast<size_t>(x)];
      for (size_t k = 0; k < tap.Weights.size(); ++k) {
        const uint8_t* pixel = source + (static_cast<size_t>(tap.First) + k) * 4;
        for (int c = 0; c < 4; ++c) target[x * 4 + c] += tap.Weights[k] * pixel[c];
      }
    }
  }
  out.Width = width;
  out.Height = height;
  out.Pixels.assign(static_cast<size_t>(width) * height * 4, 0);
  for (int y = 0; y < height; ++y) {
    const TTaps& tap = down[static_cast<size_t>(y)];
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 4; ++c) {
        double value = 0;
        for (size_t k = 0; k < tap.Weights.size(); ++k) {
          value += tap.Weights[k] * rows[((static_cast<size_t>(tap.First) + k) * width + x) * 4 + c];
        }
        // Weights sum to 1, but the result is still clamped before narrowing to a byte.
        out.Pixels[(static_cast<size_t>(y) * width + x) * 4 + c] =
            static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
      }
    }
  }
  return out;
}

TDecodedPicture PictureForSize(const TDecodedPicture& normal, const TDecodedPicture& doubled, int width,
                               int height) {
  if (width <= 0 || height <= 0) return TDecodedPicture{};
  // An exact match is returned as is; no filtering.
  if (normal.Width == width && normal.Height == height) return normal;
  const bool haveDouble = doubled.Width > 0 && doubled.Height > 0;
  if (haveDouble && doubled.Width == width && doubled.Height == height) return doubled;
  // The doubled picture is preferred as the source when it exists, so shrinking starts from more
  // detail.
  return ResizePicture(haveDouble ? doubled : normal, width, height);
}

}  // namespace rf
