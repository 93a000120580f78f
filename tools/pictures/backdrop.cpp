// Starfield and perspective grid floor.
#include "backdrop.h"

namespace pictures {

void PaintStars(Canvas& c, int count, uint32_t seed, float bottom_y, int scale) {
  for (uint32_t i = 0; i < uint32_t(count); ++i) {
    const float sx = Hash01(i, 1, seed) * float(c.width), sy = Hash01(i, 2, seed) * bottom_y;
    // Cubing makes most stars dim: a hash of 0.5 gives 0.125 * 0.9 + 0.1 = 0.21. The result stays
    // within 0.1 to 1.
    const float bright = std::pow(Hash01(i, 3, seed), 3.0f) * 0.9f + 0.1f;
    const Rgb tint = Mix(Rgb8(160, 190, 255), Rgb8(255, 240, 200), Hash01(i, 4, seed));
    const int r = bright > 0.7f ? 4 * scale : scale;
    for (int j = -r; j <= r; ++j) {
      for (int k = -r; k <= r; ++k) {
        const int x = int(sx) + k, y = int(sy) + j;
        if (x < 0 || y < 0 || x >= c.width || y >= c.height) continue;
        float glow = std::exp(-float(j * j + k * k) * 3.0f / float(scale * scale));
        // On an arm of the cross either j or k is 0, so |j + k| is the distance from the centre
        // and the glint fades along it.
        if (r > scale && (j == 0 || k == 0)) glow += 0.5f * (1.0f - float(std::abs(j + k)) / float(r + 1));
        c.At(x, y) = c.At(x, y) + tint * (glow * bright);
      }
    }
  }
}

void PaintGridFloor(Canvas& c, float horizon_y, Rgb ground, Rgb line) {
  const float focal = float(c.width) * 0.5f, centre_x = float(c.width) / 2.0f;
  constexpr float kCell = 0.35f;  // world units a grid square, the eye 1 unit up
  const float sigma = float(c.width) / 480.0f;
  // Starting below the horizon keeps the divisor in `z` above zero.
  for (int y = int(horizon_y) + 1; y < c.height; ++y) {
    const float z = focal / (float(y) - horizon_y);
    const float wz = z / kCell;
    // The distance to the nearest cross line, turned from world units into screen rows by the
    // slope focal / z². Lines thus keep an even width on screen at any depth.
    const float dz_px = std::abs(wz - std::round(wz)) * kCell * focal / (z * z);
    const float fade = std::exp(-z * 0.12f);
    for (int x = 0; x < c.width; ++x) {
      const float wx = (float(x) - centre_x) * z / focal / kCell;
      const float dx_px = std::abs(wx - std::round(wx)) * kCell * focal / z;
      const float glow = std::exp(-dx_px * dx_px / (sigma * sigma)) + std::exp(-dz_px * dz_px / (sigma * sigma));
      c.At(x, y) = Mix(ground, line, Clamp01(glow) * fade) + line * (0.3f * (1.0f - fade) * 0.5f);
    }
  }
}

}  // namespace pictures
