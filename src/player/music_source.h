// What the player attaches to the machine's sound output while it plays: the
// decoded music through the chosen output model, scaled by the volume word
// that the demo writes into the player's parameter block.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "pc/host_side.h"
#include "player/output_models.h"

namespace player {

class MusicSource : public pc::SoundSource {
 public:
  // `volume_word`: 0 silent .. 64 full, linear; each value heard from the
  // sample of the virtual time it was written at.
  MusicSource(MusicFeed& music, std::unique_ptr<OutputModel> model, const uint8_t* volume_word);

  void Render(float* out, uint32_t frames, uint32_t rate_hz) override;
  void OnProgramTime(int64_t ticks) override;
  void OnWatchedWordStored(int64_t ticks) override;
  const uint8_t* WatchedWord() const override { return volume_word_; }
  bool CaughtUp() const override;
  bool CanRenderBehind() const override { return true; }
  void RenderBehind(float* out, uint32_t frames, uint32_t rate_hz, int64_t program_ticks) override;
  void DrainEvents(const std::function<void(int64_t ticks, std::string_view event)>& emit) override;

 private:
  struct VolumeWrite {
    int64_t ticks;
    uint16_t volume;
  };
  // The stream frame at which virtual time `ticks` plays.
  int64_t FrameAt(int64_t ticks, uint32_t rate_hz) const;
  // Queues the volume word's value with `ticks` when it changed; `stored`:
  // told at a store to the word.
  void NoteVolume(int64_t ticks, bool stored);
  // Render, with the program's thread at `program_ticks`.
  void RenderAsOf(float* out, uint32_t frames, uint32_t rate_hz, int64_t program_ticks);
  void RenderPart(float* out, uint32_t frames, uint32_t rate_hz);

  MusicFeed& music_;
  std::unique_ptr<OutputModel> model_;
  const uint8_t* volume_word_;

  // The program's thread only.
  uint16_t written_volume_ = UINT16_MAX;  // none seen yet
  bool last_note_stored_ = false;

  std::atomic<int64_t> program_ticks_{0};
  mutable std::mutex mutex_;  // the writes not yet heard, the events, the start
  std::deque<VolumeWrite> writes_;
  std::vector<std::pair<int64_t, std::string>> events_;
  int64_t start_ticks_ = 0;

  // The rendering thread only, but for the two atomics CaughtUp reads.
  bool rendering_ = false;
  bool announced_ = false;
  uint16_t heard_volume_ = 0;
  int64_t frames_rendered_ = 0;
  int64_t start_sample_ = 0;  // the output's sample at which stream frame 0 plays
  std::atomic<int64_t> rendered_to_sample_{0};
  std::atomic<uint32_t> rate_hz_{0};
  std::vector<float> mix_;
};

}  // namespace player
