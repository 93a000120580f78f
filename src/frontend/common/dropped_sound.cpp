/*
 * Renders and drops sound, either at once on the caller's thread or through a queue emptied by one
 * worker. The mutex guards the queue and flags, not render_: callers reach that through
 * Finished(), which waits the worker out.
 */
#include "frontend/common/dropped_sound.h"

#if defined(__linux__)
#include <pthread.h>
#endif

#include "frontend/common/jump.h"

namespace frontend {

DroppedSound::~DroppedSound() {
  if (!worker_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  asked_.notify_one();
  worker_.join();
}

void DroppedSound::RenderTo(pc::SoundSource* source, int64_t ticks, bool drain) {
  if (thread_ == DroppedSoundThread::kProgram || (source && !source->CanRenderBehind())) {
    Do({source, ticks, drain}, false);  // Finished() ran what was asked before
    return;
  }
  if (!worker_.joinable()) worker_ = std::thread([this] { Work(); });
  {
    std::lock_guard lock(mutex_);
    asks_.push_back({source, ticks, drain});
  }
  asked_.notify_one();
}

SoundRender& DroppedSound::Finished() {
  if (worker_.joinable()) {
    std::unique_lock lock(mutex_);
    // An empty queue is not enough: Work() empties it before rendering, so busy_ covers the batch
    // in hand.
    done_.wait(lock, [this] { return asks_.empty() && !busy_; });
  }
  return render_;
}

void DroppedSound::Do(const Ask& ask, bool behind) {
  if (behind) {
    render_.RenderBehindTo(ask.source, ask.ticks);
  } else {
    Finished().RenderTo(ask.source, ask.ticks, nullptr);
  }
  if (ask.drain && ask.source) ask.source->DrainEvents([](int64_t, std::string_view) {});
}

void DroppedSound::Work() {
#if defined(__linux__)
  pthread_setname_np(pthread_self(), "kvdemo-replay");
#endif
  std::vector<Ask> taken;
  std::unique_lock lock(mutex_);
  for (;;) {
    asked_.wait(lock, [this] { return quit_ || !asks_.empty(); });
    // Asks still queued at quit are rendered first, so their sources must outlive the destructor's
    // join.
    if (asks_.empty()) return;  // quit, with nothing left to do
    taken.swap(asks_);
    busy_ = true;
    lock.unlock();
    for (const Ask& ask : taken) Do(ask, true);
    taken.clear();
    lock.lock();
    busy_ = false;
    // Asks queued during the batch keep waiters asleep for another round.
    if (asks_.empty()) done_.notify_all();
  }
}

}  // namespace frontend
