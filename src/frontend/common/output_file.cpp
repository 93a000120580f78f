// Outputs written as nameless files and linked into place when complete, or
// under a hidden name and renamed where nameless files cannot be made.
#include "frontend/common/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <utility>

namespace frontend {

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
// stream is a regular file (linking over them would miss the open stream).
bool StreamPath(const std::string& path) {
  return path.starts_with("/dev/std") || path.starts_with("/dev/fd/") || path.starts_with("/proc/");
}

mode_t FileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

size_t NameLimit(const std::string& folder) {
  const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? size_t(limit) : NAME_MAX;
}

// A hidden name beside `target` with `tag` and a unique ending, within the
// folder's limit on a name's length: the base is shortened when it must be.
std::string HiddenName(const std::string& target, const char* tag) {
  const std::string folder = Folder(target);
  std::string base = BaseName(target);
  const std::string suffix = std::string(".") + tag + "-XXXXXX";
  const size_t limit = NameLimit(folder);
  if (1 + base.size() + suffix.size() > limit) base.resize(limit > 1 + suffix.size() ? limit - 1 - suffix.size() : 0);
  return (folder == "/" ? "" : folder) + "/." + base + suffix;
}

// The hidden names in use, for a handler that removes them at once: slots of
// fixed buffers, each marked taken while its name is there.
constexpr int kHiddenSlots = 64;
char g_hidden_names[kHiddenSlots][PATH_MAX];
std::atomic<bool> g_hidden_taken[kHiddenSlots];

void RememberHidden(const std::string& name) {
  if (name.size() >= PATH_MAX) return;
  for (int i = 0; i < kHiddenSlots; ++i) {
    bool expected = false;
    if (g_hidden_taken[i].load() || !g_hidden_taken[i].compare_exchange_strong(expected, true)) continue;
    std::memcpy(g_hidden_names[i], name.c_str(), name.size() + 1);
    return;
  }
}

void ForgetHidden(const std::string& name) {
  for (int i = 0; i < kHiddenSlots; ++i)
    if (g_hidden_taken[i].load() && name == g_hidden_names[i]) {
      g_hidden_names[i][0] = '\0';
      g_hidden_taken[i].store(false);
    }
}

// Links the nameless file `fd` under `name`; errno set when it cannot.
bool LinkNameless(int fd, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno != ENOENT || ::access("/proc/self/fd", F_OK) == 0) return false;
  // Without /proc only a privileged process may link a descriptor.
  return ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
}

}  // namespace

