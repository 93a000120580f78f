// Jumps in virtual time: after a jump back or ahead the frames and the sound
// are those of an uninterrupted run at the same frame numbers and samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "driver/demo.h"
#include "frontend/common/jump.h"
#include "player/player.h"

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kSeed = 7;
constexpr pc::Key kF1{0, 0x3B};
constexpr pc::Key kSpace{' ', 0x39};

// Each byte is xored in and then multiplied, so the order of the bytes counts as well as their
// values. The mode goes into the start value, so equal pixels shown in two different modes give
// different checksums.
uint64_t Fnv(const std::vector<uint8_t>& bytes, uint8_t mode) {
  uint64_t h = 1469598103934665603ull ^ mode;
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// Records every frame's checksum and every sample from its landing on, with
// the menu's choices (the speaker) as scripted keys; makes one jump when told.
class RecordingLive : public frontend::LiveHost {
 public:
  frontend::JumpingHost* jumper = nullptr;  // null: the machine's own host, no jumps
  // Set both or neither: OnTime dereferences jump_to_ms as soon as jump_at_ms is due.
  std::optional<double> jump_at_ms, jump_to_ms;
  std::optional<double> stop_after_ms;  // after the last jump's landing
  std::map<uint64_t, uint64_t> frames;  // frame number -> checksum
  // A sample is two floats, so element i of a block that starts at sample `first` belongs at first
  // * 2 + i in the whole run's sound.
  std::map<uint64_t, std::vector<float>> sound;  // first sample of a block -> its samples
  std::optional<double> landed_ms;
  // The start of a run counts too: 1 means no jump has been made, 2 that one has.
  int landings = 0;
  // Scene jumps, each made this long after the landing before.
  enum class Scene { kNext, kPrevious, kShowStart };
  std::vector<std::pair<double, Scene>> scene_jumps;
  std::vector<double> landings_ms;
  std::vector<std::pair<double, std::string>> events;

  // Dropping the earlier frames and sound leaves only what follows the latest landing to compare.
  // The render position must be set here, before the next Render, or the blocks would be filed
  // under the wrong sample numbers. landed_ms is the zero point for stop_after_ms and for the
  // scene jumps.
  void OnLanding(pc::Machine& machine, int64_t ticks, pc::SoundSource* source, uint64_t sample) override {
    machine_ = &machine;
    source_ = source;
    render_.SetPosition(sample);
    ++landings;
    landed_ms = pc::TicksToMs(ticks);
    landings_ms.push_back(*landed_ms);
    frames.clear();
    sound.clear();
  }
  bool WantsFrames() override { return Recording(); }
  void OnFrame(const pc::Frame& f, uint64_t number, int64_t) override { frames[number] = Fnv(f.rgb, f.mode); }
  // The order matters: keys that are due go in first, then the sound is rendered up to this time,
  // and only then may the run stop or jump.
  void OnTime(pc::Machine& m, int64_t ticks) override {
    const double ms = pc::TicksToMs(ticks);
    // OnLanding does not rewind next_key_, so each scripted key is pushed from here once, even
    // when a jump goes back before its time.
    while (next_key_ < keys_.size() && keys_[next_key_].first <= ms) {
      const pc::Key key = keys_[next_key_++].second;
      if (jumper)
        jumper->PushKey(m, key);
      else
        m.PushKey(key);
    }
    Render(ticks);
    // The stop waits for the last jump: with jumps still to make, stop_after_ms is ignored.
    const bool jumps_left = jump_at_ms || !scene_jumps.empty();
    if (stop_after_ms && !jumps_left && ms >= *landed_ms + *stop_after_ms) throw pc::PowerOff{124, "recorded enough"};
    // A timed jump goes first, and scene jumps are held back until it has been made, so their
    // delays count from its landing.
    if (!jump_at_ms && !scene_jumps.empty() && ms >= *landed_ms + scene_jumps.front().first) {
      const Scene scene = scene_jumps.front().second;
      // Removed before the jump is made, so that the calls after the landing move on to the next
      // one.
      scene_jumps.erase(scene_jumps.begin());
      const bool jumped = scene == Scene::kNext       ? jumper->JumpToNextScene()
                          : scene == Scene::kPrevious ? jumper->JumpToPreviousScene()
                                                      : jumper->JumpToShowStart();
      // A refused jump ends the run with its own status, 125, which the tests can tell from 124
      // for a finished recording.
      if (!jumped) throw pc::PowerOff{125, "no scene to jump to"};
    }
    if (jump_at_ms && ms >= *jump_at_ms) {
      // Cleared first, or the jump would be made again: after going from 30000 back to 3639.395
      // the clock passes 30000 a second time.
      jump_at_ms.reset();
      jumper->JumpTo(*jump_to_ms);
    }
  }
  bool KeyMayArrive() override { return next_key_ < keys_.size(); }
  // The time up to the switch still belongs to the old source, so it is rendered before source_
  // changes.
  void OnSoundSource(pc::SoundSource* source, int64_t ticks) override {
    Render(ticks);
    source_ = source;
  }
  void OnStdout(std::string_view) override {}
  void OnTimeline(int64_t ticks, std::string_view event) override {
    events.emplace_back(pc::TicksToMs(ticks), std::string(event));
  }
  // The time of the first event `name` after `ms`.
  double EventAfter(double ms, std::string_view name) const {
    for (const auto& [at, event] : events)
      if (at > ms && event.starts_with(name)) return at;
    return -1;
  }

 private:
  // Blocks go through the render even when they are not kept. Filing them by Position() relies on
  // it still giving the block's first sample inside the callback.
  void Render(int64_t ticks) {
    render_.RenderTo(source_, ticks, [&](const float* block, uint32_t n) {
      if (Recording()) sound[render_.Position()].assign(block, block + size_t(n) * 2);
    });
  }
  // The whole run records everything; a jumping one what follows the jump.
  bool Recording() const { return !jumper || landings > 1; }

  pc::Machine* machine_ = nullptr;
  pc::SoundSource* source_ = nullptr;
  frontend::SoundRender render_{kRate};
  // Times are on the run's own clock. The test that jumps from the menu at 1000 ms relies on both
  // keys coming later.
  std::vector<std::pair<double, pc::Key>> keys_{{2000.0, kSpace}, {2500.0, kF1}};
  size_t next_key_ = 0;
};

// The reference run and the jumping runs share this setup, as they must to be comparable.
void Prepare(pc::Machine& m) { player::InstallPlayer(m); }

class JumpTest : public ::testing::Test {
 protected:
  // The whole run is made once and shared by the tests of the suite. The working directory is
  // saved before it is changed, and TearDownTestSuite puts it back. The seed is the one the
  // jumping hosts get, without which no frame could be expected to match.
  static void SetUpTestSuite() {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(KV_DEMO_DIR);
    frontend::LoadProgramDataAfresh();
    // The uninterrupted run, on the machine's own host.
    reference_ = new RecordingLive;
    pc::Machine m(reference_);
    m.SetFixedSeed(kSeed);
    Prepare(m);
    // No JumpingHost is there to announce the start, so the landing at tick 0 and sample 0 is made
    // by hand.
    reference_->OnLanding(m, 0, nullptr, 0);
    ASSERT_EQ(m.Run([] { RunDemo(); }), 0);
  }
  static void TearDownTestSuite() {
    delete reference_;
    std::filesystem::current_path(previous_);
  }
  static RecordingLive* reference_;
  static std::filesystem::path previous_;
};

RecordingLive* JumpTest::reference_ = nullptr;
std::filesystem::path JumpTest::previous_;

struct Jump {
  double at_ms, to_ms;
  const char* where;
  // Where the replay renders the sound it drops.
  frontend::DroppedSoundThread dropped = frontend::DroppedSoundThread::kProgram;
};

TEST_F(JumpTest, FramesAndSoundAfterAJumpAreThoseOfTheWholeRun) {
  ASSERT_GT(reference_->frames.size(), 5000u);
  std::vector<float> whole;
  // The map yields the blocks in sample order, and recording starts at sample 0, so joining them
  // puts sample s at s * 2: one second in, sample 48000 is at 96000.
  for (const auto& [first, block] : reference_->sound) whole.insert(whole.end(), block.begin(), block.end());
  constexpr auto kOwn = frontend::DroppedSoundThread::kOwn;
  const Jump jumps[] = {
      {30000, 3639.395, "back to the music's start"},
      {30000, 7139.395, "back to the title scene's mode switch"},
      {50000, 18840.167, "back to the first slide"},
      {60000, 25900, "back into a fade"},
      {10000, 41600, "ahead into a fade"},
      {3000, 47000, "ahead, mid-scene, from before the music"},
      {40000, 79660, "ahead to the last frames"},
      // The dropped sound rendered beside the replay, behind it.
      {30000, 3639.395, "back to the music's start, the sound aside", kOwn},
      {60000, 25900, "back into a fade, the sound aside", kOwn},
      {3000, 47000, "ahead from before the music, the sound aside", kOwn},
      {40000, 78000, "ahead, then through the fade-out's volume steps, the sound aside", kOwn},
      {40000, 79660, "ahead to the last frames, the sound aside", kOwn},
  };
  std::printf("%10s %10s %8s %8s %9s  %s\n", "from", "to", "frames", "same", "samples", "jump");
  for (const Jump& jump : jumps) {
    RecordingLive live;
    frontend::JumpingHost host(live, kSeed, kRate, jump.dropped);
    live.jumper = &host;
    live.jump_at_ms = jump.at_ms;
    live.jump_to_ms = jump.to_ms;
    live.stop_after_ms = 1500;
    const int status = host.Run(Prepare, [] { RunDemo(); });
    // The run ends with 0 if the show is over before 1500 ms have been recorded, else with 124.
    // From 79660 the recording would last until 81160, past 79675, so 0; from 78000 it stops at
    // 79500, so 124.
    EXPECT_EQ(status, jump.to_ms + 1500 > 79675 ? 0 : 124) << jump.where;
    ASSERT_EQ(live.landings, 2) << jump.where;
    ASSERT_TRUE(live.landed_ms) << jump.where;
    // A landing may come late by less than 15 ms but never early.
    EXPECT_GE(*live.landed_ms, jump.to_ms) << jump.where;
    EXPECT_LT(*live.landed_ms, jump.to_ms + 15) << jump.where;

    // Every frame and sample from the landing on, against the whole run's.
    size_t after = 0, same = 0;
    for (const auto& [number, sum] : live.frames) {
      ++after;
      const auto want = reference_->frames.find(number);
      // A frame number the whole run does not have counts as a difference, not as a frame to skip.
      same += want != reference_->frames.end() && want->second == sum;
    }
    // Without this a run that recorded nothing would pass, as 0 equals 0.
    EXPECT_GT(after, 0u) << jump.where;
    EXPECT_EQ(same, after) << jump.where;

    size_t samples = 0, differ = 0;
    for (const auto& [first, block] : live.sound) {
      // The floats must be equal exactly, with no tolerance, and one past the end of the whole run
      // counts as different. `samples` counts floats, two for each sample of sound.
      for (size_t i = 0; i < block.size(); ++i, ++samples)
        differ += first * 2 + i >= whole.size() || whole[first * 2 + i] != block[i];
    }
    EXPECT_GT(samples, 0u) << jump.where;
    EXPECT_EQ(differ, 0u) << jump.where;
    std::printf("%10.3f %10.3f %8zu %8zu %9zu  %s\n", jump.at_ms, jump.to_ms, after, same, samples - differ,
                jump.where);
  }
}

TEST_F(JumpTest, SceneJumpsLandOnTheScenesOfTheRunsTimeline) {
  using Scene = RecordingLive::Scene;
  // The scenes of the whole run, from its timeline.
  frontend::ChapterFinder finder;
  std::map<std::string, double> start;
  // The events are kept in milliseconds, while the finder takes ticks. Rounding, not truncating,
  // brings back the whole tick when the conversion left a tiny error.
  for (const auto& [ms, event] : reference_->events)
    for (const frontend::Chapter& c : finder.Take(std::llround(ms * double(pc::kTicksPerMs)), event))
      start[c.name] = pc::TicksToMs(c.ticks);
  ASSERT_EQ(start.size(), frontend::ShowChapterCount());
  // The rows are one continuous run. Each delay counts from the landing before, and which scenes
  // are already known depends on the earlier rows, so moving or removing a row changes what the
  // later ones test.
  const struct {
    double after_ms;
    Scene scene;
    const char* lands_on;
    const char* why;
  } jumps[] = {
      {5000, Scene::kNext, "Title", "from the music's start, before the first scene"},
      {800, Scene::kNext, "Wipe", "from the title: a scene known only at its end, by a jump back"},
      {100, Scene::kNext, "Slides", "from the wipe, not reached yet"},
      {2000, Scene::kPrevious, "Slides", "past a second into the slideshow: its start"},
      {500, Scene::kPrevious, "Wipe", "within its first second: the scene before"},
      {300, Scene::kShowStart, "Title", "the show's start"},
      {200, Scene::kNext, "Wipe", "a scene reached before the jumps back"},
      {100, Scene::kNext, "Slides", "the next one reached before"},
      {100, Scene::kNext, "Plasma", "past the three slides, not reached yet"},
  };
  RecordingLive live;
  frontend::JumpingHost host(live, kSeed, kRate);
  live.jumper = &host;
  for (const auto& jump : jumps) live.scene_jumps.emplace_back(jump.after_ms, jump.scene);
  live.stop_after_ms = 100;
  const int status = host.Run(Prepare, [] { RunDemo(); });
  EXPECT_EQ(status, 124);
  // The start is landing 0, so jump i made landing i + 1: nine rows, ten landings.
  ASSERT_EQ(live.landings_ms.size(), std::size(jumps) + 1);
  for (size_t i = 0; i < std::size(jumps); ++i) {
    // A name missing from the map would give 0 here, and the landing would then fail the upper
    // bound below.
    const double want = start[jumps[i].lands_on], got = live.landings_ms[i + 1];
    std::printf("%-7s at %10.3f ms, landed at %10.3f ms (%s)\n", jumps[i].lands_on, want, got, jumps[i].why);
    EXPECT_GE(got, want) << jumps[i].why;
    EXPECT_LT(got, want + 15) << jumps[i].why;
  }
  // The scenes the jumps passed, named and started as the whole run's.
  ASSERT_EQ(host.Scenes().size(), 4u);
  // Title, Wipe and Slides were landed on more than once, yet each is listed once. The times must
  // match to the tick.
  for (const frontend::Chapter& c : host.Scenes()) EXPECT_EQ(pc::TicksToMs(c.ticks), start[c.name]) << c.name;
  EXPECT_STREQ(host.Scenes()[3].name, "Plasma");
}

// A fresh run for each kind of jump: the status shows that the jump was refused, and the single
// landing that nothing was replayed.
TEST_F(JumpTest, NoSceneToJumpToFromTheMenu) {
  for (const auto scene : {RecordingLive::Scene::kNext, RecordingLive::Scene::kPrevious,
                           RecordingLive::Scene::kShowStart}) {
    RecordingLive live;
    frontend::JumpingHost host(live, kSeed, kRate);
    live.jumper = &host;
    live.scene_jumps = {{1000, scene}};  // the menu, before F1
    EXPECT_EQ(host.Run(Prepare, [] { RunDemo(); }), 125);  // the test host's "no scene to jump to"
    EXPECT_EQ(live.landings, 1);
  }
}

// A refused jump would end the run with 125, so 124 and a third landing show that the jump was
// made. With no later scene to go to, it lands where it was asked for, 100 to 115 ms after the
// landing in the credits.
TEST_F(JumpTest, NextSceneFromTheLastOneStaysInTheShow) {
  RecordingLive live;
  frontend::JumpingHost host(live, kSeed, kRate);
  live.jumper = &host;
  live.jump_at_ms = 3000;
  live.jump_to_ms = 76000;  // the credits
  live.scene_jumps = {{100, RecordingLive::Scene::kNext}};
  live.stop_after_ms = 500;
  EXPECT_EQ(host.Run(Prepare, [] { RunDemo(); }), 124);
  ASSERT_EQ(live.landings_ms.size(), 3u);
  EXPECT_GE(live.landings_ms[2], live.landings_ms[1] + 100);
  EXPECT_LT(live.landings_ms[2], live.landings_ms[1] + 115);
  // And the show goes on from there as it would have.
  size_t same = 0;
  // at() throws for a frame number the whole run lacks, which fails the test as well.
  for (const auto& [number, sum] : live.frames) same += reference_->frames.at(number) == sum;
  EXPECT_GT(live.frames.size(), 20u);
  EXPECT_EQ(same, live.frames.size());
}

}  // namespace
