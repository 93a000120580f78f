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

const ModTag* FindTag(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < kTagOffset + 4) return nullptr;
  const std::string_view tag(reinterpret_cast<const char*>(bytes.data() + kTagOffset), 4);
  for (const ModTag& t : kModTags)
    if (t.tag == tag) return &t;
  return nullptr;
}

// The song length byte of either form: one to 128 positions, what a tracker
// could save. The library reads a 0 as the whole order list, and a few
// kilobytes of such a file with pattern loops kept its load-time song walk
// busy for seconds.
bool WritableSongLength(uint8_t positions) { return positions >= 1 && positions <= 128; }
constexpr size_t kTaggedSongLengthOffset = 950;

// The 15-sample form's header: song name, 15 sample headers of 30 bytes,
// song length, restart byte and a 128-entry order list.
constexpr size_t kFifteenSampleHeaderBytes = 600;
constexpr size_t kSampleHeadersOffset = 20, kSampleHeaderBytes = 30, kSongLengthOffset = 470,
                 kOrderListOffset = 472;

// What a 15-sample tracker could write: volumes up to 64, no finetune (it
// had none), some sample with a length and some with a volume, at most 128
// orders of the patterns it could save.
bool FifteenSampleHeader(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < kFifteenSampleHeaderBytes) return false;
  bool length = false, volume = false;
  for (size_t i = 0; i < 15; ++i) {
    const uint8_t* sample = bytes.data() + kSampleHeadersOffset + i * kSampleHeaderBytes;
    if (sample[24] != 0 || sample[25] > 64) return false;  // finetune, volume
    length |= (sample[22] | sample[23]) != 0;
    volume |= sample[25] != 0;
  }
  if (!length || !volume || !WritableSongLength(bytes[kSongLengthOffset])) return false;
  return std::all_of(bytes.begin() + kOrderListOffset, bytes.begin() + kFifteenSampleHeaderBytes,
                     [](uint8_t pattern) { return pattern < kFifteenSampleMaxPatterns; });
}

// libopenmpt's names for the two forms (the 15-sample one has two, by
// version); a file it unpacked from a container is none of them.
bool IsProTrackerFamily(const openmpt::module& module, const std::vector<uint8_t>& bytes) {
  if (!module.get_metadata("container").empty()) return false;
  const std::string type = module.get_metadata("type");
  const int32_t patterns = module.get_num_patterns();
  if (type == "stk" || type == "m15") return module.get_num_channels() == 4 && patterns <= kFifteenSampleMaxPatterns;
  const ModTag* tag = type == "mod" ? FindTag(bytes) : nullptr;
  return tag && module.get_num_channels() == tag->channels && patterns <= tag->max_patterns;
}

}  // namespace

bool ModuleDecoder::HasProTrackerHeader(const std::vector<uint8_t>& bytes) {
  const bool tagged = FindTag(bytes) != nullptr && WritableSongLength(bytes[kTaggedSongLengthOffset]);
  return tagged || FifteenSampleHeader(bytes);
}

ModuleDecoder::ModuleDecoder(std::unique_ptr<openmpt::module> module) : module_(std::move(module)) {}
ModuleDecoder::~ModuleDecoder() = default;

std::unique_ptr<ModuleDecoder> ModuleDecoder::Decode(const std::vector<uint8_t>& bytes,
                                                     int stereo_separation_percent) {
  std::ostringstream log;  // the decoder's warnings are of no use to the viewer
  try {
    if (!HasProTrackerHeader(bytes)) return nullptr;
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

// Where playing the song starts: the first order that names a pattern the
// file holds (playing passes over the others), its first row. A seek by order
// and row needs no walk through the song to find out where a time falls, as
// a seek by time does; but a seek to an order whose pattern is missing would
// walk the whole song for a row it never plays, and then keep the speed and
// volumes of where the song stopped. A song that ends before any pattern it
// holds is sought at its top as ever (its restart may lead on from there).
void ModuleDecoder::Rewind() {
  constexpr int32_t kEndOfSong = 0xFFFF;  // the library's order entry that ends the song
  const int32_t orders = module_->get_num_orders();
  int32_t start = 0;
  while (start < orders && module_->get_order_pattern(start) != kEndOfSong &&
         module_->get_pattern_num_rows(module_->get_order_pattern(start)) == 0)
    ++start;
  const bool held = start < orders && module_->get_order_pattern(start) != kEndOfSong;
  module_->set_position_order_row(held ? start : 0, 0);
}

}  // namespace player
