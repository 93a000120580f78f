// The film's one-pass sharp scaling into 4:2:0: the area weights of the
// whole-pixel widening (crisp where a source edge falls on an output edge,
// blended by the covered share where it does not, averaged when shrinking)
// and the limited-range BT.709 values, chroma the mean of its 2x2 block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/capture/sharp_yuv.h"

namespace {

using Rgb = std::vector<uint8_t>;

struct Planes {
  std::vector<uint8_t> y, cb, cr;
  int width;
};

// `row` (RGB triplets, one source row repeated `rows` times) scaled to width x 2.
Planes Scaled(const Rgb& row, int rows, int kx, int ky, int width) {
  Rgb source;
  for (int i = 0; i < rows; ++i) source.insert(source.end(), row.begin(), row.end());
  Planes out{std::vector<uint8_t>(size_t(width) * 2), std::vector<uint8_t>(size_t(width) / 2),
             std::vector<uint8_t>(size_t(width) / 2), width};
  capture::SharpYuvScaler scaler(width, 2);
  scaler.Scale(source.data(), int(row.size() / 3), rows, kx, ky,
               {{out.y.data(), out.cb.data(), out.cr.data()}, {width, width / 2, width / 2}});
  return out;
}

Rgb Pixels(const std::string& pattern) {
  Rgb rgb;
  for (char c : pattern) {
    const Rgb p = c == 'W' ? Rgb{255, 255, 255} : c == 'R' ? Rgb{255, 0, 0} : c == 'B' ? Rgb{0, 0, 255} : Rgb{0, 0, 0};
    rgb.insert(rgb.end(), p.begin(), p.end());
  }
  return rgb;
}

TEST(SharpYuv, AreaWeightsOfTheWidenedPicture) {
  struct Case {
    const char* what;
    std::string source;
    int kx, width;
    std::vector<int> luma;
  };
  const Case cases[] = {
      // Widened 3x to 12, shrunk to 10: the edge at widened pixel 6 is an output edge.
      {"edge on an output edge", "..WW", 3, 10, {16, 16, 16, 16, 16, 235, 235, 235, 235, 235}},
      // Widened 4x to 12: the white pixel covers [4, 8), output pixels 3 and 6 two thirds of it.
      {"edge inside an output pixel", ".W.", 4, 10, {16, 16, 16, 162, 235, 235, 162, 16, 16, 16}},
      // Shrunk 3:1 without widening: the mean of three source pixels each.
      {"shrink", ".W.W.W", 1, 2, {89, 162}},
  };
  for (const Case& c : cases) {
    const Planes out = Scaled(Pixels(c.source), 1, c.kx, 2, c.width);
    std::vector<int> top(out.y.begin(), out.y.begin() + c.width), bottom(out.y.begin() + c.width, out.y.end());
    EXPECT_EQ(top, c.luma) << c.what;
    EXPECT_EQ(bottom, c.luma) << c.what;
  }
}

TEST(SharpYuv, LimitedRangeBt709) {
  struct Case {
    std::string source;
    int y, cb, cr;
  };
  // White, black, BT.709 red, and red beside blue: one chroma sample of their mean.
  const Case cases[] = {{"WW", 235, 128, 128}, {"..", 16, 128, 128}, {"RR", 63, 102, 240}, {"RB", -1, 171, 179}};
  for (const Case& c : cases) {
    const Planes out = Scaled(Pixels(c.source), 2, 1, 1, 2);
    if (c.y >= 0) {
      EXPECT_EQ(out.y, std::vector<uint8_t>(4, uint8_t(c.y))) << c.source;
    }
    EXPECT_EQ(out.cb[0], c.cb) << c.source;
    EXPECT_EQ(out.cr[0], c.cr) << c.source;
  }
}

}  // namespace
