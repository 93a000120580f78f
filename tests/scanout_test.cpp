// Tests of the VGA scan-out: DAC scaling in mode 0x13, the text-mode glyphs,
// colours, 9th dot, cursor and blink, and screen-off.
#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "pc/machine.h"
#include "pc/vga_font.h"

namespace {

using Rgb = std::array<uint8_t, 3>;

Rgb PixelAt(const pc::Frame& frame, int x, int y) {
  const size_t i = (size_t(y) * size_t(frame.width) + size_t(x)) * 3;
  return {frame.rgb[i], frame.rgb[i + 1], frame.rgb[i + 2]};
}

void SetDacEntry(pc::VgaState& vga, int entry, uint8_t r, uint8_t g, uint8_t b) {
  vga.dac[size_t(entry) * 3] = r;
  vga.dac[size_t(entry) * 3 + 1] = g;
  vga.dac[size_t(entry) * 3 + 2] = b;
}

void PutCell(pc::VgaState& vga, int column, int row, uint8_t code, uint8_t attr) {
  vga.text[size_t(row * 80 + column)] = uint16_t(attr << 8 | code);
}

// The 9x16 dots of one text cell: true where the frame shows `fg`.
std::array<std::array<bool, 9>, 16> CellDotsIn(const pc::Frame& frame, int column, int row, Rgb fg) {
  std::array<std::array<bool, 9>, 16> dots{};
  for (int line = 0; line < 16; ++line)
    for (int dot = 0; dot < 9; ++dot)
      dots[size_t(line)][size_t(dot)] = PixelAt(frame, column * 9 + dot, row * 16 + line) == fg;
  return dots;
}

constexpr Rgb kBlack = {0, 0, 0};
constexpr Rgb kLightGrey = {170, 170, 170};  // DAC 0x2A components
constexpr Rgb kYellow = {255, 255, 85};
constexpr Rgb kBlue = {0, 0, 170};
constexpr Rgb kRed = {170, 0, 0};

TEST(ScanOutGraphics, PixelGoesThroughDacWithComponentScaling) {
  struct Case {
    uint8_t component;
    uint8_t expected;
  };
  const Case cases[] = {{0, 0}, {63, 255}, {42, 170}, {21, 85}, {32, 130}, {1, 4}};
  pc::VgaState vga;
  pc::ResetVgaForMode(vga, 0x13);
  pc::Frame frame;
  for (const Case& c : cases) {
    SetDacEntry(vga, 200, c.component, uint8_t(63 - c.component), 0);
    vga.vram[33 * 320 + 17] = 200;
    pc::ScanOut(vga, 0, frame);
    ASSERT_EQ(frame.width, 320);
    ASSERT_EQ(frame.height, 200);
    EXPECT_EQ(frame.mode, 0x13);
    EXPECT_TRUE(frame.visible);
    const Rgb pixel = PixelAt(frame, 17, 33);
    EXPECT_EQ(pixel[0], c.expected) << int(c.component);
    EXPECT_EQ(pixel[1], 255 - c.expected) << int(c.component);
    EXPECT_EQ(pixel[2], 0);
    EXPECT_EQ(PixelAt(frame, 18, 33), kBlack);  // entry 0 of the default DAC
  }
}

// Each 6-bit DAC level v shows as the 8-bit value (v << 2) | (v >> 4): the
// top bits repeated into the low ones, so 63 is full white. Written out
// rather than computed, so that a formula that agrees at a few levels only
// (v * 255 / 63 rounded, say) cannot pass.
constexpr std::array<uint8_t, 64> kDacLevelTo8Bit = {
    0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  48,  52,  56,  60,
    65,  69,  73,  77,  81,  85,  89,  93,  97,  101, 105, 109, 113, 117, 121, 125,
    130, 134, 138, 142, 146, 150, 154, 158, 162, 166, 170, 174, 178, 182, 186, 190,
    195, 199, 203, 207, 211, 215, 219, 223, 227, 231, 235, 239, 243, 247, 251, 255,
};

TEST(ScanOutGraphics, EveryDacLevelScalesToItsEightBitValue) {
  pc::VgaState vga;
  pc::ResetVgaForMode(vga, 0x13);
  for (uint8_t v = 0; v < 64; ++v) {
    SetDacEntry(vga, 100 + v, v, uint8_t(63 - v), uint8_t(v ^ 0x2A));
    vga.vram[size_t(50 * 320 + v)] = uint8_t(100 + v);
  }
  pc::Frame frame;
  pc::ScanOut(vga, 0, frame);
  for (uint8_t v = 0; v < 64; ++v) {
    const Rgb expected = {kDacLevelTo8Bit[v], kDacLevelTo8Bit[63 - v], kDacLevelTo8Bit[v ^ 0x2A]};
    EXPECT_EQ(PixelAt(frame, v, 50), expected) << "DAC level " << int(v);
  }
}

TEST(ScanOut, ScreenOffGivesBlackInvisibleFrame) {
  for (const uint8_t mode : {uint8_t{0x03}, uint8_t{0x13}}) {
    pc::VgaState vga;
    pc::ResetVgaForMode(vga, mode);
    vga.text.fill(0x1FDB);  // full blocks, white on blue
    vga.vram.fill(15);
    vga.seq[1] |= 0x20;
    pc::Frame frame;
    frame.rgb.assign(10, 0xAB);
    pc::ScanOut(vga, 0, frame);
    EXPECT_FALSE(frame.visible);
    EXPECT_EQ(frame.width, mode == 0x13 ? 320 : 720);
    ASSERT_EQ(frame.rgb.size(), size_t(frame.width * frame.height * 3));
    for (const uint8_t byte : frame.rgb) ASSERT_EQ(byte, 0);
    vga.seq[1] &= uint8_t(~0x20);
    pc::ScanOut(vga, 0, frame);
    EXPECT_TRUE(frame.visible);
    EXPECT_EQ(PixelAt(frame, 0, 0), (Rgb{255, 255, 255}));
  }
}

TEST(ScanOutText, GlyphDotsInForegroundAndBackground) {
  pc::VgaState vga;
  pc::ResetVgaForMode(vga, 0x03);
  PutCell(vga, 5, 3, 'A', 0x1E);  // yellow on blue
  pc::Frame frame;
  pc::ScanOut(vga, 0, frame);
  ASSERT_EQ(frame.width, 720);
  ASSERT_EQ(frame.height, 400);
  int lit = 0;
  for (int line = 0; line < 16; ++line) {
    for (int dot = 0; dot < 8; ++dot) {
      const bool on = (pc::kVgaFont8x16['A'][line] >> (7 - dot)) & 1;
      lit += on;
      EXPECT_EQ(PixelAt(frame, 5 * 9 + dot, 3 * 16 + line), on ? kYellow : kBlue) << line << "," << dot;
    }
    EXPECT_EQ(PixelAt(frame, 5 * 9 + 8, 3 * 16 + line), kBlue);
  }
  EXPECT_GT(lit, 10);
  EXPECT_EQ(PixelAt(frame, 4 * 9 + 8, 3 * 16), kBlack);  // the blank cell beside it
}

// Solid cells (full blocks and blanks) whose neighbours on every side show
// another colour: each cell, the first and last of each line and the frame's
// last one included, fills its 9x16 dots and no dot of another cell.
TEST(ScanOutText, EachCellFillsItsOwnDotsOnly) {
  struct Colours {
    uint8_t attr;
    Rgb fg, bg;
  };
  const Colours colours[] = {{0x1E, kYellow, kBlue}, {0x4E, kYellow, kRed}, {0x07, kLightGrey, kBlack}};
  pc::VgaState vga;
  pc::ResetVgaForMode(vga, 0x03);
  vga.cursor_row = 30;  // no cursor
  const auto expected = [&](int column, int row) {
    const Colours& c = colours[size_t(column + 2 * row) % 3];
    return (column + row) % 2 ? c.fg : c.bg;
  };
  for (int row = 0; row < 25; ++row)
    for (int column = 0; column < 80; ++column)
      PutCell(vga, column, row, (column + row) % 2 ? 0xDB : ' ', colours[size_t(column + 2 * row) % 3].attr);
  pc::Frame frame;
  pc::ScanOut(vga, 0, frame);
  ASSERT_EQ(frame.rgb.size(), size_t(720 * 400 * 3));
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 720; ++x)
      ASSERT_EQ(PixelAt(frame, x, y), expected(x / 9, y / 16)) << "dot " << x << "," << y;
}

