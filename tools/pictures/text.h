// Lettering for the pictures: FreeType renders DejaVu glyphs into coverage
// masks, and the logo treatments (drop shadow, outline, bevelled chrome or
// fire faces) paint those masks onto a canvas.
#pragma once

#include <string>
#include <string_view>

#include "canvas.h"

namespace pictures {

struct TextLayout {
  std::string font_file;   // full path of a TrueType font
  float size_px = 32;      // em size in canvas pixels
  float stretch_x = 1.0f;  // horizontal scale of the glyphs
  float slant = 0.0f;      // x shear per unit of height (italic lean)
  float spacing_px = 0;    // extra room between letters
};

// Renders `text` centred on `centre_x` with its baseline at `baseline_y`.
Mask RenderText(const TextLayout& layout, std::string_view text, int width, int height, float centre_x,
                float baseline_y);
// The same, with the text's left end at `left_x` (negative: right end at -left_x).
Mask RenderTextAt(const TextLayout& layout, std::string_view text, int width, int height, float left_x,
                  float baseline_y);

// Colour of a letter face at vertical position t (0 at the top of the
// lettering, 1 at its baseline).
using FaceRamp = Rgb (*)(float t);
Rgb ChromeFace(float t);
Rgb FireFace(float t);
Rgb GoldFace(float t);
Rgb IceFace(float t);

struct LogoStyle {
  FaceRamp face = ChromeFace;
  float top_y = 0, bottom_y = 1;  // canvas rows the face ramp spans
  int outline_px = 3;
  Rgb outline{0.02f, 0.02f, 0.06f};
  int shadow_dx = 6, shadow_dy = 6, shadow_blur = 4;
  float shadow_strength = 0.75f;
  int bevel_blur = 3;        // softness of the bevel's slope
  float bevel_depth = 1.0f;  // strength of the bevel light
};

// Paints shadow, outline and the lit face of `mask` onto `canvas`.
void PaintLogo(Canvas& canvas, const Mask& mask, const LogoStyle& style);

}  // namespace pictures
