// The BMP reader behind the program's pictures, and the pictures themselves:
// each has the size its place in the window needs and an alpha channel; at
// higher DPI settings the large ones scaled to the place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ui/Canvas.h"
#include "ui/win32/BmpDecode.h"

namespace rf {
namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A BMP file with a header of infoSize bytes (40, or 124 with masks inside)
// and the given pixel rows as stored (bottom row first unless height < 0).
Bytes MakeBmp(int width, int height, int bits, uint32_t compression, uint32_t infoSize,
              const Bytes& rows, const std::vector<uint32_t>& masks = {}) {
  const bool masksAfter = compression == 3 && infoSize == 40;
  const size_t offset = 14 + infoSize + (masksAfter ? 12 : 0);
  Bytes b(offset + rows.size(), 0);
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 2, static_cast<uint32_t>(b.size()));
  Put32(b, 10, static_cast<uint32_t>(offset));
  Put32(b, 14, infoSize);
  Put32(b, 18, static_cast<uint32_t>(width));
  Put32(b, 22, static_cast<uint32_t>(height));
  Put16(b, 26, 1);
  Put16(b, 28, static_cast<uint32_t>(bits));
  Put32(b, 30, compression);
  for (size_t i = 0; i < masks.size(); ++i) Put32(b, 14 + 40 + 4 * i, masks[i]);
  std::copy(rows.begin(), rows.end(), b.begin() + static_cast<long>(offset));
  return b;
}

// Blue, green, red, alpha of pixel x, y (top row 0).
std::vector<int> Pixel(const TDecodedPicture& p, int x, int y) {
  const size_t at = (static_cast<size_t>(y) * p.Width + x) * 4;
  return {p.Pixels[at], p.Pixels[at + 1], p.Pixels[at + 2], p.Pixels[at + 3]};
}

TEST(BmpDecode, TwentyFourBitsBottomUpWithPaddedRows) {
  // 3 x 2: rows of 9 bytes padded to 12; the bottom row is stored first.
  const Bytes rows = {
      1, 2, 3, 4, 5, 6, 7, 8, 9, 0xEE, 0xEE, 0xEE,            // bottom row
      10, 11, 12, 13, 14, 15, 16, 17, 18, 0xEE, 0xEE, 0xEE};  // top row
  const Bytes file = MakeBmp(3, 2, 24, 0, 40, rows);
  TDecodedPicture p;
  ASSERT_TRUE(DecodeBmp(file.data(), file.size(), p));
  EXPECT_EQ(p.Width, 3);
  EXPECT_EQ(p.Height, 2);
  EXPECT_EQ(Pixel(p, 0, 0), (std::vector<int>{10, 11, 12, 255}));
  EXPECT_EQ(Pixel(p, 2, 0), (std::vector<int>{16, 17, 18, 255}));
  EXPECT_EQ(Pixel(p, 2, 1), (std::vector<int>{7, 8, 9, 255}));
}

TEST(BmpDecode, AlphaFromTheHeaderMasksIsPremultiplied) {
  // One top-down row of two pixels, masks as ImageMagick writes them (V5
  // header): alpha in the high byte.
  const Bytes rows = {0xFF, 0x80, 0x40, 0x80,   // half transparent
                      0x10, 0x20, 0x30, 0x00};  // fully transparent
  const Bytes file = MakeBmp(2, -1, 32, 3, 124, rows, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000});
  TDecodedPicture p;
  ASSERT_TRUE(DecodeBmp(file.data(), file.size(), p));
  EXPECT_EQ(Pixel(p, 0, 0), (std::vector<int>{128, 64, 32, 128}));
  EXPECT_EQ(Pixel(p, 1, 0), (std::vector<int>{0, 0, 0, 0}));
}

TEST(BmpDecode, MasksAfterAPlainHeaderAndNoAlphaMeanOpaque) {
  // Masks in another order (red in the low byte) after a 40-byte header.
  const Bytes rows = {0x11, 0x22, 0x33, 0x00};
  const Bytes file = MakeBmp(1, 1, 32, 3, 40, rows, {0x000000FF, 0x0000FF00, 0x00FF0000});
  TDecodedPicture p;
  ASSERT_TRUE(DecodeBmp(file.data(), file.size(), p));
  EXPECT_EQ(Pixel(p, 0, 0), (std::vector<int>{0x33, 0x22, 0x11, 255}));
}

