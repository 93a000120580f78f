// The scaling rules every frontend shows the VGA picture with: the 4:3 shape
// of a VGA monitor whatever the mode (320x200 and 720x400 alike), centred with
// black bars, and the sharp two-step scaling: first widened by whole pixels
// (nearest neighbour) to the least multiple that covers the shown size, then
// shrunk smoothly to it, so pixels stay sharp and even.
#pragma once

#include <climits>

namespace frontend {

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

// The 4:3 rectangle shown in an output of out_w x out_h pixels; empty when
// the output is.
Rect MonitorRect(int out_w, int out_h);

// The whole-pixel widening of `source` pixels for a shown length of `shown`:
// the least factor that covers it, at least 1 and at most `most`.
int WideningFactor(int shown, int source, int most = INT_MAX);

}  // namespace frontend
