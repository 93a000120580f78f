// The window and its picture: the VGA frame shown at the 4:3 shape of a VGA
// monitor, first widened by whole pixels (nearest neighbour) into an
// intermediate target at least as large as the shown rectangle, then scaled
// down smoothly into it, so pixels stay sharp and even.
#pragma once

#include <SDL.h>

#include <memory>
#include <string>

#include "frontend/window/crt_gl.h"
#include "frontend/window/options.h"
#include "pc/machine.h"

namespace window {

// Where and how large a frame of src_w x src_h is shown in an output of
// out_w x out_h pixels.
struct Layout {
  SDL_Rect shown{};  // the 4:3 rectangle, centred, black bars around it
  int factor_x = 1;  // whole-pixel widening into the intermediate target
  int factor_y = 1;
};
Layout ComputeLayout(int out_w, int out_h, int src_w, int src_h, int max_texture_size);

// The window's first size: the largest 4:3 size of even sides that fits in
// about 85% of the usable desktop, and never below the window's least size.
void InitialWindowSize(int usable_w, int usable_h, int& w, int& h);

// How the window is to open.
struct WindowRequest {
  std::optional<frontend::PictureSize> size;  // else InitialWindowSize
  bool fullscreen = false;
  Scaling scaling = Scaling::kSharp;
  frontend::View view = frontend::View::kSharp;  // kCrt: the CRT view when OpenGL gives it
};

struct Display {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* source = nullptr;        // the VGA frame as XRGB8888, streaming, sampled nearest
  SDL_Texture* intermediate = nullptr;  // whole-pixel widening, sampled linear
  int source_w = 0, source_h = 0;
  int intermediate_w = 0, intermediate_h = 0;
  int max_texture_size = 4096;
  bool has_targets = true;
  double refresh_ms = 1000.0 / 60.0;
  int windowed_w = 0, windowed_h = 0;  // the size to return to from fullscreen
  Scaling scaling = Scaling::kSharp;
  std::unique_ptr<CrtPresenter> crt;  // the CRT view on the GPU, instead of the renderer
};

// Opens the window and its vsync'd renderer, showing nothing yet (the first
// present is the first frame); on failure `error` says why.
// Asked for the CRT view, it first tries the view's OpenGL context; without
// OpenGL it says so in one line on standard error and goes on sharp.
bool OpenDisplay(Display& d, const char* title, const WindowRequest& request, std::string& error);
void CloseDisplay(Display& d);
// Puts a frame into the source texture (recreated when the mode's size changes).
bool UploadFrame(Display& d, const pc::Frame& frame);
// Draws the source into the window; the caller presents. True when the
// picture is to be drawn again at the next present (the CRT view after a resize).
bool DrawFrame(Display& d);
void PresentFrame(Display& d);
// Drops the textures after the renderer lost them; the next upload makes new ones.
void ForgetTextures(Display& d);
void ToggleFullscreen(Display& d);
bool IsFullscreen(const Display& d);

}  // namespace window
