// Writes 320x200 256-colour pictures as PCX files (ZSoft version 5, RLE).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace pictures {

constexpr size_t kPcxHeaderBytes = 128;
constexpr uint8_t kPcxPaletteMarker = 12;
constexpr int kPcxMaxRun = 63;

// Pixels are 64000 palette indices row after row; the palette holds 256
// entries of red, green, blue as 8-bit values.
std::vector<uint8_t> EncodePcx(std::span<const uint8_t> pixels, const std::array<uint8_t, 768>& palette);

// Run-length codes one scan line onto `out`: runs of 2..63 equal bytes, and
// any byte of 192 or more, as a count byte (0xC0 | n) and the value.
void EncodePcxLine(std::span<const uint8_t> line, std::vector<uint8_t>& out);

}  // namespace pictures
