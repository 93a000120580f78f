// Canvas resolve, mask filters and lattice noise for the picture generator.
#include "canvas.h"

namespace pictures {

// Sizes are divided as whole numbers, so source columns and rows beyond the last full block are
// dropped. `factor` must be at least 1.
Canvas DownsampleCanvas(const Canvas& source, int factor) {
  Canvas out(source.width / factor, source.height / factor);
  const float weight = 1.0f / float(factor * factor);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      Rgb sum;
      for (int j = 0; j < factor; ++j)
        for (int i = 0; i < factor; ++i) sum = sum + source.At(x * factor + i, y * factor + j);
      out.At(x, y) = sum * weight;
    }
  }
  return out;
}

namespace {

// One horizontal or vertical box pass with a running sum.
Mask BoxPass(const Mask& in, int radius, bool horizontal) {
  // A separate output is needed, since the running sum still reads values behind the current
  // position.
  Mask out(in.width, in.height);
  const int lines = horizontal ? in.height : in.width;
  const int length = horizontal ? in.width : in.height;
  // The divisor stays the full window width even at the borders, where Get returns 0 outside the
  // mask, so ink near an edge fades.
  const float norm = 1.0f / float(2 * radius + 1);
  for (int line = 0; line < lines; ++line) {
    auto read = [&](int i) { return horizontal ? in.Get(i, line) : in.Get(line, i); };
    float sum = 0;
    for (int i = -radius; i <= radius; ++i) sum += read(i);
    for (int i = 0; i < length; ++i) {
      (horizontal ? out.At(i, line) : out.At(line, i)) = sum * norm;
      // Slides the window one step: with radius 2 at i = 5 it covers 3..7, so 8 enters and 3
      // leaves. The cost per pixel does not grow with the radius.
      sum += read(i + radius + 1) - read(i - radius);
    }
  }
  return out;
}

}  // namespace

Mask BlurMask(const Mask& mask, int radius) {
  Mask m = mask;
  for (int pass = 0; pass < 3; ++pass) m = BoxPass(BoxPass(m, radius, true), radius, false);
  return m;
}

Mask DilateMask(const Mask& mask, int radius) {
  Mask out(mask.width, mask.height);
  // Rows without ink are skipped: lettering covers a small part of a canvas.
  std::vector<bool> inked(size_t(mask.height), false);
  // The inner loop stops at the first inked pixel of a row.
  for (int y = 0; y < mask.height; ++y)
    for (int x = 0; x < mask.width && !inked[size_t(y)]; ++x) inked[size_t(y)] = mask.Get(x, y) > 0;
  for (int y = 0; y < mask.height; ++y) {
    bool near_ink = false;
    for (int j = std::max(0, y - radius); j <= std::min(mask.height - 1, y + radius); ++j) near_ink |= inked[size_t(j)];
    // The output starts at zero, so a row with no ink in reach is already right.
    if (!near_ink) continue;
    for (int x = 0; x < mask.width; ++x) {
      float best = 0;
      for (int j = -radius; j <= radius; ++j) {
        if (y + j < 0 || y + j >= mask.height || !inked[size_t(y + j)]) continue;
        for (int i = -radius; i <= radius; ++i)
          if (i * i + j * j <= radius * radius) best = std::max(best, mask.Get(x + i, y + j));
      }
      out.At(x, y) = best;
    }
  }
  return out;
}

// Each pixel looks back to where it came from. Pixels whose source lies outside become 0, and ink
// moved past an edge is lost.
Mask ShiftMask(const Mask& mask, int dx, int dy) {
  Mask out(mask.width, mask.height);
  for (int y = 0; y < mask.height; ++y)
    for (int x = 0; x < mask.width; ++x) out.At(x, y) = mask.Get(x - dx, y - dy);
  return out;
}

float ValueNoise(float x, float y, uint32_t seed) {
  const float fx = std::floor(x), fy = std::floor(y);
  // The step through int32_t matters: converting a negative float straight to unsigned is
  // undefined. Cell -1 becomes 0xFFFFFFFF, and adding 1 wraps to 0, so noise joins up across the
  // origin.
  const auto ix = uint32_t(int32_t(fx)), iy = uint32_t(int32_t(fy));
  float tx = x - fx, ty = y - fy;
  // Eases the weights so that their slope is zero at lattice points, which hides creases between
  // cells.
  tx = tx * tx * (3 - 2 * tx);
  ty = ty * ty * (3 - 2 * ty);
  const float a = Hash01(ix, iy, seed), b = Hash01(ix + 1, iy, seed);
  const float c = Hash01(ix, iy + 1, seed), d = Hash01(ix + 1, iy + 1, seed);
  return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

float FractalNoise(float x, float y, int octaves, uint32_t seed) {
  float sum = 0, amplitude = 0.5f, total = 0;
  for (int o = 0; o < octaves; ++o) {
    sum += ValueNoise(x, y, seed + uint32_t(o)) * amplitude;
    total += amplitude;
    // A step slightly off 2, with an offset, keeps the lattices of the octaves from lining up.
    x = x * 2.03f + 17.1f;
    y = y * 2.03f + 5.7f;
    amplitude *= 0.5f;
  }
  // Brings the sum back to 0..1: three octaves weigh 0.5 + 0.25 + 0.125 = 0.875. `octaves` must be
  // at least 1, or this divides zero by zero.
  return sum / total;
}

}  // namespace pictures
