// Where the demo's data files are: the folder the virtual PC starts in.
#pragma once

#include <optional>
#include <string>

namespace frontend {

// One file every data folder holds, used to recognise one.
inline constexpr const char* kDataMarkerFile = "goldplay.ovl";

// The demo's data folder, in this order: `given` (from --data) when not
// empty; else the folder holding the running program when the data files are
// there (a build tree's build/demo); else the installed data folder beside
// the program's prefix (PREFIX/bin/../share/kvdemo); else the data folder
// the build was configured to install to. nullopt, with `error` set to one
// line, when the folder chosen does not exist or cannot be read.
std::optional<std::string> ResolveDataFolder(const std::string& given, std::string& error);

// The folder holding the running program, empty when it cannot be told.
std::string ProgramFolder();

}  // namespace frontend
