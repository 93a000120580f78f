// The second slide: a fractal mountain range at sunset above a lake, ray
// marched over a ridged-noise height field, with sun shadows, haze, clouds
// and rippled reflections in the water.
#include <vector>

#include "pictures.h"

namespace pictures {

namespace {

// Fills a 512 by 512 grid of heights, then sends four rays through each final pixel and shades
// what they meet. ShadeRay asks March for the distance to ground or water and passes the hit to
// TerrainColour or to its own water shading, or takes SkyColour on a miss. Water sends one
// mirrored ray back through ShadeRay, and TerrainColour marches once more towards the sun to find
// shadows. The heights are complete before the first ray and are read through a const Scene from
// then on.
struct V3 {
  float x, y, z;
};
constexpr V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
constexpr V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
constexpr float Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 Unit(V3 a) { return a * (1.0f / std::sqrt(Dot(a, a))); }

constexpr int kGrid = 512;          // height samples a side, one a world unit
constexpr float kWaterLevel = 6.0f;
const V3 kSunDir = Unit({-0.8f, 0.22f, -0.25f});

struct HeightField {
  std::vector<float> h = std::vector<float>(size_t(kGrid) * kGrid);
  // Clamping repeats the border heights outside the grid, so rays that leave it and the ix + 1
  // reads at its edge stay in bounds.
  float At(int x, int z) const { return h[size_t(std::clamp(z, 0, kGrid - 1)) * kGrid + size_t(std::clamp(x, 0, kGrid - 1))]; }
  float Sample(float x, float z) const {
    const float fx = std::floor(x), fz = std::floor(z);
    const int ix = int(fx), iz = int(fz);
    const float tx = x - fx, tz = z - fz;
    const float a = At(ix, iz) + (At(ix + 1, iz) - At(ix, iz)) * tx;
    const float b = At(ix, iz + 1) + (At(ix + 1, iz + 1) - At(ix, iz + 1)) * tx;
    return a + (b - a) * tz;
  }
};

// Ridged multifractal: sharp crests, rising with distance from the shore.
HeightField MakeHeightField() {
  HeightField field;
  for (int z = 0; z < kGrid; ++z) {
    for (int x = 0; x < kGrid; ++x) {
      float sum = 0, amp = 1, fx = float(x) / 90.0f, fz = float(z) / 90.0f, weight = 1;
      for (int o = 0; o < 8; ++o) {
        // The ridge peaks at 1 where the noise crosses 0.5 and falls off on both sides: noise 0.25
        // gives 0.5, which squaring lowers to 0.25.
        float r = 1.0f - std::abs(ValueNoise(fx, fz, 11u + uint32_t(o)) * 2.0f - 1.0f);
        r = r * r * weight;
        // Each octave scales the next by its own result, so fine detail gathers on the crests and
        // fades in the valleys.
        weight = Clamp01(r * 1.6f);
        sum += r * amp;
        amp *= 0.5f;
        fx = fx * 2.01f + 3.1f;
        fz = fz * 2.01f + 1.7f;
      }
      const float rise = Smoothstep(40.0f, 260.0f, float(z));
      // Near the shore rise is 0 and just the gentle second term is left; there a noise of 1 would
      // give 8 - 2 = 6, exactly the water level.
      field.h[size_t(z) * kGrid + size_t(x)] = sum * 46.0f * rise + FractalNoise(float(x) / 30.0f, float(z) / 30.0f, 4, 7u) * 8.0f - 2.0f;
    }
  }
  return field;
}

Rgb SkyColour(V3 dir) {
  static constexpr RampStop kSky[] = {{0.00f, Rgb8(255, 170, 90)}, {0.06f, Rgb8(245, 120, 80)},
                                      {0.20f, Rgb8(130, 70, 120)}, {0.50f, Rgb8(40, 40, 110)},
                                      {1.00f, Rgb8(10, 15, 50)}};
  const float up = std::max(dir.y, 0.0f);
  Rgb sky = SampleRamp(kSky, up);
  const float sun = std::max(Dot(dir, kSunDir), 0.0f);
  sky = sky + Rgb8(255, 210, 140) * (std::pow(sun, 800.0f) * 3.0f + std::pow(sun, 16.0f) * 0.45f);
  // Keeps the division below finite; the last factor of the cloud mix fades the streaks out before
  // this cut-off can show as an edge.
  if (up > 0.01f) {
    // Cloud streaks on a plane high above, lit from below by the low sun.
    const float t = 300.0f / up;
    const float cx = dir.x * t, cz = dir.z * t;
    const float density = Smoothstep(0.5f, 0.8f, FractalNoise(cx / 500.0f, cz / 160.0f, 5, 91u));
    const Rgb cloud = Mix(Rgb8(255, 150, 110), Rgb8(90, 50, 100), Smoothstep(0.0f, 0.4f, up));
    sky = Mix(sky, cloud + Rgb8(255, 200, 150) * std::pow(sun, 6.0f) * 0.5f, density * Smoothstep(0.01f, 0.08f, up));
  }
  return sky;
}

struct Scene {
  HeightField field;
  V3 eye{256.0f, 20.0f, 0.0f};
};

// Distance along the ray to the terrain or the water plane; <0 for the sky.
float March(const Scene& s, V3 origin, V3 dir, float limit, bool* water) {
  float t = 0.5f;
  *water = false;
  while (t < limit) {
    const V3 p = origin + dir * t;
    const float ground = s.field.Sample(p.x, p.z);
    if (p.y < kWaterLevel && ground < kWaterLevel) {
      *water = true;
      // The step has already passed the surface, so a falling ray is put back on the plane: from y
      // = 20 with dir.y = -0.05 the distance is -14 / -0.05 = 280.
      return dir.y < 0 ? (kWaterLevel - origin.y) / dir.y : t;
    }
    const float gap = p.y - ground;
    if (gap < 0.01f * t) return t;
    // The gap is vertical, not a distance along the ray, so a step takes 40 percent of it, and the
    // 0.05 minimum keeps the march moving. Step and hit tolerance both grow with t, trading
    // precision far away for speed.
    t += std::max(0.05f, gap * 0.4f) + t * 0.002f;
  }
  return -1.0f;
}

Rgb TerrainColour(const Scene& s, V3 p, V3 dir, float dist) {
  const float e = 0.5f;
  // Central differences of the height give the normal; slope below is 0 on level ground and about
  // 0.29 at 45 degrees.
  const V3 n = Unit({s.field.Sample(p.x - e, p.z) - s.field.Sample(p.x + e, p.z), 2 * e,
                     s.field.Sample(p.x, p.z - e) - s.field.Sample(p.x, p.z + e)});
  const float slope = 1.0f - n.y;
  const float jitter = FractalNoise(p.x / 6.0f, p.z / 6.0f, 3, 5u) * 8.0f;
  Rgb base = Mix(Rgb8(60, 90, 35), Rgb8(110, 95, 70), Smoothstep(0.25f, 0.45f, slope));
  base = Mix(Rgb8(170, 150, 110), base, Smoothstep(kWaterLevel + 0.3f, kWaterLevel + 1.5f, p.y));
  const float snow = Smoothstep(30.0f, 36.0f, p.y + jitter) * (1.0f - Smoothstep(0.35f, 0.6f, slope));
  base = Mix(base, Rgb8(245, 240, 255), snow);
  bool water = false;
  const bool shadow = March(s, p + n * 0.2f, kSunDir, 300.0f, &water) > 0 && !water;
  const float sun = shadow ? 0.0f : std::max(Dot(n, kSunDir), 0.0f);
  const Rgb lit = base * (Rgb8(255, 190, 140) * (sun * 1.5f) + Rgb8(70, 70, 130) * (0.35f + 0.25f * n.y));
  // At distance 700 the haze covers about 63 percent. Its colour is the sky just above the horizon
  // in the ray's own direction, so far ridges melt into what lies behind them.
  const float haze = 1.0f - std::exp(-dist / 700.0f);
  return Mix(lit, SkyColour({dir.x, 0.02f, dir.z}), haze);
}

Rgb ShadeRay(const Scene& s, V3 origin, V3 dir, bool allow_water) {
  bool water = false;
  const float t = March(s, origin, dir, 900.0f, &water);
  if (t < 0) return SkyColour(dir);
  const V3 p = origin + dir * t;
  // A mirrored ray comes in with allow_water false, so water seen in water is shaded as ground and
  // the recursion ends after one bounce.
  if (!water || !allow_water) return TerrainColour(s, p, dir, t);
  // Ripples: the water normal tilted by the slope of stretched noise.
  const float wx = p.x / 3.0f, wz = p.z / 0.9f;
  const float dx = FractalNoise(wx + 0.1f, wz, 3, 41u) - FractalNoise(wx - 0.1f, wz, 3, 41u);
  const float dz = FractalNoise(wx, wz + 0.1f, 3, 41u) - FractalNoise(wx, wz - 0.1f, 3, 41u);
  const V3 n = Unit({-dx * 0.6f, 1.0f, -dz * 0.35f});
  const V3 mirror = Unit(dir + n * (-2.0f * Dot(dir, n)));
  // Looking straight down gives 0.25 and a grazing view 0.95; with the 0.3 added below, the
  // reflected share becomes 0.55 and, clamped, 1.
  const float fresnel = 0.25f + 0.7f * std::pow(1.0f - std::max(-Dot(dir, n), 0.0f), 4.0f);
  const Rgb reflected = ShadeRay(s, p + V3{0, 0.05f, 0}, V3{mirror.x, std::abs(mirror.y), mirror.z}, false);
  const Rgb deep = Rgb8(10, 25, 45);
  const Rgb colour = Mix(deep, reflected, Clamp01(fresnel + 0.3f));
  return Mix(colour, SkyColour({dir.x, 0.02f, dir.z}), 1.0f - std::exp(-t / 900.0f));
}

}  // namespace

IndexedPicture MakeLandscapePicture() {
  constexpr int kScale = 2;
  constexpr int w = kPictureWidth * kScale, h = kPictureHeight * kScale;
  const Scene scene{MakeHeightField()};
  const V3 forward = Unit({0.0f, 0.03f, 1.0f});
  const V3 right{1, 0, 0};
  const V3 up = Unit({0.0f, 1.0f, -0.03f});
  Canvas c(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const float u = (float(x) + 0.5f - w / 2.0f) / float(w) * 1.2f;
      // The second 1.2 makes up for pixels taller than they are wide: the view plane spans 1.2 by
      // 0.9, which is 4:3.
      const float v = (h / 2.0f - float(y) - 0.5f) / float(w) * 1.2f * 1.2f;
      c.At(x, y) = ShadeRay(scene, scene.eye, Unit(forward + right * u + up * v), true);
    }
  }
  const Canvas small = DownsampleCanvas(c, kScale);
  const FixedColour fixed[] = {{0, Rgb{0, 0, 0}}};
  return QuantizeCanvas(small, fixed, 0.75f);
}

}  // namespace pictures
