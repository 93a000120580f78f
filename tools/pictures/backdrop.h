// Backdrops shared by the lettered pictures: a starfield and a glowing
// perspective grid floor.
#pragma once

#include <cstdint>

#include "canvas.h"

namespace pictures {

// `count` soft stars above row `bottom_y`; the brightest get a cross glint.
// `scale` is the canvas's supersampling factor.
void PaintStars(Canvas& canvas, int count, uint32_t seed, float bottom_y, int scale);

// A receding grid of glowing lines below the horizon row `horizon_y`.
void PaintGridFloor(Canvas& canvas, float horizon_y, Rgb ground, Rgb line);

}  // namespace pictures
