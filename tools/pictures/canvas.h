// Float RGB canvases and coverage masks on which the picture generator paints
// before the result is reduced to 256 colours.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace pictures {

constexpr int kPictureWidth = 320;
constexpr int kPictureHeight = 200;
constexpr int kPicturePixels = kPictureWidth * kPictureHeight;

struct Rgb {
  float r = 0, g = 0, b = 0;
};
constexpr Rgb operator+(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
constexpr Rgb operator-(Rgb a, Rgb b) { return {a.r - b.r, a.g - b.g, a.b - b.b}; }
constexpr Rgb operator*(Rgb a, float s) { return {a.r * s, a.g * s, a.b * s}; }
constexpr Rgb operator*(Rgb a, Rgb b) { return {a.r * b.r, a.g * b.g, a.b * b.b}; }
constexpr Rgb Mix(Rgb a, Rgb b, float t) { return a + (b - a) * t; }
inline float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
inline float Smoothstep(float e0, float e1, float x) {
  const float t = Clamp01((x - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
}
// 0..255 components to a colour.
constexpr Rgb Rgb8(int r, int g, int b) { return {float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f}; }

// Piecewise-linear colour ramp: stops at positions 0..1 in rising order.
struct RampStop {
  float at;
  Rgb colour;
};
template <size_t N>
Rgb SampleRamp(const RampStop (&stops)[N], float t) {
  if (t <= stops[0].at) return stops[0].colour;
  for (size_t i = 1; i < N; ++i) {
    if (t <= stops[i].at) {
      const float u = (t - stops[i - 1].at) / (stops[i].at - stops[i - 1].at);
      return Mix(stops[i - 1].colour, stops[i].colour, u);
    }
  }
  return stops[N - 1].colour;
}

struct Canvas {
  int width = 0, height = 0;
  std::vector<Rgb> px;
  Canvas(int w, int h) : width(w), height(h), px(size_t(w) * size_t(h)) {}
  Rgb& At(int x, int y) { return px[size_t(y) * size_t(width) + size_t(x)]; }
  const Rgb& At(int x, int y) const { return px[size_t(y) * size_t(width) + size_t(x)]; }
};

// Box-filters a canvas down by a whole factor (the supersampling resolve).
Canvas DownsampleCanvas(const Canvas& source, int factor);

struct Mask {
  int width = 0, height = 0;
  std::vector<float> v;
  Mask(int w, int h) : width(w), height(h), v(size_t(w) * size_t(h)) {}
  float& At(int x, int y) { return v[size_t(y) * size_t(width) + size_t(x)]; }
  // Clamped read: outside the mask counts as empty.
  float Get(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0.0f;
    return v[size_t(y) * size_t(width) + size_t(x)];
  }
};

// Three box-blur passes of the given radius (close to a Gaussian).
Mask BlurMask(const Mask& mask, int radius);
// Grey-scale dilation by a disc of the given radius.
Mask DilateMask(const Mask& mask, int radius);
// The mask moved by (dx, dy).
Mask ShiftMask(const Mask& mask, int dx, int dy);

// Deterministic hash of integers to 0..1, for stars, noise and jitter.
inline float Hash01(uint32_t a, uint32_t b = 0, uint32_t c = 0) {
  uint32_t h = a * 0x8da6b343u ^ b * 0xd8163841u ^ c * 0xcb1ab31fu;
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  h *= 0x846ca68bu;
  h ^= h >> 16;
  return float(h >> 8) / 16777216.0f;
}

// Smooth value noise on the integer lattice, and its fractal sum.
float ValueNoise(float x, float y, uint32_t seed);
float FractalNoise(float x, float y, int octaves, uint32_t seed);

}  // namespace pictures