void RemoveHiddenOutputs() {
  for (int i = 0; i < kHiddenSlots; ++i)
    if (g_hidden_taken[i].load() && g_hidden_names[i][0]) ::unlink(g_hidden_names[i]);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      write_path_(std::move(other.write_path_)),
      hidden_(std::move(other.hidden_)),
      stream_(std::exchange(other.stream_, nullptr)),
      nameless_fd_(std::exchange(other.nameless_fd_, -1)),
      waiting_flags_(std::exchange(other.waiting_flags_, -1)),
      direct_(other.direct_),
      seekable_(other.seekable_) {
  other.write_path_.clear();
  other.hidden_.clear();
}

std::string OutputFile::WriteError(int error_number) const {
  return "cannot write " + path_ + ": " + std::strerror(error_number);
}

bool OutputFile::CanOpen(const std::string& path, std::string& error) {
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  // A pipe or device is opened when it is written: opening a FIFO waits for its reader.
  if (path == "-" || StreamPath(path) || (exists && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) return true;
  OutputFile probe;
  return probe.Open(path, error);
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
    } else if (BaseName(target_).size() > NameLimit(Folder(target_))) {
      errno = ENAMETOOLONG;
    } else if (!OpenNameless(error)) {
      if (!error.empty()) return false;
      if (!OpenHidden()) errno = errno ? errno : EIO;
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

// False with `error` empty when the folder's file system has no nameless files.
bool OutputFile::OpenNameless(std::string& error) {
  const int fd = ::open(Folder(target_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return false;
    error = WriteError(errno);
    return false;
  }
  const int stream_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (stream_fd >= 0) stream_ = ::fdopen(stream_fd, "wb");
  if (!stream_) {
    error = WriteError(errno);
    if (stream_fd >= 0) ::close(stream_fd);
    ::close(fd);
    return false;
  }
  nameless_fd_ = fd;
  write_path_ = "/proc/self/fd/" + std::to_string(fd);
  return true;
}

bool OutputFile::OpenHidden() {
  std::string hidden = HiddenName(target_, "part");
  const int fd = ::mkstemp(hidden.data());
  if (fd < 0) return false;
  ::fchmod(fd, FileMode());
  RememberHidden(hidden);
  hidden_ = write_path_ = hidden;
  stream_ = ::fdopen(fd, "wb");
  if (!stream_) ::close(fd);
  return stream_ != nullptr;
}

void OutputFile::RestoreFlags() {
  if (stream_ && waiting_flags_ >= 0) ::fcntl(fileno(stream_), F_SETFL, waiting_flags_);
  waiting_flags_ = -1;
}

void OutputFile::CloseStream() {
  RestoreFlags();
  if (stream_ && stream_ != stdout) std::fclose(stream_);
  stream_ = nullptr;
}

void OutputFile::StopWaiting() {
  if (!stream_ || !direct_ || waiting_flags_ >= 0) return;
  const int fd = fileno(stream_);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) return;
  // The pipe's other holders (a shell, the rest of a pipeline) get its flags back at Finish.
  waiting_flags_ = ::fcntl(fd, F_GETFL);
  if (waiting_flags_ >= 0) ::fcntl(fd, F_SETFL, waiting_flags_ | O_NONBLOCK);
}

bool OutputFile::Finish(std::string& error) {
  if (!IsOpen()) return true;
  int failure = 0;
  if (stream_) {
    if (std::fflush(stream_) != 0 || std::ferror(stream_)) failure = errno ? errno : EIO;
    RestoreFlags();
    if (stream_ != stdout && std::fclose(stream_) != 0 && !failure) failure = errno ? errno : EIO;
    stream_ = nullptr;
  }
  if (!failure && nameless_fd_ >= 0 && !LinkNameless(nameless_fd_, target_)) {
    failure = errno;
    if (failure == EEXIST) {
      // Replaces the file there in one step: linked under a hidden name, renamed over it.
      failure = 0;
      std::string temporary;
      for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = HiddenName(target_, "new");
        const long tag = long(::getpid()) * 7919 + attempt * 104729 + long(std::time(nullptr));
        for (size_t i = temporary.size() - 6, n = 0; i < temporary.size(); ++i, ++n)
          temporary[i] = "abcdefghijklmnopqrstuvwxyz0123456789"[(tag >> (5 * n)) % 36];
        if (LinkNameless(nameless_fd_, temporary)) break;
        failure = errno;
        temporary.clear();
        if (failure != EEXIST) break;
      }
      if (!temporary.empty()) {
        failure = 0;
        if (std::rename(temporary.c_str(), target_.c_str()) != 0) {
          failure = errno;
          ::unlink(temporary.c_str());
        }
      }
    }
  }
  if (!failure && !hidden_.empty() && std::rename(hidden_.c_str(), target_.c_str()) != 0) failure = errno;
  if (failure) {
    error = WriteError(failure);
    Abandon();
    return false;
  }
  if (!hidden_.empty()) ForgetHidden(hidden_);
  hidden_.clear();
  if (nameless_fd_ >= 0) ::close(nameless_fd_);
  nameless_fd_ = -1;
  write_path_.clear();
  return true;
}

void OutputFile::Abandon() {
  CloseStream();
  if (!hidden_.empty()) {
    ::unlink(hidden_.c_str());
    ForgetHidden(hidden_);
    hidden_.clear();
  }
  if (nameless_fd_ >= 0) ::close(nameless_fd_);
  nameless_fd_ = -1;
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

}  // namespace frontend
