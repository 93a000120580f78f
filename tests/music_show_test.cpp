// The music over the whole show, heard as the headless runner hears it: the
// demo's own files, the player installed, sound rendered at 48 kHz in step
// with the clock. Silence until the music start after the flash, music under
// every scene, the fade to silence at the end; a missing or broken tune gives
// a silent show that still ends with exit code 0.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "driver/demo.h"
#include "music/player_gate.h"
#include "music_fixture.h"
#include "pc/machine.h"
#include "player/player.h"

namespace {

constexpr uint32_t kRateHz = 48000;
constexpr uint32_t kBlockFrames = 480;  // loudness is kept per 10 ms

class ShowHost : public kvtest::RecordingHost {
 public:
  std::vector<double> block_rms;  // one per 10 ms of sound

  void OnTime(pc::Machine& m, int64_t ticks) override {
    RecordingHost::OnTime(m, ticks);
    RenderTo(ticks);
  }
  void OnSoundSource(pc::SoundSource* s, int64_t ticks) override {
    RenderTo(ticks);
    source_ = s;
  }
  double RmsBetween(double from_ms, double to_ms) const {
    double sum = 0;
    size_t n = 0;
    for (size_t b = size_t(from_ms / 10); b < size_t(to_ms / 10) && b < block_rms.size(); ++b, ++n)
      sum += block_rms[b] * block_rms[b];
    return n ? std::sqrt(sum / double(n)) : 0.0;
  }
  double EventMs(std::string_view event) const {
    for (const auto& [ms, e] : events)
      if (e == event) return ms;
    return -1;
  }

 private:
  void RenderTo(int64_t ticks) {
    const uint64_t target = uint64_t(ticks) * kRateHz / pc::kTicksPerSecond;
    while (frames_ + kBlockFrames <= target) {
      block_.assign(kBlockFrames * 2, 0.0f);
      if (source_) source_->Render(block_.data(), kBlockFrames, kRateHz);
      double sum = 0;
      for (float x : block_) sum += double(x) * x;
      block_rms.push_back(std::sqrt(sum / double(block_.size())));
      frames_ += kBlockFrames;
    }
    if (source_) source_->DrainEvents([&](int64_t at, std::string_view e) { OnTimeline(at, e); });
  }
  pc::SoundSource* source_ = nullptr;
  uint64_t frames_ = 0;
  std::vector<float> block_;
};

constexpr pc::Key kF1{0, 0x3B};
constexpr pc::Key kSpace{' ', 0x39};

// The whole show in `dir`; `speaker` picks the menu's other device.
int RunShow(ShowHost& host, const std::filesystem::path& dir, bool speaker) {
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  PlayerGate = PlayerGateState{};
  if (speaker) host.keys.push_back({2000.0, kSpace});
  host.keys.push_back({2500.0, kF1});
  pc::Machine m(&host);
  m.SetFixedSeed(1);
  player::InstallPlayer(m);
  const int code = m.Run([] { RunDemo(); });
  std::filesystem::current_path(old);
  return code;
}

TEST(MusicShowTest, MusicFromTheFlashUnderEveryScene) {
  ShowHost host;
  ASSERT_EQ(RunShow(host, KV_DEMO_DIR, false), 0);
  ASSERT_EQ(host.EventsStartingWith("player init"), (std::vector<std::string>{"player init 3 75 1 5 0x220"}));
  const double start_ms = host.EventMs("player start");
  const double end_ms = host.EventMs("player stop");
  ASSERT_GT(start_ms, 0);
  ASSERT_GT(end_ms, start_ms + 40000);
  EXPECT_EQ(host.RmsBetween(0, start_ms - 10), 0.0);  // nothing before the music start
  // Music in every second from the start to the fade.
  for (double ms = start_ms + 1000; ms + 1000 < end_ms - 1300; ms += 1000)
    EXPECT_GT(host.RmsBetween(ms, ms + 1000), 0.01) << ms;
  // The fade: loud at its start, falling, silent at its end.
  const double before = host.RmsBetween(end_ms - 1500, end_ms - 1300);
  const double middle = host.RmsBetween(end_ms - 700, end_ms - 600);
  const double last = host.RmsBetween(end_ms - 40, end_ms - 20);
  EXPECT_GT(before, 0.05);
  EXPECT_LT(middle, before * 0.8);
  EXPECT_LT(last, before * 0.03);
  EXPECT_EQ(host.RmsBetween(end_ms + 10, end_ms + 1000), 0.0);
  // 64 at the start, then 63 .. 0, each stamped with the time of its write:
  // volume v is written 20 (v + 1) ms before the stop.
  std::vector<std::pair<double, std::string>> volumes;
  for (const auto& [ms, e] : host.events)
    if (e.starts_with("player volume")) volumes.emplace_back(ms, e);
  ASSERT_EQ(volumes.size(), 65u);
  EXPECT_EQ(volumes[0], std::make_pair(start_ms, std::string("player volume 64")));
  for (int v = 63; v >= 0; --v) {
    const auto& [ms, e] = volumes[size_t(64 - v)];
    EXPECT_EQ(e, "player volume " + std::to_string(v));
    EXPECT_NEAR(ms, end_ms - 20.0 * (v + 1), 1e-6) << e;
  }
}

TEST(MusicShowTest, SpeakerPlaysTheTuneToo) {
  ShowHost host;
  ASSERT_EQ(RunShow(host, KV_DEMO_DIR, true), 0);
  ASSERT_EQ(host.EventsStartingWith("player init"), (std::vector<std::string>{"player init 1 75 1 5 0x220"}));
  const double start_ms = host.EventMs("player start");
  EXPECT_GT(host.RmsBetween(start_ms + 5000, start_ms + 30000), 0.02);
}

class BrokenTuneTest : public kvtest::MusicDirTest {};

TEST_F(BrokenTuneTest, MissingOrBrokenTuneGivesASilentShow) {
  for (const bool broken : {false, true}) {
    for (const auto& entry : std::filesystem::directory_iterator(KV_DEMO_DIR))
      if (entry.path().extension() != ".MOD")
        std::filesystem::copy(entry.path(), dir_, std::filesystem::copy_options::overwrite_existing);
    if (broken) kvtest::WriteBytes("KVDEMO5.MOD", std::vector<uint8_t>(3000, 0x55));
    ShowHost host;
    EXPECT_EQ(RunShow(host, dir_, false), 0) << broken;
    EXPECT_EQ(host.EventsStartingWith("player load"),
              (std::vector<std::string>{broken ? "player load KVDEMO5.MOD 11" : "player load KVDEMO5.MOD 2"}));
    EXPECT_TRUE(host.EventsStartingWith("player start").empty());
    EXPECT_EQ(host.RmsBetween(0, 1e9), 0.0);
    EXPECT_EQ(host.EventsStartingWith("exit"), (std::vector<std::string>{"exit 0"}));
  }
}

}  // namespace
