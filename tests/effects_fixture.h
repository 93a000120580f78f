// Set-up shared by the tests of the computed effects: a machine in mode 0x13
// whose generator starts from a given seed, its frame's pixels, the draws a
// generator gives from a seed, and a guard pattern in the card memory beyond
// the 64000-byte frame.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "pc/machine.h"
#include "vga/palette.h"

namespace kvtest {

constexpr uint32_t kFramePixels = 64000;
constexpr uint8_t kGuardByte = 0xA5;

// Runs `body(machine)` on a fresh machine in mode 0x13 seeded with `seed`.
template <class F>
int RunSeeded(uint32_t seed, F body, pc::MachineHost* host = nullptr) {
  pc::Machine m(host);
  return m.Run([&] {
    SetVideoMode(0x13);
    m.SetRandSeed(seed);
    body(m);
  });
}

inline uint8_t& PixelOf(pc::Machine& m, int x, int y) { return m.vga().vram[size_t(y) * 320 + size_t(x)]; }

// What RandomBelow gives for each n in turn, from a generator seeded with `seed`.
inline std::vector<uint16_t> DrawsFrom(uint32_t seed, std::initializer_list<uint16_t> ns) {
  pc::Machine twin;
  twin.SetRandSeed(seed);
  std::vector<uint16_t> draws;
  for (const uint16_t n : ns) draws.push_back(twin.RandomBelow(n));
  return draws;
}

inline void FillBeyondFrame(pc::Machine& m) {
  for (size_t i = kFramePixels; i < m.vga().vram.size(); ++i) m.vga().vram[i] = kGuardByte;
}

inline bool BeyondFrameIntact(const pc::Machine& m) {
  for (size_t i = kFramePixels; i < m.vga().vram.size(); ++i)
    if (m.vga().vram[i] != kGuardByte) return false;
  return true;
}

inline std::vector<uint8_t> FrameOf(const pc::Machine& m) {
  return {m.vga().vram.begin(), m.vga().vram.begin() + kFramePixels};
}

// Frame boundaries (retraces) that pass while `body` runs, started mid-frame
// so that the first retrace wait takes a whole frame.
template <class F>
int64_t FrameBoundariesDuring(pc::Machine& m, F body) {
  m.AdvanceTo((m.Now() / pc::kFrameTicks) * pc::kFrameTicks + pc::kFrameTicks / 2);
  const int64_t before = m.Now() / pc::kFrameTicks;
  body();
  return m.Now() / pc::kFrameTicks - before;
}

}  // namespace kvtest
