// Text console operations over the machine's console: WriteAt, the cursor
// shape through int 10h AH=01h, and DrawBox in code page 437 box characters.
#include "setup/console.h"

#include <string>

#include "pc/pc.h"

namespace {

// Draws with single characters placed through WriteAt, at columns and rows counted from 1. The
// colours are state of the machine's console, not arguments of WriteAt: DrawBox sets them,
// switches the background to black for the shadow and sets them again, so text written afterwards
// appears in the box's colours.
constexpr char kTopLeft = '\xDA';
constexpr char kTopRight = '\xBF';
constexpr char kBottomLeft = '\xC0';
constexpr char kBottomRight = '\xD9';
constexpr char kHorizontal = '\xC4';
constexpr char kVertical = '\xB3';
constexpr char kBlank = ' ';

void PutAt(int column, int row, char c) { WriteAt(column, row, std::string_view(&c, 1)); }

void UseColours(int16_t background, int16_t foreground) {
  pc::TextBackground(uint8_t(background));
  pc::TextColor(uint8_t(foreground));
}

}  // namespace

void WriteAt(int column, int row, std::string_view text) {
  pc::GotoXY(uint8_t(column), uint8_t(row));
  pc::Write(text.substr(0, 255));
}

// Bit 5 of the start line switches the cursor off.
void HideCursor() { pc::BiosSetCursorShape(0x20, 0x20); }

void ShowCursor() { pc::BiosSetCursorShape(0x06, 0x07); }

void DrawBox(int16_t left, int16_t top, int16_t right, int16_t bottom, int16_t background,
             int16_t foreground) {
  UseColours(background, foreground);
  PutAt(left, top, kTopLeft);
  PutAt(right, bottom, kBottomRight);
  PutAt(left, bottom, kBottomLeft);
  PutAt(right, top, kTopRight);
  for (int x = left + 1; x <= right - 1; ++x) PutAt(x, top, kHorizontal);
  for (int x = left + 1; x <= right - 1; ++x) PutAt(x, bottom, kHorizontal);
  for (int y = top + 1; y <= bottom - 1; ++y) PutAt(left, y, kVertical);
  for (int y = top + 1; y <= bottom - 1; ++y) PutAt(right, y, kVertical);
  for (int y = top + 1; y <= bottom - 1; ++y)
    for (int x = left + 1; x <= right - 1; ++x) PutAt(x, y, kBlank);
  // The shadow is shifted by one column and one row: a box from (8, 17) to (71, 23) gets row 24,
  // columns 9 to 72, and column 72, rows 18 to 24.
  pc::TextBackground(0);
  for (int x = left + 1; x <= right + 1; ++x) PutAt(x, bottom + 1, kBlank);
  for (int y = top + 1; y <= bottom + 1; ++y) PutAt(right + 1, y, kBlank);
  UseColours(background, foreground);
}
