// The credits picture: a chrome heading, the three credits of the group
// Kestrovan and a greeting, over stars and a glowing grid floor.
#include <array>

#include "backdrop.h"
#include "pictures.h"
#include "text.h"

namespace pictures {

namespace {

constexpr int kScale = 3;
// Painting happens at 960x600. Positions and sizes below are written in 320x200 picture pixels and
// multiplied by kScale.
constexpr int kW = kPictureWidth * kScale, kH = kPictureHeight * kScale;
constexpr float kHorizonY = 146.0f * kScale;

// The order matters: the sky overwrites, the stars add light to it, and the floor then overwrites
// the rows below the horizon along with any star glow that spilled there. The horizon line is
// added last, over both.
void PaintBackdrop(Canvas& c) {
  static constexpr RampStop kSky[] = {{0.0f, Rgb8(2, 2, 16)}, {0.7f, Rgb8(20, 6, 50)}, {1.0f, Rgb8(120, 30, 110)}};
  for (int y = 0; y < kH; ++y) {
    // Below the horizon the position exceeds 1 and the ramp holds its last colour; the floor then
    // covers those rows.
    const Rgb sky = SampleRamp(kSky, float(y) / kHorizonY);
    for (int x = 0; x < kW; ++x) c.At(x, y) = sky;
  }
  PaintStars(c, 180, 7, kHorizonY, kScale);
  PaintGridFloor(c, kHorizonY, Rgb8(12, 2, 30), Rgb8(255, 60, 200));
  // A bright copper line on the horizon.
  for (int y = int(kHorizonY) - 2 * kScale; y <= int(kHorizonY) + 2 * kScale; ++y) {
    // A bell curve around row 438 with a spread of one picture pixel. At the loop's ends, six
    // canvas rows away, it is down to exp(-2), about 0.14, so the cut hardly shows.
    const float level = std::exp(-std::pow((float(y) - kHorizonY) / float(kScale), 2.0f) / 2.0f);
    for (int x = 0; x < kW; ++x) c.At(x, y) = c.At(x, y) + Rgb8(255, 160, 230) * level;
  }
}

struct CreditLine {
  const char* role;
  float baseline;
};
// Baselines are in picture rows, 25 apart, and are scaled only where they are used.
constexpr std::array<CreditLine, 3> kCredits = {{{"CODE", 78}, {"GRAPHICS", 103}, {"MUSIC", 128}}};

// `font_dir` has to hold both DejaVuSans-Bold.ttf and DejaVuSerif-Bold.ttf. Each PaintLogo call
// works on the same canvas, so the backdrop must already be there.
void PaintCredits(Canvas& c, const std::string& font_dir) {
  const std::string sans = font_dir + "/DejaVuSans-Bold.ttf";
  const TextLayout heading{sans, 34.0f * kScale, 1.1f, 0.18f, 3.0f * kScale};
  PaintLogo(c, RenderText(heading, "CREDITS", kW, kH, kW / 2.0f, 40.0f * kScale),
            LogoStyle{ChromeFace, 15.0f * kScale, 40.0f * kScale, 3 * kScale, Rgb8(6, 4, 20), 3 * kScale,
                      3 * kScale, 2 * kScale, 0.7f, 2 * kScale, 1.2f});
  const TextLayout role{sans, 15.0f * kScale, 1.0f, 0.15f, 1.0f * kScale};
  const TextLayout name{sans, 19.0f * kScale, 1.05f, 0.18f, 1.5f * kScale};
  for (const CreditLine& line : kCredits) {
    // Role and name share this baseline, and the rows given to their styles are counted from it,
    // so changing an entry in kCredits moves the whole line together.
    const float base = line.baseline * kScale;
    PaintLogo(c, RenderTextAt(role, line.role, kW, kH, 30.0f * kScale, base),
              LogoStyle{IceFace, base - 11.0f * kScale, base, 1 * kScale, Rgb8(0, 0, 12), 2 * kScale, 2 * kScale,
                        1 * kScale, 0.6f, 1 * kScale, 0.8f});
    PaintLogo(c, RenderTextAt(name, "KESTROVAN", kW, kH, -292.0f * kScale, base),
              LogoStyle{GoldFace, base - 14.0f * kScale, base, 2 * kScale, Rgb8(20, 6, 0), 2 * kScale, 2 * kScale,
                        1 * kScale, 0.7f, 1 * kScale, 1.0f});
  }
  const TextLayout greet{font_dir + "/DejaVuSerif-Bold.ttf", 11.0f * kScale, 1.0f, 0.2f, 1.0f * kScale};
  PaintLogo(c, RenderText(greet, "greetings to every demo crew out there", kW, kH, kW / 2.0f, 170.0f * kScale),
            LogoStyle{FireFace, 162.0f * kScale, 170.0f * kScale, 2 * kScale, Rgb8(10, 0, 20), 2 * kScale,
                      2 * kScale, 1 * kScale, 0.8f, 1 * kScale, 0.7f});
  PaintLogo(c, RenderText(greet, "keep the scene alive!", kW, kH, kW / 2.0f, 188.0f * kScale),
            LogoStyle{FireFace, 180.0f * kScale, 188.0f * kScale, 2 * kScale, Rgb8(10, 0, 20), 2 * kScale,
                      2 * kScale, 1 * kScale, 0.8f, 1 * kScale, 0.7f});
}

}  // namespace

IndexedPicture MakeCreditsPicture(const std::string& font_dir) {
  Canvas c(kW, kH);
  PaintBackdrop(c);
  PaintCredits(c, font_dir);
  // Reduced before the colours are quantized, so that the averaging works on full float colours.
  // Palette entries are then chosen for the blended edge pixels that the finished picture really
  // has.
  const Canvas small = DownsampleCanvas(c, kScale);
  const FixedColour fixed[] = {{0, Rgb{0, 0, 0}}};
  return QuantizeCanvas(small, fixed, 0.8f);
}

}  // namespace pictures
