// The window's sound output: an SDL audio device, 48 kHz stereo in blocks of
// about 20 ms, that plays the sound the demo's thread has rendered and queued
// for it, at the listener's volume. It counts the frames it has played of
// those queued: the heard sound, which the show's clock follows. Silence it
// plays because the queue ran dry (the program stalled) is not counted.
#pragma once

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

namespace window {

class AudioOut {
 public:
  AudioOut() = default;
  AudioOut(const AudioOut&) = delete;
  AudioOut& operator=(const AudioOut&) = delete;
  ~AudioOut() { Close(); }

  // Opens and starts the device; false (with one line on standard error)
  // when there is none, and the show runs silent. What the sound library
  // writes to standard error on the way is kept back when no device opens.
  bool Open();
  void Close();
  // Queues `frames` interleaved stereo frames to be played after those
  // queued before; what does not fit in the queue (two seconds) is dropped.
  void Queue(const float* samples, uint32_t frames);
  // The frames played of those queued; -1 while no device plays: none is
  // open, or an open one has asked for nothing for `standing` (a device that
  // stands) while it was not paused.
  int64_t Played(std::chrono::milliseconds standing) const;
  // The frame of those queued being heard now (negative before the first);
  // false while no device plays, as for Played. The device plays the block
  // it asked for last after the one it holds, frame by frame from its ask.
  bool HeardNow(std::chrono::milliseconds standing, int64_t& heard);
  // Frames of silence the device got for want of queued sound, once some was queued.
  int64_t StarvedFrames() const { return starved_.load(); }
  // Drops what is queued and not yet taken by the device; returns how many
  // frames that was.
  int64_t DropQueued();
  // A paused device asks for nothing, so the sound goes on where it stood.
  void SetPaused(bool paused);
  // The listener's volume 0..100 and mute; the machine's own sound is not
  // touched, and a muted device plays on (silence), so the clock stays on it.
  void SetVolume(int percent) { volume_percent_ = percent < 0 ? 0 : percent > 100 ? 100 : percent; }
  int volume() const { return volume_percent_; }
  void SetMuted(bool muted) { muted_ = muted; }
  bool muted() const { return muted_; }
  // The rate the sound is rendered at, the device's own once it is open.
  uint32_t rate_hz() const { return rate_hz_.load(); }

 private:
  static void Callback(void* self, Uint8* stream, int bytes);
  void Fill(float* out, uint32_t frames);
  static int64_t NowNs();

  // Set by the window's thread, read by the demo's.
  std::atomic<SDL_AudioDeviceID> device_{0};
  std::atomic<uint32_t> rate_hz_{48000};
  std::atomic<uint32_t> latency_frames_{0};
  std::atomic<int> volume_percent_{100};
  std::atomic<bool> muted_{false};
  std::atomic<bool> paused_{false};

  // The queue, between the demo's thread and the device's callback.
  std::mutex queue_mutex_;
  std::vector<float> ring_;  // interleaved stereo
  size_t head_ = 0;          // the next frame to play
  size_t queued_ = 0;        // frames
  bool fed_ = false;         // something was queued once

  int64_t last_taken_ = 0;   // frames of the queue the device took at its last ask

  std::atomic<int64_t> played_{0};
  std::atomic<int64_t> starved_{0};
  std::atomic<int64_t> last_ask_ns_{0};  // the device's last callback (or start, or resume)
};

}  // namespace window
