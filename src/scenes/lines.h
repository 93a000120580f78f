// The line scene: three passes of random crosses of additive runs, each under
// its own colour ramp, then the sine curtain drawn over itself for 200 frames.
#pragma once

#include <cstdint>

// The line walker: its position and the half-lengths of its two arms.
struct LineWalker {
  uint16_t x, y;
  uint16_t c;  // horizontal arm, 5..20
  uint16_t d;  // vertical arm, 5..20
};

constexpr uint32_t kLineSteps = 50000;
constexpr uint16_t kCurtainFrames = 200;
// Line steps drawn per displayed frame: one pass shows for about 3 s.
constexpr uint32_t kLineStepsPerFrame = 240;
// Curtain frames drawn per displayed frame.
constexpr uint32_t kCurtainFramesPerFrame = 1;

// The three line passes, the curtain, a fade to black and a 2000 ms pause.
void LineScene();
// Clears the screen, switches to palette `pass` and draws 50000 crosses; a
// displayed frame passes after every `steps_per_frame` steps (0: unpaced).
void DrawLinePass(uint8_t pass, uint32_t steps_per_frame);
// Fades to black, clears, switches to palette 3 and draws the curtain paced.
void SineCurtain();
// The curtain's 200 frames over one another; a displayed frame passes after
// every `frames_per_frame` of them (0: unpaced).
void DrawCurtain(uint32_t frames_per_frame);

// A pending key ends the show; otherwise palette 1, 2 or 3 goes straight into
// DAC entries 1..255.
void SetLinePalette(uint8_t n);

// Raises by one each pixel of row y from column x - c to x + c, clipped to the frame.
void AddHorizontalRun(uint16_t x, uint16_t y, uint16_t c);
// Raises by one each pixel of column x from row y - c to y + c, clipped to the
// frame; columns 320 and 321 land in the next row, beyond the frame is skipped.
void AddVerticalRun(uint16_t x, uint16_t y, uint16_t c);

// One walker step: x, y, c and d each move by one, stay, or wrap round.
void StepLineWalker(LineWalker& walker);

// The phase of the next curtain frame: a quarter period on, back to a quarter
// period once a full period would be passed.
double NextCurtainPhase(double phase);
// Half-length of the curtain's arms in frame j (1..200).
uint16_t CurtainArmSize(uint16_t j);
// Draws one period of the sine from `phase` on; returns the last column drawn.
uint16_t DrawCurtainFrame(double phase, uint16_t size);
