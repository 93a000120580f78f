// The word scrambling of the player overlay's image as the overlay is
// distributed: each word is rotated, then XORed with a running counter and a
// fixed key. The gate undoes it at load; the overlay generator applies it.
#pragma once

#include <bit>
#include <cstdint>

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
