// The state in which the VGA BIOS mode set (int 10h AH=00h) leaves the card:
// cleared memory, the mode's default DAC colours, attribute palette, cursor
// and sequencer clocking.
#include <algorithm>
#include <array>
#include <cstddef>

#include "pc/machine.h"

namespace pc {
namespace {

using Dac = std::array<uint8_t, 768>;

// The 64 EGA colours, index bits rgbRGB: a primary bit adds 0x2A, a secondary 0x15.
constexpr Dac EgaDac() {
  Dac dac{};
  for (int i = 0; i < 64; ++i) {
    for (int c = 0; c < 3; ++c) {
      const int primary = (i >> (2 - c)) & 1;
      const int secondary = (i >> (5 - c)) & 1;
      dac[size_t(i * 3 + c)] = uint8_t(primary * 0x2A + secondary * 0x15);
    }
  }
  return dac;  // entries 64..255 stay black, as the BIOS leaves them
}

// Mode 0x13's first 16 entries: the CGA colours (6 is brown, not dark yellow).
constexpr std::array<uint8_t, 48> kCgaColours = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x2A, 0x00, 0x00, 0x2A, 0x2A,
    0x2A, 0x00, 0x00, 0x2A, 0x00, 0x2A, 0x2A, 0x15, 0x00, 0x2A, 0x2A, 0x2A,
    0x15, 0x15, 0x15, 0x15, 0x15, 0x3F, 0x15, 0x3F, 0x15, 0x15, 0x3F, 0x3F,
    0x3F, 0x15, 0x15, 0x3F, 0x15, 0x3F, 0x3F, 0x3F, 0x15, 0x3F, 0x3F, 0x3F};

// Mode 0x13's entries 16..31: a grey ramp from black to white.
constexpr std::array<uint8_t, 16> kGreyLevels = {0x00, 0x05, 0x08, 0x0B, 0x0E, 0x11, 0x14, 0x18,
                                                 0x1C, 0x20, 0x24, 0x28, 0x2D, 0x32, 0x38, 0x3F};

// The five component levels (low to high) of each hue block: high, medium and
// low intensity, each at high, medium and low saturation.
constexpr std::array<std::array<uint8_t, 5>, 9> kHueBlockLevels = {{
    {0x00, 0x10, 0x1F, 0x2F, 0x3F},
    {0x1F, 0x27, 0x2F, 0x37, 0x3F},
    {0x2D, 0x31, 0x36, 0x3A, 0x3F},
    {0x00, 0x07, 0x0E, 0x15, 0x1C},
    {0x0E, 0x11, 0x15, 0x18, 0x1C},
    {0x14, 0x16, 0x18, 0x1A, 0x1C},
    {0x00, 0x04, 0x08, 0x0C, 0x10},
    {0x08, 0x0A, 0x0C, 0x0E, 0x10},
    {0x0B, 0x0C, 0x0D, 0x0F, 0x10},
}};

// Level index (0..4) of red at hue step 0..23 of the wheel blue -> magenta ->
// red -> yellow -> green -> cyan: rises over steps 0-4, holds to 12, falls to 16.
// Green runs 8 steps behind red, blue 16.
constexpr int RedLevelAtHue(int hue) {
  hue = (hue % 24 + 24) % 24;
  if (hue <= 4) return hue;
  if (hue <= 12) return 4;
  if (hue <= 16) return 16 - hue;
  return 0;
}

// The 256-colour default: CGA colours, greys, 9 blocks of 24 hues, 8 black.
constexpr Dac Vga256Dac() {
  Dac dac{};
  for (size_t i = 0; i < kCgaColours.size(); ++i) dac[i] = kCgaColours[i];
  for (size_t i = 0; i < kGreyLevels.size(); ++i)
    dac[(16 + i) * 3] = dac[(16 + i) * 3 + 1] = dac[(16 + i) * 3 + 2] = kGreyLevels[i];
  for (size_t block = 0; block < kHueBlockLevels.size(); ++block) {
    const auto& levels = kHueBlockLevels[block];
    for (int hue = 0; hue < 24; ++hue) {
      const size_t entry = 32 + block * 24 + size_t(hue);
      dac[entry * 3 + 0] = levels[size_t(RedLevelAtHue(hue))];
      dac[entry * 3 + 1] = levels[size_t(RedLevelAtHue(hue - 8))];
      dac[entry * 3 + 2] = levels[size_t(RedLevelAtHue(hue - 16))];
    }
  }
  return dac;  // entries 248..255 stay black
}

constexpr Dac kEgaDac = EgaDac();
constexpr Dac kVga256Dac = Vga256Dac();

// Text-mode attribute palette: the 16 CGA colours picked out of the 64 EGA ones.
constexpr std::array<uint8_t, 16> kTextAttributePalette = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};

// Sequencer registers 0-4 (reset, clocking mode, map mask, character map,
// memory mode); clocking bit 0 set selects 8-dot characters, clear 9-dot.
constexpr std::array<uint8_t, 5> kTextSequencer = {0x03, 0x00, 0x03, 0x00, 0x02};
constexpr std::array<uint8_t, 5> kMode13Sequencer = {0x03, 0x01, 0x0F, 0x00, 0x0E};

constexpr uint16_t kBlankCell = 0x0720;  // space, light grey on black

void ResetDacAccess(VgaState& vga) {
  vga.dac_write_index = 0;
  vga.dac_read_index = 0;
  vga.dac_write_component = 0;
  vga.dac_read_component = 0;
  vga.dac_reading = false;
  vga.dac_latch = {};
}

}  // namespace

void ResetVgaForMode(VgaState& vga, uint8_t mode) {
  vga.mode = mode;
  vga.seq_index = 0;
  vga.cursor_column = 0;
  vga.cursor_row = 0;
  vga.cursor_start = 6;
  vga.cursor_end = 7;
  ResetDacAccess(vga);
  if (mode == 0x13) {
    vga.vram.fill(0);
    vga.dac = kVga256Dac;
    for (size_t i = 0; i < vga.attribute_palette.size(); ++i) vga.attribute_palette[i] = uint8_t(i);
    vga.seq = kMode13Sequencer;
  } else {  // mode 0x03; other modes are not modelled and get its state
    vga.text.fill(kBlankCell);
    vga.dac = kEgaDac;
    vga.attribute_palette = kTextAttributePalette;
    vga.seq = kTextSequencer;
  }
}

}  // namespace pc