TEST(ScanOutText, NinthDotRepeatsEighthOnlyForLineGraphics) {
  struct Case {
    uint8_t code;
    bool joins;
  };
  // 0xB2's 8th dot is set on some lines but it lies outside 0xC0-0xDF.
  const Case cases[] = {{0xC4, true}, {0xDB, true}, {0xDF, true}, {0xB2, false}, {'A', false}};
  for (const Case& c : cases) {
    pc::VgaState vga;
    pc::ResetVgaForMode(vga, 0x03);
    PutCell(vga, 0, 0, c.code, 0x07);
    vga.cursor_row = 20;
    pc::Frame frame;
    pc::ScanOut(vga, 0, frame);
    const auto dots = CellDotsIn(frame, 0, 0, kLightGrey);
    bool eighth_set = false;
    for (int line = 0; line < 16; ++line) {
      const bool eighth = pc::kVgaFont8x16[c.code][line] & 1;
      eighth_set |= eighth;
      EXPECT_EQ(dots[size_t(line)][7], eighth);
      EXPECT_EQ(dots[size_t(line)][8], c.joins && eighth) << int(c.code) << " line " << line;
    }
    if (c.code != 'A') {
      EXPECT_TRUE(eighth_set) << int(c.code);
    }
  }
}

TEST(ScanOutText, CursorShapeBlinkAndHiding) {
  struct Case {
    uint8_t start, end;
    uint64_t frame;
    std::optional<std::array<int, 2>> lines;  // first and last lit line
  };
  const Case cases[] = {
      {6, 7, 0, {{13, 14}}},      {6, 7, 15, {{13, 14}}}, {6, 7, 16, std::nullopt},
      {6, 7, 31, std::nullopt},   {6, 7, 32, {{13, 14}}}, {0x26, 7, 0, std::nullopt},
      {0x20, 0, 0, std::nullopt}, {7, 7, 0, {{14, 14}}},  {0, 7, 0, {{0, 15}}},
      {4, 7, 0, {{8, 15}}},       {13, 14, 0, {{13, 14}}}, {0, 3, 0, {{0, 3}}},
  };
  for (const Case& c : cases) {
    pc::VgaState vga;
    pc::ResetVgaForMode(vga, 0x03);
    PutCell(vga, 10, 4, ' ', 0x4E);  // yellow on red: the cursor takes the yellow
    vga.cursor_column = 10;
    vga.cursor_row = 4;
    vga.cursor_start = c.start;
    vga.cursor_end = c.end;
    pc::Frame frame;
    pc::ScanOut(vga, c.frame, frame);
    for (int line = 0; line < 16; ++line) {
      const bool lit = c.lines && line >= (*c.lines)[0] && line <= (*c.lines)[1];
      for (int dot = 0; dot < 9; ++dot) {
        ASSERT_EQ(PixelAt(frame, 10 * 9 + dot, 4 * 16 + line), lit ? kYellow : kRed)
            << "shape " << int(c.start) << "-" << int(c.end) << " frame " << c.frame << " line " << line;
      }
    }
  }
}

