// kv-ovlgen: writes the player overlay goldplay.ovl (plain header, scrambled
// image of entry stubs and the parameter block) to the path given.
#include <cstdio>

#include "player/overlay_image.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: kv-ovlgen OUTPUT.ovl\n", stderr);
    return 64;
  }
  const player::PlayerOverlay overlay = player::BuildPlayerOverlay();
  const std::vector<uint8_t> bytes = player::OverlayFileBytes(overlay.header, overlay.image);
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "kv-ovlgen: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
