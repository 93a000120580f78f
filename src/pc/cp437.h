// Code page 437, the character set of the PC's text screen and its font.
#pragma once

#include <cstdint>

namespace pc {

// The Unicode character a CP437 code looks like on the VGA text screen. The
// control codes 0x01-0x1F give the glyphs the VGA draws for them (smileys,
// card suits, arrows); 0x00 and 0x20 give a space.
char32_t Cp437ToUnicode(uint8_t code);

}  // namespace pc