TEST(ScanOutText, BlinkingCharacterHidesInOffHalf) {
  pc::VgaState vga;
  pc::ResetVgaForMode(vga, 0x03);
  PutCell(vga, 2, 2, 0xDB, 0x9E);  // blinking yellow block on blue
  vga.cursor_row = 20;
  pc::Frame frame;
  for (const uint64_t frame_number : {0u, 31u, 32u, 63u, 64u}) {
    pc::ScanOut(vga, frame_number, frame);
    const bool shown = frame_number % 64 < 32;
    EXPECT_EQ(PixelAt(frame, 2 * 9 + 4, 2 * 16 + 8), shown ? kYellow : kBlue) << frame_number;
  }
}

TEST(ScanOutText, DacChangeRecoloursText) {
  pc::VgaState vga;
  pc::ResetVgaForMode(vga, 0x03);
  PutCell(vga, 0, 0, 0xDB, 0x07);
  PutCell(vga, 1, 0, ' ', 0x10);
  pc::Frame frame;
  pc::ScanOut(vga, 0, frame);
  EXPECT_EQ(PixelAt(frame, 4, 4), kLightGrey);
  EXPECT_EQ(PixelAt(frame, 13, 4), kBlue);
  SetDacEntry(vga, 7, 63, 0, 32);   // attribute palette 7 -> DAC 7
  SetDacEntry(vga, 1, 0, 21, 0);    // palette 1 -> DAC 1
  pc::ScanOut(vga, 0, frame);
  EXPECT_EQ(PixelAt(frame, 4, 4), (Rgb{255, 0, 130}));
  EXPECT_EQ(PixelAt(frame, 13, 4), (Rgb{0, 85, 0}));
  vga.dac.fill(0);  // a fade to black
  pc::ScanOut(vga, 0, frame);
  EXPECT_TRUE(frame.visible);
  for (const uint8_t byte : frame.rgb) ASSERT_EQ(byte, 0);
}

}  // namespace

