// Jumps in virtual time. A run is decided by its seed and by each key with
// the host call at which it reached the PC, so it can be made again: a jump
// to T replays the run so far without presenting anything (no frame is
// scanned out, no clock is waited for, the sound is rendered and dropped)
// and hands the run back to the host at T, on the same frame and the same
// sample as an uninterrupted run. A jump ahead goes on on the same machine;
// a jump back starts the program again on a new one. No key of a jump
// reaches the PC: the jump is the host's own action.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "frontend/common/chapters.h"
#include "frontend/common/dropped_sound.h"
#include "pc/machine.h"

namespace frontend {

// A DOS loads a program with its data as the file holds it; a program run
// again in this process would find its variables as the last run left them,
// so this sets them as a fresh load would have them.
void LoadProgramDataAfresh();

// The seed a run without a fixed one takes, from the time of day as the PC
// takes it; fixed from the start, the run can be made again.
uint32_t SeedOfTheDay();

// The output's sample that plays at `ticks`: sample n at n / rate_hz.
uint64_t SampleAt(int64_t ticks, uint32_t rate_hz);

// Renders a sound source up to a time in blocks of at most 4096 frames, the
// same way in every host, so that where a run renders through and where it
// plays its sound the song is on the same sample.
class SoundRender {
 public:
  explicit SoundRender(uint32_t rate_hz) : rate_hz_(rate_hz) {}
  // Renders from the last sample up to `ticks`; `take` gets each block
  // (interleaved stereo), silence while there is no source.
  void RenderTo(pc::SoundSource* source, int64_t ticks, const std::function<void(const float*, uint32_t)>& take);
  // As RenderTo, dropping the blocks, each rendered as `source` would have at
  // `ticks` (pc::SoundSource::RenderBehind), on a thread behind the program.
  void RenderBehindTo(pc::SoundSource* source, int64_t ticks);
  void SetPosition(uint64_t sample) { samples_ = sample; }
  void SetRateHz(uint32_t rate_hz) { rate_hz_ = rate_hz; }
  uint64_t Position() const { return samples_; }
  uint32_t RateHz() const { return rate_hz_; }

 private:
  template <class RenderBlock>
  void RenderBlocksTo(int64_t ticks, const RenderBlock& render_block);

  uint32_t rate_hz_;
  uint64_t samples_ = 0;
  std::vector<float> block_;
};

// The host that presents a run, behind a JumpingHost. Its hooks see only the
// live run; keys it gives the PC go through JumpingHost::PushKey.
class LiveHost : public pc::MachineHost {
 public:
  // The run goes on live from `ticks` on `machine` (a new one after a jump
  // back): `source` is the sound source playing then (or null), rendered up
  // to `sample` at the jumping host's rate.
  virtual void OnLanding(pc::Machine& machine, int64_t ticks, pc::SoundSource* source, uint64_t sample) = 0;
};

class JumpingHost : public pc::MachineHost {
 public:
  // `rate_hz`: the rate at which the live host plays the sound; `dropped`:
  // where a replay renders the sound it drops.
  JumpingHost(LiveHost& live, uint32_t seed, uint32_t rate_hz,
              DroppedSoundThread dropped = DroppedSoundThread::kProgram);

  // Runs `program` on a new machine, prepared by `prepare` (data folder,
  // player) and seeded, again after every jump back; the status of the run
  // that ended without one. The program's data is loaded afresh before each
  // run and after the last; `ended` (if given) sees the last machine once its
  // program has ended, before it goes.
  int Run(const std::function<void(pc::Machine&)>& prepare, const std::function<void()>& program,
          const std::function<void(const pc::Machine&)>& ended = nullptr);

  // On the demo's thread, from a hook of the live host: the run goes on at
  // virtual time `ms`. A jump back stops this machine at once (it throws
  // out of the hook); a jump ahead goes on from the next hook.
  void JumpTo(double ms);
  // Scenes: the show's chapters (chapters.h), from the run's own timeline.
  // These jump like JumpTo and return false when there is no such scene: the
  // next scene's start (the replay goes on until the timeline shows it, or
  // the show's end), the start of the scene playing (of the one before
  // within its first second), and the first scene. A jump to a scene the run
  // has not reached lands at the first hook after the timeline shows it, and
  // the live host gets the scene's events from its start on; a scene known
  // only after its start (the wipe) is reached by a jump back. When the show
  // ends first, the run is made again up to where the jump set out.
  bool JumpToNextScene();
  bool JumpToPreviousScene();
  bool JumpToShowStart();
  // The scenes the run has reached, in the show's order, and their starts in ms.
  const std::vector<Chapter>& Scenes() const { return scenes_; }
  std::vector<double> SceneStarts() const;
  // The rate at which the live host plays the sound from now on.
  void SetSoundRate(uint32_t rate_hz) { dropped_.Finished().SetRateHz(rate_hz); }
  // Gives a key to the PC and notes it for the replays.
  void PushKey(pc::Machine& machine, pc::Key key);
  // Whether the run is being replayed up to a jump's time.
  bool Replaying() const { return replay_until_.has_value(); }
  uint32_t Seed() const { return seed_; }

  bool WantsFrames() override;
  void OnFrame(const pc::Frame& frame, uint64_t number, int64_t ticks) override;
  void OnTimeline(int64_t ticks, std::string_view event) override;
  void OnTime(pc::Machine& machine, int64_t ticks) override;
  bool KeyMayArrive() override;
  void OnStdout(std::string_view text) override;
  void OnSoundSource(pc::SoundSource* source, int64_t ticks) override;

 private:
  struct LoggedKey {
    uint64_t call;  // the number of the hook (OnTime or KeyMayArrive) that gave it
    int64_t ticks;
    pc::Key key;
  };
  void ReplayKeys(pc::Machine& machine);
  // Ends the replay at `ticks` when it has reached the jump's time.
  void LandIfThere(pc::Machine& machine, int64_t ticks);

  LiveHost& live_;
  uint32_t seed_;
  SoundRender sound_;
  DroppedSound dropped_;  // renders into sound_: read or set sound_ through dropped_.Finished()
  std::vector<LoggedKey> keys_;
  size_t next_replayed_ = 0;
  uint64_t calls_ = 0;
  std::optional<int64_t> replay_until_;
  std::optional<int64_t> jump_back_to_;  // the run stopped for a jump back
  std::vector<Chapter> scenes_;  // reached by any run so far, ascending
  ChapterFinder chapters_;       // this machine's
  std::optional<int64_t> seek_scene_after_;
  // A scene found by the replay: its events reach the live host from its
  // start, though the replay lands at the next hook.
  std::optional<int64_t> scene_found_at_;
  pc::Machine* machine_ = nullptr;
  pc::SoundSource* source_ = nullptr;
};

}  // namespace frontend
