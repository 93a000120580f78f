// What the player attaches to the machine's sound output while it plays: the
// decoded music through the chosen output model, scaled by the volume word
// that the demo writes into the player's parameter block.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pc/pc.h"
#include "player/output_models.h"

namespace player {

class MusicSource : public pc::SoundSource {
 public:
  // `volume_word` is read at every render: 0 silent .. 64 full, linear.
  MusicSource(MusicFeed& music, std::unique_ptr<OutputModel> model, const uint8_t* volume_word);

  void Render(float* out, uint32_t frames, uint32_t rate_hz) override;
  void DrainEvents(const std::function<void(std::string_view)>& emit) override;

 private:
  MusicFeed& music_;
  std::unique_ptr<OutputModel> model_;
  const uint8_t* volume_word_;
  uint32_t heard_volume_ = UINT32_MAX;  // none yet
  std::vector<float> mix_;
  std::mutex events_mutex_;
  std::vector<std::string> events_;
};

}  // namespace player
