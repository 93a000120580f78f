// The sound a jump's replay renders and drops. Each sample of the song
// depends on all before it, so the replay renders all of it; the machine's
// replay needs only the source as it stands at the landing, so the render may
// run beside the replay on a thread of its own, a few hooks behind it, and
// catch up where the source is let go or handed on.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "pc/host_side.h"

namespace frontend {

class SoundRender;

// Where a replay renders the sound it drops.
enum class DroppedSoundThread {
  kProgram,  // on the program's thread, at each of its hooks
  kOwn,      // on a thread of its own, for sources that can render behind the program
};

class DroppedSound {
 public:
  DroppedSound(SoundRender& render, DroppedSoundThread thread) : render_(render), thread_(thread) {}
  ~DroppedSound();
  DroppedSound(const DroppedSound&) = delete;
  DroppedSound& operator=(const DroppedSound&) = delete;

  // On the program's thread at virtual time `ticks`, the source told of it:
  // renders `source` (or silence) from the render's last sample up to
  // `ticks` and drops it, and with `drain` the events the source noted.
  // On the render's own thread this only asks for it; a source that cannot
  // render behind the program is rendered here, after what was asked before.
  void RenderTo(pc::SoundSource* source, int64_t ticks, bool drain);
  // The render, once everything asked for is done: before a source goes,
  // before the landing hands it on, before the position is read or set.
  SoundRender& Finished();

 private:
  struct Ask {
    pc::SoundSource* source;
    int64_t ticks;
    bool drain;
  };
  void Do(const Ask& ask, bool behind);
  void Work();

  SoundRender& render_;
  const DroppedSoundThread thread_;
  std::mutex mutex_;
  std::condition_variable asked_, done_;
  std::vector<Ask> asks_;  // not yet taken by the render's thread
  bool busy_ = false;      // the render's thread is doing what it took
  bool quit_ = false;
  std::thread worker_;  // started at the first ask
};

}  // namespace frontend
