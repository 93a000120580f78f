// The CRT view's model, as GLSL for the window and the page and as a CPU
// renderer for the film. The two are written side by side, step for step, in
// 32-bit floats, so that they stay the same picture: a change to one belongs
// in the other.
#include "frontend/common/crt_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace frontend {

namespace {

using S = CrtSettings;

// The beam's spot is bell-shaped and ends: the biweight kernel of unit
// variance (radius sqrt 7), whose CDF is a polynomial both sides compute
// cheaply and alike. t is in units of the spot's sigma.
float SpotCdf(float t) {
  // The factor is 1 / sqrt 7, so the clamp ends the spot about 2.65 sigmas from its centre. At u =
  // 1 the polynomial gives 0.9375 x (1 - 2/3 + 1/5) = 0.5, so the result runs from exactly 0 to 1
  // up to rounding, without a step at the ends.
  const float u = std::clamp(t * 0.37796447f, -1.0f, 1.0f);
  const float u2 = u * u;
  return 0.5f + 0.9375f * u * (1.0f + u2 * (-0.66666667f + 0.2f * u2));
}

// The width follows the light linearly, in units of one scanline. Because it depends on the light,
// a scanline's contribution is not proportional to its light, which is why Prepare tabulates it
// for each code.
float BeamSigma(float light) { return S::kBeamSigmaDark + (S::kBeamSigmaBright - S::kBeamSigmaDark) * light; }

// Light of each 8-bit code, and the way back with 4096 steps between.
struct GammaTables {
  float light[256];
  // One entry more than there are steps, so that EncodeLight can read the entry after the last
  // step.
  float code[4097];
  GammaTables() {
    for (int i = 0; i < 256; ++i) light[i] = std::pow(float(i) / 255.0f, S::kGamma);
    for (int i = 0; i <= 4096; ++i) code[i] = std::pow(float(i) / 4096.0f, 1.0f / S::kGamma) * 255.0f;
  }
};
const GammaTables& Gamma() {
  // Built once, at the first call, and only read after that, so all renderers can share it.
  static const GammaTables tables;
  return tables;
}

uint8_t EncodeLight(const GammaTables& g, float light) {
  const float at = std::clamp(light, 0.0f, 1.0f) * 4096.0f;
  // Full light gives at = 4096. Held to step 4095, it interpolates all the way to code[4096] = 255
  // without reading past the table; adding 0.5 then rounds to the nearest code.
  const int i = std::min(int(at), 4095);
  const float code = g.code[i] + (g.code[i + 1] - g.code[i]) * (at - float(i));
  return uint8_t(code + 0.5f);
}

// The share of the footprint [a, b] that falls on pixel p.
float Overlap(float a, float b, int p) {
  // Where the footprint misses the pixel the difference is negative, and the maximum turns it into
  // 0. For the footprint [0.9, 1.2], pixel 0 gets 0.1 and pixel 1 gets 0.2.
  return std::max(0.0f, std::min(b, float(p + 1)) - std::max(a, float(p)));
}

std::string GlslFloat(float value) {
  char text[32];
  // Nine significant digits bring a 32-bit float back exactly, so the shader gets the CPU's
  // constants. A bare "2" would be an integer in GLSL, and GLSL ES does not convert it, hence the
  // added ".0".
  std::snprintf(text, sizeof text, "%.9g", double(value));
  std::string s = text;
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// The shader's half of the model; the CPU half is CrtRenderer below.
constexpr const char* kShaderModel = R"(
uniform sampler2D uSource;
uniform sampler2D uLight;
uniform ivec2 uSourceSize;
uniform ivec4 uShown;
uniform int uOutputHeight;
uniform int uScanlines;
uniform float uStrength;
uniform float uSpotSigma;
out vec4 fragColor;

vec3 SpotCdf(vec3 t) {
  vec3 u = clamp(t * 0.37796447, -1.0, 1.0);
  vec3 u2 = u * u;
  return 0.5 + 0.9375 * u * (1.0 + u2 * (-0.66666667 + 0.2 * u2));
}

float LightOf(float code) { return texelFetch(uLight, ivec2(int(code * 255.0 + 0.5), 0), 0).r; }

vec3 Light(int x, int y) {
  vec3 code = texelFetch(uSource, clamp(ivec2(x, y), ivec2(0), uSourceSize - 1), 0).rgb;
  return vec3(LightOf(code.r), LightOf(code.g), LightOf(code.b));
}

// Weights of pixels first .. first+2 for the spot at x.
vec3 SpotWeights(float x, int first) {
  vec3 left = vec3(float(first), float(first + 1), float(first + 2));
  vec3 w = SpotCdf((x - left) / uSpotSigma) - SpotCdf((x - left - 1.0) / uSpotSigma);
  return w / (w.x + w.y + w.z);
}

// Shares of pixels first .. first+2 in the footprint [a, b].
vec3 AreaWeights(float a, float b, int first) {
  vec3 left = vec3(float(first), float(first + 1), float(first + 2));
  vec3 w = max(vec3(0.0), min(vec3(b), left + 1.0) - max(vec3(a), left));
  return w / (w.x + w.y + w.z);
}

vec3 CrtLight(vec2 local, vec2 shown, vec2 source) {
  float xs = local.x / shown.x * source.x;
  int first = int(floor(xs)) - 1;
  vec3 wx = SpotWeights(xs, first);
  float lines = float(uScanlines);
  float ys = local.y / shown.y * lines;
  float half_height = 0.5 * lines / shown.y;
  int k0 = int(floor(ys)) - 1;
  vec3 sum = vec3(0.0);
  for (int m = 0; m < 3; ++m) {
    int k = k0 + m;
    if (k < 0 || k >= uScanlines) continue;
    int row = k * uSourceSize.y / uScanlines;
    float centre = float(k) + 0.5;
    for (int j = 0; j < 3; ++j) {
      vec3 light = Light(first + j, row);
      vec3 sigma = kBeamSigmaDark + (kBeamSigmaBright - kBeamSigmaDark) * light;
      vec3 cover = SpotCdf((ys + half_height - centre) / sigma) - SpotCdf((ys - half_height - centre) / sigma);
      sum += wx[j] * light * cover / (2.0 * half_height);
    }
  }
  int phase = int(local.x) % 3;
  vec3 grille = vec3(1.0 - kGrilleDepth);
  grille[phase] = 1.0;
  return min(sum * grille / (1.0 - 2.0 * kGrilleDepth / 3.0) * kGain, vec3(1.0));
}

vec3 SharpLight(vec2 local, vec2 shown, vec2 source) {
  vec2 at = local / shown * source;
  vec2 half_size = 0.5 * source / shown;
  ivec2 first = ivec2(floor(at)) - 1;
  vec3 wx = AreaWeights(at.x - half_size.x, at.x + half_size.x, first.x);
  vec3 wy = AreaWeights(at.y - half_size.y, at.y + half_size.y, first.y);
  vec3 sum = vec3(0.0);
  for (int m = 0; m < 3; ++m)
    for (int j = 0; j < 3; ++j) sum += wx[j] * wy[m] * Light(first.x + j, first.y + m);
  return sum;
}

void main() {
  vec2 local = vec2(gl_FragCoord.x, float(uOutputHeight) - gl_FragCoord.y) - vec2(uShown.xy);
  vec2 shown = vec2(uShown.zw);
  if (local.x < 0.0 || local.y < 0.0 || local.x >= shown.x || local.y >= shown.y) {
    fragColor = vec4(0.0, 0.0, 0.0, 1.0);
    return;
  }
  vec2 source = vec2(uSourceSize);
  vec3 light;
  if (uStrength >= 1.0) light = CrtLight(local, shown, source);
  else if (uStrength <= 0.0) light = SharpLight(local, shown, source);
  else light = mix(SharpLight(local, shown, source), CrtLight(local, shown, source), uStrength);
  fragColor = vec4(pow(light, vec3(1.0 / kGamma)), 1.0);
}
)";

}  // namespace

