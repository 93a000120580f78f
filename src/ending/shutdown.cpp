// The ending: the picture and the music fade together, the screen goes back
// to text mode and the program ends.
#include "ending/shutdown.h"

#include "music/music.h"
#include "pc/pc.h"
#include "vga/palette.h"

namespace {

constexpr uint8_t kTextMode = 0x03;

}  // namespace

void ShutdownIfKeyPending() {
  if (pc::KeyPressed()) Shutdown();
}

void Shutdown() {
  FadeOut();
  FadeOutMusic();
  SetVideoMode(kTextMode);
  pc::Halt(0);
}
