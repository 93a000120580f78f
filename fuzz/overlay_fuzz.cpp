// Fuzz target of the player overlay loader and call gate: the input is the
// overlay file. Inside the machine's Run, with the module player installed,
// the gate goes through the demo's whole order of calls (load, parameters,
// init, module load of a tiny valid module, volume, start, a little sound,
// the fade's volume steps, stop, end, release). Only the gate's own error
// stops may end the run, and a normal end leaves no heap block, open file or
// attached sound behind.
#include <cstddef>
#include <cstdint>

#include "fuzz_host.h"
#include "music/player_gate.h"
#include "player/player.h"
#include "test_module.h"

namespace {

const std::string& ModulePath() {
  static const std::string path = [] {
    std::string p = kvfuzz::ScratchPath(".mod");
    const std::vector<uint8_t> module = kvtest::MakeTestModule();
    kvfuzz::WriteScratch(p, module.data(), module.size());
    return p;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = kvfuzz::ScratchPath(".ovl");
  kvfuzz::WriteScratch(path, data, size);
  const std::string& module = ModulePath();
  kvfuzz::QuietHost host;
  pc::Machine machine(&host);
  player::InstallPlayer(machine);
  PlayerGate = PlayerGateState{};
  float sound[2 * 256] = {};  // the source adds into it
  const int status = machine.Run([&] {
    LoadPlayer(path);
    LoadPlayer(path);  // a second load changes nothing
    SetPlayerParameters(3, 75, 1, 5, 0x220);
    InitPlayer();
    LoadModule(module);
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
  kvfuzz::RequireCleanEnd(status, host, kAllowed, 4);
  kvfuzz::Require(status != 0 || size >= 14, "a file shorter than the header is an error stop");
  kvfuzz::Require(status != 100 || size < 14, "only a short header stops with 100");
  if (status == 0) {
    kvfuzz::Require(!PlayerGate.PlayerLoaded, "the player is released");
    kvfuzz::Require(machine.HeapInUse() == 0, "the image block is given back");
    kvfuzz::Require(machine.OpenFileCount() == 0, "no file stays open");
    kvfuzz::Require(machine.sound_source() == nullptr, "no sound stays attached");
  }
  PlayerGate = PlayerGateState{};
  return 0;
}
