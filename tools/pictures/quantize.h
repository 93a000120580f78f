// Reduces a 320x200 RGB rendering to 256 colours: a palette fitted to the
// picture (median cut refined by k-means in 6-bit DAC space), then the pixels
// mapped onto it with serpentine Floyd-Steinberg error diffusion.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "canvas.h"

namespace pictures {

// A palette entry the picture needs at a fixed index (e.g. the wipe colour).
struct FixedColour {
  int index;
  Rgb colour;
};

struct IndexedPicture {
  std::vector<uint8_t> pixels;         // 64000 indices
  std::array<uint8_t, 768> palette{};  // 8-bit components, each a 6-bit value << 2
};

// `dither` scales the diffused error: 0 maps each pixel to its nearest entry,
// 1 is full Floyd-Steinberg.
IndexedPicture QuantizeCanvas(const Canvas& canvas, std::span<const FixedColour> fixed, float dither);

}  // namespace pictures
