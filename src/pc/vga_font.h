// The VGA's 8x16 text-mode font, one byte a glyph row (bit 7 = leftmost dot),
// indexed by code page 437 code. The build generates its definition from the
// system's console font (tools/fontgen).
#pragma once

#include <cstdint>

namespace pc {

extern const uint8_t kVgaFont8x16[256][16];

}  // namespace pc
