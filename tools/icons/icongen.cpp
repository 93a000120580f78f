// Makes the desktop icons: a plasma square, the demo's colour field of
// summed sine waves in a rounded frame, drawn afresh at each size so that it
// stays a few large blobs of colour at 16 px. Written as PNG files in a
// hicolor theme tree.
// Usage: kv-icongen OUT_DIR SIZE...  (writes OUT_DIR/SIZExSIZE/apps/kvdemo.png)
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kSubsamples = 8;  // per axis, for each icon pixel
constexpr double kPi = 3.14159265358979323846;
constexpr double kCorner = 0.18;  // the frame's corner radius, of the icon's side
constexpr double kFrame = 0.07;   // the dark frame's width, of the icon's side

struct Rgb {
  double r, g, b;
};

// The plasma's palette, t in 0..1: deep blue, violet, red, gold.
Rgb Palette(double t) {
  static constexpr std::array<Rgb, 4> kStops{{{20, 30, 140}, {140, 40, 210}, {240, 50, 80}, {255, 215, 70}}};
  // Pushed towards the ends, so that the blobs stand apart at 16 px.
  t = 0.5 + 0.5 * std::tanh(4 * (std::clamp(t, 0.0, 1.0) - 0.5)) / std::tanh(2.0);
  t *= double(kStops.size() - 1);
  const size_t i = std::min(size_t(t), kStops.size() - 2);
  const double f = t - double(i);
  const Rgb& a = kStops[i];
  const Rgb& b = kStops[i + 1];
  return {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f};
}

// The plasma at (u, v) in 0..1: low frequencies only, a few blobs across
// the square.
double Plasma(double u, double v) {
  const double ring = std::hypot(u - 0.5, v - 0.5);
  const double sum = std::sin(2 * kPi * 1.4 * u) + std::sin(2 * kPi * (1.4 * v + 0.25)) +
                     std::sin(2 * kPi * 0.8 * (u - v)) + std::cos(2 * kPi * 1.2 * ring);
  return sum;
}

// The field's range over the square, so that the palette spans it whole.
std::pair<double, double> PlasmaRange() {
  double lo = 1e9, hi = -1e9;
  for (int y = 0; y <= 64; ++y)
    for (int x = 0; x <= 64; ++x) {
      const double p = Plasma(x / 64.0, y / 64.0);
      lo = std::min(lo, p), hi = std::max(hi, p);
    }
  return {lo, hi};
}

// How far (u, v) lies inside a rounded square inset by `inset`: > 0 inside.
double InsideRounded(double u, double v, double inset) {
  const double r = kCorner - inset;
  const double lo = inset + r, hi = 1 - inset - r;
  const double dx = std::max({lo - u, u - hi, 0.0}), dy = std::max({lo - v, v - hi, 0.0});
  if (dx > 0 && dy > 0) return r - std::hypot(dx, dy);
  return std::min({u - inset, 1 - inset - u, v - inset, 1 - inset - v});
}

std::vector<uint8_t> Icon(int size) {
  std::vector<uint8_t> rgba(size_t(size) * size * 4);
  // The frame is at least one pixel wide, so the square keeps its edge on any panel.
  const double frame = std::max(kFrame, 1.0 / size);
  const auto [lo, hi] = PlasmaRange();
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      double r = 0, g = 0, b = 0, covered = 0;
      for (int sy = 0; sy < kSubsamples; ++sy)
        for (int sx = 0; sx < kSubsamples; ++sx) {
          const double u = (x + (sx + 0.5) / kSubsamples) / size;
          const double v = (y + (sy + 0.5) / kSubsamples) / size;
          if (InsideRounded(u, v, 0) <= 0) continue;
          covered += 1;
          if (InsideRounded(u, v, frame) <= 0) {
            r += 12, g += 12, b += 28;  // the frame, nearly black
            continue;
          }
          const Rgb c = Palette((Plasma(u, v) - lo) / (hi - lo));
          r += c.r, g += c.g, b += c.b;
        }
      uint8_t* o = &rgba[(size_t(y) * size + x) * 4];
      if (covered > 0) {
        o[0] = uint8_t(std::lround(r / covered));
        o[1] = uint8_t(std::lround(g / covered));
        o[2] = uint8_t(std::lround(b / covered));
      }
      o[3] = uint8_t(std::lround(255 * covered / (kSubsamples * kSubsamples)));
    }
  return rgba;
}

bool WriteRgbaPng(const std::string& path, int size, const std::vector<uint8_t>& rgba) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = png && info && !setjmp(png_jmpbuf(png));
  if (ok) {
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(size), png_uint_32(size), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < size; ++y) png_write_row(png, &rgba[size_t(y) * size * 4]);
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kv-icongen OUT_DIR SIZE...\n");
    return 64;
  }
  for (int i = 2; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    if (size < 16 || size > 1024) {
      std::fprintf(stderr, "kv-icongen: icon size %s is not 16..1024\n", argv[i]);
      return 64;
    }
    const std::filesystem::path dir = std::filesystem::path(argv[1]) / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
    std::filesystem::create_directories(dir);
    if (!WriteRgbaPng((dir / "kvdemo.png").string(), size, Icon(size))) {
      std::fprintf(stderr, "kv-icongen: cannot write %s\n", (dir / "kvdemo.png").c_str());
      return 73;
    }
  }
  return 0;
}
