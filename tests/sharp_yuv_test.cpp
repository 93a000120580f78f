// The film's one-pass sharp scaling into 4:2:0: the area weights of the
// whole-pixel widening (crisp where a source edge falls on an output edge,
// blended by the covered share where it does not, averaged when shrinking)
// and the limited-range BT.709 values, chroma the mean of its 2x2 block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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

// The scaling written out pixel by pixel, one float operation after another
// in the order the scaler's vectors take them: the weights of one axis, then
// each source row filtered across, blended down, converted.
struct Reference {
  std::vector<std::vector<std::pair<int, float>>> across, down;

  static std::vector<std::vector<std::pair<int, float>>> Weights(int source, int factor, int target) {
    std::vector<std::vector<std::pair<int, float>>> out(static_cast<size_t>(target));
    const int64_t widened = int64_t(source) * factor, pixel = int64_t(factor) * target;
    for (int i = 0; i < target; ++i)
      for (int64_t j = i * widened / pixel; j * pixel < (i + 1) * widened; ++j) {
        const int64_t overlap = std::min((i + 1) * widened, (j + 1) * pixel) - std::max(i * widened, j * pixel);
        out[size_t(i)].push_back({int(j), float(double(overlap) / double(widened))});
      }
    return out;
  }

  static uint8_t Clamped(float v) { return uint8_t(std::clamp(v + 0.5f, 0.0f, 255.0f)); }

  Planes Scale(const Rgb& rgb, int source_width, int source_height, int kx, int ky, int width, int height) {
    across = Weights(source_width, kx, width);
    down = Weights(source_height, ky, height);
    std::vector<float> rows(size_t(height) * size_t(width) * 3, 0.0f);
    for (int y = 0; y < height; ++y)
      for (const auto& [row, wy] : down[size_t(y)])
        for (int x = 0; x < width; ++x)
          for (int c = 0; c < 3; ++c) {
            float across_sum = 0;
            for (const auto& [column, wx] : across[size_t(x)])
              across_sum += wx * rgb[(size_t(row) * size_t(source_width) + size_t(column)) * 3 + size_t(c)];
            rows[(size_t(y) * size_t(width) + size_t(x)) * 3 + size_t(c)] += wy * across_sum;
          }
    constexpr float kr = 0.2126f, kb = 0.0722f, kg = 1.0f - kr - kb;
    Planes out{std::vector<uint8_t>(size_t(width) * size_t(height)), std::vector<uint8_t>(size_t(width * height / 4)),
               std::vector<uint8_t>(size_t(width * height / 4)), width};
    auto at = [&](int x, int y) { return &rows[(size_t(y) * size_t(width) + size_t(x)) * 3]; };
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const float* p = at(x, y);
        out.y[size_t(y * width + x)] = Clamped(16.0f + 219.0f / 255.0f * (kr * p[0] + kg * p[1] + kb * p[2]));
      }
    for (int y = 0; y < height; y += 2)
      for (int x = 0; x < width; x += 2) {
        float mean[3];
        for (int c = 0; c < 3; ++c) mean[c] = 0.25f * (at(x, y)[c] + at(x + 1, y)[c] + at(x, y + 1)[c] + at(x + 1, y + 1)[c]);
        const float luma = kr * mean[0] + kg * mean[1] + kb * mean[2];
        const size_t i = size_t(y / 2 * width / 2 + x / 2);
        out.cb[i] = Clamped(128.0f + 224.0f / 255.0f * (mean[2] - luma) / (2.0f * (1.0f - kb)));
        out.cr[i] = Clamped(128.0f + 224.0f / 255.0f * (mean[0] - luma) / (2.0f * (1.0f - kr)));
      }
    return out;
  }
};

// Noise at sizes whose rows end inside a vector and inside a block of 16,
// widened and shrunk, and shrunk several source rows to one output row: the
// same bytes as written out pixel by pixel, into planes with padded strides.
TEST(SharpYuv, SameBytesAsPixelByPixel) {
  struct Case {
    int source_width, source_height, kx, ky, width, height;
  };
  const Case cases[] = {
      {320, 200, 5, 6, 1440, 1080}, {720, 400, 2, 3, 1440, 1080}, {320, 200, 1, 1, 106, 34},
      {40, 25, 1, 1, 12, 6},        {37, 23, 3, 5, 98, 102},      {320, 200, 1, 1, 320, 200},
  };
  for (const Case& c : cases) {
    Rgb rgb(size_t(c.source_width) * size_t(c.source_height) * 3);
    uint32_t seed = uint32_t(c.width * 7919 + c.height);
    for (uint8_t& b : rgb) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
    const Planes expected = Reference().Scale(rgb, c.source_width, c.source_height, c.kx, c.ky, c.width, c.height);
    const int stride = c.width + 32, chroma_stride = c.width / 2 + 16;
    std::vector<uint8_t> y(size_t(stride) * size_t(c.height)), cb(size_t(chroma_stride) * size_t(c.height / 2)),
        cr(cb.size());
    capture::SharpYuvScaler scaler(c.width, c.height);
    // Twice: the second scaling reuses the weights and the row cache of the first.
    for (int pass = 0; pass < 2; ++pass)
      scaler.Scale(rgb.data(), c.source_width, c.source_height, c.kx, c.ky,
                   {{y.data(), cb.data(), cr.data()}, {stride, chroma_stride, chroma_stride}});
    const std::string what = std::to_string(c.source_width) + "x" + std::to_string(c.source_height) + " to " +
                             std::to_string(c.width) + "x" + std::to_string(c.height);
    for (int row = 0; row < c.height; ++row)
      ASSERT_TRUE(std::equal(expected.y.begin() + row * c.width, expected.y.begin() + (row + 1) * c.width,
                             y.begin() + row * stride))
          << what << ", luma row " << row;
    for (int row = 0; row < c.height / 2; ++row) {
      const auto from = row * c.width / 2, to = from + c.width / 2;
      ASSERT_TRUE(std::equal(expected.cb.begin() + from, expected.cb.begin() + to, cb.begin() + row * chroma_stride))
          << what << ", Cb row " << row;
      ASSERT_TRUE(std::equal(expected.cr.begin() + from, expected.cr.begin() + to, cr.begin() + row * chroma_stride))
          << what << ", Cr row " << row;
    }
  }
}

}  // namespace
