// Where the demo's data files are: the folder the virtual PC starts in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace frontend {

// The demo's data folder, in this order: `given` (from --data) when not
// empty; else the folder holding the running program when it holds any of
// the demo's data files (a build tree's build/demo, even with some of them
// missing); else the installed data folder beside the program's prefix
// (PREFIX/bin/../share/kvdemo), recognised the same way; else the data folder
// the build was configured to install to. nullopt, with `error` set to one
// line, when the folder chosen does not exist or cannot be read.
std::optional<std::string> ResolveDataFolder(const std::string& given, std::string& error);

// The status of a run refused for want of its data folder (sysexits' EX_NOINPUT).
inline constexpr int kStatusNoData = 66;

// ResolveDataFolder for `program`: without a folder, the line saying why goes
// to standard error as "PROGRAM: LINE", and the run ends with kStatusNoData.
std::optional<std::string> FindDataFolder(const std::string& given, std::string_view program);

// The folder holding the running program, empty when it cannot be told.
std::string ProgramFolder();

// Watches the machine's timeline for data files that could not be used and
// words each for the user, naming the file and the folder: the demo itself
// either stops with a run-time error that names only its own procedure, or
// goes on without the file in silence.
class DataFileWatch {
 public:
  explicit DataFileWatch(std::string folder) : folder_(std::move(folder)) {}
  // One timeline event; `open_files` is how many files the PC holds open
  // after it. Returns the line to tell, without the program's name.
  std::optional<std::string> Note(std::string_view event, int open_files);

 private:
  std::string folder_;
  std::string last_opened_;
  std::string last_refused_;
};

}  // namespace frontend
