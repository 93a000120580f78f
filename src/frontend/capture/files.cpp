// PNG, WAV, luminance, CRC and text dumps for the headless runner.
#include "frontend/capture/files.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>

#include "pc/cp437.h"

namespace capture {

bool WritePng(const std::string& path, const pc::Frame& frame) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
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
  return std::fclose(f) == 0;
}

double FrameLuma(const pc::Frame& frame) {
  uint64_t sum = 0;
  const uint8_t* p = frame.rgb.data();
  const size_t pixels = frame.rgb.size() / 3;
  for (size_t i = 0; i < pixels; ++i, p += 3) sum += 299u * p[0] + 587u * p[1] + 114u * p[2];
  return pixels ? double(sum) / 1000.0 / double(pixels) : 0.0;
}

uint32_t FrameCrc32(const pc::Frame& frame) {
  return uint32_t(crc32(0L, frame.rgb.data(), uInt(frame.rgb.size())));
}

namespace {
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}
}  // namespace

std::string TextDump(const pc::VgaState& vga) {
  std::string out;
  for (int row = 0; row < 25; ++row) {
    std::string line;
    int last = -1;
    for (int col = 0; col < 80; ++col) {
      const uint8_t c = uint8_t(vga.text[row * 80 + col] & 0xFF);
      if (c != ' ' && c != 0) last = col;
    }
    for (int col = 0; col <= last; ++col) AppendUtf8(line, pc::Cp437ToUnicode(uint8_t(vga.text[row * 80 + col] & 0xFF)));
    out += line;
    out += '\n';
  }
  return out;
}

bool WavWriter::Open(const std::string& path, uint32_t rate_hz) {
  file_ = std::fopen(path.c_str(), "wb");
  rate_hz_ = rate_hz;
  frames_ = 0;
  if (!file_) return false;
  const uint8_t header[44] = {};
  return std::fwrite(header, 1, sizeof header, file_) == sizeof header;
}

void WavWriter::Append(const float* interleaved, uint32_t frames) {
  if (!file_) return;
  buffer_.resize(size_t(frames) * 2);
  for (size_t i = 0; i < buffer_.size(); ++i) {
    const float v = std::clamp(interleaved[i], -1.0f, 1.0f);
    buffer_[i] = int16_t(std::lround(v * 32767.0f));
  }
  std::fwrite(buffer_.data(), sizeof(int16_t), buffer_.size(), file_);
  frames_ += frames;
}

namespace {
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
}  // namespace

void WavWriter::Close() {
  if (!file_) return;
  const uint32_t data_bytes = uint32_t(std::min<uint64_t>(frames_ * 4, 0xFFFFFFF0u));
  uint8_t h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                   16, 0, 0, 0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 16, 0,
                   'd', 'a', 't', 'a', 0, 0, 0, 0};
  Put32(h + 4, 36 + data_bytes);
  Put32(h + 24, rate_hz_);
  Put32(h + 28, rate_hz_ * 4);
  Put32(h + 40, data_bytes);
  std::fseek(file_, 0, SEEK_SET);
  std::fwrite(h, 1, sizeof h, file_);
  std::fclose(file_);
  file_ = nullptr;
}

}  // namespace capture
