// The compiled-in PNG icon, read with libpng's simple API.
#include "frontend/window/icon.h"

#include <png.h>

#include <vector>

extern const unsigned char kWindowIconPng[];
extern const unsigned long kWindowIconPng_size;

namespace window {

void SetWindowIcon(SDL_Window* window) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, kWindowIconPng, kWindowIconPng_size)) return;
  // Set before the buffer is sized, because PNG_IMAGE_SIZE and the row stride depend on the
  // format: at four bytes a pixel, a 48 by 48 picture takes 9216 bytes.
  image.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return;
  }
  // The surface borrows these pixels instead of copying them, so the vector has to outlive it;
  // SDL_FreeSurface leaves them to the vector.
  SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), int(image.width), int(image.height), 32,
                                                         int(PNG_IMAGE_ROW_STRIDE(image)), SDL_PIXELFORMAT_RGBA32);
  if (!icon) return;
  SDL_SetWindowIcon(window, icon);
  SDL_FreeSurface(icon);
}

}  // namespace window
