// The window, its renderer and the two-step sharp scaling of the VGA frame.
#include "frontend/window/video.h"

#include "frontend/common/sharp_scaling.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace window {

namespace {

constexpr int kFallbackWindowW = 720;
constexpr int kFallbackWindowH = 540;
constexpr double kDesktopShare = 0.85;
constexpr int kMinimumWindowW = 320;
constexpr int kMinimumWindowH = 240;
constexpr int kFallbackRefreshHz = 60;

SDL_Renderer* CreateRenderer(SDL_Window* window) {
  // Render targets carry the sharp widening; without them the frame is drawn
  // straight into the window, still sampled nearest.
  constexpr Uint32 kTries[] = {SDL_RENDERER_PRESENTVSYNC | SDL_RENDERER_TARGETTEXTURE, SDL_RENDERER_PRESENTVSYNC, 0};
  for (const Uint32 flags : kTries)
    if (SDL_Renderer* r = SDL_CreateRenderer(window, -1, flags)) return r;
  return nullptr;
}

void ReadRefreshRate(Display& d) {
  SDL_DisplayMode mode{};
  const int index = SDL_GetWindowDisplayIndex(d.window);
  const int hz = index >= 0 && SDL_GetDesktopDisplayMode(index, &mode) == 0 && mode.refresh_rate > 0
                     ? mode.refresh_rate
                     : kFallbackRefreshHz;
  d.refresh_ms = 1000.0 / hz;
}

bool EnsureIntermediate(Display& d, int w, int h) {
  if (d.intermediate && d.intermediate_w == w && d.intermediate_h == h) return true;
  if (d.intermediate) SDL_DestroyTexture(d.intermediate);
  d.intermediate = SDL_CreateTexture(d.renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_TARGET, w, h);
  d.intermediate_w = d.intermediate ? w : 0;
  d.intermediate_h = d.intermediate ? h : 0;
  if (d.intermediate) SDL_SetTextureScaleMode(d.intermediate, SDL_ScaleModeLinear);
  return d.intermediate != nullptr;
}

// One row of RGB24 as XRGB8888 (B, G, R, 0 in memory).
void RgbToXrgbPlain(const uint8_t* rgb, uint32_t* out, int pixels) {
  for (int x = 0; x < pixels; ++x, rgb += 3) out[x] = uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
}

#if defined(__x86_64__)
// Four pixels a step with one byte shuffle; a row's last pixels go the plain
// way, as the 16-byte load must not reach past the row.
__attribute__((target("ssse3"))) void RgbToXrgbSsse3(const uint8_t* rgb, uint32_t* out, int pixels) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
  int x = 0;
  for (; x + 6 <= pixels; x += 4)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                     _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + size_t(x) * 3)), order));
  RgbToXrgbPlain(rgb + size_t(x) * 3, out + x, pixels - x);
}
#endif

void RgbToXrgb(const uint8_t* rgb, uint32_t* out, int pixels) {
#if defined(__x86_64__)
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (ssse3) return RgbToXrgbSsse3(rgb, out, pixels);
#endif
  RgbToXrgbPlain(rgb, out, pixels);
}

// The CRT view's window, or none (and the window made again without GL)
// when OpenGL cannot give it.
bool OpenCrtView(Display& d, const char* title, int w, int h) {
  d.window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                              SDL_WINDOW_RESIZABLE | SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  std::string why = d.window ? "" : SDL_GetError();
  if (d.window) d.crt = CrtPresenter::Create(d.window, why);
  if (d.crt) return true;
  std::fprintf(stderr, "kvdemo: no OpenGL for the CRT view (%s); showing the sharp view\n", why.c_str());
  if (d.window) SDL_DestroyWindow(d.window);
  d.window = nullptr;
  SDL_GL_ResetAttributes();  // the renderer's own GL context wants SDL's defaults
  return false;
}

}  // namespace

Layout ComputeLayout(int out_w, int out_h, int src_w, int src_h, int max_texture_size) {
  Layout l;
  if (out_w <= 0 || out_h <= 0 || src_w <= 0 || src_h <= 0) return l;
  const frontend::Rect shown = frontend::MonitorRect(out_w, out_h);
  l.shown = SDL_Rect{shown.x, shown.y, shown.w, shown.h};
  l.factor_x = frontend::WideningFactor(shown.w, src_w, max_texture_size / src_w);
  l.factor_y = frontend::WideningFactor(shown.h, src_h, max_texture_size / src_h);
  return l;
}

void InitialWindowSize(int usable_w, int usable_h, int& w, int& h) {
  // Steps of 8x6 keep both sides even and the shape exactly 4:3.
  const int room_w = int(usable_w * kDesktopShare), room_h = int(usable_h * kDesktopShare);
  const int steps = std::max(std::min(room_w / 8, room_h / 6), kMinimumWindowW / 8);
  w = 8 * steps;
  h = 6 * steps;
}

