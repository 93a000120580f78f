// Starts the chosen tune through the player gate and fades it out again. The
// settings come from the setup menu; the comparisons are exact and
// case-sensitive, and the player alone opens the module file.
#include "music/music.h"

#include <string_view>

#include "music/player_gate.h"
#include "pc/pc.h"
#include "setup/menu.h"

namespace {

constexpr std::string_view kPlayerFile = "goldplay.ovl";
constexpr uint16_t kSoundBlasterDevice = 3;
constexpr uint16_t kSpeakerDevice = 1;
constexpr uint16_t kPlayerSetting = 75;
constexpr uint16_t kFullVolume = 64;
constexpr uint32_t kFadeStepMs = 20;

struct PortChoice {
  std::string_view text;
  uint16_t port;
};
// The menu's base port texts and the ports they name.
constexpr PortChoice kPortChoices[] = {{"$220", 0x220}, {"$240", 0x240}, {"$200", 0x200}};
// A text the menu never gives: the card's usual port.
constexpr uint16_t kDefaultPort = 0x220;

uint16_t PortNumber(std::string_view text) {
  for (const PortChoice& choice : kPortChoices)
    if (text == choice.text) return choice.port;
  return kDefaultPort;
}

}  // namespace

void StartMusic() {
  const uint16_t port = PortNumber(SoundSettings.BasePort);
  LoadPlayer(kPlayerFile);
  const uint16_t device = SoundSettings.DeviceName == "SoundBlaster" ? kSoundBlasterDevice : kSpeakerDevice;
  const std::string_view module = SoundSettings.TuneName == "Melody" ? "KVDEMO5.MOD" : "KV5.MOD";
  SetPlayerParameters(device, kPlayerSetting, SoundSettings.DmaChannel, SoundSettings.IrqNumber, port);
  InitPlayer();
  LoadModule(module);
  SetVolume(kFullVolume);
  StartPlayback();
}

void FadeOutMusic() {
  for (int volume = kFullVolume; volume >= 0; --volume) {
    SetVolume(uint16_t(volume));
    pc::Delay(kFadeStepMs);
  }
  StopPlayback();
  EndPlayer();
  ReleasePlayer();
}
