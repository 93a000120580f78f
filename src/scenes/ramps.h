// The colour ramps of the plasma and line palettes.
#pragma once

#include <cstdint>

struct RampColor {
  uint8_t red, green, blue;
};

// kSpectrum: black, red, green, blue, black. kSky: black, blue, yellow, white,
// then full green falling to black. kGrey: two grey ramps, then kSpectrum's
// green-to-blue and blue-to-black.
enum class Ramp : uint8_t { kSpectrum, kSky, kGrey };

// Entry i (0..255) of a ramp, 6-bit DAC components; entry 0 is black.
constexpr RampColor RampEntry(Ramp ramp, unsigned i) {
  const auto c = [](unsigned v) { return uint8_t(v); };
  if (i == 0) return {0, 0, 0};
  if (ramp == Ramp::kSky) {
    if (i < 64) return {0, 0, c(i)};
    if (i < 128) return {c(i - 64), c(i - 64), c(127 - i)};
    if (i < 192) return {63, 63, c(i - 128)};
    return {0, c(255 - i), 0};
  }
  if (ramp == Ramp::kGrey && i < 128) {
    // Entry 127 would be 64 by the rule of its segment; it shows the ramp's top instead.
    const uint8_t grey = i < 64 ? c(i) : i < 127 ? c(i - 63) : uint8_t(63);
    return {grey, grey, grey};
  }
  if (i < 64) return {c(i), 0, 0};
  if (i < 128) return {c(127 - i), c(i - 64), 0};
  if (i < 192) return {0, c(191 - i), c(i - 128)};
  return {0, 0, c(255 - i)};
}

// Writes DAC entries 1..255 with a ramp, one entry at a time and with no
// retrace wait; entry 0 keeps its colour.
void WriteRamp(Ramp ramp);
