// PNG writing through libpng, into an output that is whole or not there.
#include "frontend/common/png_file.h"

#include <png.h>

#include <cerrno>
#include <cstdio>

namespace frontend {

namespace {
// libpng's own messages stay unprinted: the caller words the failure once.
extern "C" [[noreturn]] void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
extern "C" void PngWarning(png_structp, png_const_charp) {}
}  // namespace

bool WritePng(OutputFile& out, const pc::Frame& frame, std::string& error) {
  std::FILE* f = out.stream();
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    error = out.WriteError(errno ? errno : EIO);
    out.Abandon();
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, png_uint_32(frame.width), png_uint_32(frame.height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < frame.height; ++y)
    png_write_row(png, frame.rgb.data() + size_t(y) * size_t(frame.width) * 3);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out.Finish(error);
}

}  // namespace frontend
