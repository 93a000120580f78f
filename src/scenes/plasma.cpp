// The plasma scene. The frame itself holds the cloud's heights (0 = not yet
// computed); the subdivision and the burn read and write it in place while
// the palette hides or shows it.
#include "scenes/plasma.h"

#include <algorithm>

#include "ending/shutdown.h"
#include "pc/pc.h"
#include "scenes/ramps.h"
#include "scenes/stepping.h"

namespace {

// Builds a random cloud in screen memory and then eats it away. PlasmaPass clears the frame first,
// because the edge rule leaves any pixel that is not 0 alone, and blackens the DAC so that the
// subdivision runs unseen. SetPlasmaPalette then fades the cloud in, and the palette read back
// after it is the copy that BurnPass lowers to black while the walker goes on burning.
constexpr uint16_t kWidth = 320;
constexpr uint16_t kHeight = 200;
constexpr int32_t kFrameBytes = int32_t(kWidth) * kHeight;

// The frame one subdivision works on, and its trace when one is kept.
struct Subdivision {
  uint8_t* screen;
  SubdivisionTrace* trace;
  uint8_t outside = 0;  // stands in for any pixel outside the frame
};

// Coordinates outside the frame all share one spare byte, so a value stored there is what the next
// outside read returns.
uint8_t& PixelAt(Subdivision& s, uint16_t x, uint16_t y) {
  if (x >= kWidth || y >= kHeight) {
    if (s.trace) ++s.trace->accesses_outside;
    return s.outside;
  }
  return s.screen[y * kWidth + x];
}

void StorePixel(Subdivision& s, uint16_t x, uint16_t y, int value) {
  PixelAt(s, x, y) = uint8_t(value);
  if (s.trace && x < kWidth && y < kHeight) s.trace->written[y * kWidth + x] = true;
}

// The displacement r - d runs from -d to 2d - 1 and so leans upwards: on the top edge of the whole
// frame d is 319 and the mean moves by -319 to 637 before the clamp. A result of 0 still counts as
// not computed, so the next rectangle sharing the edge draws again.
void SetEdgePointIn(Subdivision& s, uint16_t x1, uint16_t y1, uint16_t x, uint16_t y, uint16_t x2, uint16_t y2) {
  if (PixelAt(s, x, y) != 0) return;
  const int d = (x2 - x1) + (y2 - y1);
  const int r = pc::RandomBelow(uint16_t(3 * d));
  const int v = (PixelAt(s, x1, y1) + PixelAt(s, x2, y2)) / 2 + r - d;
  StorePixel(s, x, y, std::clamp(v, 0, 255));
}

void SubdivideIn(Subdivision& s, uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, int depth) {
  if (s.trace) s.trace->deepest_call = std::max(s.trace->deepest_call, depth);
  // Only the width ends the recursion. From 319 the widest quadrants measure 160, 80, 40, 20, 10,
  // 5, 3, 2 and 1, so the tenth call is the deepest.
  if (x2 - x1 <= 1) return;
  const auto mx = uint16_t((x1 + x2) / 2);
  const auto my = uint16_t((y1 + y2) / 2);
  SetEdgePointIn(s, x1, y1, mx, y1, x2, y1);  // top
  SetEdgePointIn(s, x2, y1, x2, my, x2, y2);  // right
  SetEdgePointIn(s, x1, y2, mx, y2, x2, y2);  // bottom
  SetEdgePointIn(s, x1, y1, x1, my, x1, y2);  // left
  // Needs the four midpoints above. It is stored without the zero test, so in a rectangle one row
  // high, where my equals y1, it replaces the top midpoint.
  StorePixel(s, mx, my,
             (PixelAt(s, mx, y2) + PixelAt(s, x2, my) + PixelAt(s, mx, y1) + PixelAt(s, x1, my)) / 4);
  SubdivideIn(s, x1, y1, mx, my, depth + 1);  // top-left
  SubdivideIn(s, mx, my, x2, y2, depth + 1);  // bottom-right
  SubdivideIn(s, x1, my, mx, y2, depth + 1);  // bottom-left
  SubdivideIn(s, mx, y1, x2, my, depth + 1);  // top-right
}

// The centre gains 3 but never wraps past 255 into low heights: 253..255 become 0.
void BurnAt(uint8_t* screen, uint16_t x, uint16_t y) {
  // Offsets run on across row ends: at (319, 10) o is 3519, and o + 1 is column 0 of row 11. The
  // centre has no bounds test, so x and y must lie inside the frame.
  const int32_t o = y * kWidth + x;
  uint8_t& centre = screen[o];
  centre = centre >= 253 ? uint8_t(0) : uint8_t(centre + 3);
  for (const int32_t n : {o + 1, o - 1, o + kWidth, o - kWidth})
    if (n >= 0 && n < kFrameBytes) ++screen[n];  // 255 wraps to 0
}

void BurnStep(uint8_t* screen, BurnWalker& walker) {
  walker.x = StepWrapped(walker.x, pc::RandomBelow(3), 0, kWidth - 1);
  walker.y = StepWrapped(walker.y, pc::RandomBelow(3), 0, kHeight - 1);
  BurnAt(screen, walker.x, walker.y);
}

}  // namespace

