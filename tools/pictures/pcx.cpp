// PCX encoder: 128-byte header, per-line RLE pixel data, colour-table trailer.
#include "pcx.h"

#include <stdexcept>

#include "canvas.h"

namespace pictures {

namespace {

void PutWord(std::vector<uint8_t>& out, size_t at, uint16_t value) {
  out[at] = uint8_t(value & 0xFF);
  out[at + 1] = uint8_t(value >> 8);
}

std::vector<uint8_t> PcxHeader() {
  std::vector<uint8_t> h(kPcxHeaderBytes, 0);
  h[0] = 10;  // ZSoft manufacturer byte
  h[1] = 5;   // version 3.0 and later, with a 256-colour table
  h[2] = 1;   // run-length encoding
  h[3] = 8;   // bits per pixel in a plane
  PutWord(h, 4, 0);  // window: xmin, ymin, xmax, ymax
  PutWord(h, 6, 0);
  PutWord(h, 8, kPictureWidth - 1);
  PutWord(h, 10, kPictureHeight - 1);
  PutWord(h, 12, 72);  // resolution in dots per inch
  PutWord(h, 14, 72);
  h[65] = 1;  // colour planes
  PutWord(h, 66, kPictureWidth);  // bytes per scan line
  PutWord(h, 68, 1);              // palette interpretation: colour
  PutWord(h, 70, kPictureWidth);  // screen size the picture was made for
  PutWord(h, 72, kPictureHeight);
  return h;
}

}  // namespace

void EncodePcxLine(std::span<const uint8_t> line, std::vector<uint8_t>& out) {
  size_t i = 0;
  while (i < line.size()) {
    const uint8_t value = line[i];
    size_t run = 1;
    while (i + run < line.size() && line[i + run] == value && run < size_t(kPcxMaxRun)) ++run;
    if (run > 1 || value >= 0xC0) out.push_back(uint8_t(0xC0 | run));
    out.push_back(value);
    i += run;
  }
}

std::vector<uint8_t> EncodePcx(std::span<const uint8_t> pixels, const std::array<uint8_t, 768>& palette) {
  if (pixels.size() != size_t(kPicturePixels)) throw std::invalid_argument("EncodePcx: need 320x200 pixels");
  std::vector<uint8_t> out = PcxHeader();
  for (int y = 0; y < kPictureHeight; ++y)
    EncodePcxLine(pixels.subspan(size_t(y) * kPictureWidth, kPictureWidth), out);
  out.push_back(kPcxPaletteMarker);
  out.insert(out.end(), palette.begin(), palette.end());
  return out;
}

}  // namespace pictures
