// The data folder's lookup, the same for every native frontend.
#include "frontend/common/data_folder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#ifndef KV_INSTALLED_DATA_DIR
#define KV_INSTALLED_DATA_DIR "/usr/share/kvdemo"
#endif
#ifndef KV_DATA_DIR_FROM_BIN
#define KV_DATA_DIR_FROM_BIN "../share/kvdemo"
#endif

namespace frontend {

namespace {

bool HoldsData(const std::string& folder) {
  struct stat st {};
  return !folder.empty() && ::stat((folder + "/" + kDataMarkerFile).c_str(), &st) == 0;
}

// A folder that exists and can be listed and read; `error` says why not.
bool Readable(const std::string& folder, std::string& error) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    error = "data folder " + folder + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    error = "data folder " + folder + ": not a folder";
    return false;
  }
  DIR* dir = ::opendir(folder.c_str());
  if (!dir || ::access(folder.c_str(), R_OK | X_OK) != 0) {
    error = "data folder " + folder + ": " + std::strerror(errno ? errno : EACCES);
    if (dir) ::closedir(dir);
    return false;
  }
  ::closedir(dir);
  return true;
}

}  // namespace

std::string ProgramFolder() {
  std::vector<char> buffer(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return {};
  std::string path(buffer.data(), size_t(n));
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

std::optional<std::string> ResolveDataFolder(const std::string& given, std::string& error) {
  std::string chosen = given;
  if (chosen.empty()) {
    const std::string program = ProgramFolder();
    const std::string beside_prefix = program.empty() ? std::string() : program + "/" + KV_DATA_DIR_FROM_BIN;
    if (HoldsData(program))
      chosen = program;
    else if (HoldsData(beside_prefix))
      chosen = beside_prefix;
    else
      chosen = KV_INSTALLED_DATA_DIR;
  }
  if (!Readable(chosen, error)) return std::nullopt;
  return chosen;
}

}  // namespace frontend