void SetEdgePoint(uint16_t x1, uint16_t y1, uint16_t x, uint16_t y, uint16_t x2, uint16_t y2) {
  Subdivision s{pc::ScreenMemory(), nullptr};
  SetEdgePointIn(s, x1, y1, x, y, x2, y2);
}

void SubdivideRect(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2) {
  Subdivision s{pc::ScreenMemory(), nullptr};
  SubdivideIn(s, x1, y1, x2, y2, 1);
}

SubdivisionTrace TraceSubdivideRect(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2) {
  SubdivisionTrace trace;
  trace.written.assign(kFrameBytes, false);
  Subdivision s{pc::ScreenMemory(), &trace};
  SubdivideIn(s, x1, y1, x2, y2, 1);
  return trace;
}

void SetPlasmaPalette(uint8_t n) {
  // WriteRamp does not wait for the retrace, so the screen stays off until the ramp has been read
  // back and replaced by black.
  SetScreenVisible(0);
  if (n == 1) WriteRamp(Ramp::kSpectrum);
  if (n == 2) WriteRamp(Ramp::kSky);
  Palette target;
  GetPalette(0, 255, target.data());
  BlackPalette();
  SetScreenVisible(1);
  FadeIn(target);
}

void BurnPoint(uint16_t x, uint16_t y) { BurnAt(pc::ScreenMemory(), x, y); }

void BurnSteps(BurnWalker& walker, uint32_t steps, uint32_t steps_per_frame) {
  uint8_t* screen = pc::ScreenMemory();
  for (uint32_t s = 1; s <= steps; ++s) {
    PaceStep(s, steps_per_frame);
    BurnStep(screen, walker);
  }
  PaceEnd(steps_per_frame);
}

void BurnPass(BurnWalker& walker, Palette& fade, uint32_t steps_per_frame) {
  BurnSteps(walker, kBurnSteps, steps_per_frame);
  uint8_t* screen = pc::ScreenMemory();
  // DAC components are at most 63, so 63 steps bring each one to 0; one of 20 gets there at step
  // 20.
  for (uint32_t s = 0; s < kBurnFadeSteps; ++s) {
    BurnStep(screen, walker);
    for (uint8_t& component : fade)
      if (component != 0) --component;
    SetPalette(0, 255, fade.data());
  }
}

void PlasmaPass(uint8_t pass, BurnWalker& walker, uint32_t steps_per_frame) {
  ClearScreen();
  BlackPalette();
  SubdivideRect(0, 0, kWidth - 1, kHeight - 1);
  SetPlasmaPalette(pass);
  Palette fade;
  GetPalette(0, 255, fade.data());
  BurnPass(walker, fade, steps_per_frame);
}

void PlasmaScene() {
  BurnWalker walker;  // starts at the centre; pass 2 goes on from where pass 1 ended
  for (uint8_t pass = 1; pass <= 2; ++pass) {
    PlasmaPass(pass, walker, kBurnStepsPerFrame);
    ShutdownIfKeyPending();
  }
}
