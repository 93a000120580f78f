// Tests of the card state after a BIOS mode set: memory, DAC defaults,
// attribute palette, cursor and sequencer; and the BIOS's DAC block load.
#include <gtest/gtest.h>

#include <array>

#include "pc/machine.h"

namespace {

// Checks the video state that a BIOS mode set and a BIOS DAC block load leave behind. The
// mode-default tests start from the used card of DirtyVga, call ResetVgaForMode, check what
// differs between text mode and mode 0x13, and leave the state common to both to
// ExpectCommonReset. ExpectDacEntries then compares sampled colours. The block-load test instead
// runs inside a pc::Machine, because it also measures elapsed ticks.
struct DacCase {
  int entry;
  std::array<uint8_t, 3> rgb;
};

void ExpectDacEntries(const pc::VgaState& vga, std::initializer_list<DacCase> cases) {
  for (const DacCase& c : cases) {
    const size_t i = size_t(c.entry) * 3;
    EXPECT_EQ((std::array<uint8_t, 3>{vga.dac[i], vga.dac[i + 1], vga.dac[i + 2]}), c.rgb)
        << "entry " << c.entry;
  }
}

// A card left in a used state, so that a mode set has everything to reset.
pc::VgaState DirtyVga() {
  pc::VgaState vga;
  vga.vram.fill(0x55);
  vga.text.fill(0x4F41);
  vga.dac.fill(0x3F);
  vga.attribute_palette.fill(0x3F);
  vga.dac_write_index = 9;
  vga.dac_read_index = 4;
  // Both component counters stand partway through a colour triple, so a mode set that kept them
  // would fail in ExpectCommonReset.
  vga.dac_write_component = 2;
  vga.dac_read_component = 1;
  vga.dac_latch = {1, 2, 3};
  // Bit 5 (0x20) of this sequencer register turns the screen off, so the ScreenOff check passes
  // only if the mode set clears it.
  vga.seq[1] = 0x21;
  vga.cursor_column = 40;
  vga.cursor_row = 12;
  vga.cursor_start = 0x20;
  vga.cursor_end = 0;
  return vga;
}

// seq[1] is compared in the tests themselves, since text mode expects 0x00 and mode 0x13 expects
// 0x01.
void ExpectCommonReset(const pc::VgaState& vga) {
  EXPECT_EQ(vga.dac_write_index, 0);
  EXPECT_EQ(vga.dac_read_index, 0);
  EXPECT_EQ(vga.dac_write_component, 0);
  EXPECT_EQ(vga.dac_read_component, 0);
  EXPECT_EQ(vga.dac_latch, (std::array<uint8_t, 3>{0, 0, 0}));
  EXPECT_EQ(vga.cursor_column, 0);
  EXPECT_EQ(vga.cursor_row, 0);
  EXPECT_EQ(vga.cursor_start, 6);
  EXPECT_EQ(vga.cursor_end, 7);
  EXPECT_FALSE(vga.ScreenOff());
}

TEST(BiosVideo, TextModeDefaults) {
  pc::VgaState vga = DirtyVga();
  pc::ResetVgaForMode(vga, 0x03);
  EXPECT_EQ(vga.mode, 0x03);
  // ASSERT stops at the first wrong cell instead of reporting the whole screen. 0x0720 is a space
  // (0x20) with attribute 0x07, grey on black.
  for (const uint16_t cell : vga.text) ASSERT_EQ(cell, 0x0720);
  EXPECT_EQ(vga.seq[1], 0x00);
  // Text colours reach the DAC through this table. Colour 6 selects entry 0x14, whose bits 2 and 4
  // give red 0x2A and green 0x15, which is brown; colours 8 to 15 select 0x38 to 0x3F.
  EXPECT_EQ(vga.attribute_palette, (std::array<uint8_t, 16>{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14,
                                                            0x07, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D,
                                                            0x3E, 0x3F}));
  ExpectCommonReset(vga);
  // EGA colours: bits 0-2 blue/green/red at 0x2A, bits 3-5 at 0x15.
  ExpectDacEntries(vga, {{0x00, {0, 0, 0}},
                         {0x01, {0, 0, 0x2A}},
                         {0x07, {0x2A, 0x2A, 0x2A}},
                         {0x14, {0x2A, 0x15, 0}},
                         {0x38, {0x15, 0x15, 0x15}},
                         {0x3E, {0x3F, 0x3F, 0x15}},
                         {0x3F, {0x3F, 0x3F, 0x3F}},
                         {0x40, {0, 0, 0}},
                         {0xFF, {0, 0, 0}}});
}

TEST(BiosVideo, Mode13Defaults) {
  pc::VgaState vga = DirtyVga();
  pc::ResetVgaForMode(vga, 0x13);
  EXPECT_EQ(vga.mode, 0x13);
  for (const uint8_t byte : vga.vram) ASSERT_EQ(byte, 0);
  EXPECT_EQ(vga.seq[1], 0x01);
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(vga.attribute_palette[i], i);
  ExpectCommonReset(vga);
  // Hue blocks of 24 entries start at 32, so 56, 80, 104, 176 and 224 each open a block, and 247
  // is the last hue. The eight entries after it are black.
  ExpectDacEntries(vga, {
                            {0, {0, 0, 0}},          {6, {0x2A, 0x15, 0}},     // CGA brown
                            {8, {0x15, 0x15, 0x15}}, {15, {0x3F, 0x3F, 0x3F}},
                            {16, {0, 0, 0}},         {23, {0x18, 0x18, 0x18}},  // greys
                            {31, {0x3F, 0x3F, 0x3F}},
                            {32, {0, 0, 0x3F}},      {34, {0x1F, 0, 0x3F}},     // hues, bright
                            {36, {0x3F, 0, 0x3F}},   {40, {0x3F, 0, 0}},
                            {44, {0x3F, 0x3F, 0}},   {45, {0x2F, 0x3F, 0}},
                            {48, {0, 0x3F, 0}},      {52, {0, 0x3F, 0x3F}},
                            {55, {0, 0x10, 0x3F}},
                            {56, {0x1F, 0x1F, 0x3F}}, {80, {0x2D, 0x2D, 0x3F}},  // paler
                            {104, {0, 0, 0x1C}},     {112, {0x1C, 0, 0}},       // medium
                            {176, {0, 0, 0x10}},     {224, {0x0B, 0x0B, 0x10}},  // dark
                            {247, {0x0B, 0x0C, 0x10}},
                            {248, {0, 0, 0}},        {255, {0, 0, 0}},
                        });
}

TEST(BiosVideo, EveryHueBlockRunsTheSameWheel) {
  pc::VgaState vga;
  pc::ResetVgaForMode(vga, 0x13);
  // Within a block, each hue step moves one component by one level and the
  // block's brightest component is its top level throughout.
  for (int block = 0; block < 9; ++block) {
    const size_t first = size_t(32 + block * 24) * 3;
    // A block opens on blue, so the third byte of its first entry already holds the block's top
    // level.
    const uint8_t top = vga.dac[first + 2];
    for (int hue = 0; hue < 24; ++hue) {
      const size_t at = first + size_t(hue) * 3;
      // The modulo compares hue 23 with hue 0, so the wheel must also close: entry 55 {0, 0x10,
      // 0x3F} and entry 32 {0, 0, 0x3F} differ in green alone.
      const size_t next = first + size_t((hue + 1) % 24) * 3;
      int moved = 0;
      for (int c = 0; c < 3; ++c) moved += vga.dac[at + size_t(c)] != vga.dac[next + size_t(c)];
      EXPECT_EQ(moved, 1) << "block " << block << " hue " << hue;
      EXPECT_EQ(std::max({vga.dac[at], vga.dac[at + 1], vga.dac[at + 2]}), top);
    }
  }
}

TEST(BiosVideo, DacBlockLoadGoesThroughThePortsAndTakesTheirTime) {
  struct Case {
    uint16_t first, count;
    uint8_t index_after;  // where the DAC's write index is left
  };
  // The write index wraps at 256: 254 + 4 leaves it at 2, and a full load returns it to 0. With a
  // count of 0 the index is still written, which costs one port access.
  for (const Case c : {Case{0, 256, 0}, Case{10, 3, 13}, Case{254, 4, 2}, Case{7, 0, 7}}) {
    pc::Machine m;
    m.Run([&] {
      std::array<uint8_t, 768> rgb{};
      // Bit 6 is set in each source byte, so the comparison with & 0x3F below shows that the DAC
      // keeps only six bits.
      for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(0x40 | i % 64);
      // Starting mid-frame makes a wait for the next frame boundary show up in the measured time.
      m.AdvanceTo(pc::kFrameTicks / 2);
      const int64_t t0 = m.Now();
      pc::BiosLoadDacBlock(c.first, c.count, rgb.data());
      // One index write and three data writes an entry, each a port access.
      EXPECT_EQ(m.Now() - t0, (1 + 3 * int64_t(c.count)) * pc::kPortAccessTicks);
      EXPECT_EQ(m.vga().dac_write_index, c.index_after);
      for (uint32_t i = 0; i < c.count; ++i) {
        const size_t entry = (c.first + i) % 256;
        EXPECT_EQ(m.vga().dac[entry * 3 + 2], rgb[i * 3 + 2] & 0x3F) << "entry " << entry;
      }
    });
  }
}

}  // namespace
