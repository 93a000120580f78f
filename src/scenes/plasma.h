// The plasma scene: a fractal cloud made by midpoint subdivision straight into
// the frame behind a black palette, faded in under a colour ramp, burnt
// through by a random walker and faded out, twice.
#pragma once

#include <cstdint>
#include <vector>

#include "vga/palette.h"

// The burn walker's position; it carries over from one pass to the next.
struct BurnWalker {
  uint16_t x = 160;
  uint16_t y = 100;
};

constexpr uint32_t kBurnSteps = 200000;
constexpr uint32_t kBurnFadeSteps = 63;
// Burn steps drawn per displayed frame: 200000 steps show for about 4.5 s.
constexpr uint32_t kBurnStepsPerFrame = 640;

// Two passes, palettes 1 and 2; a key pending after a pass ends the show.
void PlasmaScene();
// Builds, shows, burns and fades one pass; steps_per_frame 0 burns unpaced.
void PlasmaPass(uint8_t pass, BurnWalker& walker, uint32_t steps_per_frame);

// Palette 1 or 2 into the DAC while the screen is blank, then a fade-in to it.
void SetPlasmaPalette(uint8_t n);

// The point rule: pixel (x, y), if still 0, becomes the mean of the ends
// (x1, y1) and (x2, y2) displaced by a random amount that grows with the edge.
void SetEdgePoint(uint16_t x1, uint16_t y1, uint16_t x, uint16_t y, uint16_t x2, uint16_t y2);
// Fills the rectangle by its edge midpoints and centre, then its quadrants.
void SubdivideRect(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2);

// What one subdivision did: its deepest nesting (1 = the first call only),
// how many pixel reads and writes fell outside the frame, and which pixels it
// wrote (64000 flags, by offset).
struct SubdivisionTrace {
  int deepest_call = 0;
  uint32_t accesses_outside = 0;
  std::vector<bool> written;
};
// SubdivideRect with its trace kept.
SubdivisionTrace TraceSubdivideRect(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2);

// Burns the pixel at (x, y) by 3 and its four linear-offset neighbours by 1.
void BurnPoint(uint16_t x, uint16_t y);
// Moves the walker and burns where it lands, `steps` times; a displayed frame
// passes after every `steps_per_frame` steps (0: unpaced).
void BurnSteps(BurnWalker& walker, uint32_t steps, uint32_t steps_per_frame);
// The 200000 burn steps, then 63 more that each lower the fade buffer by one
// and load it at the next retrace.
void BurnPass(BurnWalker& walker, Palette& fade, uint32_t steps_per_frame);
