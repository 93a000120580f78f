// Loads the shared colour ramps into the DAC by the index-then-data protocol.
#include "scenes/ramps.h"

#include "vga/palette.h"

void WriteRamp(Ramp ramp) {
  for (unsigned i = 1; i <= 255; ++i) {
    const RampColor rgb = RampEntry(ramp, i);
    SetDacEntry(uint8_t(i), rgb.red, rgb.green, rgb.blue);
  }
}
