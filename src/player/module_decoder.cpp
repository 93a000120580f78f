// Module decoding through libopenmpt. The song repeats forever, as the demo's
// music runs under every scene until the fade-out stops it.
//
// The library reads far more than a MOD player of the demo's time could: it
// is asked what it recognised, and only the ProTracker family passes (the
// 31-sample form with one of the tags below, or the 15-sample form, which has
// none), with no more patterns than its tracker could save.
#include "player/module_decoder.h"

#include <algorithm>
#include <array>
#include <map>
#include <libopenmpt/libopenmpt.hpp>
#include <sstream>
#include <string>
#include <string_view>

namespace player {

namespace {

// Where the 31-sample form keeps its four-letter tag.
constexpr size_t kTagOffset = 1080;

struct ModTag {
  std::string_view tag;
  int32_t channels;
  int32_t max_patterns;
};
// The tags of the 31-sample form that a period player reads, with the
// channels each one means and the patterns its tracker saved at most.
constexpr std::array<ModTag, 6> kModTags{{
    {"M.K.", 4, 64}, {"M!K!", 4, 100}, {"FLT4", 4, 64}, {"4CHN", 4, 64}, {"6CHN", 6, 64}, {"8CHN", 8, 64},
}};
constexpr int32_t kFifteenSampleMaxPatterns = 64;

// libopenmpt's names for the two forms (the 15-sample one has two, by version).
bool IsProTrackerFamily(const openmpt::module& module, const std::vector<uint8_t>& bytes) {
  const std::string type = module.get_metadata("type");
  const int32_t patterns = module.get_num_patterns();
  if (type == "stk" || type == "m15") return module.get_num_channels() == 4 && patterns <= kFifteenSampleMaxPatterns;
  if (type != "mod" || bytes.size() < kTagOffset + 4) return false;
  const std::string_view tag(reinterpret_cast<const char*>(bytes.data() + kTagOffset), 4);
  for (const ModTag& t : kModTags)
    if (t.tag == tag) return module.get_num_channels() == t.channels && patterns <= t.max_patterns;
  return false;
}

}  // namespace

ModuleDecoder::ModuleDecoder(std::unique_ptr<openmpt::module> module) : module_(std::move(module)) {}
ModuleDecoder::~ModuleDecoder() = default;

std::unique_ptr<ModuleDecoder> ModuleDecoder::Decode(const std::vector<uint8_t>& bytes,
                                                     int stereo_separation_percent) {
  std::ostringstream log;  // the decoder's warnings are of no use to the viewer
  try {
    // The library's header probe rules out what none of its formats reads
    // without building a module, which costs far more than the probe.
    if (bytes.empty() || openmpt::probe_file_header(openmpt::probe_file_header_flags_default2, bytes.data(),
                                                    bytes.size(), bytes.size()) ==
                             openmpt::probe_file_header_result_failure)
      return nullptr;
    // The song repeats forever and is never asked for its length: the
    // library need not walk every order of it at load time.
    static const std::map<std::string, std::string> kLoadSettings{{"load.skip_subsongs_init", "1"}};
    auto module = std::make_unique<openmpt::module>(bytes, log, kLoadSettings);
    if (!IsProTrackerFamily(*module, bytes)) return nullptr;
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

// The first order's first row, where a seek by time would also land; it
// needs no walk through the song to find out where the time falls.
void ModuleDecoder::Rewind() { module_->set_position_order_row(0, 0); }

}  // namespace player
