// Key names of the runner's --keys option and their PC codes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pc/machine.h"

namespace capture {

struct ScriptedKey {
  double at_ms;
  pc::Key key;
};

// "Esc", "F1", "Up", "Down", "Left", "Right", "Space", "Enter", or one
// printable character (its code and the scan code of the US key that types it).
std::optional<pc::Key> KeyByName(const std::string& name);
// Parses "MS:KEY,MS:KEY,..."; returns nullopt with `error` set on a bad entry.
std::optional<std::vector<ScriptedKey>> ParseKeyScript(const std::string& list, std::string& error);

}  // namespace capture
