// The player overlay file as the demo's loader and the player both see it:
// seven plain header words (the entry offsets by entry id, then the parameter
// block's offset), then the image with each word scrambled as the overlay is
// distributed: rotated, then XORed with a running counter and a fixed key. The
// loader undoes the scrambling; the overlay generator applies it. The
// parameter block holds six words: device, setting, DMA, IRQ, port, volume.
#pragma once

#include <bit>
#include <cstdint>

constexpr int kOverlayHeaderWords = 7;
constexpr uint32_t kParameterBlockBytes = 12;
constexpr uint32_t kVolumeWordOffset = 10;  // in the parameter block

constexpr uint16_t kOverlayScrambleKey = 0x6B5D;
constexpr int kOverlayRotateBits = 5;

// Word i of n as stored -> as the player's code has it; `counter` is n - i.
constexpr uint16_t DescrambleWord(uint16_t stored, uint16_t counter, uint16_t key = kOverlayScrambleKey) {
  return uint16_t(std::rotr(stored, kOverlayRotateBits) ^ counter ^ key);
}

// The inverse of DescrambleWord.
constexpr uint16_t ScrambleWord(uint16_t plain, uint16_t counter, uint16_t key = kOverlayScrambleKey) {
  return std::rotl(uint16_t(plain ^ counter ^ key), kOverlayRotateBits);
}
