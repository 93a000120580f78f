// The window's CRT view on the GPU: an OpenGL 3.3 core (or OpenGL ES 3.0)
// context of SDL's on the window, the VGA frame as a texture, the light of its
// codes as another and one full-screen pass of the shared CRT shader (frontend/common/crt_view.h).
// GL entry points come through SDL_GL_GetProcAddress, so the program links no
// GL library and starts without one.
#pragma once

#include <SDL.h>

#include <memory>
#include <string>

#include "pc/machine.h"

namespace window {

class CrtPresenter {
 public:
  // On a window made with SDL_WINDOW_OPENGL; nullptr, with `error` saying
  // why, when no OpenGL 3.3 or ES 3.0 can be had or the shader is refused.
  static std::unique_ptr<CrtPresenter> Create(SDL_Window* window, std::string& error);
  ~CrtPresenter();
  CrtPresenter(const CrtPresenter&) = delete;
  CrtPresenter& operator=(const CrtPresenter&) = delete;

  // Puts a frame on the texture as it is; false for an empty one.
  // The window hands over changed frames only.
  bool Upload(const pc::Frame& frame);
  // Draws into the window's drawable; Present shows it. True when the
  // picture is to be drawn again at the next present, unchanged or not.
  bool Draw();
  void Present();

  struct Gl;

 private:
  CrtPresenter() = default;
  bool Build(std::string& error);

  SDL_Window* window_ = nullptr;
  SDL_GLContext context_ = nullptr;
  bool es_ = false;
  std::unique_ptr<Gl> gl_;
  unsigned program_ = 0, vertex_array_ = 0, texture_ = 0, light_texture_ = 0;
  int source_w_ = 0, source_h_ = 0;
  static constexpr int kRedrawsAfterResize = 3;
  int drawn_w_ = 0, drawn_h_ = 0;
  int redraws_ = 0;  // presents still to draw after a resize
  int u_source_size_ = -1, u_shown_ = -1, u_output_height_ = -1, u_scanlines_ = -1, u_strength_ = -1,
      u_spot_sigma_ = -1, u_source_ = -1, u_light_ = -1;
};

}  // namespace window
