// F12: the VGA frame on display as a PNG at its own size (320x200 or
// 720x400), in the user's pictures folder.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "pc/machine.h"

namespace window {

// XDG_PICTURES_DIR (from the environment, else from the user's
// user-dirs.dirs) when it is a folder, else the current folder.
std::string PicturesFolder();

// Writes `frame` to PicturesFolder()/kvdemo-DATE-TIME.png (a number added
// when that name is taken); the path written, or nullopt with `error` set.
std::optional<std::string> SaveScreenshot(const pc::Frame& frame, std::string& error);

// Screenshots written on a thread of their own, one at a time, each told in
// one line on standard error: the window's thread only hands a frame over.
class ScreenshotWriter {
 public:
  ScreenshotWriter() = default;
  ScreenshotWriter(const ScreenshotWriter&) = delete;
  ScreenshotWriter& operator=(const ScreenshotWriter&) = delete;
  // Finishes the picture being written.
  ~ScreenshotWriter();
  // Takes a copy of `frame` to write; false (and nothing taken) while the
  // one before is still being written.
  bool Offer(const pc::Frame& frame);

 private:
  void Work();

  std::mutex mutex_;
  std::condition_variable cv_;
  pc::Frame frame_;
  bool pending_ = false;  // frame_ is waiting or being written
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace window
