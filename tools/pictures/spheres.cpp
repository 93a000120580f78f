// The first slide: ray-traced mirror, gold and glossy spheres over a
// checkerboard under a sunset sky, with shadows, reflections and haze.
#include <array>
#include <optional>

#include "pictures.h"

namespace pictures {

namespace {

// Renders by recursive ray tracing: MakeSpheresPicture sends nine rays per final pixel into Shade,
// which asks Trace for the nearest hit and falls back to SkyColour on a miss. A hit is lit by one
// shadow ray towards kSun and one mirrored ray that calls Shade again. Ray directions must have
// unit length, since Trace leaves out the division by their squared length and Shade reads t as a
// distance. The spheres and the sun are constants that the functions read directly.
struct Vec {
  float x = 0, y = 0, z = 0;
};
constexpr Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
constexpr Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
constexpr Vec operator*(Vec a, float s) { return {a.x * s, a.y * s, a.z * s}; }
constexpr float Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec Normalize(Vec a) { return a * (1.0f / std::sqrt(Dot(a, a))); }
constexpr Vec Cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

struct Sphere {
  Vec centre;
  float radius;
  Rgb colour;
  float reflect;  // share of the mirrored light
  float shine;    // specular exponent
};

// The spheres of the scene.
const std::array<Sphere, 6> kSpheres = {{
    {{0.0f, 1.25f, 1.2f}, 1.25f, Rgb{0.9f, 0.92f, 1.0f}, 0.85f, 90},
    {{-2.5f, 0.75f, 0.4f}, 0.75f, Rgb8(255, 190, 60), 0.6f, 60},
    {{2.4f, 0.85f, 0.0f}, 0.85f, Rgb8(220, 30, 50), 0.3f, 40},
    {{1.05f, 0.38f, -1.6f}, 0.38f, Rgb8(40, 110, 255), 0.35f, 40},
    {{-1.2f, 0.45f, -1.9f}, 0.45f, Rgb8(40, 220, 90), 0.35f, 40},
    {{3.8f, 0.6f, 3.5f}, 0.6f, Rgb8(200, 80, 255), 0.4f, 40},
}};
// Points towards the sun, which stands ahead of the camera and to its left, so shadows fall
// towards the viewer.
const Vec kSun = Normalize({-0.6f, 0.45f, 0.7f});

struct Hit {
  float t;
  Vec point, normal;
  int sphere;  // -1: the floor
};

std::optional<Hit> Trace(Vec origin, Vec dir) {
  std::optional<Hit> best;
  for (size_t i = 0; i < kSpheres.size(); ++i) {
    const Vec oc = origin - kSpheres[i].centre;
    // The quadratic for a unit direction, with b as half the usual coefficient. From z = -5
    // straight at the first sphere, b = -6.2, disc = 1.5625 and t = 6.2 - 1.25 = 4.95.
    const float b = Dot(oc, dir), c = Dot(oc, oc) - kSpheres[i].radius * kSpheres[i].radius;
    const float disc = b * b - c;
    if (disc < 0) continue;
    const float t = -b - std::sqrt(disc);
    // The near root alone is tested, so a ray that starts inside a sphere does not see that
    // sphere.
    if (t > 1e-3f && (!best || t < best->t)) {
      const Vec p = origin + dir * t;
      best = Hit{t, p, (p - kSpheres[i].centre) * (1.0f / kSpheres[i].radius), int(i)};
    }
  }
  // The floor is the plane y = 0, seen from above; nearly level rays are left to the sky because
  // their t would become huge.
  if (dir.y < -1e-4f) {
    const float t = -origin.y / dir.y;
    if (t > 1e-3f && (!best || t < best->t)) best = Hit{t, origin + dir * t, {0, 1, 0}, -1};
  }
  return best;
}

Rgb SkyColour(Vec dir) {
  static constexpr RampStop kSky[] = {{0.00f, Rgb8(255, 200, 150)}, {0.08f, Rgb8(250, 140, 120)},
                                      {0.30f, Rgb8(110, 80, 170)},  {1.00f, Rgb8(15, 20, 80)}};
  const Rgb sky = SampleRamp(kSky, std::max(dir.y, 0.0f));
  const float sun = std::max(Dot(dir, kSun), 0.0f);
  return sky + Rgb8(255, 220, 160) * (std::pow(sun, 400.0f) * 2.0f + std::pow(sun, 12.0f) * 0.35f);
}

Rgb FloorColour(Vec p) {
  // Rounding down before the cast keeps the squares even across zero: -0.5 goes to -1, whereas a
  // plain cast would give 0 and a double-width square.
  const bool odd = (int(std::floor(p.x)) + int(std::floor(p.z))) & 1;
  return odd ? Rgb8(230, 225, 210) : Rgb8(40, 30, 90);
}

Rgb Shade(Vec origin, Vec dir, int depth) {
  const std::optional<Hit> hit = Trace(origin, dir);
  if (!hit) return SkyColour(dir);
  const bool floor = hit->sphere < 0;
  const Sphere* s = floor ? nullptr : &kSpheres[size_t(hit->sphere)];
  const Rgb base = floor ? FloorColour(hit->point) : s->colour;
  const float reflect = floor ? 0.25f : s->reflect;
  // The start is moved off the surface so that it does not shadow itself; whatever the ray then
  // meets blocks the sun, at any distance.
  const bool shadowed = Trace(hit->point + hit->normal * 1e-3f, kSun).has_value();
  const float diffuse = shadowed ? 0.0f : std::max(Dot(hit->normal, kSun), 0.0f);
  const Vec mirror = Normalize(dir - hit->normal * (2 * Dot(dir, hit->normal)));
  // A surface's own light gets what the mirror leaves: with reflect 0.6 the gold sphere keeps 0.4.
  Rgb colour = base * (0.22f + 0.85f * diffuse) * (1.0f - reflect);
  if (!shadowed) colour = colour + Rgb{1, 0.95f, 0.85f} * std::pow(std::max(Dot(mirror, kSun), 0.0f), floor ? 30.0f : s->shine);
  // Rays of depth 0 to 5 are shaded, so facing mirrors cannot recurse without end. The reflection
  // is tinted by the surface colour.
  if (depth < 5) colour = colour + Shade(hit->point + hit->normal * 1e-3f, mirror, depth + 1) * base * reflect;
  // Between 8 and 40 units the floor fades into the horizon colour, hiding squares too small to
  // sample well.
  if (floor) colour = Mix(colour, SkyColour({dir.x, 0.0f, dir.z}), Smoothstep(8.0f, 40.0f, hit->t));
  return colour;
}

}  // namespace

IndexedPicture MakeSpheresPicture() {
  constexpr int kScale = 3;
  constexpr int w = kPictureWidth * kScale, h = kPictureHeight * kScale;
  const Vec eye{0.3f, 1.9f, -6.5f}, target{0.0f, 0.9f, 0.6f};
  const Vec forward = Normalize(target - eye);
  // The order of the factors makes right point along +x when looking along +z; swapping them would
  // mirror the picture.
  const Vec right = Normalize(Cross({0, 1, 0}, forward));
  const Vec up = Cross(forward, right);
  Canvas c(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The pixel aspect of mode 0x13 is 5:6, so a row spans 1.2 columns.
      const float u = (float(x) + 0.5f - w / 2.0f) / float(w) * 1.1f;
      const float v = (h / 2.0f - float(y) - 0.5f) / float(w) * 1.1f * 1.2f;
      c.At(x, y) = Shade(eye, Normalize(forward + right * u + up * v), 0);
    }
  }
  const Canvas small = DownsampleCanvas(c, kScale);
  const FixedColour fixed[] = {{0, Rgb{0, 0, 0}}};
  return QuantizeCanvas(small, fixed, 0.75f);
}

}  // namespace pictures
