// Tests of the generated VGA font's placement by code page 437 code and of
// the CP437 -> Unicode mapping.
#include <gtest/gtest.h>

#include <algorithm>

#include "pc/cp437.h"
#include "pc/vga_font.h"

namespace {

int CountRowsEqualTo(uint8_t code, uint8_t value) {
  return int(std::count(std::begin(pc::kVgaFont8x16[code]), std::end(pc::kVgaFont8x16[code]), value));
}

TEST(Cp437, MapsCodesToTheCharactersTheVgaShows) {
  struct Case {
    uint8_t code;
    char32_t unicode;
  };
  const Case cases[] = {{0x00, U' '}, {0x01, U'☺'}, {0x0F, U'☼'}, {0x1F, U'▼'}, {0x20, U' '},
                        {'A', U'A'},  {0x7E, U'~'}, {0x7F, U'⌂'}, {0x84, U'ä'}, {0x9E, U'₧'},
                        {0xB0, U'░'}, {0xC4, U'─'}, {0xDB, U'█'}, {0xE1, U'ß'}, {0xFE, U'■'},
                        {0xFF, U'\u00A0'}};
  for (const Case& c : cases) EXPECT_EQ(pc::Cp437ToUnicode(c.code), c.unicode) << int(c.code);
}

TEST(Cp437, EveryPrintableCodeIsDistinct) {
  for (int a = 1; a < 256; ++a) {
    for (int b = a + 1; b < 256; ++b) {
      if (a == 0x20 || b == 0x20) continue;
      ASSERT_NE(pc::Cp437ToUnicode(uint8_t(a)), pc::Cp437ToUnicode(uint8_t(b))) << a << " " << b;
    }
  }
}

TEST(VgaFont, GlyphsSitAtTheirCp437Codes) {
  // ä is 'a' with dots above: it differs, and lights rows that 'a' leaves blank.
  bool extra_above = false;
  for (int row = 0; row < 6; ++row)
    extra_above |= pc::kVgaFont8x16[0x84][row] != 0 && pc::kVgaFont8x16['a'][row] == 0;
  EXPECT_TRUE(extra_above);
  EXPECT_EQ(CountRowsEqualTo(0x00, 0x00), 16);
  EXPECT_EQ(CountRowsEqualTo(0x20, 0x00), 16);
  EXPECT_EQ(CountRowsEqualTo(0xDB, 0xFF), 16);  // full block
  EXPECT_EQ(CountRowsEqualTo(0xC4, 0xFF), 1);   // ─: one full-width stroke
  EXPECT_EQ(CountRowsEqualTo(0xCD, 0xFF), 2);   // ═: two
  EXPECT_EQ(CountRowsEqualTo(0xC5, 0xFF), 1);   // ┼
  // ▄ fills from the bottom, ▀ from the top, and together they make █.
  EXPECT_EQ(pc::kVgaFont8x16[0xDC][15], 0xFF);
  EXPECT_EQ(pc::kVgaFont8x16[0xDF][0], 0xFF);
  for (int row = 0; row < 16; ++row) {
    EXPECT_EQ(pc::kVgaFont8x16[0xDC][row] ^ pc::kVgaFont8x16[0xDF][row], 0xFF) << row;
  }
  // ■ is a small square: some rows lit, none full width, the top row clear.
  EXPECT_EQ(CountRowsEqualTo(0xFE, 0xFF), 0);
  EXPECT_GT(16 - CountRowsEqualTo(0xFE, 0x00), 3);
  EXPECT_EQ(pc::kVgaFont8x16[0xFE][0], 0x00);
}

}  // namespace
