// Outputs written under a hidden name and renamed into place when complete.
#include "frontend/capture/outputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

namespace capture {

namespace {

std::string Folder(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Names of the process's own streams: written as they are, even when the
// stream is a regular file (renaming onto them would miss the open stream).
bool StreamPath(const std::string& path) {
  return path.starts_with("/dev/std") || path.starts_with("/dev/fd/") || path.starts_with("/proc/");
}

mode_t FileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      write_path_(std::move(other.write_path_)),
      stream_(std::exchange(other.stream_, nullptr)),
      direct_(other.direct_),
      seekable_(other.seekable_) {
  other.write_path_.clear();
}

std::string OutputFile::WriteError(int error_number) const {
  return "cannot write " + path_ + ": " + std::strerror(error_number);
}

bool OutputFile::Open(const std::string& path, std::string& error) {
  path_ = path;
  target_ = path;
  if (path == "-") {
    stream_ = stdout;
    direct_ = true;
    write_path_ = "/dev/stdout";
  } else {
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
      error = "cannot write " + path + ": it is a folder";
      return false;
    }
    direct_ = StreamPath(path) || (exists && !S_ISREG(st.st_mode));
    if (!direct_ && exists) {
      // A link is followed: the finished file replaces its target, not the link.
      char resolved[PATH_MAX];
      if (::realpath(path.c_str(), resolved)) target_ = resolved;
    }
    if (direct_) {
      write_path_ = path;
      stream_ = std::fopen(path.c_str(), "wb");
    } else {
      std::string hidden = Folder(target_) + "/." + BaseName(target_) + ".part-XXXXXX";
      const int fd = ::mkstemp(hidden.data());
      if (fd >= 0) {
        ::fchmod(fd, FileMode());
        write_path_ = hidden;
        stream_ = ::fdopen(fd, "wb");
        if (!stream_) ::close(fd);
      }
    }
    if (!stream_) {
      error = WriteError(errno);
      Abandon();
      return false;
    }
  }
  seekable_ = ::lseek(fileno(stream_), 0, SEEK_CUR) >= 0;
  return true;
}

void OutputFile::CloseStream() {
  if (stream_ && stream_ != stdout) std::fclose(stream_);
  stream_ = nullptr;
}

bool OutputFile::Finish(std::string& error) {
  if (!IsOpen()) return true;
  int failure = 0;
  if (stream_) {
    if (std::fflush(stream_) != 0 || std::ferror(stream_)) failure = errno ? errno : EIO;
    if (stream_ != stdout && std::fclose(stream_) != 0 && !failure) failure = errno ? errno : EIO;
    stream_ = nullptr;
  }
  if (!failure && !direct_ && std::rename(write_path_.c_str(), target_.c_str()) != 0) failure = errno;
  if (failure) {
    error = WriteError(failure);
    Abandon();
    return false;
  }
  write_path_.clear();
  return true;
}

void OutputFile::Abandon() {
  CloseStream();
  if (!direct_ && !write_path_.empty()) ::unlink(write_path_.c_str());
  write_path_.clear();
}

bool DistinctOutputs(const std::vector<std::string>& paths, std::string& error) {
  std::set<std::pair<dev_t, ino_t>> files;
  std::set<std::string> names;
  for (const std::string& path : paths) {
    if (path == "/dev/null") continue;
    const std::string name = path == "-" ? "/dev/stdout" : path;
    struct stat st {};
    bool clash = false;
    if (::stat(name.c_str(), &st) == 0) {
      clash = !files.insert({st.st_dev, st.st_ino}).second;
    } else {
      // Not there yet: the same folder and name is the same file.
      char folder[PATH_MAX];
      const std::string key = ::realpath(Folder(name).c_str(), folder) ? std::string(folder) + "/" + BaseName(name)
                                                                         : name;
      clash = !names.insert(key).second;
    }
    if (clash) {
      error = "two outputs would write the same file " + path;
      return false;
    }
  }
  return true;
}

}  // namespace capture
