// The frontends pass on changed pictures only: a still menu or a held image
// costs them nothing after its first frame.
#pragma once

#include "pc/machine.h"

namespace frontend {

// Keeps `frame` in `kept` and answers true when its picture differs from the
// one kept (size, visibility or pixels); false, and nothing copied, when not.
inline bool KeepIfChanged(const pc::Frame& frame, pc::Frame& kept) {
  if (frame.width == kept.width && frame.height == kept.height && frame.visible == kept.visible &&
      frame.rgb == kept.rgb)
    return false;
  kept = frame;
  return true;
}

}  // namespace frontend
