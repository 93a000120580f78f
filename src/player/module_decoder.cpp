// Module decoding through libopenmpt. The song repeats forever, as the demo's
// music runs under every scene until the fade-out stops it.
#include "player/module_decoder.h"

#include <algorithm>
#include <libopenmpt/libopenmpt.hpp>
#include <sstream>

namespace player {

ModuleDecoder::ModuleDecoder(std::unique_ptr<openmpt::module> module) : module_(std::move(module)) {}
ModuleDecoder::~ModuleDecoder() = default;

std::unique_ptr<ModuleDecoder> ModuleDecoder::Decode(const std::vector<uint8_t>& bytes,
                                                     int stereo_separation_percent) {
  std::ostringstream log;  // the decoder's warnings are of no use to the viewer
  try {
    auto module = std::make_unique<openmpt::module>(bytes, log);
    module->set_repeat_count(-1);
    module->set_render_param(openmpt::module::RENDER_STEREOSEPARATION_PERCENT,
                             std::clamp(stereo_separation_percent, 0, 200));
    return std::unique_ptr<ModuleDecoder>(new ModuleDecoder(std::move(module)));
  } catch (const std::exception&) {  // libopenmpt's own, or any of the standard library's
    return nullptr;
  }
}

void ModuleDecoder::Pull(float* stereo, uint32_t frames, uint32_t rate_hz) {
  size_t done = 0;
  try {
    while (done < frames) {
      const size_t got = module_->read_interleaved_stereo(int32_t(rate_hz), frames - done, stereo + 2 * done);
      if (got == 0) break;
      done += got;
    }
  } catch (const std::exception&) {
    // Pull may run on the sound device's thread, where nothing could catch it:
    // what the decoder could not render is silence.
  }
  std::fill(stereo + 2 * done, stereo + 2 * size_t(frames), 0.0f);
}

void ModuleDecoder::Rewind() { module_->set_position_seconds(0.0); }

}  // namespace player
