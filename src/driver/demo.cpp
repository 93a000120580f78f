// The show's fixed order: console start-up, the setup menu, the flash of the
// text screen, the music, the graphics mode and the scenes, then Shutdown.
// Key tests only look whether a key is pending; the key stays in the buffer.
#include "driver/demo.h"

#include "ending/shutdown.h"
#include "music/music.h"
#include "pc/pc.h"
#include "scenes/lines.h"
#include "scenes/picture_scenes.h"
#include "scenes/plasma.h"
#include "setup/console.h"
#include "setup/menu.h"
#include "vga/palette.h"

namespace {

constexpr uint32_t kMusicLeadInMs = 3500;
constexpr uint32_t kCreditsHoldMs = 5000;
constexpr uint8_t kGraphicsMode = 0x13;

}  // namespace

void RunDemo() {
  pc::ConsoleInit();
  pc::Randomize();
  HideCursor();
  SetupMenu();
  ShowCursor();
  FlashToWhite();
  ShutdownIfKeyPending();  // key test 1
  StartMusic();
  pc::Delay(kMusicLeadInMs);
  SetVideoMode(kGraphicsMode);
  TitleScene();
  ShutdownIfKeyPending();  // key test 2
  PlasmaScene();
  ShutdownIfKeyPending();  // key test 3
  LineScene();
  ShutdownIfKeyPending();  // key test 4
  CreditsScene();
  pc::Delay(kCreditsHoldMs);
  Shutdown();
}