TEST(BmpDecode, RefusesWhatItCannotRead) {
  const Bytes rows(12, 0);
  const Bytes good = MakeBmp(3, 1, 24, 0, 40, rows);
  TDecodedPicture p;
  ASSERT_TRUE(DecodeBmp(good.data(), good.size(), p));

  Bytes notBmp = good;
  notBmp[0] = 'X';
  EXPECT_FALSE(DecodeBmp(notBmp.data(), notBmp.size(), p));
  EXPECT_FALSE(DecodeBmp(good.data(), good.size() - 1, p)) << "pixel rows cut short";
  EXPECT_FALSE(DecodeBmp(good.data(), 30, p)) << "header cut short";
  EXPECT_FALSE(DecodeBmp(nullptr, 0, p));
  const Bytes palette = MakeBmp(3, 1, 8, 0, 40, rows);
  EXPECT_FALSE(DecodeBmp(palette.data(), palette.size(), p)) << "8 bits per pixel";
  const Bytes rle = MakeBmp(3, 1, 24, 1, 40, rows);
  EXPECT_FALSE(DecodeBmp(rle.data(), rle.size(), p)) << "compressed";
  const Bytes huge = MakeBmp(100000, 1, 24, 0, 40, rows);
  EXPECT_FALSE(DecodeBmp(huge.data(), huge.size(), p)) << "absurd width";
  const Bytes bigOffset = [&] {
    Bytes b = good;
    Put32(b, 10, 0xFFFFFF00u);
    return b;
  }();
  EXPECT_FALSE(DecodeBmp(bigOffset.data(), bigOffset.size(), p)) << "pixels beyond the file";
  // A header size that, added to the file header's, wraps a 32-bit size_t
  // to a small number: the masks read after it would lie beyond the file.
  Bytes wrapping = MakeBmp(1, 1, 32, 3, 40, Bytes(4, 0));
  Put32(wrapping, 14, 0xFFFFFFF2u);
  wrapping.resize(60);
  EXPECT_FALSE(DecodeBmp(wrapping.data(), wrapping.size(), p)) << "header size beyond the file";
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct PictureCase {
  const char* file;
  int width;
  int height;
  bool roundedTile;  // transparent corners, opaque middle
};

class ProgramPictures : public testing::TestWithParam<PictureCase> {};

TEST_P(ProgramPictures, HaveTheirSizeAndAnAlphaChannel) {
  const PictureCase& c = GetParam();
  const Bytes file = ReadFile(std::string(RF_PICTURE_DIR) + "/" + c.file);
  ASSERT_FALSE(file.empty()) << c.file;
  TDecodedPicture p;
  ASSERT_TRUE(DecodeBmp(file.data(), file.size(), p)) << c.file;
  EXPECT_EQ(p.Width, c.width);
  EXPECT_EQ(p.Height, c.height);
  bool someTransparent = false;
  bool someOpaque = false;
  for (size_t i = 0; i < p.Pixels.size(); i += 4) {
    const uint8_t alpha = p.Pixels[i + 3];
    // Premultiplied: no colour channel above its alpha.
    ASSERT_LE(p.Pixels[i], alpha);
    ASSERT_LE(p.Pixels[i + 1], alpha);
    ASSERT_LE(p.Pixels[i + 2], alpha);
    someTransparent = someTransparent || alpha == 0;
    someOpaque = someOpaque || alpha == 255;
  }
  EXPECT_TRUE(someTransparent) << "the picture shows what lies behind it";
  EXPECT_TRUE(someOpaque);
  if (c.roundedTile) {
    EXPECT_EQ(Pixel(p, 0, 0)[3], 0);
    EXPECT_EQ(Pixel(p, c.width - 1, c.height - 1)[3], 0);
    EXPECT_EQ(Pixel(p, c.width / 2, c.height / 2)[3], 255);
  }
}

INSTANTIATE_TEST_SUITE_P(Resources, ProgramPictures,
                         testing::Values(PictureCase{"program-50.bmp", 50, 50, true},
                                         PictureCase{"program-60.bmp", 60, 60, true},
                                         PictureCase{"logo-83x16.bmp", 83, 16, false},
                                         PictureCase{"logo-83x48.bmp", 83, 48, false},
                                         PictureCase{"program-100.bmp", 100, 100, true},
                                         PictureCase{"program-120.bmp", 120, 120, true},
                                         PictureCase{"logo-166x32.bmp", 166, 32, false},
                                         PictureCase{"logo-166x96.bmp", 166, 96, false}));

TDecodedPicture ReadPicture(const std::string& name) {
  const Bytes file = ReadFile(std::string(RF_PICTURE_DIR) + "/" + name);
  TDecodedPicture p;
  EXPECT_TRUE(DecodeBmp(file.data(), file.size(), p)) << name;
  return p;
}

// The largest alpha in columns from..width - 1.
int MaxAlphaFrom(const TDecodedPicture& p, int from) {
  int most = 0;
  for (int y = 0; y < p.Height; ++y) {
    for (int x = from; x < p.Width; ++x) most = std::max(most, Pixel(p, x, y)[3]);
  }
  return most;
}

TEST(ProgramPictures, MainWindowLogoEndsWhereTheCaptionPanelClipsIt) {
  // The logo sits at 392 in a caption panel 470 wide: columns from 78 on are
  // cut off, so they must be empty; at each scale the picture the window
  // draws (the large one scaled) is cut at the scaled 78.
  const TDecodedPicture normal = ReadPicture("logo-83x16.bmp");
  const TDecodedPicture doubled = ReadPicture("logo-166x32.bmp");
  EXPECT_EQ(MaxAlphaFrom(normal, 78), 0);
  EXPECT_EQ(MaxAlphaFrom(doubled, 156), 0);
  for (const int dpi : {120, 144, 192}) {
    const TScale s{dpi};
    const TDecodedPicture shown = PictureForSize(normal, doubled, s.Px(83), s.Px(16));
    EXPECT_EQ(MaxAlphaFrom(shown, s.Px(486) - s.Px(408)), 0) << dpi;
  }
}

// The pictures at 125 and 150 % come from the large ones, scaled down
// smoothly: premultiplied as they were, transparent where the tile's corners
// are, opaque in its middle.
TEST(ProgramPictures, ScaledDownFromTheLargeOnesForHigherDpi) {
  const TDecodedPicture normal = ReadPicture("program-50.bmp");
  const TDecodedPicture doubled = ReadPicture("program-100.bmp");
  for (const int size : {63, 75}) {
    const TDecodedPicture p = PictureForSize(normal, doubled, size, size);
    ASSERT_EQ(p.Width, size);
    ASSERT_EQ(p.Height, size);
    for (size_t i = 0; i < p.Pixels.size(); i += 4) {
      ASSERT_LE(std::max({p.Pixels[i], p.Pixels[i + 1], p.Pixels[i + 2]}), p.Pixels[i + 3]) << size;
    }
    EXPECT_EQ(Pixel(p, 0, 0)[3], 0) << size;
    EXPECT_EQ(Pixel(p, size - 1, size - 1)[3], 0) << size;
    EXPECT_EQ(Pixel(p, size / 2, size / 2)[3], 255) << size;
  }
}

// A picture of w x h pixels, each one the given BGRA.
TDecodedPicture Plain(int w, int h, std::vector<uint8_t> bgra) {
  TDecodedPicture p;
  p.Width = w;
  p.Height = h;
  for (int i = 0; i < w * h; ++i) p.Pixels.insert(p.Pixels.end(), bgra.begin(), bgra.end());
  return p;
}

TEST(PictureForSize, TakesThePictureMadeForTheSizeElseScalesTheLargeOne) {
  const TDecodedPicture normal = Plain(2, 2, {0, 0, 255, 255});   // red
  const TDecodedPicture doubled = Plain(4, 4, {255, 0, 0, 255});  // blue
  EXPECT_EQ(PictureForSize(normal, doubled, 2, 2).Pixels, normal.Pixels);
  EXPECT_EQ(PictureForSize(normal, doubled, 4, 4).Pixels, doubled.Pixels);
  EXPECT_EQ(PictureForSize(normal, doubled, 3, 3).Pixels, Plain(3, 3, {255, 0, 0, 255}).Pixels);
  EXPECT_EQ(PictureForSize(normal, TDecodedPicture{}, 3, 3).Pixels, Plain(3, 3, {0, 0, 255, 255}).Pixels)
      << "without a large one the normal one is scaled";
  EXPECT_EQ(PictureForSize(normal, doubled, 0, 3).Width, 0);
}

// A hard edge stays hard: a white half and a transparent half of a large
// picture scaled to 1.5 and 0.75 of the normal size (1 and 1.5 pixels
// shrink to one) and up to 2.5 leave at most two pixels in between, and no
// colour beyond the alpha.
TEST(ResizePicture, KeepsEdgesSharpAndPremultiplied) {
  TDecodedPicture edge = Plain(16, 2, {0, 0, 0, 0});
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 8; ++x) {
      for (int c = 0; c < 4; ++c) edge.Pixels[(static_cast<size_t>(y) * 16 + x) * 4 + c] = 255;
    }
  }
  for (const int width : {6, 12, 20}) {
    const TDecodedPicture p = ResizePicture(edge, width, 2);
    ASSERT_EQ(p.Width, width);
    int between = 0;
    for (int x = 0; x < width; ++x) {
      const std::vector<int> px = Pixel(p, x, 0);
      EXPECT_EQ(px, Pixel(p, x, 1));
      EXPECT_EQ(px[0], px[3]) << "white, premultiplied";
      if (px[3] != 0 && px[3] != 255) ++between;
      if (x < width / 2 - 1) {
        EXPECT_EQ(px[3], 255) << width << " " << x;
      }
      if (x > width / 2) {
        EXPECT_EQ(px[3], 0) << width << " " << x;
      }
    }
    EXPECT_LE(between, 2) << width;
  }
  // A plain picture stays plain at any size.
  EXPECT_EQ(ResizePicture(Plain(7, 5, {10, 20, 30, 40}), 11, 3).Pixels, Plain(11, 3, {10, 20, 30, 40}).Pixels);
}

}  // namespace
}  // namespace rf
