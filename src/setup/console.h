// Text console operations of the setup screen: positioned writes, the cursor
// through the BIOS, and a framed box with a drop shadow.
#pragma once

#include <cstdint>
#include <string_view>

void WriteAt(int column, int row, std::string_view text);
void HideCursor();
void ShowCursor();
void DrawBox(int16_t left, int16_t top, int16_t right, int16_t bottom, int16_t background,
             int16_t foreground);
