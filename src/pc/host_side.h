// The machine's side for the player and the frontends, beyond the demo's
// pc.h: sources of sound the machine's sound output pulls from, and the run's
// timeline. No demo file includes this.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>


namespace pc {

// A source of sound that the machine's sound output pulls from: the module
// player attaches one while it plays. Render may be called on another thread.
//
// The source's first frame plays at the virtual time it was attached, and
// each further frame 1 / rate later, so that whatever the program writes
// takes effect at the sample of its own time. An output that asks for sound
// the program has not reached yet (a sound device renders a block ahead) hears
// the source that much later; one that falls more than a block behind the
// program catches up.
class SoundSource {
 public:
  virtual ~SoundSource() = default;
  // Adds `frames` stereo frames at `rate_hz` into `out` (interleaved L, R).
  virtual void Render(float* out, uint32_t frames, uint32_t rate_hz) = 0;
  // The program's thread is at virtual time `ticks`: called at the attach and
  // the detach, at every frame, wait and key test.
  virtual void OnProgramTime(int64_t /*ticks*/) {}
  // The program stored the watched word at virtual time `ticks` (StoreWord),
  // so that a value it wrote for the source is known with its time.
  virtual void OnWatchedWordStored(int64_t ticks) { OnProgramTime(ticks); }
  // The one 16-bit word of the program's memory that the source reads while
  // it plays (the player's volume), or nullptr; asked once, at the attach.
  virtual const uint8_t* WatchedWord() const { return nullptr; }
  // Whether the sound rendered so far reaches the program's present time.
  virtual bool CaughtUp() const { return true; }
  // Whether RenderBehind may stand in for Render on a thread that runs
  // behind the program (sound that is rendered and dropped while the program
  // goes on).
  virtual bool CanRenderBehind() const { return false; }
  // Renders as Render would have with the program's thread at virtual time
  // `program_ticks` (where it stood when this render was asked for), though
  // the program has gone on since; what it noted for the source after that
  // time must make no difference to these frames.
  virtual void RenderBehind(float* out, uint32_t frames, uint32_t rate_hz, int64_t /*program_ticks*/) {
    Render(out, frames, rate_hz);
  }
  // Hands over the timeline events the source noted while rendering, oldest
  // first, each with the virtual time it belongs to; called on the program's
  // thread after a render.
  virtual void DrainEvents(const std::function<void(int64_t ticks, std::string_view event)>& /*emit*/) {}
};
void AttachSoundSource(SoundSource* source);  // nullptr detaches
// One line of the run's timeline, e.g. "player start".
void Timeline(std::string_view event);

}  // namespace pc