bool OpenDisplay(Display& d, const char* title, const WindowRequest& request, std::string& error) {
  int w = 0, h = 0;
  if (request.size) {
    w = request.size->width;
    h = request.size->height;
  } else {
    // A desktop that cannot tell its size gets a 720x540 window.
    SDL_Rect usable{0, 0, 0, 0};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0 || usable.w <= 0 || usable.h <= 0)
      usable = SDL_Rect{0, 0, int(kFallbackWindowW / kDesktopShare) + 1, int(kFallbackWindowH / kDesktopShare) + 1};
    InitialWindowSize(usable.w, usable.h, w, h);
  }
  d.scaling = request.scaling;
  if (request.view == frontend::View::kCrt && OpenCrtView(d, title, w, h)) {
    SDL_SetWindowMinimumSize(d.window, kMinimumWindowW, kMinimumWindowH);
    ReadRefreshRate(d);
    SDL_ShowWindow(d.window);
    if (request.fullscreen) ToggleFullscreen(d);
    return true;
  }
  // Hidden until its renderer is made: SDL may make the window again for a
  // GL renderer, and nobody should see (or take hold of) the first one.
  d.window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                              SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
  if (!d.window) {
    error = SDL_GetError();
    return false;
  }
  SDL_SetWindowMinimumSize(d.window, kMinimumWindowW, kMinimumWindowH);
  d.renderer = CreateRenderer(d.window);
  if (!d.renderer) {
    error = SDL_GetError();
    SDL_DestroyWindow(d.window);
    d.window = nullptr;
    return false;
  }
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(d.renderer, &info) == 0) {
    d.has_targets = (info.flags & SDL_RENDERER_TARGETTEXTURE) != 0;
    if (info.max_texture_width > 0 && info.max_texture_height > 0)
      d.max_texture_size = std::min(info.max_texture_width, info.max_texture_height);
  }
  ReadRefreshRate(d);
  SDL_ShowWindow(d.window);
  if (request.fullscreen) ToggleFullscreen(d);
  return true;
}

void ForgetTextures(Display& d) {
  if (d.source) SDL_DestroyTexture(d.source);
  if (d.intermediate) SDL_DestroyTexture(d.intermediate);
  d.source = d.intermediate = nullptr;
  d.source_w = d.source_h = d.intermediate_w = d.intermediate_h = 0;
}

void CloseDisplay(Display& d) {
  d.crt.reset();
  ForgetTextures(d);
  if (d.renderer) SDL_DestroyRenderer(d.renderer);
  if (d.window) SDL_DestroyWindow(d.window);
  d.renderer = nullptr;
  d.window = nullptr;
}

bool UploadFrame(Display& d, const pc::Frame& frame) {
  if (d.crt) return d.crt->Upload(frame);
  if (frame.width <= 0 || frame.height <= 0 || frame.rgb.size() < size_t(frame.width) * size_t(frame.height) * 3)
    return false;
  if (!d.source || d.source_w != frame.width || d.source_h != frame.height) {
    if (d.source) SDL_DestroyTexture(d.source);
    d.source = SDL_CreateTexture(d.renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, frame.width,
                                 frame.height);
    if (!d.source) {
      d.source_w = d.source_h = 0;
      return false;
    }
    SDL_SetTextureScaleMode(d.source, d.scaling == Scaling::kSmooth ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    d.source_w = frame.width;
    d.source_h = frame.height;
  }
  // The renderer's own pixel format, filled here in one pass: handed RGB24,
  // SDL would convert each frame through a buffer it allocates for it.
  void* pixels = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(d.source, nullptr, &pixels, &pitch) != 0) return false;
  const uint8_t* rgb = frame.rgb.data();
  for (int y = 0; y < frame.height; ++y, rgb += size_t(frame.width) * 3)
    RgbToXrgb(rgb, reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(pixels) + size_t(y) * size_t(pitch)), frame.width);
  SDL_UnlockTexture(d.source);
  return true;
}

bool DrawFrame(Display& d) {
  if (d.crt) return d.crt->Draw();
  int out_w = 0, out_h = 0;
  Layout l;
  if (d.source && SDL_GetRendererOutputSize(d.renderer, &out_w, &out_h) == 0)
    l = ComputeLayout(out_w, out_h, d.source_w, d.source_h, d.max_texture_size);
  // The widening pass first, so that the window's own target is cleared and
  // drawn in one go.
  SDL_Texture* shown = d.source;
  if (l.shown.w > 0 && d.scaling == Scaling::kSharp && d.has_targets && EnsureIntermediate(d, d.source_w * l.factor_x, d.source_h * l.factor_y) &&
      SDL_SetRenderTarget(d.renderer, d.intermediate) == 0) {
    SDL_RenderCopy(d.renderer, d.source, nullptr, nullptr);
    SDL_SetRenderTarget(d.renderer, nullptr);
    shown = d.intermediate;
  }
  SDL_SetRenderDrawColor(d.renderer, 0, 0, 0, 255);
  SDL_RenderClear(d.renderer);
  if (l.shown.w > 0) SDL_RenderCopy(d.renderer, shown, nullptr, &l.shown);
  return false;
}

bool IsFullscreen(const Display& d) { return (SDL_GetWindowFlags(d.window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0; }

void PresentFrame(Display& d) {
  if (d.crt)
    d.crt->Present();
  else
    SDL_RenderPresent(d.renderer);
}

void ToggleFullscreen(Display& d) {
  const bool full = IsFullscreen(d);
  if (!full) SDL_GetWindowSize(d.window, &d.windowed_w, &d.windowed_h);
  SDL_SetWindowFullscreen(d.window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  // Without a window manager to restore it, the window keeps the desktop's
  // size in SDL's books; the windowed size is set again explicitly.
  if (full && d.windowed_w > 0) SDL_SetWindowSize(d.window, d.windowed_w, d.windowed_h);
  SDL_ShowCursor(full ? SDL_ENABLE : SDL_DISABLE);
}

}  // namespace window
