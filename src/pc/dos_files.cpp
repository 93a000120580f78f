// DOS-style files over the host's file system: open for reading, read up to n
// bytes, size, seek and close, each answering with a DOS error code.
// Names are taken relative to the PC's current directory, as DOS does; the
// host sets that directory (the demo's data folder), the process's own by
// default.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "pc/machine.h"

namespace pc {

namespace {

uint16_t DosCodeFor(int error) {
  switch (error) {
    case ENOENT: return dos::kFileNotFound;
    case ENOTDIR: return dos::kPathNotFound;
    case EMFILE:
    case ENFILE: return dos::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR: return dos::kAccessDenied;
    case EBADF: return dos::kInvalidHandle;
    default: return dos::kReadFault;
  }
}

// DOS tells a missing file (2) from a missing directory on the way to it (3);
// the host's open says ENOENT for both.
uint16_t DosCodeForMissing(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return dos::kFileNotFound;
  struct stat st {};
  const std::string dir = path.substr(0, slash);
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? dos::kFileNotFound : dos::kPathNotFound;
}

}  // namespace

std::string Machine::HostPath(std::string_view name) const {
  if (current_directory_.empty() || name.empty() || name.front() == '/') return std::string(name);
  return current_directory_ + "/" + std::string(name);
}

// Notes the refused open in the timeline and gives its DOS code.
uint16_t Machine::OpenFailed(const std::string& name, uint16_t code) {
  Timeline("open-failed " + name + " " + std::to_string(code));
  return code;
}

uint16_t Machine::FileOpen(std::string_view name, File& file) {
  if (OpenMemoryFile(name, file)) return 0;
  const std::string path(name);
  if (path.empty()) return OpenFailed(path, dos::kFileNotFound);
  const std::string host_path = HostPath(name);
  // Opened without waiting: a pipe with no writer would block the open itself.
  // A socket cannot be opened at all (ENXIO).
  const int fd = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    struct stat st {};
    if (error == ENOENT) return OpenFailed(path, DosCodeForMissing(host_path));
    if (error == ENXIO && ::stat(host_path.c_str(), &st) == 0) return OpenFailed(path, dos::kAccessDenied);
    return OpenFailed(path, DosCodeFor(error));
  }
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // DOS opens only files: a directory, device, pipe or socket is refused. A
  // file is read with the ordinary blocking reads.
  if (!regular || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return OpenFailed(path, dos::kAccessDenied);
  }
  file.handle = fd;
  file.name = path;
  open_files_[fd] = path;
  Timeline("open " + path);
  return 0;
}

uint16_t Machine::FileRead(File& file, void* buffer, uint32_t count, uint32_t& bytes_read) {
  if (IsMemoryHandle(file.handle)) return ReadMemoryFile(file, buffer, count, bytes_read);
  bytes_read = 0;
  if (!open_files_.count(file.handle)) return dos::kInvalidHandle;
  auto* out = static_cast<uint8_t*>(buffer);
  while (bytes_read < count) {
    const ssize_t n = ::read(file.handle, out + bytes_read, count - bytes_read);
    if (n < 0) {
      if (errno == EINTR) continue;
      return DosCodeFor(errno);
    }
    if (n == 0) break;
    bytes_read += uint32_t(n);
  }
  return 0;
}

uint16_t Machine::FileSize(File& file, uint32_t& size) {
  if (IsMemoryHandle(file.handle)) return MemoryFileSize(file, size);
  size = 0;
  if (!open_files_.count(file.handle)) return dos::kInvalidHandle;
  struct stat st {};
  if (::fstat(file.handle, &st) != 0) return DosCodeFor(errno);
  size = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : uint32_t(st.st_size);
  return 0;
}

uint16_t Machine::FileSeek(File& file, uint32_t position) {
  if (IsMemoryHandle(file.handle)) return SeekMemoryFile(file, position);
  if (!open_files_.count(file.handle)) return dos::kInvalidHandle;
  if (::lseek(file.handle, off_t(position), SEEK_SET) < 0) return DosCodeFor(errno);
  return 0;
}

uint16_t Machine::FileClose(File& file) {
  if (IsMemoryHandle(file.handle)) return CloseMemoryFile(file);
  auto it = open_files_.find(file.handle);
  if (it == open_files_.end()) return dos::kInvalidHandle;
  open_files_.erase(it);
  const int rc = ::close(file.handle);
  file.handle = -1;
  return rc == 0 ? 0 : DosCodeFor(errno);
}

}  // namespace pc
