// The monitor's shape and the whole-pixel widening, shared by the window, the
// film and the page.
#include "frontend/common/sharp_scaling.h"

#include <algorithm>

namespace frontend {

Rect MonitorRect(int out_w, int out_h) {
  Rect r;
  if (out_w <= 0 || out_h <= 0) return r;
  if (out_w * 3 <= out_h * 4) {
    r.w = out_w;
    r.h = out_w * 3 / 4;
  } else {
    r.h = out_h;
    r.w = out_h * 4 / 3;
  }
  r.x = (out_w - r.w) / 2;
  r.y = (out_h - r.h) / 2;
  return r;
}

int WideningFactor(int shown, int source, int most) {
  if (source <= 0) return 1;
  const int covering = shown / source + (shown % source != 0 ? 1 : 0);
  return std::clamp(covering, 1, std::max(1, most));
}

}  // namespace frontend
