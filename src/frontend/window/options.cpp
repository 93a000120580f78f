// kvdemo's command line through getopt_long, with the shared strict numbers:
// anything it does not understand ends the program with one line and the
// usage status before a window opens.
#include "frontend/window/options.h"

#include <getopt.h>

#include <algorithm>
#include <string_view>

#include "kvdemo_version.h"

namespace window {

namespace {

// Long-only options get codes above any character.
enum OptionCode : int {
  kOptWindowSize = 256,
  kOptScale,
  kOptMute,
  kOptVolume,
  kOptData,
  kOptKeys,
  kOptView,
};

// The option table; a new option (a view, a shader) goes in here and in Usage.
constexpr option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"fullscreen", no_argument, nullptr, 'f'},
    {"window-size", required_argument, nullptr, kOptWindowSize},
    {"scale", required_argument, nullptr, kOptScale},
    {"mute", no_argument, nullptr, kOptMute},
    {"volume", required_argument, nullptr, kOptVolume},
    {"data", required_argument, nullptr, kOptData},
    {"keys", required_argument, nullptr, kOptKeys},
    {"view", required_argument, nullptr, kOptView},
    {nullptr, 0, nullptr, 0},
};
// A leading ':' makes a missing value its own answer, and no '+' so that
// options may follow stray words (which are then refused).
constexpr const char* kShortOptions = ":hVf";

constexpr int kSmallestWindow = 320;
constexpr int kLargestWindow = 16384;

constexpr const char* kUsage =
    "Usage: kvdemo [OPTION]...\n"
    "The Wubbular demo by Kestrovan in a window, with sound.\n"
    "\n"
    "  -f, --fullscreen      start fullscreen\n"
    "      --window-size WxH the window's first size (default: the largest whole\n"
    "                        multiple of 720x540 that fits the desktop)\n"
    "      --scale MODE      sharp (whole pixels, then smoothed; the default),\n"
    "                        nearest or smooth\n"
    "      --view sharp|crt  sharp pixels (the default) or the look of a VGA\n"
    "                        monitor, drawn with OpenGL\n"
    "      --mute            start with the sound muted\n"
    "      --volume N        sound volume 0-100 (default 100)\n"
    "      --data DIR        the demo's data folder (default: beside the program,\n"
    "                        else " KV_INSTALLED_DATA_DIR ")\n"
    "      --keys MS:KEY,... key presses at virtual milliseconds: Esc F1 Up Down\n"
    "                        Left Right Space Enter or one character\n"
    "  -h, --help            this text\n"
    "  -V, --version         the version\n"
    "\n"
    "In the menu: Up/Down choose, Space changes, F1 starts the show, Esc leaves.\n"
    "Any key during the show ends it.\n"
    "\n"
    "Keys of the window (never passed to the demo):\n"
    "  Alt+Enter, F11   fullscreen on/off\n"
    "  Pause            pause and resume the whole PC, sound included\n"
    "  F12              save the picture on display as a PNG (pictures folder)\n"
    "  Ctrl+M           mute on/off\n"
    "  Ctrl+Plus/Minus  volume up/down\n"
    "  Ctrl+Q           quit\n"
    "  Ctrl+Left/Right  previous/next scene of the show\n"
    "  Ctrl+Home        the show's first scene\n"
    "\n"
    "Exit status: the demo's exit code; 0 when the window is closed; 1 without a\n"
    "display; 64 for a bad command line; 66 when the data folder is unusable.\n";

ParsedCommandLine Refuse(std::string problem) {
  ParsedCommandLine r;
  r.run = false;
  r.status = frontend::kStatusUsage;
  r.error = "kvdemo: " + problem + " (see kvdemo --help)";
  return r;
}

ParsedCommandLine Answer(std::string text) {
  ParsedCommandLine r;
  r.run = false;
  r.out = std::move(text);
  return r;
}

std::optional<Scaling> ScalingByName(std::string_view name) {
  if (name == "sharp") return Scaling::kSharp;
  if (name == "nearest") return Scaling::kNearest;
  if (name == "smooth") return Scaling::kSmooth;
  return std::nullopt;
}

// The option as the user wrote it, for messages.
std::string Spelling(int code) {
  for (const option& o : kLongOptions)
    if (o.val == code && o.name) return std::string("--") + o.name;
  return std::string("-") + char(code);
}

// What is wrong with the word getopt refused: `word` the argument it was in,
// `code` the short option or the long option's code.
std::string Unknown(std::string_view word, int code) {
  if (!word.starts_with("--")) return std::string("unknown option '-") + char(code) + "'";
  const std::string_view name = word.substr(0, word.find('='));
  if (name.size() < word.size())
    for (const option& o : kLongOptions)
      if (o.name && name.substr(2) == o.name) return std::string(name) + " takes no value";
  return "unknown option '" + std::string(name) + "'";
}

}  // namespace

ParsedCommandLine ParseCommandLine(int argc, char* const argv[], Options& options) {
  std::string keys;
  bool keys_given = false;
  std::string error;
  opterr = 0;
  optind = 0;  // glibc: start over, so that the parser can run more than once
  for (;;) {
    int index = -1;
    const int c = getopt_long(argc, argv, kShortOptions, kLongOptions, &index);
    if (c == -1) break;
    const std::string value = optarg ? optarg : "";
    switch (c) {
      case 'h': return Answer(kUsage);
      case 'V': return Answer("kvdemo " KVDEMO_VERSION "\n");
      case 'f': options.fullscreen = true; break;
      case kOptWindowSize: {
        const auto size = frontend::ParseSize("--window-size", value, kSmallestWindow, kLargestWindow, error);
        if (!size) return Refuse(error);
        options.window_size = size;
        break;
      }
      case kOptScale: {
        const auto scaling = ScalingByName(value);
        if (!scaling) return Refuse("--scale: '" + value + "' is not sharp, nearest or smooth");
        options.scaling = *scaling;
        break;
      }
      case kOptView: {
        const auto view = frontend::ParseView(value);
        if (!view) return Refuse("--view: '" + value + "' is not sharp or crt");
        options.view = *view;
        break;
      }
      case kOptMute: options.mute = true; break;
      case kOptVolume: {
        const auto volume = frontend::ParseWhole("--volume", value, 0, 100, error);
        if (!volume) return Refuse(error);
        options.volume_percent = int(*volume);
        break;
      }
      case kOptData:
        if (value.empty()) return Refuse("--data: the folder name is empty");
        options.data_folder = value;
        break;
      case kOptKeys:
        // Repeated --keys add up; the script's own order is by time.
        keys += (keys_given ? "," : "") + value;
        keys_given = true;
        break;
      case ':': return Refuse(Spelling(optopt) + " needs a value");
      default: return Refuse(Unknown(argv[optind - 1], optopt));
    }
  }
  if (optind < argc) return Refuse(std::string("unexpected argument '") + argv[optind] + "'");
  if (keys_given) {
    auto parsed = frontend::ParseKeyScript(keys, error);
    if (!parsed) return Refuse("--keys: " + error);
    options.keys = std::move(*parsed);
  }
  return {};
}

}  // namespace window
