// The third slide: a zoom into the Mandelbrot set's seahorse valley with
// smooth (continuous escape time) colouring through a cyclic gold-and-blue
// ramp, 3x3 supersampled.
#include <complex>

#include "pictures.h"

namespace pictures {

namespace {

constexpr int kMaxIterations = 3000;
constexpr double kCentreRe = -0.7453, kCentreIm = 0.1127;
constexpr double kWidth = 0.0085;

// Continuous escape count, or a negative number inside the set.
double EscapeCount(double cr, double ci) {
  double zr = 0, zi = 0;
  for (int n = 0; n < kMaxIterations; ++n) {
    const double zr2 = zr * zr, zi2 = zi * zi;
    if (zr2 + zi2 > 1e6) return double(n) + 1.0 - std::log2(std::log(zr2 + zi2) * 0.5 / std::log(2.0));
    zi = 2 * zr * zi + ci;
    zr = zr2 - zi2 + cr;
  }
  return -1;
}

Rgb CountColour(double count) {
  if (count < 0) return Rgb{0, 0, 0};
  static constexpr RampStop kCycle[] = {{0.00f, Rgb8(0, 7, 100)},    {0.16f, Rgb8(32, 107, 203)},
                                        {0.42f, Rgb8(237, 255, 255)}, {0.64f, Rgb8(255, 170, 0)},
                                        {0.86f, Rgb8(60, 2, 10)},     {1.00f, Rgb8(0, 7, 100)}};
  const double phase = std::log2(count + 1.0) * 0.85;
  const float t = float(phase - std::floor(phase));
  // Near the set the bands fade into darkness.
  const float glow = 1.0f - float(Smoothstep(0.0f, 1.0f, float(count / 900.0))) * 0.6f;
  return SampleRamp(kCycle, t) * glow;
}

}  // namespace

IndexedPicture MakeFractalPicture() {
  constexpr int kScale = 3;
  constexpr int w = kPictureWidth * kScale, h = kPictureHeight * kScale;
  const double step = kWidth / w;
  Canvas c(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Rows are 1.2 columns tall on a 4:3 screen.
      const double cr = kCentreRe + (x + 0.5 - w / 2.0) * step;
      const double ci = kCentreIm + (h / 2.0 - y - 0.5) * step * 1.2;
      c.At(x, y) = CountColour(EscapeCount(cr, ci));
    }
  }
  const Canvas small = DownsampleCanvas(c, kScale);
  const FixedColour fixed[] = {{0, Rgb{0, 0, 0}}};
  return QuantizeCanvas(small, fixed, 0.6f);
}

}  // namespace pictures
