// Screenshots: where they go, what they are called, and the PNG itself
// through the writer the runner uses too, so both programs' pictures are alike.
#include "frontend/window/screenshot.h"

#include <sys/stat.h>

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

#include "frontend/common/png_file.h"

namespace window {

namespace {

bool IsFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat does not follow links, so a dangling symbolic link counts as a taken name as well.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// XDG_PICTURES_DIR="$HOME/Pictures" as xdg-user-dirs writes it: a quoted
// path, absolute or starting with $HOME.
std::string PicturesFromUserDirs() {
  const std::string home = Env("HOME");
  std::string config = Env("XDG_CONFIG_HOME");
  if (config.empty()) config = home.empty() ? "" : home + "/.config";
  if (config.empty()) return {};
  std::ifstream file(config + "/user-dirs.dirs");
  constexpr std::string_view kKey = "XDG_PICTURES_DIR=\"";
  for (std::string line; std::getline(file, line);) {
    // The prefix test comes first because back() needs a line that is not empty.
    if (!line.starts_with(kKey) || line.back() != '"') continue;
    std::string path = line.substr(kKey.size(), line.size() - kKey.size() - 1);
    // Puts the home folder in place of the 5 characters of "$HOME": with HOME as /home/me,
    // "$HOME/Pictures" becomes "/home/me/Pictures". The first matching line decides, even if its
    // path turns out not to be absolute.
    if (path.starts_with("$HOME")) path = home + path.substr(5);
    return path.starts_with("/") ? path : std::string();
  }
  return {};
}

}  // namespace

// The environment variable goes before the user-dirs file, and a candidate that is not an existing
// folder is passed over; the last resort is the current folder.
std::string PicturesFolder() {
  for (const std::string& folder : {Env("XDG_PICTURES_DIR"), PicturesFromUserDirs()})
    if (IsFolder(folder)) return folder;
  return ".";
}

std::optional<std::string> SaveScreenshot(const pc::Frame& frame, std::string& error) {
  if (frame.width <= 0 || frame.height <= 0) {
    error = "no picture on display yet";
    return std::nullopt;
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &local);
  const std::string base = PicturesFolder() + "/kvdemo-" + stamp;
  std::string path = base + ".png";
  // The stamp is only exact to the second, so further pictures within it get "-2", "-3" and so on.
  for (int n = 2; Exists(path); ++n) path = base + "-" + std::to_string(n) + ".png";
  frontend::OutputFile out;
  if (!out.Open(path, error) || !frontend::WritePng(out, frame, error)) return std::nullopt;
  return path;
}

// A picture already taken is still written: Work looks at pending_ before it gives up, and join
// waits for that.
ScreenshotWriter::~ScreenshotWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// Returns false, leaving the frame untaken, while an earlier one is being written. thread_ is used
// outside the lock, so offers have to come from one thread.
bool ScreenshotWriter::Offer(const pc::Frame& frame) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pending_) return false;
    frame_ = frame;
    pending_ = true;
  }
  // Started with the first offer, after pending_ is set, so the new thread finds its work even if
  // it misses the notify.
  if (!thread_.joinable()) thread_ = std::thread([this] { Work(); });
  cv_.notify_all();
  return true;
}

void ScreenshotWriter::Work() {
  pthread_setname_np(pthread_self(), "kvdemo-png");
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    cv_.wait(lock, [this] { return stop_ || pending_; });
    // Awake with nothing pending can only mean stop_.
    if (!pending_) return;
    // The frame stays put while it is written: no offer is taken meanwhile.
    lock.unlock();
    std::string error;
    if (const auto path = SaveScreenshot(frame_, error))
      std::fprintf(stderr, "kvdemo: screenshot saved to %s\n", path->c_str());
    else
      std::fprintf(stderr, "kvdemo: no screenshot: %s\n", error.c_str());
    // pending_ is cleared under the lock and only after the write, since from then on Offer may
    // overwrite frame_.
    lock.lock();
    pending_ = false;
  }
}

}  // namespace window
