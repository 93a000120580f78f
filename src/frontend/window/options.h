// kvdemo's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "frontend/common/cli.h"
#include "frontend/common/crt_view.h"
#include "frontend/common/keyboard_names.h"

namespace window {

// How the VGA picture is scaled to the 4:3 rectangle on screen.
enum class Scaling {
  kSharp,    // widened by whole pixels, then shrunk smoothly (even, crisp pixels)
  kNearest,  // straight to the rectangle, nearest pixel (uneven widths)
  kSmooth,   // straight to the rectangle, bilinear
};

struct Options {
  bool fullscreen = false;
  std::optional<frontend::PictureSize> window_size;
  Scaling scaling = Scaling::kSharp;
  frontend::View view = frontend::View::kSharp;
  bool mute = false;
  int volume_percent = 100;
  std::string data_folder;  // empty: looked up
  std::optional<std::vector<frontend::ScriptedKey>> keys;
};

inline constexpr int kVolumeStepPercent = 10;

// What the command line asks. `run` false: the program ends at once with
// `status`, after writing `out` to standard output (--help, --version) or
// `error` as its one line to standard error.
struct ParsedCommandLine {
  bool run = true;
  int status = 0;
  std::string out;
  std::string error;
};
ParsedCommandLine ParseCommandLine(int argc, char* const argv[], Options& options);

}  // namespace window