// 256 entries indexed by the 8-bit code, the way the shader's LightOf indexes uLight. The table
// belongs to this file and lasts as long as the program.
const float* LinearLightTable() { return Gamma().light; }

std::optional<View> ParseView(std::string_view name) {
  if (name == "sharp") return View::kSharp;
  if (name == "crt") return View::kCrt;
  return std::nullopt;
}

// Low modes are scanned twice: 200 rows become 400 scanlines, while 480 rows stay 480.
int ScanlinesOf(int source_h) { return source_h <= 240 ? source_h * 2 : source_h; }

CrtGeometry ComputeCrtGeometry(int source_w, int source_h, int out_w, int out_h, bool fill) {
  CrtGeometry g;
  if (source_w <= 0 || source_h <= 0) return g;
  g.shown = fill ? (out_w > 0 && out_h > 0 ? Rect{0, 0, out_w, out_h} : Rect{}) : MonitorRect(out_w, out_h);
  // An empty `shown` is how callers learn that there is nothing to draw; Prepare and Render both
  // stop on it.
  if (g.shown.w <= 0 || g.shown.h <= 0) return g;
  g.source_w = source_w;
  g.source_h = source_h;
  g.scanlines = ScanlinesOf(source_h);
  // Output pixels for each pair of scanlines: 400 scanlines on 1200 pixels give 6. Between the two
  // thresholds the strength rises as a smoothstep, so that resizing a window fades the scanlines
  // in without a kink at either end; a quarter of the way gives 0.156.
  const float per_pair = 2.0f * float(g.shown.h) / float(g.scanlines);
  const float fade_pixels = S::kFullStrengthPixelsPerPair - S::kSharpPixelsPerPair;
  const float t = std::clamp((per_pair - S::kSharpPixelsPerPair) / fade_pixels, 0.0f, 1.0f);
  g.strength = t * t * (3.0f - 2.0f * t);
  const float spot = S::kSpotSigma640 * float(source_w) / 640.0f;
  const float pixel = float(source_w) / float(g.shown.w);
  // The spot in source pixels, widened by the output pixel it is sampled with: a box of width w
  // has the variance w x w / 12, and variances add. This lets SpotCdf be taken over source pixels
  // at the output pixel's centre alone.
  g.spot_sigma_px = std::sqrt(spot * spot + pixel * pixel / 12.0f);
  return g;
}

