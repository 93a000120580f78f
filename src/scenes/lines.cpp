// The line scene. A pixel's value counts the runs that covered it (mod 256),
// so overlapping crosses run through the ramp; everything is drawn straight
// into the frame and shows at once.
#include "scenes/lines.h"

#include <algorithm>
#include <cmath>

#include "ending/shutdown.h"
#include "pc/pc.h"
#include "scenes/ramps.h"
#include "scenes/stepping.h"
#include "vga/palette.h"

namespace {

constexpr uint16_t kWidth = 320;
constexpr uint16_t kHeight = 200;
constexpr uint32_t kFrameBytes = uint32_t(kWidth) * kHeight;
constexpr uint16_t kArmMin = 5;
constexpr uint16_t kArmMax = 20;
constexpr uint32_t kClosingPauseMs = 2000;

// The curtain's angles, the double values of pi/2, 2 pi and pi/160.
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kCurtainAngleStep = 0.019634954084936207;

// Line palettes 1..3 by number.
constexpr Ramp kLineRamps[] = {Ramp::kSpectrum, Ramp::kGrey, Ramp::kSky};

}  // namespace

// A number outside 1..3 leaves the palette as it is, but the key check still runs.
void SetLinePalette(uint8_t n) {
  ShutdownIfKeyPending();
  if (n >= 1 && n <= 3) WriteRamp(kLineRamps[n - 1]);
}

// Covers up to 2c + 1 pixels, cut at the frame's sides: x = 3, c = 5 fills columns 0..8. The row
// is not checked, so y must be below 200.
void AddHorizontalRun(uint16_t x, uint16_t y, uint16_t c) {
  const int start = std::max(x - c, 0);
  const int end = std::min(x + c, kWidth - 1);
  uint8_t* row = pc::ScreenMemory() + uint32_t(y) * kWidth;
  for (int column = start; column <= end; ++column) ++row[column];
}

void AddVerticalRun(uint16_t x, uint16_t y, uint16_t c) {
  const int start = std::max(y - c, 0);
  const int end = std::min(y + c, kHeight - 1);
  uint8_t* screen = pc::ScreenMemory();
  for (int row = start; row <= end; ++row) {
    // Only the rows are clamped. Column 320 at row 10 gives offset 3520, the first pixel of row
    // 11; at row 199 it gives 64000, past the frame, and is skipped.
    const uint32_t offset = uint32_t(row) * kWidth + x;
    if (offset < kFrameBytes) ++screen[offset];
  }
}

// The draws are taken in the order x, y, c, d; swapping them changes the path that a given random
// sequence produces.
void StepLineWalker(LineWalker& walker) {
  walker.x = StepWrapped(walker.x, pc::RandomBelow(3), 0, kWidth - 1);
  walker.y = StepWrapped(walker.y, pc::RandomBelow(3), 0, kHeight - 1);
  walker.c = StepWrapped(walker.c, pc::RandomBelow(3), kArmMin, kArmMax);
  walker.d = StepWrapped(walker.d, pc::RandomBelow(3), kArmMin, kArmMax);
}

void DrawLinePass(uint8_t pass, uint32_t steps_per_frame) {
  ClearScreen();
  SetLinePalette(pass);
  LineWalker walker;
  walker.x = pc::RandomBelow(kWidth);
  walker.y = pc::RandomBelow(kHeight);
  // 0..15 plus 5 gives 5..20, the same range that StepLineWalker keeps the arms in.
  walker.c = uint16_t(pc::RandomBelow(16) + kArmMin);
  walker.d = uint16_t(pc::RandomBelow(16) + kArmMin);
  for (uint32_t step = 1; step <= kLineSteps; ++step) {
    PaceStep(step, steps_per_frame);
    StepLineWalker(walker);
    AddHorizontalRun(walker.x, walker.y, walker.c);
    AddVerticalRun(walker.x, walker.y, walker.d);
  }
  PaceEnd(steps_per_frame);
}

// From 0 the phases run pi/2, pi, 3pi/2, 2pi and then pi/2 again; the strict comparison lets 2pi
// itself through.
double NextCurtainPhase(double phase) { return phase + kHalfPi > kTwoPi ? kHalfPi : phase + kHalfPi; }

uint16_t CurtainArmSize(uint16_t j) { return j < 50 ? 20 : j < 175 ? 1 : 50; }

// Plots one full turn of the sine from `phase`, about 320 points at one column each, and returns
// the last column reached. Column 0 is never a centre, as x is raised first. y stays within
// 1..199, which AddHorizontalRun relies on.
uint16_t DrawCurtainFrame(double phase, uint16_t size) {
  uint16_t x = 0;
  for (double t = phase; phase + kTwoPi > t; t += kCurtainAngleStep) {
    ++x;
    const auto y = uint16_t(100 + int(99 * std::sin(t)));  // int() truncates toward zero
    AddVerticalRun(x, y, size);
    AddHorizontalRun(x, y, size);
  }
  return x;
}

// Nothing is cleared between frames, so the curves pile up and their counts climb the ramp.
void DrawCurtain(uint32_t frames_per_frame) {
  double phase = 0;
  for (uint16_t j = 1; j <= kCurtainFrames; ++j) {
    PaceStep(j, frames_per_frame);
    phase = NextCurtainPhase(phase);
    DrawCurtainFrame(phase, CurtainArmSize(j));
  }
  PaceEnd(frames_per_frame);
}

void SineCurtain() {
  FadeOut();
  ClearScreen();
  // Loaded after the clear, so that the last line pass does not reappear in the new colours.
  SetLinePalette(3);
  DrawCurtain(kCurtainFramesPerFrame);
}

void LineScene() {
  for (uint8_t pass = 1; pass <= 3; ++pass) DrawLinePass(pass, kLineStepsPerFrame);
  SineCurtain();
  FadeOut();
  ClearScreen();
  pc::Delay(kClosingPauseMs);
}
