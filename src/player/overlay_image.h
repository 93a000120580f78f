// The player overlay file goldplay.ovl as this project builds it: seven plain
// header words (entry offsets, then the parameter block's offset) and the
// image, scrambled word by word. The image holds the player's identification
// text, an entry stub at each entry offset and the parameter block.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "overlay/overlay_format.h"

namespace player {

using OverlayHeader = std::array<uint16_t, kOverlayHeaderWords>;

struct PlayerOverlay {
  OverlayHeader header;  // words 0..5: entry offsets by entry id; word 6: parameter block
  std::vector<uint8_t> image;  // plain
};

PlayerOverlay BuildPlayerOverlay();

// The file's bytes: the header little-endian and plain, then the image
// scrambled with `key`.
std::vector<uint8_t> OverlayFileBytes(const OverlayHeader& header, const std::vector<uint8_t>& image,
                                      uint16_t key = kOverlayScrambleKey);

}  // namespace player
