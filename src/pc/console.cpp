// The text console: colours, clearing, cursor moves and writes straight into
// the 80x25 text buffer, as a DOS program's run-time console does with direct
// video writes. Writing past column 80 goes on at column 1 of the next row;
// moving below row 25 scrolls the screen up one row.
#include <algorithm>
#include <string>

#include "pc/machine.h"

namespace pc {

namespace {

constexpr int kColumns = 80;
constexpr int kRows = 25;

void ScrollUp(VgaState& vga, uint8_t attr) {
  std::copy(vga.text.begin() + kColumns, vga.text.end(), vga.text.begin());
  std::fill(vga.text.end() - kColumns, vga.text.end(), uint16_t((attr << 8) | ' '));
}

void NextRow(Machine& m) {
  VgaState& vga = m.vga();
  vga.cursor_column = 0;
  if (vga.cursor_row + 1 >= kRows) {
    ScrollUp(vga, m.text_attr);
    vga.cursor_row = kRows - 1;
  } else {
    ++vga.cursor_row;
  }
}

void PutChar(Machine& m, uint8_t c) {
  VgaState& vga = m.vga();
  switch (c) {
    case 7:  // bell: no speaker beep here
      return;
    case 8:
      if (vga.cursor_column > 0) --vga.cursor_column;
      return;
    case 10:
      // A line end moves to the next row (the run-time writes CR LF).
      if (vga.cursor_row + 1 >= kRows) {
        ScrollUp(vga, m.text_attr);
      } else {
        ++vga.cursor_row;
      }
      return;
    case 13:
      vga.cursor_column = 0;
      return;
    default:
      break;
  }
  vga.text[vga.cursor_row * kColumns + vga.cursor_column] = uint16_t((m.text_attr << 8) | c);
  if (++vga.cursor_column >= kColumns) NextRow(m);
}

}  // namespace

void ConsoleInit() {
  Machine& m = CurrentMachine();
  const uint8_t mode = m.vga().mode;
  if (!(mode <= 3 || mode == 7)) m.SetVideoMode(0x03);
  const VgaState& vga = m.vga();
  const uint16_t cell = vga.text[vga.cursor_row * kColumns + vga.cursor_column];
  m.text_attr = uint8_t((cell >> 8) & 0x7F);
}

void TextColor(uint8_t color) {
  Machine& m = CurrentMachine();
  m.text_attr = uint8_t((m.text_attr & 0x70) | (color & 0x0F));
}

void TextBackground(uint8_t color) {
  Machine& m = CurrentMachine();
  m.text_attr = uint8_t((m.text_attr & 0x0F) | ((color & 0x07) << 4));
}

void ClearScreen() {
  Machine& m = CurrentMachine();
  std::fill(m.vga().text.begin(), m.vga().text.end(), uint16_t((m.text_attr << 8) | ' '));
  m.vga().cursor_column = 0;
  m.vga().cursor_row = 0;
}

void GotoXY(uint8_t column, uint8_t row) {
  if (column < 1 || column > kColumns || row < 1 || row > kRows) return;
  VgaState& vga = CurrentMachine().vga();
  vga.cursor_column = uint8_t(column - 1);
  vga.cursor_row = uint8_t(row - 1);
}

uint8_t WhereX() { return uint8_t(CurrentMachine().vga().cursor_column + 1); }
uint8_t WhereY() { return uint8_t(CurrentMachine().vga().cursor_row + 1); }

void Write(std::string_view text) {
  Machine& m = CurrentMachine();
  for (char c : text) PutChar(m, uint8_t(c));
}

void WriteChar(char c) { PutChar(CurrentMachine(), uint8_t(c)); }

void WriteNumber(uint32_t value) { Write(std::to_string(value)); }

void WriteLine() { Write("\r\n"); }

}  // namespace pc