std::string CrtShaderBody() {
  std::string s;
  auto constant = [&s](const char* name, float value) {
    s += "const float " + std::string(name) + " = " + GlslFloat(value) + ";\n";
  };
  // The constants come from the same CrtSettings the CPU side uses and must precede the model,
  // which refers to them by name. There is no #version line here; CrtFragmentShader puts it in
  // front, where GLSL requires it.
  constant("kGamma", S::kGamma);
  constant("kBeamSigmaDark", S::kBeamSigmaDark);
  constant("kBeamSigmaBright", S::kBeamSigmaBright);
  constant("kGrilleDepth", S::kGrilleDepth);
  constant("kGain", S::kGain);
  return s + kShaderModel;
}

namespace {
// GLSL ES gives fragment shaders no default precision for floats and a low one for sampler2D, so
// high precision is asked for to keep the arithmetic close to the CPU's 32-bit floats.
const char* Header(GlslDialect dialect) {
  return dialect == GlslDialect::kDesktop330
             ? "#version 330 core\n"
             : "#version 300 es\nprecision highp float;\nprecision highp int;\nprecision highp sampler2D;\n";
}
}  // namespace

std::string CrtVertexShader(GlslDialect dialect) {
  // Vertices 0, 1 and 2 land on (-1, -1), (3, -1) and (-1, 3): one triangle that covers the whole
  // viewport and needs no vertex buffer, only a draw of three vertices.
  return std::string(Header(dialect)) + R"(
void main() {
  vec2 corner = vec2(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID & 2) * 2 - 1));
  gl_Position = vec4(corner, 0.0, 1.0);
}
)";
}

std::string CrtFragmentShader(GlslDialect dialect) { return std::string(Header(dialect)) + CrtShaderBody(); }

