// Fuzz target of the player's module load: the input is the module file,
// loaded through the call gate by the project's own overlay, then started,
// rendered for a moment, faded, stopped and ended, inside the machine's Run
// as the demo does. A module that cannot be loaded must leave the show
// silent: no error stop, no playback, only the player's error code kept.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "fuzz_host.h"
#include "music/player_gate.h"
#include "player/overlay_image.h"
#include "player/player.h"

namespace {

const std::string& OverlayPath() {
  static const std::string path = [] {
    std::string p = kvfuzz::ScratchPath(".ovl");
    const player::PlayerOverlay overlay = player::BuildPlayerOverlay();
    const std::vector<uint8_t> bytes = player::OverlayFileBytes(overlay.header, overlay.image);
    kvfuzz::WriteScratch(p, bytes.data(), bytes.size());
    return p;
  }();
  return path;
}

constexpr uint32_t kRenderFrames = 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& overlay = OverlayPath();
  const std::string path = kvfuzz::ScratchPath(".mod");
  kvfuzz::WriteScratch(path, data, size);
  kvfuzz::QuietHost host;
  pc::Machine machine(&host);
  player::InstallPlayer(machine);
  PlayerGate = PlayerGateState{};
  static float sound[2 * kRenderFrames];
  uint16_t load_error = 0;
  bool played = false;
  const int status = machine.Run([&] {
    LoadPlayer(overlay);
    // The speaker for inputs of odd length, the card for the others.
    SetPlayerParameters(size % 2 ? 1 : 3, 75, 1, 5, 0x220);
    InitPlayer();
    LoadModule(path);
    load_error = PlayerGate.ModuleLoadError;
    SetVolume(64);
    StartPlayback();
    if (pc::SoundSource* source = machine.sound_source()) {
      played = true;
      std::fill(std::begin(sound), std::end(sound), 0.0f);  // the source adds into it
      source->Render(sound, kRenderFrames, 48000);
    }
    for (int v = 64; v >= 0; --v) SetVolume(uint16_t(v));
    StopPlayback();
    EndPlayer();
    ReleasePlayer();
  });
  kvfuzz::Require(status == 0 && host.out.empty(), "a module never ends the program");
  kvfuzz::Require(load_error == 0 || load_error == 11, "a bad module gives the player's invalid-format code");
  kvfuzz::Require(played == (load_error == 0), "the music plays exactly when the module loaded");
  if (played)
    for (float s : sound) kvfuzz::Require(std::isfinite(s), "the sound is finite");
  kvfuzz::Require(machine.HeapInUse() == 0 && machine.OpenFileCount() == 0, "nothing is left behind");
  kvfuzz::Require(machine.sound_source() == nullptr, "no sound stays attached");
  PlayerGate = PlayerGateState{};
  return 0;
}
