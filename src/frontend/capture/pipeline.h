// The film's pipeline: the program's thread hands in each frame with the
// sound played since the frame before, worker threads scale the changed
// frames side by side, one thread encodes the sound of each job in order
// beside them, and one thread encodes the frames and writes both strictly in
// order. A
// bounded ring of jobs keeps memory flat and holds the program back when the
// encoder lags.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
struct AVFrame;
struct AVPacket;
}

namespace capture {

struct FilmJob {
  std::vector<float> sound;  // interleaved stereo samples played before the frame
  bool has_frame = false;    // the last job of a film may carry sound only
  bool changed = false;      // false: the picture of the frame before, again
  uint64_t number = 0;
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;    // the frame when changed
  AVFrame* picture = nullptr;  // the scaled frame, made by a worker when changed
  std::vector<AVPacket*> sound_packets;  // the sound encoded, to be written before the frame
};

class FilmPipeline {
 public:
  // Turns a changed job's rgb into its picture on worker `worker`.
  using Scale = std::function<bool(FilmJob& job, int worker, std::string& error)>;
  // Encodes one job's sound or the rest of it, in the order handed in, on
  // the sound thread or the encoding thread.
  using Encode = std::function<bool(FilmJob& job, std::string& error)>;

  // `pictures` are the jobs' picture frames, one per slot of the ring. A job
  // reaches `encode` once `sound` and (when changed) `scale` are done with it.
  FilmPipeline(std::vector<AVFrame*> pictures, int workers, Scale scale, Encode sound, Encode encode);
  ~FilmPipeline();
  FilmPipeline(const FilmPipeline&) = delete;
  FilmPipeline& operator=(const FilmPipeline&) = delete;

  // Waits for a free job, lets `fill` fill it on the calling thread and hands
  // it on. False (at once, without filling) once any stage has failed.
  bool Push(const std::function<void(FilmJob&)>& fill);
  // Encodes every job handed in and stops the threads; false if a stage failed.
  bool Finish();
  // The first failure's message; empty while all goes well.
  std::string Error();

 private:
  enum class Stage { kFree, kToScale, kScaling, kReady };
  struct Slot {
    FilmJob job;
    Stage stage = Stage::kFree;
    bool sound_done = false;
  };

  void RunWorker(int worker);
  void RunSound();
  void RunEncoder();
  void Fail(const std::string& message);

  Scale scale_;
  Encode sound_, encode_;
  std::mutex mutex_;
  std::condition_variable space_, work_, sound_work_, ready_;
  std::vector<Slot> ring_;
  size_t head_ = 0, count_ = 0;  // the oldest job not yet encoded and the number in the ring
  uint64_t pushed_ = 0, sounded_ = 0;  // jobs handed in and jobs whose sound is encoded
  bool finishing_ = false, failed_ = false;
  std::string error_;
  std::vector<std::thread> workers_;
  std::thread sounder_, encoder_;
};

}  // namespace capture
