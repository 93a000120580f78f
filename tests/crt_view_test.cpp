// The CRT view's CPU model: scanlines at the monitor's 400-line pitch (mode
// 0x13 double-scanned, text mode not), brightness kept, and the fade to the
// sharp view where the screen is drawn small.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "frontend/common/crt_view.h"

namespace {

using frontend::CrtRenderer;

std::vector<uint8_t> Uniform(int w, int h, uint8_t level) {
  return std::vector<uint8_t>(size_t(w) * size_t(h) * 3, level);
}

// Mean of one output row's green channel across the middle half of the screen.
double RowMean(const std::vector<uint8_t>& out, int out_w, int y) {
  double sum = 0;
  for (int x = out_w / 4; x < out_w * 3 / 4; ++x) sum += out[(size_t(y) * size_t(out_w) + size_t(x)) * 3 + 1];
  return sum / (out_w / 2);
}

double Mean(const std::vector<uint8_t>& v) {
  double sum = 0;
  for (uint8_t c : v) sum += c;
  return sum / double(v.size());
}

TEST(CrtView, ParsesViewNames) {
  EXPECT_EQ(frontend::ParseView("sharp"), frontend::View::kSharp);
  EXPECT_EQ(frontend::ParseView("crt"), frontend::View::kCrt);
  EXPECT_FALSE(frontend::ParseView("CRT"));
  EXPECT_FALSE(frontend::ParseView(""));
}

// At 1600x1200 each of the 400 scanlines is 3 output rows: the middle one
// is the beam's centre, the outer ones its gaps. A frame whose source rows
// alternate black and grey shows which source row each scanline draws.
TEST(CrtView, ScanlinesFollowTheModesScanDoubling) {
  struct Case {
    int w, h;
    int lines_per_row;
  };
  for (const Case c : {Case{320, 200, 2}, Case{720, 400, 1}}) {
    SCOPED_TRACE(c.w);
    std::vector<uint8_t> stripes(size_t(c.w) * size_t(c.h) * 3, 0);
    for (int y = 1; y < c.h; y += 2)
      std::fill_n(stripes.begin() + ptrdiff_t(size_t(y) * size_t(c.w) * 3), size_t(c.w) * 3, uint8_t(180));
    CrtRenderer renderer;
    std::vector<uint8_t> out;
    renderer.Render(stripes.data(), c.w, c.h, 1600, 1200, out);
    for (int k = 100; k < 110; ++k) {
      const bool lit = (k / c.lines_per_row) % 2 == 1;
      const double centre = RowMean(out, 1600, k * 3 + 1);
      if (lit) EXPECT_GT(centre, 100) << "scanline " << k;
      else EXPECT_LT(centre, 40) << "scanline " << k;
    }

    // A uniform grey: the same profile every scanline, darker at the gaps.
    const std::vector<uint8_t> grey = Uniform(c.w, c.h, 128);
    renderer.Render(grey.data(), c.w, c.h, 1600, 1200, out);
    for (int k = 100; k < 110; ++k) {
      const double gap = RowMean(out, 1600, k * 3), centre = RowMean(out, 1600, k * 3 + 1);
      EXPECT_LT(gap, centre * 0.85) << "scanline " << k;
      EXPECT_NEAR(centre, RowMean(out, 1600, k * 3 + 4), 1.0) << "scanline " << k;
    }
  }
}

// The gaps take light away; the wider bright beam and the gain give it back.
TEST(CrtView, MeanBrightnessStaysNearTheSharpView) {
  CrtRenderer renderer;
  std::vector<uint8_t> out;
  for (const uint8_t level : {uint8_t(24), uint8_t(64), uint8_t(128), uint8_t(200), uint8_t(255)}) {
    const std::vector<uint8_t> frame = Uniform(320, 200, level);
    renderer.Render(frame.data(), 320, 200, 1280, 960, out);
    EXPECT_NEAR(Mean(out) / level, 1.0, 0.1) << "level " << int(level);
  }
  // A picture: colour gradients and hard edges.
  std::vector<uint8_t> picture(320 * 200 * 3);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x)
      for (int c = 0; c < 3; ++c)
        picture[(size_t(y) * 320 + size_t(x)) * 3 + size_t(c)] =
            ((x / 16 + y / 10 + c) % 3 == 0) ? uint8_t(255) : uint8_t((x + y * c) % 160);
  renderer.Render(picture.data(), 320, 200, 1440, 1080, out);
  // Black bars are left out of neither mean: the 4:3 output has none.
  EXPECT_NEAR(Mean(out) / Mean(picture), 1.0, 0.1);
}

TEST(CrtView, FadesToTheSharpViewBelowThreePixelsPerScanlinePair) {
  struct Case {
    int out_w, out_h;
    float strength_at_least, strength_at_most;
  };
  // The shown height: 400 scanlines, 200 pairs.
  for (const Case c : {Case{320, 240, 0, 0}, Case{533, 400, 0, 0}, Case{640, 480, 0.2f, 0.8f},
                       Case{800, 600, 1, 1}, Case{1920, 1080, 1, 1}}) {
    for (const int h : {200, 400}) {
      const frontend::CrtGeometry g = frontend::ComputeCrtGeometry(h == 200 ? 320 : 720, h, c.out_w, c.out_h);
      EXPECT_GE(g.strength, c.strength_at_least) << c.out_w << "x" << c.out_h << " from " << h << " lines";
      EXPECT_LE(g.strength, c.strength_at_most) << c.out_w << "x" << c.out_h << " from " << h << " lines";
    }
  }
  // Sharp: whole-pixel scaling of a checkerboard keeps every pixel's colour,
  // and a uniform frame has no scanlines left.
  std::vector<uint8_t> checker(320 * 200 * 3);
  for (size_t i = 0; i < checker.size(); ++i) checker[i] = ((i / 3 % 320 + i / 3 / 320) % 2) ? 200 : 10;
  CrtRenderer renderer;
  std::vector<uint8_t> out;
  renderer.Render(checker.data(), 320, 200, 320, 240, out);  // 320x240: 1.2 rows per source row
  for (int x = 0; x < 320; ++x) EXPECT_EQ(out[size_t(x) * 3], checker[size_t(x) * 3]) << "x " << x;
  const std::vector<uint8_t> grey = Uniform(320, 200, 90);
  renderer.Render(grey.data(), 320, 200, 320, 240, out);
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 90) << "byte " << i;
}

TEST(CrtView, DrawsBlackBarsAroundTheScreenAndNothingForEmptySizes) {
  const std::vector<uint8_t> white = Uniform(320, 200, 255);
  CrtRenderer renderer;
  std::vector<uint8_t> out;
  renderer.Render(white.data(), 320, 200, 1000, 600, out);  // shown 800x600 from x 100
  ASSERT_EQ(out.size(), size_t(1000) * 600 * 3);
  EXPECT_EQ(out[(300 * 1000 + 99) * 3], 0);
  EXPECT_GT(out[(300 * 1000 + 100) * 3 + 1], 100);
  EXPECT_GT(out[(300 * 1000 + 899) * 3 + 1], 100);
  EXPECT_EQ(out[(300 * 1000 + 900) * 3], 0);
  renderer.Render(white.data(), 320, 200, 0, 600, out);
  EXPECT_TRUE(out.empty());
}

}  // namespace
