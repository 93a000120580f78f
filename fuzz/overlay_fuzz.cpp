// Fuzz target of the player overlay loader and call gate: the input is the
// overlay file. Inside the machine's Run, with the module player installed,
// the gate goes through the demo's whole order of calls (load, parameters,
// init, module load, volume, start, a little sound, the fade's volume steps,
// stop, end, release). The module is a tiny valid one for inputs of even
// length (the built overlay among them) and a file that is no module for the
// others: both of the load's outcomes pass through the gate, and only half
// of the inputs pay for a decode that is the same every time (the module
// target fuzzes the decoder itself). Only the gate's own error
// stops may end the run; a normal end leaves no heap block, open file or
// attached sound behind, and an error stop nothing but the image block.
#include <cstddef>
#include <cstdint>

#include "fuzz_host.h"
#include "music/player_gate.h"
#include "player/player.h"
#include "test_module.h"

namespace {

std::unique_ptr<kvfuzz::KeptMachine> kept;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvfuzz::KeptMachine& rig = kvfuzz::Kept(kept);
  pc::Machine& machine = rig.machine;
  if (!machine.overlay_executor()) {
    player::InstallPlayer(machine);
    machine.AddMemoryFile("FUZZ.MOD", kvtest::MakeTestModule());
    machine.AddMemoryFile("NONE.MOD", std::vector<uint8_t>(64, 0));
  }
  machine.AddMemoryFile("FUZZ.OVL", std::vector<uint8_t>(data, data + size));
  PlayerGate = PlayerGateState{};
  float sound[2 * 256] = {};  // the source adds into it
  const int status = machine.Run([&] {
    LoadPlayer("FUZZ.OVL");
    LoadPlayer("FUZZ.OVL");  // a second load changes nothing
    SetPlayerParameters(3, 75, 1, 5, 0x220);
    InitPlayer();
    LoadModule(size % 2 ? "NONE.MOD" : "FUZZ.MOD");
    SetVolume(64);
    StartPlayback();
    if (pc::SoundSource* source = machine.sound_source()) source->Render(sound, 256, 48000);
    for (int v = 64; v >= 0; --v) SetVolume(uint16_t(v));
    StopPlayback();
    EndPlayer();
    ReleasePlayer();
  });
  // 100: shorter than the header; 201: a block or entry outside the image;
  // 216: no player entry where the header points; 30: a host read fault.
  static constexpr uint16_t kAllowed[] = {100, 201, 216, 30};
  kvfuzz::RequireCleanEnd(status, rig.host, kAllowed, 4);
  kvfuzz::Require(status != 0 || size >= 14, "a file shorter than the header is an error stop");
  kvfuzz::Require(status != 100 || size < 14, "only a short header stops with 100");
  if (status == 0) {
    kvfuzz::Require(!PlayerGate.PlayerLoaded, "the player is released");
  } else if (PlayerGate.PlayerImage) {
    // An error stop keeps the image block and nothing else: giving it back
    // leaves the machine as a normal end does, ready for the next input.
    machine.Run([] { pc::FreeMem(PlayerGate.PlayerImage, kPlayerImageBytes); });
  }
  kvfuzz::Require(machine.HeapInUse() == 0, "the image block is the only one taken");
  kvfuzz::Require(machine.OpenFileCount() == 0, "no file stays open");
  kvfuzz::Require(machine.sound_source() == nullptr, "no sound stays attached");
  PlayerGate = PlayerGateState{};
  return 0;
}
