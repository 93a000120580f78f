// The CRT view: the VGA picture as a VGA monitor of the day drew it, one model
// for every frontend. The window and the page run it as a fragment shader
// (CrtFragmentShader), the film and its PNGs on the CPU (CrtRenderer); both
// take their numbers from CrtSettings, so they draw the same picture.
//
// What is modelled:
// - The beam draws 400 scanlines a frame at 31.5 kHz. Mode 0x13 is
//   double-scanned (each of its 200 lines drawn as two scanlines), the
//   720x400 text mode single-scanned. Both fill the same 4:3 screen.
// - Across a scanline the beam is a bell-shaped spot; a brighter beam is wider,
//   so dark lines show black gaps and bright lines nearly close them. Each
//   profile keeps its energy whatever its width.
// - Along a scanline the spot and the video amplifier soften the edges of
//   the pixels a little (the same physical width in both modes).
// - A fine aperture grille: red, green and blue stripes one output pixel
//   each.
// - All blending happens in linear light (gamma 2.2 in and out).
// - Where the screen is drawn too small for scanlines (fewer than 3 output
//   pixels per scanline pair) the view fades to the sharp view: the same
//   whole-pixel look the sharp scaling gives, with no moiré.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/common/sharp_scaling.h"
#include "pc/machine.h"

namespace frontend {

enum class View { kSharp, kCrt };

// "sharp" or "crt".
std::optional<View> ParseView(std::string_view name);

// The look's fixed numbers, shared by the shader and the CPU renderer.
struct CrtSettings {
  static constexpr float kGamma = 2.2f;
  // Beam profile across a scanline: the spot's sigma in scanline pitches, from
  // a black to a full-white channel.
  static constexpr float kBeamSigmaDark = 0.20f;
  static constexpr float kBeamSigmaBright = 0.33f;
  // The spot's horizontal sigma in pixels of a 640-dot line.
  static constexpr float kSpotSigma640 = 0.30f;
  // How far the grille's stripes darken the other two colours.
  static constexpr float kGrilleDepth = 0.16f;
  // Light lost to the gaps and to clipping, given back so that the picture's
  // mean brightness stays close to the sharp view's.
  static constexpr float kGain = 1.05f;
  // Full strength from this many output pixels per scanline pair on; sharp
  // below the lower one.
  static constexpr float kFullStrengthPixelsPerPair = 3.0f;
  static constexpr float kSharpPixelsPerPair = 2.0f;
};

// How one source frame lands on one output: what the shader takes as uniforms.
struct CrtGeometry {
  Rect shown;               // the 4:3 screen in the output, top-left origin
  int source_w = 0, source_h = 0;
  int scanlines = 0;        // 400 for both of the demo's modes
  float strength = 0;       // 0: the sharp view, 1: the full CRT look
  float spot_sigma_px = 0;  // horizontal softness in source pixels, with the output pixel's own width
};

// An empty `shown` when either size is empty. With `fill` the screen covers
// the whole output (a film whose pixels are shaped to show it 4:3) instead of
// the 4:3 rectangle between black bars.
CrtGeometry ComputeCrtGeometry(int source_w, int source_h, int out_w, int out_h, bool fill = false);

// Scanlines a mode's lines are drawn as: the 200 (or 240) line modes twice each.
int ScanlinesOf(int source_h);

enum class GlslDialect { kDesktop330, kEs300 };

// A full-screen triangle from gl_VertexID (draw 3 vertices, no attributes).
std::string CrtVertexShader(GlslDialect dialect);
// The light of each of the 256 codes of a colour byte (the CPU renderer's own
// table): what the shader's lookup texture holds.
const float* LinearLightTable();

// The model. Uniforms: uSource (sampler2D, the RGB24 frame as RGB8, row 0 the
// top line), uLight (sampler2D, 256x1 R32F from LinearLightTable),
// uSourceSize (ivec2), uShown (ivec4 x, y, w, h from the top left),
// uOutputHeight (int), uScanlines (int), uStrength (float), uSpotSigma (float).
// Outside the screen it draws black.
std::string CrtFragmentShader(GlslDialect dialect);
// The GLSL functions and constants alone, without a version line: for a page
// that writes its own header.
std::string CrtShaderBody();

// The CPU renderer. Its tables belong to one source and output size and are
// rebuilt when either changes; one renderer belongs to one thread.
class CrtRenderer {
 public:
  // Draws `rgb` (source_w x source_h RGB24) into `out` (out_w x out_h RGB24,
  // resized to fit); `fill` as for ComputeCrtGeometry.
  void Render(const uint8_t* rgb, int source_w, int source_h, int out_w, int out_h, std::vector<uint8_t>& out,
              bool fill = false);

 private:
  struct Tap {
    int index[3];
    float weight[3];
  };
  // The spot's taps with the column's grille and the gain folded in, by colour.
  struct Beam {
    int index[3];
    float weight[3][3];
  };
  void Prepare(int source_w, int source_h, int out_w, int out_h, bool fill);
  void RenderRow(const uint8_t* rgb, int y, uint8_t* row);

  CrtGeometry g_;
  int out_w_ = 0, out_h_ = 0;
  bool fill_ = false;
  std::vector<Beam> beam_x_;                   // per output column of the screen
  std::vector<Tap> area_x_, area_y_;           // per output column / row of the screen
  std::vector<int> line_row_;                  // per output row: source row of each of 3 scanlines
  std::vector<float> line_light_;              // per output row and scanline: light by code, 3 x 256
  std::vector<float> crt_row_, sharp_row_;     // one output row's light per source pixel, lines summed
};

// The VGA frame as the CRT view shows it in an out_w x out_h picture with
// square pixels (4:3 between black bars).
void RenderCrtFrame(CrtRenderer& renderer, const pc::Frame& frame, int out_w, int out_h, pc::Frame& out);

}  // namespace frontend
