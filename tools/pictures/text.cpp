// FreeType glyph rendering and the bevelled logo treatment.
#include "text.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <stdexcept>

namespace pictures {

namespace {

// Renders text into coverage masks through FreeType and paints such masks onto a canvas as a
// raised logo. Both render functions open the font for one call, set size and shape with
// PrepareFace, measure the text where its position depends on the width, and draw it glyph by
// glyph. FontFace owns the FreeType handles for that time and releases them on return. PaintLogo
// works on a finished mask and takes its colours from a face function such as ChromeFace.
struct FontFace {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  explicit FontFace(const std::string& file) {
    if (FT_Init_FreeType(&library) != 0) throw std::runtime_error("FreeType did not start");
    if (FT_New_Face(library, file.c_str(), 0, &face) != 0) throw std::runtime_error("cannot open font " + file);
  }
  ~FontFace() {
    // The face belongs to the library, so it is released first.
    FT_Done_Face(face);
    FT_Done_FreeType(library);
  }
  // A copy would release the same handles a second time.
  FontFace(const FontFace&) = delete;
  FontFace& operator=(const FontFace&) = delete;
};

// Must run before measuring or drawing, because the matrix also changes the glyph advances. Its
// entries are 16.16 fixed point: a slant of 0.2 becomes 13107 and moves a point 10 pixels above
// the baseline 2 pixels to the right.
void PrepareFace(FontFace& font, const TextLayout& layout) {
  FT_Set_Pixel_Sizes(font.face, 0, FT_UInt(layout.size_px + 0.5f));
  FT_Matrix m;
  m.xx = FT_Fixed(layout.stretch_x * 65536.0f);
  m.xy = FT_Fixed(layout.slant * 65536.0f);
  m.yx = 0;
  m.yy = 0x10000;
  FT_Set_Transform(font.face, &m, nullptr);
}

// Pen advance of the whole text in pixels.
float MeasureText(FontFace& font, const TextLayout& layout, std::string_view text) {
  float width = 0;
  for (char ch : text) {
    // The cast to uint8_t keeps bytes above 127 from turning into huge codes; each byte is looked
    // up as one character. A glyph that fails to load adds no width, and DrawGlyphs skips it
    // likewise.
    if (FT_Load_Char(font.face, FT_ULong(uint8_t(ch)), FT_LOAD_DEFAULT) != 0) continue;
    // Advances are in 64ths of a pixel, so 640 means 10 pixels.
    width += float(font.face->glyph->advance.x) / 64.0f + layout.spacing_px;
  }
  // Takes back the spacing after the last glyph, which would push centred text off its middle.
  return width - layout.spacing_px;
}

void DrawGlyphs(FontFace& font, const TextLayout& layout, std::string_view text, float pen_x, float baseline_y,
                Mask& mask) {
  for (char ch : text) {
    if (FT_Load_Char(font.face, FT_ULong(uint8_t(ch)), FT_LOAD_RENDER) != 0) continue;
    const FT_GlyphSlot g = font.face->glyph;
    // Rounding applies to the glyph's position and not to pen_x itself, so fractions carry on and
    // do not add up to an error.
    const int left = int(std::floor(pen_x)) + g->bitmap_left;
    const int top = int(std::floor(baseline_y)) - g->bitmap_top;
    for (unsigned row = 0; row < g->bitmap.rows; ++row) {
      for (unsigned col = 0; col < g->bitmap.width; ++col) {
        const int x = left + int(col), y = top + int(row);
        if (x < 0 || y < 0 || x >= mask.width || y >= mask.height) continue;
        const float cover = float(g->bitmap.buffer[row * unsigned(g->bitmap.pitch) + col]) / 255.0f;
        // The maximum lets slanted or tightly set glyphs overlap without coverage rising above 1
        // or a later glyph erasing an earlier one.
        mask.At(x, y) = std::max(mask.At(x, y), cover);
      }
    }
    pen_x += float(g->advance.x) / 64.0f + layout.spacing_px;
  }
}

}  // namespace

Mask RenderTextAt(const TextLayout& layout, std::string_view text, int width, int height, float left_x,
                  float baseline_y) {
  FontFace font(layout.font_file);
  PrepareFace(font, layout);
  // A negative left_x gives the right edge instead: -300 with text 120 wide starts the pen at 180.
  if (left_x < 0) left_x = -left_x - MeasureText(font, layout, text);
  Mask mask(width, height);
  DrawGlyphs(font, layout, text, left_x, baseline_y, mask);
  return mask;
}

Mask RenderText(const TextLayout& layout, std::string_view text, int width, int height, float centre_x,
                float baseline_y) {
  FontFace font(layout.font_file);
  PrepareFace(font, layout);
  Mask mask(width, height);
  DrawGlyphs(font, layout, text, centre_x - MeasureText(font, layout, text) / 2, baseline_y, mask);
  return mask;
}

// Here t runs from 0 at the top of the letters to 1 at the bottom; the stops at 0.50 and 0.52 lie
// so close that they read as an edge.
Rgb ChromeFace(float t) {
  // Sky above a sharp horizon, dark earth below it, warm glow at the bottom.
  static constexpr RampStop kStops[] = {
      {0.00f, Rgb8(40, 60, 150)},  {0.30f, Rgb8(130, 170, 240)}, {0.50f, Rgb8(245, 250, 255)},
      {0.52f, Rgb8(60, 40, 30)},   {0.70f, Rgb8(150, 100, 60)},  {0.90f, Rgb8(240, 200, 150)},
      {1.00f, Rgb8(255, 250, 230)}};
  return SampleRamp(kStops, t);
}

Rgb FireFace(float t) {
  static constexpr RampStop kStops[] = {{0.00f, Rgb8(255, 255, 210)}, {0.25f, Rgb8(255, 230, 60)},
                                        {0.55f, Rgb8(255, 120, 10)},  {0.80f, Rgb8(200, 30, 10)},
                                        {1.00f, Rgb8(110, 0, 20)}};
  return SampleRamp(kStops, t);
}

Rgb GoldFace(float t) {
  static constexpr RampStop kStops[] = {{0.00f, Rgb8(255, 250, 200)}, {0.40f, Rgb8(240, 190, 60)},
                                        {0.55f, Rgb8(150, 90, 20)},   {0.80f, Rgb8(230, 170, 50)},
                                        {1.00f, Rgb8(120, 60, 10)}};
  return SampleRamp(kStops, t);
}

Rgb IceFace(float t) {
  static constexpr RampStop kStops[] = {{0.00f, Rgb8(230, 255, 255)}, {0.45f, Rgb8(80, 200, 255)},
                                        {0.75f, Rgb8(30, 90, 220)},   {1.00f, Rgb8(120, 60, 200)}};
  return SampleRamp(kStops, t);
}

void PaintLogo(Canvas& canvas, const Mask& mask, const LogoStyle& style) {
  const Mask outline = BlurMask(DilateMask(mask, style.outline_px), 1);
  // The shadow is cast by the widened outline, not the bare letters, so it shows beyond the rim.
  const Mask shadow = BlurMask(ShiftMask(outline, style.shadow_dx, style.shadow_dy), style.shadow_blur);
  const Mask height = BlurMask(mask, style.bevel_blur);
  for (int y = 0; y < canvas.height; ++y) {
    // The face colour depends on the row alone. top_y and bottom_y must differ, as their distance
    // is the divisor.
    const Rgb face = style.face(Clamp01((float(y) - style.top_y) / (style.bottom_y - style.top_y)));
    for (int x = 0; x < canvas.width; ++x) {
      Rgb& p = canvas.At(x, y);
      // Shadow, outline and face go on in this order, each covering the one before. Shadow 0.5 at
      // strength 0.6 leaves 70 percent of the background.
      p = p * (1.0f - shadow.Get(x, y) * style.shadow_strength);
      p = Mix(p, style.outline, outline.Get(x, y));
      const float cover = mask.Get(x, y);
      if (cover <= 0) continue;
      // Slope of the blurred mask as a surface normal, lit from the upper left.
      const float nx = (height.Get(x - 1, y) - height.Get(x + 1, y)) * 4.0f * style.bevel_depth;
      const float ny = (height.Get(x, y - 1) - height.Get(x, y + 1)) * 4.0f * style.bevel_depth;
      const float len = std::sqrt(nx * nx + ny * ny + 1.0f);
      // Height rising to the right makes nx negative and light larger, so left and top edges
      // shine. On flat parts light is 0.52, and the face is drawn at 0.45 + 0.75 * 0.52 = 0.84 of
      // its colour.
      const float light = (-nx * 0.55f - ny * 0.65f + 0.52f) / len;
      // The high power confines the white glint to slopes facing the light; at the flat value of
      // 0.52 it is practically zero.
      const float specular = std::pow(std::max(light, 0.0f), 24.0f);
      Rgb lit = face * (0.45f + 0.75f * std::max(light, 0.0f)) + Rgb{1, 1, 1} * (specular * 0.8f);
      p = Mix(p, lit, cover);
    }
  }
}

}  // namespace pictures