void CrtRenderer::Prepare(int source_w, int source_h, int out_w, int out_h, bool fill) {
  // The tables depend on the sizes and `fill` alone, not on the picture, so a film of equal frames
  // builds them once. A new input to the tables must join this test, or stale ones are used.
  if (source_w == g_.source_w && source_h == g_.source_h && out_w == out_w_ && out_h == out_h_ && fill == fill_) return;
  g_ = ComputeCrtGeometry(source_w, source_h, out_w, out_h, fill);
  out_w_ = out_w;
  out_h_ = out_h;
  fill_ = fill;
  beam_x_.assign(size_t(std::max(0, g_.shown.w)), Beam{});
  area_x_.assign(beam_x_.size(), Tap{});
  area_y_.assign(size_t(std::max(0, g_.shown.h)), Tap{});
  line_row_.assign(area_y_.size() * 3, 0);
  line_light_.assign(area_y_.size() * 3 * 256, 0.0f);
  crt_row_.assign(size_t(std::max(0, source_w)) * 3, 0.0f);
  sharp_row_ = crt_row_;
  if (g_.shown.w <= 0) return;
  const GammaTables& gamma = Gamma();
  const float shown_w = float(g_.shown.w), shown_h = float(g_.shown.h);
  const float src_w = float(source_w), src_h = float(source_h);
  const float grille_scale = S::kGain / (1.0f - 2.0f * S::kGrilleDepth / 3.0f);
  auto clamp_x = [source_w](int x) { return std::clamp(x, 0, source_w - 1); };
  for (int x = 0; x < g_.shown.w; ++x) {
    const float local = float(x) + 0.5f;
    const float xs = local / shown_w * src_w;
    // Three source pixels around the output pixel's centre. With 320 pixels shown on 1440, x = 4
    // has its centre at 1.0 and the footprint 0.89 to 1.11, so the sharp weights split evenly
    // between pixels 0 and 1.
    const int first = int(std::floor(xs)) - 1;
    const float half = 0.5f * src_w / shown_w;
    Beam& beam = beam_x_[size_t(x)];
    Tap& area = area_x_[size_t(x)];
    float spot[3];
    float beam_sum = 0, area_sum = 0;
    for (int j = 0; j < 3; ++j) {
      const float left = float(first + j);
      spot[j] = SpotCdf((xs - left) / g_.spot_sigma_px) - SpotCdf((xs - left - 1.0f) / g_.spot_sigma_px);
      area.weight[j] = Overlap(xs - half, xs + half, first + j);
      // Beyond the edges the border pixel is repeated, as the shader's clamp does. The factor 3
      // makes this an index into interleaved RGB values.
      beam.index[j] = area.index[j] = clamp_x(first + j) * 3;
      beam_sum += spot[j];
      area_sum += area.weight[j];
    }
    for (int j = 0; j < 3; ++j) {
      // Dividing by the sums makes the weights add up to 1, so a flat area keeps its light even
      // where the spot reaches past the three taps.
      area.weight[j] /= area_sum;
      // Each column passes one channel in full and dims the other two. The mean over three columns
      // is 1 - 2 x depth / 3, which grille_scale divides out: a depth of 0.3 gives 1, 0.7, 0.7
      // with the mean 0.8, scaled to 1.25, 0.875, 0.875 before the gain.
      for (int c = 0; c < 3; ++c)
        beam.weight[j][c] = spot[j] / beam_sum * (c == x % 3 ? 1.0f : 1.0f - S::kGrilleDepth) * grille_scale;
    }
  }
  const float lines = float(g_.scanlines);
  for (int y = 0; y < g_.shown.h; ++y) {
    const float local = float(y) + 0.5f;
    const float at = local / shown_h * src_h;
    const float half = 0.5f * src_h / shown_h;
    const int first = int(std::floor(at)) - 1;
    Tap& area = area_y_[size_t(y)];
    float area_sum = 0;
    for (int m = 0; m < 3; ++m) {
      area.weight[m] = Overlap(at - half, at + half, first + m);
      area.index[m] = std::clamp(first + m, 0, source_h - 1);
      area_sum += area.weight[m];
    }
    for (int m = 0; m < 3; ++m) area.weight[m] /= area_sum;
    // The three scanlines nearest the row and what each code gives there.
    const float ys = local / shown_h * lines;
    const float half_height = 0.5f * lines / shown_h;
    const int k0 = int(std::floor(ys)) - 1;
    for (int m = 0; m < 3; ++m) {
      const int k = k0 + m;
      // Above the first scanline and below the last there is no light. The skipped entry keeps row
      // 0 and a table of zeros, so RenderRow can add it without a test.
      if (k < 0 || k >= g_.scanlines) continue;
      // Integer division maps doubled scanlines back to their row: with 200 rows and 400
      // scanlines, 398 and 399 both read row 199.
      line_row_[size_t(y) * 3 + size_t(m)] = k * source_h / g_.scanlines;
      const float centre = float(k) + 0.5f;
      float* light_of = &line_light_[(size_t(y) * 3 + size_t(m)) * 256];
      for (int code = 0; code < 256; ++code) {
        const float light = gamma.light[code];
        const float sigma = BeamSigma(light);
        const float cover =
            SpotCdf((ys + half_height - centre) / sigma) - SpotCdf((ys - half_height - centre) / sigma);
        // `cover` is the part of the beam's height that falls within this output row; dividing by
        // the row's height in scanlines turns it into the mean light over the row.
        light_of[code] = light * cover / (2.0f * half_height);
      }
    }
  }
}

