// The window and its picture: the VGA frame shown at the 4:3 shape of a VGA
// monitor, first widened by whole pixels (nearest neighbour) into an
// intermediate target at least as large as the shown rectangle, then scaled
// down smoothly into it, so pixels stay sharp and even.
#pragma once

#include <SDL.h>

#include <memory>
#include <string>

#include "frontend/window/crt_gl.h"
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

// The window's first size: the largest whole multiple of 640x480 that fits
// in about 80% of the usable desktop, never less than 640x480.
void InitialWindowSize(int usable_w, int usable_h, int& w, int& h);

struct Display {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* source = nullptr;        // the VGA frame, streaming, sampled nearest
  SDL_Texture* intermediate = nullptr;  // whole-pixel widening, sampled linear
  int source_w = 0, source_h = 0;
  int intermediate_w = 0, intermediate_h = 0;
  int max_texture_size = 4096;
  bool has_targets = true;
  double refresh_ms = 1000.0 / 60.0;
  int windowed_w = 0, windowed_h = 0;  // the size to return to from fullscreen
  bool want_crt = false;                // --view crt: asked for before OpenDisplay
  std::unique_ptr<CrtPresenter> crt;    // the CRT view on the GPU, instead of the renderer
};

// Opens the window and its vsync'd renderer; on failure `error` says why.
// With want_crt it first tries the CRT view's OpenGL context; without
// OpenGL it says so in one line on standard error and goes on sharp.
bool OpenDisplay(Display& d, const char* title, std::string& error);
void CloseDisplay(Display& d);
// Puts a frame into the source texture (recreated when the mode's size changes).
bool UploadFrame(Display& d, const pc::Frame& frame);
// Draws the source into the window; the caller presents.
void DrawFrame(Display& d);
void PresentFrame(Display& d);
// Drops the textures after the renderer lost them; the next upload makes new ones.
void ForgetTextures(Display& d);
void ToggleFullscreen(Display& d);

}  // namespace window
