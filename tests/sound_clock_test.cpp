// The heard sound as the show's clock: a program and a sound device played
// out in simulated time through stalls of either, and the frames that wait
// for the sound of their moment.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "frontend/common/sound_clock.h"

namespace {

constexpr uint32_t kRate = 48000;
constexpr int64_t kBlock = 1024;  // frames the device asks for at a time

int64_t MsFrames(double ms) { return int64_t(ms * kRate / 1000); }

struct Stall {
  double from_ms, length_ms;
  bool Covers(double ms) const { return ms >= from_ms && ms < from_ms + length_ms; }
};

struct Scenario {
  std::string name;
  std::vector<Stall> program_stalls;  // the program does not run
  std::vector<Stall> device_stalls;   // the device asks for nothing
  bool starves;                       // the device plays silence for want of sound
  bool tells_dry = false;             // the device's silence is told to the clock
};

struct Outcome {
  int64_t posted = 0, rendered = 0, starved = 0;
  int64_t most_queued = 0;  // rendered and not yet played, at most
  double drift_ms = 0;
  double last_starved_ms = -1;  // wall time of the last block short of sound
  double ahead_ms = 0;          // the clock's queue at the end
};

// Runs the program frame by frame for `show_ms` of wall time: the device asks
// for a block every block's time (unless stalled) from what is queued; the
// program, between asks, runs while the clock lets it and renders its sound.
Outcome Play(const Scenario& s, double show_ms) {
  frontend::SoundClock clock;
  clock.SetRate(kRate);
  Outcome out;
  int64_t ticks = 3 * pc::kTicksPerMs, queued = 0, played = 0;
  clock.TurnToSound(ticks);
  const int64_t first = clock.SampleAt(ticks);
  const double ask_ms = 1000.0 * kBlock / kRate;
  const auto stalled = [](const std::vector<Stall>& stalls, double ms) {
    return std::any_of(stalls.begin(), stalls.end(), [ms](const Stall& st) { return st.Covers(ms); });
  };
  for (double wall = 0; wall < show_ms; wall += ask_ms) {
    if (!stalled(s.device_stalls, wall)) {
      const int64_t taken = std::min(kBlock, queued);
      queued -= taken;
      played += taken;
      if (clock.Posted() > 0 && taken < kBlock) {
        out.starved += kBlock - taken;
        out.last_starved_ms = wall;
        if (s.tells_dry) clock.RanDry();
      }
    }
    if (stalled(s.program_stalls, wall)) continue;
    while (clock.MsToWait(ticks, played) <= 0) {
      const uint32_t frames = clock.FramesDue(ticks);
      clock.Rendered(frames, ticks, true);
      queued += frames;
      out.rendered += frames;
      ticks += pc::kFrameTicks;
    }
    out.most_queued = std::max(out.most_queued, queued);
  }
  out.posted = clock.Posted();
  EXPECT_EQ(clock.RenderedTo() - first, out.rendered) << s.name << ": sound skipped";
  out.drift_ms = clock.DriftSpreadMs();
  out.ahead_ms = clock.AheadMs();
  return out;
}

TEST(SoundClock, HoldsTheProgramToThePlayedSoundThroughStalls) {
  const std::vector<Scenario> scenarios = {
      {"no stall", {}, {}, false},
      {"program stalls", {{1000, 200}, {1500, 300}}, {}, true},
      {"a program stall within the queue", {{1000, 30}}, {}, false},
      {"device stalls", {}, {{1000, 200}, {2000, 450}}, false},
      {"both", {{800, 250}}, {{2000, 300}}, true},
  };
  const int64_t frame = MsFrames(double(pc::kFrameTicks) / pc::kTicksPerMs) + 1;
  for (const Scenario& s : scenarios) {
    const Outcome out = Play(s, 4000);
    // The sound rendered is the program's, to the sample: nothing skipped, nothing twice.
    EXPECT_EQ(out.posted, out.rendered) << s.name;
    // The program ran no further ahead of the played sound than the queue
    // and one frame, and kept the queue that full.
    EXPECT_LE(out.most_queued, MsFrames(frontend::SoundClock::kAheadMs) + frame) << s.name;
    EXPECT_GE(out.most_queued, MsFrames(frontend::SoundClock::kAheadMs) - frame) << s.name;
    // A stall of the program longer than the queue runs the device dry; a
    // stall of the device leaves what is queued, and the program waits for it.
    EXPECT_EQ(out.starved > kBlock, s.starves) << s.name << ": " << out.starved << " frames starved";
    EXPECT_EQ(out.drift_ms, 0.0) << s.name;
    // The show went on only as the sound played: by the wall time less the
    // device's stalls and the silence it played, and the queue ahead.
    double device_stalled_ms = 0;
    for (const Stall& st : s.device_stalls) device_stalled_ms += st.length_ms;
    const double sound_ms = 4000 - device_stalled_ms - double(out.starved) * 1000 / kRate;
    EXPECT_NEAR(double(out.posted) * 1000 / kRate, sound_ms + frontend::SoundClock::kAheadMs, 40) << s.name;
  }
}

TEST(SoundClock, TurnsToTheSoundLandsAndSkips) {
  frontend::SoundClock clock;
  clock.SetRate(kRate);
  EXPECT_FALSE(clock.OnSound());
  EXPECT_EQ(clock.FramesDue(pc::kTicksPerSecond), 0u) << "nothing is rendered on the wall clock";
  // The clock turns to the sound at 2 s: the output's frame 0 is the sample of 2 s.
  clock.TurnToSound(2 * pc::kTicksPerSecond);
  EXPECT_EQ(clock.VirtualOf(0), 2 * int64_t(kRate));
  EXPECT_EQ(clock.OutputOf(2 * int64_t(kRate) + 10), 10);
  EXPECT_DOUBLE_EQ(clock.MsToWait(2 * pc::kTicksPerSecond + 70 * pc::kTicksPerMs, 0), 0.0);
  EXPECT_NEAR(clock.MsToWait(2 * pc::kTicksPerSecond + 100 * pc::kTicksPerMs, 0), 30.0, 0.05);
  EXPECT_NEAR(clock.MsToWait(2 * pc::kTicksPerSecond + 100 * pc::kTicksPerMs, MsFrames(30)), 0.0, 0.05);
  // A gap longer than the longest render is skipped, sound and picture alike:
  // the frame posted last is the program's moment.
  const int64_t later = 3 * pc::kTicksPerSecond;
  const uint32_t frames = clock.FramesDue(later);
  EXPECT_EQ(frames, uint32_t(MsFrames(frontend::SoundClock::kMostRenderMs)));
  clock.Rendered(frames, later, false);
  EXPECT_EQ(clock.VirtualOf(clock.Posted()), clock.SampleAt(later));
  // Off the sound and back: what was posted counts as ending at the new moment.
  clock.TurnToWall();
  clock.TurnToSound(5 * pc::kTicksPerSecond);
  EXPECT_EQ(clock.VirtualOf(clock.Posted()), 5 * int64_t(kRate));
  // A landing: the song goes on from the replay's sample after what is queued.
  clock.Land(1234567);
  EXPECT_EQ(clock.VirtualOf(clock.Posted()), 1234567);
  EXPECT_EQ(clock.RenderedTo(), 1234567);
  // A landing whose output dropped what it had queued: the next frame it
  // plays is the landing's sample, and the program may run a queue ahead of it.
  const int64_t played = clock.Posted() - MsFrames(40);
  clock.Unpost(clock.Posted() - played);
  clock.Land(7654321);
  EXPECT_EQ(clock.VirtualOf(played), 7654321);
  const int64_t landed_ticks = 7654321 * pc::kTicksPerSecond / int64_t(kRate);
  EXPECT_LE(clock.MsToWait(landed_ticks + 70 * pc::kTicksPerMs, played), 0.05);
}

TEST(SoundClock, GrowsItsQueueForAProgramThatKeepsComingLate) {
  // The program wakes 60 ms late every 700 ms: with the device's asks of
  // 21 ms around it, more than the first queue holds.
  std::vector<Stall> late;
  for (double at = 600; at < 4000; at += 700) late.push_back({at, 60});
  const Outcome untold = Play({"late, untold", late, {}, true}, 4000);
  const Outcome told = Play({"late, told", late, {}, true, true}, 4000);
  EXPECT_GT(untold.last_starved_ms, 3400) << "every late wake runs the device dry";
  EXPECT_EQ(untold.ahead_ms, frontend::SoundClock::kAheadMs);
  // Told, the first dry spell grows the queue by one step, and that holds
  // the later wakes: the sound is still the program's, to the sample.
  EXPECT_GT(told.starved, 0);
  EXPECT_LT(told.last_starved_ms, 1000);
  EXPECT_EQ(told.ahead_ms, frontend::SoundClock::kAheadMs + frontend::SoundClock::kWidenMs);
  EXPECT_EQ(told.posted, told.rendered);
  EXPECT_EQ(told.drift_ms, 0.0);
}

TEST(SoundClock, DrySpellsThatAreNoLatenessLeaveTheQueue) {
  const auto render_for = [](frontend::SoundClock& clock, int64_t& ticks, double ms) {
    for (const int64_t end = ticks + int64_t(ms * pc::kTicksPerMs); ticks < end; ticks += pc::kFrameTicks)
      clock.Rendered(clock.FramesDue(ticks), ticks, true);
  };
  frontend::SoundClock clock;
  clock.SetRate(kRate);
  clock.RanDry();
  EXPECT_EQ(clock.AheadMs(), frontend::SoundClock::kAheadMs) << "on the wall clock";
  int64_t ticks = pc::kTicksPerSecond;
  clock.TurnToSound(ticks);
  render_for(clock, ticks, 400);
  clock.RanDry();
  EXPECT_EQ(clock.AheadMs(), frontend::SoundClock::kAheadMs) << "just after the turn to the sound";
  render_for(clock, ticks, 200);
  const double wait = clock.MsToWait(ticks, 0);
  clock.RanDry();
  clock.RanDry();
  const double one_step = frontend::SoundClock::kAheadMs + frontend::SoundClock::kWidenMs;
  EXPECT_EQ(clock.AheadMs(), one_step) << "one dry spell, one step";
  EXPECT_NEAR(clock.MsToWait(ticks, 0), wait - frontend::SoundClock::kWidenMs, 0.05) << "the program may run further ahead";
  render_for(clock, ticks, 600);
  clock.Land(uint64_t(clock.RenderedTo()));
  clock.RanDry();
  render_for(clock, ticks, 600);
  clock.StoodStill();
  clock.RanDry();
  EXPECT_EQ(clock.AheadMs(), one_step) << "after a landing and a pause";
  for (int spell = 0; spell < 10; ++spell) {
    render_for(clock, ticks, 600);
    clock.RanDry();
  }
  EXPECT_EQ(clock.AheadMs(), frontend::SoundClock::kMostAheadMs);
}

TEST(DueFrames, ShowsTheNewestFrameWhoseSoundIsHeard) {
  using Frames = frontend::DueFrames<int>;
  struct Take {
    int64_t heard;
    bool taken;
    int frame;       // the frame taken
    size_t waiting;  // frames still waiting after
  };
  Frames due;
  for (int i = 0; i < 5; ++i) due.Push(100 * i, i * 10.0, i);  // due at 0, 100, .. 400
  const Take takes[] = {
      {-1, false, 0, 5}, {0, true, 0, 4}, {250, true, 2, 2}, {250, false, 2, 2}, {1000, true, 4, 0},
  };
  for (const Take& t : takes) {
    int frame = -1;
    double ms = -1;
    int64_t at = -1;
    EXPECT_EQ(due.TakeDue(t.heard, frame, ms, at), t.taken) << "heard " << t.heard;
    if (t.taken) {
      EXPECT_EQ(frame, t.frame);
      EXPECT_EQ(ms, t.frame * 10.0);
      EXPECT_EQ(at, t.frame * 100);
    }
    EXPECT_EQ(due.size(), t.waiting) << "heard " << t.heard;
  }
  // On the wall clock a frame is due at once; more than the queue holds drops the oldest.
  for (int i = 0; i < int(Frames::kMost) + 3; ++i) due.Push(Frames::kAtOnce, 0, i);
  EXPECT_EQ(due.size(), Frames::kMost);
  int64_t next = 0;
  ASSERT_TRUE(due.NextDue(next));
  EXPECT_EQ(next, Frames::kAtOnce);
  int frame = -1;
  double ms = 0;
  EXPECT_TRUE(due.TakeDue(INT64_MIN, frame, ms, next));
  EXPECT_EQ(frame, int(Frames::kMost) + 2);
  EXPECT_FALSE(due.NextDue(next));
}

}  // namespace