// A text screen with a blinking cell under a visible cursor, and a graphics
// screen with a few coloured pixels: every field the scan-out reads shows.
pc::VgaState TextScreen() {
  pc::VgaState vga;
  pc::ResetVgaForMode(vga, 0x03);
  PutCell(vga, 0, 0, 'K', 0x1E);
  PutCell(vga, 5, 3, 0xDB, 0x9E);
  PutCell(vga, 7, 3, ' ', 0x1E);
  vga.cursor_column = 7;
  vga.cursor_row = 3;
  return vga;
}

pc::VgaState GraphicsScreen() {
  pc::VgaState vga;
  pc::ResetVgaForMode(vga, 0x13);
  for (uint32_t i = 0; i < pc::kScreenBytes; i += 97) vga.vram[i] = uint8_t(i);
  return vga;
}

TEST(SameScanOut, SeesAChangeOfEachFieldTheScanOutReads) {
  struct Change {
    const char* what;
    pc::VgaState (*screen)();
    void (*apply)(pc::VgaState&);
  };
  const Change changes[] = {
      {"mode", TextScreen, [](pc::VgaState& v) { v.mode = 0x13; }},
      {"screen off", TextScreen, [](pc::VgaState& v) { v.seq[1] |= 0x20; }},
      {"text character", TextScreen, [](pc::VgaState& v) { v.text[0] = uint16_t(0x1E00 | 'V'); }},
      {"text attribute", TextScreen, [](pc::VgaState& v) { v.text[0] = uint16_t(0x4E00 | 'K'); }},
      {"attribute palette", TextScreen, [](pc::VgaState& v) { v.attribute_palette[1] = 0x3F; }},
      {"text DAC", TextScreen, [](pc::VgaState& v) { v.dac[1 * 3 + 2] = 10; }},
      {"cursor column", TextScreen, [](pc::VgaState& v) { v.cursor_column = 8; }},
      {"cursor row", TextScreen, [](pc::VgaState& v) { v.cursor_row = 4; }},
      {"cursor start", TextScreen, [](pc::VgaState& v) { v.cursor_start = 0; }},
      {"cursor end", TextScreen, [](pc::VgaState& v) { v.cursor_end = 6; }},
      {"graphics memory", GraphicsScreen, [](pc::VgaState& v) { v.vram[pc::kScreenBytes - 1] = 9; }},
      {"graphics DAC", GraphicsScreen, [](pc::VgaState& v) { v.dac[97 * 3] ^= 1; }},
      {"graphics screen off", GraphicsScreen, [](pc::VgaState& v) { v.seq[1] |= 0x20; }},
  };
  constexpr uint64_t kFrame = 5;  // no blink turn
  for (const Change& c : changes) {
    const pc::VgaState before = c.screen();
    pc::VgaState after = before;
    c.apply(after);
    pc::Frame old_picture, new_picture;
    pc::ScanOut(before, kFrame, old_picture);
    pc::ScanOut(after, kFrame, new_picture);
    // The table holds only changes the picture shows.
    ASSERT_NE(old_picture.rgb, new_picture.rgb) << c.what;
    EXPECT_FALSE(pc::SameScanOut(before, after, kFrame)) << c.what;
    EXPECT_TRUE(pc::SameScanOut(before, before, kFrame)) << c.what;
  }
}

TEST(SameScanOut, AStillCardLooksTheSameExceptWhereTheBlinkTurns) {
  // Over four character blinks: wherever it answers "same", the picture is
  // the frame before's; it answers "not the same" at each blink turn.
  for (const auto screen : {TextScreen, GraphicsScreen}) {
    const pc::VgaState vga = screen();
    pc::Frame previous, current;
    pc::ScanOut(vga, 0, previous);
    int changes = 0;
    for (uint64_t frame = 1; frame <= 4 * 64; ++frame) {
      pc::ScanOut(vga, frame, current);
      const bool same = pc::SameScanOut(vga, vga, frame);
      if (same) {
        ASSERT_EQ(current.rgb, previous.rgb) << "mode " << int(vga.mode) << " frame " << frame;
      }
      if (vga.mode == 0x03) {
        EXPECT_EQ(same, frame % pc::kBlinkTurnFrames != 0) << frame;
      }
      changes += current.rgb != previous.rgb;
      std::swap(previous, current);
    }
    // The cursor turns at every turn (16 frames), the blinking cell at every other.
    EXPECT_EQ(changes, vga.mode == 0x03 ? 4 * 64 / 16 : 0) << int(vga.mode);
  }
}
