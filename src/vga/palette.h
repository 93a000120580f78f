// Palette and screen control of the 320x200 256-colour display: the BIOS mode
// set, the frame, blanking, the DAC colour table and the three palette fades.
#pragma once

#include <array>
#include <cstdint>

// 256 entries of red, green, blue; component c of entry e at byte e * 3 + c,
// each a 6-bit DAC value 0..63.
using Palette = std::array<uint8_t, 768>;

void SetVideoMode(uint8_t mode);
void ClearScreen();
void SetScreenVisible(uint8_t visible);
void GetPalette(uint8_t first, uint8_t last, uint8_t* dest);
void SetPalette(uint8_t first, uint8_t last, const uint8_t* source);
void BlackPalette();
void FadeIn(const Palette& target);
void FadeOut();
void FlashToWhite();
void WaitForRetrace();

// Writes one DAC entry by the index-then-data protocol, with no retrace wait.
void SetDacEntry(uint8_t entry, uint8_t red, uint8_t green, uint8_t blue);
