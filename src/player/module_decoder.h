// The player's module decoder: a ProTracker-family MOD decoded once and then
// rendered as looping stereo music.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "player/output_models.h"

namespace openmpt {
class module;
}

namespace player {

class ModuleDecoder : public MusicFeed {
 public:
  // The decoded module, or nullptr when the bytes are no MOD of the ProTracker
  // family (another tracker's format, or nothing it can read).
  // `stereo_separation_percent` 0 (mono) .. 200; 100 is the format's own.
  static std::unique_ptr<ModuleDecoder> Decode(const std::vector<uint8_t>& bytes, int stereo_separation_percent);
  // Whether the bytes can be a module of the family at all: a tag of the
  // 31-sample form and a song length of 1 to 128 positions, or a 15-sample
  // header of values its trackers could write.
  // Decode hands the library nothing else, as some of its other loaders
  // unpack whatever size a file claims, taking seconds and gigabytes for a
  // file of a few hundred bytes.
  static bool HasProTrackerHeader(const std::vector<uint8_t>& bytes);
  ~ModuleDecoder() override;

  void Pull(float* stereo, uint32_t frames, uint32_t rate_hz) override;
  // Back to the start of the song.
  void Rewind();

 private:
  explicit ModuleDecoder(std::unique_ptr<openmpt::module> module);
  std::unique_ptr<openmpt::module> module_;
};

}  // namespace player
