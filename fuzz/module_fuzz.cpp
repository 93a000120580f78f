// Fuzz target of the player's module decoding: the input is the module file's
// bytes, handed to the decoder entry the player loads through, which decides
// what is a module it plays. What it accepts is rendered through the output
// model the player would choose (the speaker for inputs of odd length, the
// card for the others), rewound as a stop does, and rendered again; the sound
// must stay finite and within the models' range.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_host.h"
#include "player/module_decoder.h"
#include "player/output_models.h"

namespace {

constexpr uint32_t kRenderFrames = 1024;
constexpr uint32_t kRateHz = 48000;
constexpr int kSeparationPercent = 75;  // the setup's card setting

KV_CHECK void RequireFiniteSound(const std::vector<float>& sound) {
  for (float s : sound) kvfuzz::Require(std::isfinite(s) && std::fabs(s) <= 1.0f, "the sound is finite and in range");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  const std::unique_ptr<player::ModuleDecoder> module = player::ModuleDecoder::Decode(bytes, kSeparationPercent);
  if (!module) return 0;
  const std::unique_ptr<player::OutputModel> model =
      size % 2 ? player::MakeSpeakerModel() : player::MakeSoundBlasterModel();
  static std::vector<float> sound(2 * kRenderFrames);
  model->Render(*module, sound.data(), kRenderFrames, kRateHz, 1.0f);
  RequireFiniteSound(sound);
  module->Rewind();
  model->Render(*module, sound.data(), kRenderFrames / 4, kRateHz, 1.0f);
  RequireFiniteSound(sound);
  return 0;
}
