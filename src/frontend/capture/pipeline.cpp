// The film's pipeline: a ring of jobs under one mutex. The program's thread
// fills the slot after the newest, workers claim the oldest job still to be
// scaled, the sound thread takes each job in turn, and the encoding thread
// takes the oldest job once both are done with it, so the encoder sees the
// jobs in the order they came. Job n is in slot n modulo the ring's size.
#include "frontend/capture/pipeline.h"

#include <new>

extern "C" {
#include <libavcodec/packet.h>
}

#include <utility>

namespace capture {

namespace {

// A step on a thread of the pipeline, with an allocation that fails as its error.
template <class Step>
bool Guarded(Step&& step, std::string& error) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    error = "out of memory";
    return false;
  }
}

}  // namespace

FilmPipeline::FilmPipeline(std::vector<AVFrame*> pictures, int workers, Scale scale, Encode sound, Encode encode)
    : scale_(std::move(scale)), sound_(std::move(sound)), encode_(std::move(encode)), ring_(pictures.size()) {
  for (size_t i = 0; i < ring_.size(); ++i) ring_[i].job.picture = pictures[i];
  try {
    for (int i = 0; i < workers; ++i) workers_.emplace_back([this, i] { RunWorker(i); });
    sounder_ = std::thread([this] { RunSound(); });
    encoder_ = std::thread([this] { RunEncoder(); });
  } catch (...) {
    // A thread that could not be made (no memory for its stack): the ones
    // running end before the error goes on.
    Fail("out of memory for the film's threads");
    Finish();
    throw;
  }
}

FilmPipeline::~FilmPipeline() {
  Finish();
  // Sound encoded for jobs that a failure left unwritten.
  for (Slot& slot : ring_)
    for (AVPacket*& packet : slot.job.sound_packets) av_packet_free(&packet);
}

bool FilmPipeline::Push(const std::function<void(FilmJob&)>& fill) {
  std::unique_lock lock(mutex_);
  space_.wait(lock, [&] { return failed_ || count_ < ring_.size(); });
  if (failed_ || finishing_) return false;
  Slot& slot = ring_[(head_ + count_) % ring_.size()];
  // The slot is free: no other thread touches it until its stage changes.
  lock.unlock();
  fill(slot.job);
  lock.lock();
  slot.stage = slot.job.has_frame && slot.job.changed ? Stage::kToScale : Stage::kReady;
  slot.sound_done = false;
  ++count_;
  ++pushed_;
  if (slot.stage == Stage::kToScale) work_.notify_one();
  sound_work_.notify_one();
  return true;
}

bool FilmPipeline::Finish() {
  {
    std::lock_guard lock(mutex_);
    finishing_ = true;
  }
  work_.notify_all();
  sound_work_.notify_all();
  ready_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
  if (sounder_.joinable()) sounder_.join();
  if (encoder_.joinable()) encoder_.join();
  std::lock_guard lock(mutex_);
  return !failed_;
}

std::string FilmPipeline::Error() {
  std::lock_guard lock(mutex_);
  return error_;
}

void FilmPipeline::Fail(const std::string& message) {
  {
    std::lock_guard lock(mutex_);
    if (!failed_) error_ = message;
    failed_ = true;
  }
  space_.notify_all();
  work_.notify_all();
  sound_work_.notify_all();
  ready_.notify_all();
}

void FilmPipeline::RunWorker(int worker) {
  std::unique_lock lock(mutex_);
  for (;;) {
    Slot* claimed = nullptr;
    work_.wait(lock, [&] {
      for (size_t i = 0; i < count_ && !claimed; ++i) {
        Slot& slot = ring_[(head_ + i) % ring_.size()];
        if (slot.stage == Stage::kToScale) claimed = &slot;
      }
      return failed_ || claimed || finishing_;
    });
    if (failed_ || !claimed) return;
    claimed->stage = Stage::kScaling;
    lock.unlock();
    std::string error;
    const bool ok = Guarded([&] { return scale_(claimed->job, worker, error); }, error);
    if (!ok) {
      Fail(error);
      return;
    }
    lock.lock();
    claimed->stage = Stage::kReady;
    ready_.notify_one();
  }
}

void FilmPipeline::RunSound() {
  std::unique_lock lock(mutex_);
  for (;;) {
    sound_work_.wait(lock, [&] { return failed_ || sounded_ < pushed_ || finishing_; });
    if (failed_ || sounded_ == pushed_) return;
    Slot& slot = ring_[sounded_ % ring_.size()];
    lock.unlock();
    std::string error;
    if (!Guarded([&] { return sound_(slot.job, error); }, error)) {
      Fail(error);
      return;
    }
    lock.lock();
    slot.sound_done = true;
    ++sounded_;
    ready_.notify_one();
  }
}

void FilmPipeline::RunEncoder() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ready_.wait(lock, [&] {
      return failed_ || (count_ > 0 && ring_[head_].stage == Stage::kReady && ring_[head_].sound_done) ||
             (finishing_ && count_ == 0);
    });
    if (failed_ || count_ == 0) return;
    Slot& slot = ring_[head_];
    lock.unlock();
    std::string error;
    if (!Guarded([&] { return encode_(slot.job, error); }, error)) {
      Fail(error);
      return;
    }
    lock.lock();
    slot.stage = Stage::kFree;
    head_ = (head_ + 1) % ring_.size();
    --count_;
    space_.notify_one();
  }
}

}  // namespace capture
