// How the computed effects step: the wrapping move of their random walkers,
// and the spreading of a loop's steps over displayed frames.
#pragma once

#include <cstdint>

#include "pc/pc.h"

// One move of a walker coordinate between low and high: k = 0 steps down,
// k = 1 steps up, each wrapping to the other end; any other k stays.
constexpr uint16_t StepWrapped(uint16_t value, uint16_t k, uint16_t low, uint16_t high) {
  if (k == 0) return value > low ? uint16_t(value - 1) : high;
  if (k == 1) return value < high ? uint16_t(value + 1) : low;
  return value;
}

// Called before step `step` (1-based) of a paced loop: every `per_frame`
// steps start on a new displayed frame. per_frame 0 leaves the loop unpaced.
inline void PaceStep(uint32_t step, uint32_t per_frame) {
  if (per_frame != 0 && (step - 1) % per_frame == 0) pc::WaitForNextFrame();
}

// Called after a paced loop's last step, so that its last frame is shown
// before whatever follows draws or changes colours.
inline void PaceEnd(uint32_t per_frame) {
  if (per_frame != 0) pc::WaitForNextFrame();
}
