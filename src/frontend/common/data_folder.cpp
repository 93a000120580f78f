// The data folder's lookup, the same for every native frontend.
#include "frontend/common/data_folder.h"

#include "kvdemo_data_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

// A folder holding any of the demo's data files is the demo's: one with some
// of them missing is still where the user put the demo, and the demo's own
// error stop for the missing file says more than a folder elsewhere would.
bool HoldsData(const std::string& folder) {
  if (folder.empty()) return false;
  for (std::string_view name : kvdemo::kDataFiles) {
    struct stat st {};
    if (::lstat((folder + "/" + std::string(name)).c_str(), &st) == 0) return true;
  }
  return false;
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
  // Named as the user would look for it: PREFIX/share/kvdemo, not PREFIX/bin/../share/kvdemo.
  if (char* real = ::realpath(chosen.c_str(), nullptr)) {
    chosen = real;
    std::free(real);
  }
  return chosen;
}

std::optional<std::string> FindDataFolder(const std::string& given, std::string_view program) {
  std::string error;
  auto folder = ResolveDataFolder(given, error);
  if (!folder) std::fprintf(stderr, "%.*s: %s\n", int(program.size()), program.data(), error.c_str());
  return folder;
}

namespace {

// The DOS codes a data file's use can end with, as the user would say them.
std::string Reason(std::string_view code) {
  if (code == "2") return "is missing";
  if (code == "3") return "is missing (no such folder on the way)";
  if (code == "5") return "cannot be read (access denied, or not a plain file)";
  if (code == "8") return "is too large to load";
  if (code == "11") return "is not a module the player can play";
  if (code == "30") return "cannot be read (read fault)";
  return "cannot be used (DOS error " + std::string(code) + ")";
}

// The event's word at `index` (0 the first), empty past its end.
std::string_view Word(std::string_view event, int index) {
  for (int i = 0; i < index; ++i) {
    const size_t space = event.find(' ');
    if (space == std::string_view::npos) return {};
    event.remove_prefix(space + 1);
  }
  return event.substr(0, event.find(' '));
}

}  // namespace

std::optional<std::string> DataFileWatch::Note(std::string_view event, int open_files) {
  const std::string_view kind = Word(event, 0);
  if (kind == "open") {
    last_opened_ = Word(event, 1);
    return std::nullopt;
  }
  if (kind == "open-failed") {
    last_refused_ = Word(event, 1);
    return "data file " + last_refused_ + " in " + folder_ + " " + Reason(Word(event, 2));
  }
  if (kind == "player" && Word(event, 1) == "load") {
    const std::string_view name = Word(event, 2), code = Word(event, 3);
    // A file that did not open has been told of already.
    if (code == "OK" || name == last_refused_) return std::nullopt;
    return "data file " + std::string(name) + " in " + folder_ + " " + Reason(code);
  }
  if (kind == "exit" && Word(event, 1) != "0" && open_files > 0 && !last_opened_.empty())
    return "run-time error " + std::string(Word(event, 1)) + " while reading data file " + last_opened_ + " in " +
           folder_;
  return std::nullopt;
}

}  // namespace frontend
