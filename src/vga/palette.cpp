// Palette and screen control through the VGA's own ports: the sequencer's
// Clocking Mode register (bit 5 blanks the screen), the DAC index and data
// ports, and the retrace bit of Input Status 1. Palette writes wait for the
// retrace, so every fade shows one step per displayed frame.
#include "vga/palette.h"

#include <algorithm>
#include <cstring>

#include "pc/pc.h"

namespace {

// Treats the DAC itself as the only record of the current colours: FadeOut and FlashToWhite read
// it back before they change it, so they start from whatever palette is loaded. FadeIn, FadeOut
// and BlackPalette write through SetPalette, which waits for the retrace first, while SetDacEntry
// writes at once and leaves the wait to its caller.
constexpr uint16_t kSequencerIndex = 0x3C4;
constexpr uint16_t kSequencerData = 0x3C5;
constexpr uint16_t kDacReadIndex = 0x3C7;
constexpr uint16_t kDacWriteIndex = 0x3C8;
constexpr uint16_t kDacData = 0x3C9;
constexpr uint16_t kInputStatus1 = 0x3DA;
constexpr uint8_t kClockingMode = 1;
constexpr uint8_t kScreenOffBit = 0x20;
constexpr uint8_t kRetraceBit = 0x08;
constexpr int kFadeSteps = 64;

}  // namespace

void SetVideoMode(uint8_t mode) { pc::BiosSetVideoMode(mode); }

void ClearScreen() { std::memset(pc::ScreenMemory(), 0, pc::kScreenBytes); }

void SetScreenVisible(uint8_t visible) {
  if (visible > 1) return;
  pc::PortOut(kSequencerIndex, kClockingMode);
  const uint8_t value = pc::PortIn(kSequencerData);
  // Turning the screen on clears bits 5 to 7; bits 0 to 4 keep what was read.
  pc::PortOut(kSequencerData, visible == 0 ? uint8_t(value | kScreenOffBit) : uint8_t(value & 0x1F));
}

void WaitForRetrace() {
  while ((pc::PortIn(kInputStatus1) & kRetraceBit) == 0) {
  }
}

void GetPalette(uint8_t first, uint8_t last, uint8_t* dest) {
  if (first > last) return;
  // The counter is wider than a byte because a uint8_t would wrap from 255 to 0 and a loop up to
  // 255 would not end.
  for (unsigned e = first; e <= last; ++e) {
    pc::PortOut(kDacReadIndex, uint8_t(e));
    for (int c = 0; c < 3; ++c) *dest++ = pc::PortIn(kDacData);
  }
}

void SetDacEntry(uint8_t entry, uint8_t red, uint8_t green, uint8_t blue) {
  pc::PortOut(kDacWriteIndex, entry);
  pc::PortOut(kDacData, red);
  pc::PortOut(kDacData, green);
  pc::PortOut(kDacData, blue);
}

void SetPalette(uint8_t first, uint8_t last, const uint8_t* source) {
  WaitForRetrace();
  if (first > last) return;
  for (unsigned e = first; e <= last; ++e, source += 3) SetDacEntry(uint8_t(e), source[0], source[1], source[2]);
}

void BlackPalette() {
  const Palette black{};
  SetPalette(0, 255, black.data());
}

void FadeIn(const Palette& target) {
  Palette working{};
  for (int step = 0; step < kFadeSteps; ++step) {
    // Each component climbs by one until it meets its target: 10 is reached at step 10, 63 at step
    // 63. A target above 64 would not be reached.
    for (size_t i = 0; i < working.size(); ++i)
      if (working[i] != target[i]) ++working[i];
    SetPalette(0, 255, working.data());
  }
}

void FadeOut() {
  Palette working;
  GetPalette(0, 255, working.data());
  for (int step = 0; step < kFadeSteps; ++step) {
    for (uint8_t& component : working)
      if (component != 0) --component;
    SetPalette(0, 255, working.data());
  }
}

void FlashToWhite() {
  Palette start;
  GetPalette(0, 255, start.data());
  for (uint8_t level = 0; level < kFadeSteps; ++level) {
    pc::Delay(10);
    WaitForRetrace();
    // A component holds its own value until the level passes it: 40 stays through level 40, then
    // rises with the level to 63 like the others, so FadeOut starts from white.
    for (unsigned e = 0; e < 256; ++e)
      SetDacEntry(uint8_t(e), std::max(level, start[e * 3]), std::max(level, start[e * 3 + 1]),
                  std::max(level, start[e * 3 + 2]));
  }
  FadeOut();
}