// The horizontal taps do not depend on the scanline, so each source pixel's
// light is first summed over the three scanlines (and over the sharp view's
// rows), then spread across the output row.
void CrtRenderer::RenderRow(const uint8_t* rgb, int y, uint8_t* row) {
  const GammaTables& gamma = Gamma();
  const size_t stride = size_t(g_.source_w) * 3;
  const size_t values = stride;
  const float strength = g_.strength;
  float* crt_sum = crt_row_.data();
  float* sharp_sum = sharp_row_.data();
  // At strength 0 or 1 one of the two views has no share in the result, and both its passes are
  // skipped.
  if (strength > 0.0f) {
    std::fill(crt_row_.begin(), crt_row_.end(), 0.0f);
    for (int m = 0; m < 3; ++m) {
      const uint8_t* line = rgb + size_t(line_row_[size_t(y) * 3 + size_t(m)]) * stride;
      const float* light_of = &line_light_[(size_t(y) * 3 + size_t(m)) * 256];
      for (size_t i = 0; i < values; ++i) crt_sum[i] += light_of[line[i]];
    }
  }
  if (strength < 1.0f) {
    std::fill(sharp_row_.begin(), sharp_row_.end(), 0.0f);
    const Tap& area_y = area_y_[size_t(y)];
    for (int m = 0; m < 3; ++m) {
      const uint8_t* line = rgb + size_t(area_y.index[m]) * stride;
      const float w = area_y.weight[m];
      for (size_t i = 0; i < values; ++i) sharp_sum[i] += w * gamma.light[line[i]];
    }
  }
  // Locals throughout: the output bytes may alias anything for the compiler.
  const Beam* beam_x = beam_x_.data();
  const Tap* area_x = area_x_.data();
  const int width = g_.shown.w;
  for (int x = 0; x < width; ++x, row += 3) {
    float crt[3] = {0, 0, 0}, sharp[3] = {0, 0, 0};
    if (strength > 0.0f) {
      const Beam& beam = beam_x[x];
      for (int j = 0; j < 3; ++j)
        for (int c = 0; c < 3; ++c) crt[c] += beam.weight[j][c] * crt_sum[beam.index[j] + c];
      // Capped before the blend, as in the shader: the gain and the grille can lift a channel
      // above 1, and capping afterwards would give another colour at partial strength.
      for (int c = 0; c < 3; ++c) crt[c] = std::min(crt[c], 1.0f);
    }
    if (strength < 1.0f) {
      const Tap area = area_x[x];
      for (int j = 0; j < 3; ++j)
        for (int c = 0; c < 3; ++c) sharp[c] += area.weight[j] * sharp_sum[area.index[j] + c];
    }
    uint8_t code[3];
    // The views are blended as linear light and only then encoded. A skipped view is zero here and
    // drops out: at strength 1 this leaves crt, at 0 it leaves sharp.
    for (int c = 0; c < 3; ++c) code[c] = EncodeLight(gamma, sharp[c] + (crt[c] - sharp[c]) * strength);
    row[0] = code[0];
    row[1] = code[1];
    row[2] = code[2];
  }
}

void CrtRenderer::Render(const uint8_t* rgb, int source_w, int source_h, int out_w, int out_h,
                         std::vector<uint8_t>& out, bool fill) {
  // Cleared to black first, so the bars around the shown rectangle, or the whole output when
  // nothing is shown, need no drawing. `rgb` must not point into `out`, which is overwritten here.
  out.assign(size_t(std::max(0, out_w)) * size_t(std::max(0, out_h)) * 3, 0);
  Prepare(source_w, source_h, out_w, out_h, fill);
  if (g_.shown.w <= 0) return;
  const size_t out_stride = size_t(out_w) * 3;
  for (int y = 0; y < g_.shown.h; ++y)
    RenderRow(rgb, y, out.data() + size_t(g_.shown.y + y) * out_stride + size_t(g_.shown.x) * 3);
}

// `frame` and `out` must be different objects, as the output's size is stored before the source's
// is read.
void RenderCrtFrame(CrtRenderer& renderer, const pc::Frame& frame, int out_w, int out_h, pc::Frame& out) {
  out.mode = frame.mode;
  out.visible = frame.visible;
  out.width = out_w;
  out.height = out_h;
  // A frame without a size, or with fewer bytes than its size calls for, becomes a black picture
  // of the requested size, since RenderRow reads the source without checking bounds.
  if (frame.width <= 0 || frame.height <= 0 || frame.rgb.size() < size_t(frame.width) * size_t(frame.height) * 3) {
    out.rgb.assign(size_t(std::max(0, out_w)) * size_t(std::max(0, out_h)) * 3, 0);
    return;
  }
  renderer.Render(frame.rgb.data(), frame.width, frame.height, out_w, out_h, out.rgb);
}

}  // namespace frontend
