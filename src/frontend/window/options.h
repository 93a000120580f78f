// kvdemo's command line.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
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

// The window's settings, which the config file may hold as well.
enum class Setting { kView, kScale, kVolume, kMute, kFullscreen, kWindowSize };
inline constexpr int kSettingCount = 6;
inline constexpr const char* kFromCommandLine = "command line";

struct Options {
  bool fullscreen = false;
  std::optional<frontend::PictureSize> window_size;
  Scaling scaling = Scaling::kSharp;
  frontend::View view = frontend::View::kSharp;
  bool mute = false;
  int volume_percent = 100;
  std::string data_folder;  // empty: looked up
  std::optional<std::vector<frontend::ScriptedKey>> keys;
  bool print_config = false;
  // Where each setting in force came from: kFromCommandLine, "FILE:LINE",
  // or empty for the default.
  std::array<std::string, kSettingCount> origin;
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

// The config file: $XDG_CONFIG_HOME/kvdemo/kvdemo.conf (~/.config when that
// is unset or not absolute); empty when neither is known.
std::string ConfigPath();
// Takes the settings of a config file's `text`, lines of "key = value"
// ('#' starts a comment), into `options`, but none the command line gave.
// A bad line is ignored; what is wrong with it is one warning naming
// `file`, the line and the key.
std::vector<std::string> ApplyConfig(std::string_view text, const std::string& file, Options& options);
// ApplyConfig on the file at `path`; a missing file holds no settings, an
// unreadable one is a warning.
std::vector<std::string> LoadConfig(const std::string& path, Options& options);
// The settings in force as config lines, each with where it came from.
std::string DescribeSettings(const Options& options, const std::string& config_path);

}  // namespace window
