// The text console and the setup screen's console operations: wrap and
// scroll, colours, the cursor shape and DrawBox with its shadow.
#include <gtest/gtest.h>

#include <string>

#include "pc/machine.h"
#include "setup/console.h"
#include "test_host.h"

namespace {

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { scope_ = std::make_unique<pc::MachineScope>(m_); }
  uint8_t CharAt(int col, int row) const { return uint8_t(m_.vga().text[(row - 1) * 80 + col - 1] & 0xFF); }
  uint8_t AttrAt(int col, int row) const { return uint8_t(m_.vga().text[(row - 1) * 80 + col - 1] >> 8); }

  kvtest::RecordingHost host_;
  pc::Machine m_{&host_};
  std::unique_ptr<pc::MachineScope> scope_;
};

TEST_F(ConsoleTest, StartsWithColoursOfTheCellUnderTheCursor) {
  m_.ShowDosPrompt();
  m_.vga().text[80] = 0x9E20;  // blinking yellow on blue under the cursor (row 2, column 1)
  pc::ConsoleInit();
  EXPECT_EQ(m_.text_attr, 0x1E);
  EXPECT_EQ(pc::WhereY(), 2);
}

TEST_F(ConsoleTest, WriteWrapsAtColumn80AndScrollsBelowRow25) {
  pc::TextBackground(1);
  pc::TextColor(14);
  WriteAt(79, 3, "abc");
  EXPECT_EQ(CharAt(79, 3), 'a');
  EXPECT_EQ(CharAt(80, 3), 'b');
  EXPECT_EQ(CharAt(1, 4), 'c');
  EXPECT_EQ(AttrAt(1, 4), 0x1E);
  EXPECT_EQ(pc::WhereX(), 2);

  WriteAt(1, 25, "last");
  pc::WriteLine();  // from row 25 the screen moves up one row
  EXPECT_EQ(CharAt(1, 24), 'l');
  EXPECT_EQ(CharAt(1, 3), 'c');  // row 4 moved to row 3
  EXPECT_EQ(pc::WhereY(), 25);
  EXPECT_EQ(pc::WhereX(), 1);
}

TEST_F(ConsoleTest, WriteNumberHasNoPadding) {
  WriteAt(1, 1, "");
  pc::WriteNumber(0);
  pc::WriteNumber(544);
  EXPECT_EQ(CharAt(1, 1), '0');
  EXPECT_EQ(CharAt(2, 1), '5');
  EXPECT_EQ(CharAt(4, 1), '4');
  EXPECT_EQ(pc::WhereX(), 5);
}

TEST_F(ConsoleTest, ClearScreenUsesCurrentColoursAndHomesTheCursor) {
  pc::TextBackground(5);
  pc::TextColor(1);
  pc::GotoXY(40, 12);
  pc::ClearScreen();
  EXPECT_EQ(m_.vga().text[1999], 0x5120);
  EXPECT_EQ(pc::WhereX(), 1);
  EXPECT_EQ(pc::WhereY(), 1);
}

TEST_F(ConsoleTest, ShowCursorAfterHideGivesTheUnderline) {
  pc::BiosSetCursorShape(0, 15);
  HideCursor();
  EXPECT_EQ(m_.vga().cursor_start & 0x20, 0x20);
  ShowCursor();
  EXPECT_EQ(m_.vga().cursor_start, 6);
  EXPECT_EQ(m_.vga().cursor_end, 7);
}

TEST_F(ConsoleTest, DrawBoxFrameFillShadowAndColours) {
  pc::TextBackground(5);
  pc::TextColor(1);
  pc::ClearScreen();
  DrawBox(8, 17, 71, 23, 1, 14);
  EXPECT_EQ(CharAt(8, 17), 0xDA);
  EXPECT_EQ(CharAt(71, 17), 0xBF);
  EXPECT_EQ(CharAt(8, 23), 0xC0);
  EXPECT_EQ(CharAt(71, 23), 0xD9);
  EXPECT_EQ(CharAt(9, 17), 0xC4);
  EXPECT_EQ(CharAt(70, 23), 0xC4);
  EXPECT_EQ(CharAt(8, 18), 0xB3);
  EXPECT_EQ(CharAt(71, 22), 0xB3);
  EXPECT_EQ(AttrAt(40, 20), 0x1E);
  // Shadow: row 24 from column 9 to 72, column 72 from row 18 to 24, black background.
  EXPECT_EQ(AttrAt(9, 24) & 0x70, 0x00);
  EXPECT_EQ(AttrAt(72, 24) & 0x70, 0x00);
  EXPECT_EQ(AttrAt(72, 18) & 0x70, 0x00);
  // Untouched: (L, B+1) and (R+1, T).
  EXPECT_EQ(AttrAt(8, 24), 0x51);
  EXPECT_EQ(AttrAt(72, 17), 0x51);
  EXPECT_EQ(m_.text_attr, 0x1E);
}

TEST_F(ConsoleTest, DegenerateBoxesDrawCornersAndShadowOnly) {
  struct Case {
    int16_t l, t, r, b;
  };
  for (const Case c : {Case{10, 5, 11, 9}, Case{10, 5, 20, 6}}) {
    pc::TextBackground(0);
    pc::TextColor(7);
    pc::ClearScreen();
    DrawBox(c.l, c.t, c.r, c.b, 1, 14);
    int frame_chars = 0, fills = 0;
    for (int row = c.t; row <= c.b; ++row)
      for (int col = c.l; col <= c.r; ++col) {
        const uint8_t ch = CharAt(col, row);
        frame_chars += (ch == 0xC4 || ch == 0xB3);
        fills += (ch == ' ');
      }
    const bool narrow = c.r == c.l + 1;
    // Only the edges of the long side exist; nothing is filled.
    EXPECT_EQ(frame_chars, narrow ? 2 * (c.b - c.t - 1) : 2 * (c.r - c.l - 1));
    EXPECT_EQ(fills, 0);
    EXPECT_EQ(CharAt(c.l, c.t), 0xDA);
    EXPECT_EQ(CharAt(c.r, c.b), 0xD9);
    EXPECT_EQ(AttrAt(c.r + 1, c.b + 1), 0x0E);  // shadow corner: black background, box's text colour
  }
}

}  // namespace
