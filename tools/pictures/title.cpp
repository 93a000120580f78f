// The title picture: "KESTROVAN" in chrome over "WUBBULAR" in fire, on
// copper bars and a starfield, mirrored in dark water below.
#include <array>

#include "backdrop.h"
#include "pictures.h"
#include "text.h"

namespace pictures {

namespace {

constexpr int kScale = 3;  // supersampling factor
// Every position below is given in picture pixels times kScale, so the layout holds if kScale
// changes; MakeTitlePicture shrinks the canvas back by the same factor.
constexpr int kW = kPictureWidth * kScale, kH = kPictureHeight * kScale;
constexpr float kWaterY = 163.0f * kScale;  // the water line
// The top of the sky and the wipe colour, in whole DAC steps.
constexpr Rgb kDeepSky{2.0f / 63, 1.0f / 63, 9.0f / 63};

// Fills the whole height although t passes 1 below the water line: PaintWater later replaces those
// rows.
void PaintSky(Canvas& c) {
  for (int y = 0; y < kH; ++y) {
    const float t = float(y) / kWaterY;
    static constexpr RampStop kSky[] = {
        {0.00f, Rgb8(8, 4, 36)}, {0.55f, Rgb8(24, 8, 64)}, {0.85f, Rgb8(90, 20, 90)}, {1.00f, Rgb8(200, 70, 90)}};
    const Rgb sky = SampleRamp(kSky, t);
    for (int x = 0; x < kW; ++x) c.At(x, y) = sky;
  }
  PaintStars(c, 260, 0, kWaterY * 0.95f, kScale);
}

// Rainbow copper bars behind the main logo, each a rounded rise and fall.
void PaintCopperBars(Canvas& c) {
  static constexpr std::array<Rgb, 6> kHues = {Rgb{1.0f, 0.25f, 0.3f}, Rgb{1.0f, 0.6f, 0.1f}, Rgb{0.95f, 1.0f, 0.2f},
                                               Rgb{0.2f, 1.0f, 0.45f}, Rgb{0.2f, 0.6f, 1.0f}, Rgb{0.7f, 0.3f, 1.0f}};
  // Six bars of 13 picture rows starting at row 82 end at row 160, three rows above the water line
  // at 163.
  constexpr float kBarHeight = 13.0f * kScale, kFirst = 82.0f * kScale;
  for (size_t bar = 0; bar < kHues.size(); ++bar) {
    const float top = kFirst + float(bar) * kBarHeight;
    for (int y = int(top); y < int(top + kBarHeight) && y < kH; ++y) {
      // u stays in [0, 1), so the sine is never negative; a negative base with the power 1.5 would
      // give NaN.
      const float u = (float(y) - top) / kBarHeight;
      const float level = std::pow(std::sin(u * 3.14159265f), 1.5f);
      // The 12th power confines the white gloss to the crest: level 1 adds 0.5, level 0.8 only
      // about 0.03.
      const Rgb colour = kHues[bar] * level + Rgb{1, 1, 1} * std::pow(level, 12.0f) * 0.5f;
      for (int x = 0; x < kW; ++x) {
        const float edge = Smoothstep(0.0f, 0.08f, float(x) / kW) * Smoothstep(1.0f, 0.92f, float(x) / kW);
        c.At(x, y) = Mix(c.At(x, y), colour, 0.85f * edge);
      }
    }
  }
}

// Later lettering paints over earlier lettering. The initialisers are positional, so reordering
// the fields of TextLayout or LogoStyle would change the look here.
void PaintLetters(Canvas& c, const std::string& font_dir) {
  TextLayout group{font_dir + "/DejaVuSans-Bold.ttf", 40.0f * kScale, 1.05f, 0.18f, 2.0f * kScale};
  const Mask kestrovan = RenderText(group, "KESTROVAN", kW, kH, kW / 2.0f, 46.0f * kScale);
  // The ramp's bottom row equals the baseline given to RenderText (46 here), so the face colours
  // end at the foot of the letters; move both together.
  PaintLogo(c, kestrovan,
            LogoStyle{ChromeFace, 17.0f * kScale, 46.0f * kScale, 3 * kScale, Rgb8(6, 4, 20), 3 * kScale,
                      3 * kScale, 2 * kScale, 0.7f, 2 * kScale, 1.2f});
  TextLayout small{font_dir + "/DejaVuSerif-Bold.ttf", 12.0f * kScale, 1.0f, 0.25f, 1.5f * kScale};
  const Mask presents = RenderText(small, "proudly presents", kW, kH, kW / 2.0f, 66.0f * kScale);
  PaintLogo(c, presents,
            LogoStyle{IceFace, 57.0f * kScale, 66.0f * kScale, 1 * kScale, Rgb8(0, 0, 10), 1 * kScale,
                      1 * kScale, 1 * kScale, 0.6f, 1 * kScale, 0.6f});
  TextLayout title{font_dir + "/DejaVuSans-Bold.ttf", 56.0f * kScale, 0.8f, 0.2f, 1.0f * kScale};
  const Mask wubbular = RenderText(title, "WUBBULAR", kW, kH, kW / 2.0f, 148.0f * kScale);
  PaintLogo(c, wubbular,
            LogoStyle{FireFace, 108.0f * kScale, 148.0f * kScale, 4 * kScale, Rgb8(10, 0, 16), 5 * kScale,
                      5 * kScale, 3 * kScale, 0.8f, 3 * kScale, 1.3f});
}

// Below the water line: the scene mirrored, rippled and darkened into blue.
void PaintWater(Canvas& c) {
  const int water = int(kWaterY);
  for (int y = water; y < kH; ++y) {
    const float depth = (float(y) - kWaterY) / (float(kH) - kWaterY);
    // The sway grows from one picture pixel at the water line to nearly five at the bottom, and
    // its waves get tighter with depth.
    const float ripple = std::sin(float(y) * 0.35f / kScale * (1.0f + depth * 2.0f)) * (1.0f + 4.0f * depth) * kScale;
    // Row water copies row water - 1, the next one water - 2, and so on. Sources lie above the
    // water, so no row already overwritten is read.
    const int source_y = std::max(0, 2 * water - y - 1);
    for (int x = 0; x < kW; ++x) {
      const int sx = std::clamp(x + int(ripple), 0, kW - 1);
      const Rgb mirrored = c.At(sx, source_y);
      const Rgb deep = Mix(Rgb8(20, 10, 50), Rgb8(4, 2, 20), depth);
      c.At(x, y) = Mix(mirrored * Rgb{0.65f, 0.7f, 1.0f}, deep, 0.2f + 0.45f * depth);
    }
  }
  // Drawn after the loop, which would otherwise overwrite this row.
  for (int x = 0; x < kW; ++x) c.At(x, water) = Mix(c.At(x, water), Rgb8(255, 180, 200), 0.5f);
}

}  // namespace

// The water must come last, because it mirrors whatever is already on the canvas.
IndexedPicture MakeTitlePicture(const std::string& font_dir) {
  Canvas c(kW, kH);
  PaintSky(c);
  PaintCopperBars(c);
  PaintLetters(c, font_dir);
  PaintWater(c);
  Canvas small = DownsampleCanvas(c, kScale);
  // Set after downsampling, so that no averaging with neighbouring rows shifts the colour away
  // from kDeepSky.
  for (int x = 0; x < kPictureWidth; ++x) small.At(x, 0) = kDeepSky;
  const FixedColour fixed[] = {{0, Rgb{0, 0, 0}}, {kTitleWipeIndex, kDeepSky}};
  return QuantizeCanvas(small, fixed, 0.8f);
}

}  // namespace pictures
