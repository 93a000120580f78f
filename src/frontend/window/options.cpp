// kvdemo's command line through getopt_long, with the shared strict numbers:
// anything it does not understand ends the program with one line and the
// usage status before a window opens.
#include "frontend/window/options.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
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
  kOptPrintConfig,
  kOptNoFullscreen,
  kOptNoMute,
};

// The option table; a new option (a view, a shader) goes in here and in Usage.
constexpr option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"fullscreen", no_argument, nullptr, 'f'},
    {"no-fullscreen", no_argument, nullptr, kOptNoFullscreen},
    {"window-size", required_argument, nullptr, kOptWindowSize},
    {"scale", required_argument, nullptr, kOptScale},
    {"mute", no_argument, nullptr, kOptMute},
    {"no-mute", no_argument, nullptr, kOptNoMute},
    {"volume", required_argument, nullptr, kOptVolume},
    {"data", required_argument, nullptr, kOptData},
    {"keys", required_argument, nullptr, kOptKeys},
    {"view", required_argument, nullptr, kOptView},
    {"print-config", no_argument, nullptr, kOptPrintConfig},
    {nullptr, 0, nullptr, 0},
};
// A leading ':' makes a missing value its own answer, and no '+' so that
// options may follow stray words (which are then refused).
constexpr const char* kShortOptions = ":hVf";

// Bounds handed to ParseSize for a window size from the command line and from the config file
// alike; "auto" is accepted before they are looked at.
constexpr int kSmallestWindow = 320;
constexpr int kLargestWindow = 16384;

constexpr const char* kUsage =
    "Usage: kvdemo [OPTION]...\n"
    "The Wubbular demo by Kestrovan in a window, with sound.\n"
    "\n"
    "  -f, --fullscreen      start fullscreen\n"
    "      --no-fullscreen   start in a window (the default)\n"
    "      --window-size WxH the window's first size, or auto (the default: the\n"
    "                        largest 4:3 size in 85% of the desktop)\n"
    "      --scale MODE      sharp (whole pixels, then smoothed; the default),\n"
    "                        nearest or smooth\n"
    "      --view sharp|crt  sharp pixels (the default) or the look of a VGA\n"
    "                        monitor, drawn with OpenGL\n"
    "      --mute            start with the sound muted\n"
    "      --no-mute         start with the sound on (the default)\n"
    "      --volume N        sound volume 0-100 (default 100)\n"
    "      --data DIR        the demo's data folder (default: beside the program,\n"
    "                        else " KV_INSTALLED_DATA_DIR ")\n"
    "      --keys MS:KEY,... key presses at virtual milliseconds: Esc F1 Up Down\n"
    "                        Left Right Space Enter or one character\n"
    "      --print-config    the settings in force and where each came from\n"
    "  -h, --help            this text\n"
    "  -V, --version         the version\n"
    "\n"
    "Settings that last: $XDG_CONFIG_HOME/kvdemo/kvdemo.conf (else\n"
    "~/.config/kvdemo/kvdemo.conf), lines of KEY = VALUE, every key optional:\n"
    "  view = sharp|crt   scale = sharp|nearest|smooth   volume = 0-100\n"
    "  mute = yes|no      fullscreen = yes|no            window-size = WxH|auto\n"
    "The command line wins over the file (--no-fullscreen, --no-mute and\n"
    "--window-size auto undo the file's); a bad line is a warning, then ignored.\n"
    "\n"
    "In the menu: Up/Down choose, Space changes, F1 starts the show, Esc leaves.\n"
    "Any key during the show ends it.\n"
    "\n"
    "Keys of the window (never passed to the demo; letters and symbols as\n"
    "labelled in your keyboard layout):\n"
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
    "display or when its connection is lost; 64 for a bad command line; 66 when\n"
    "the data folder is unusable; 128+N after signal N (130 SIGINT, 143 SIGTERM,\n"
    "129 SIGHUP).\n";

// Ends parsing with the usage status and one line for standard error. Settings taken from earlier
// options stay in the caller's Options, so a refused result must not be run on.
ParsedCommandLine Refuse(std::string problem) {
  ParsedCommandLine r;
  r.run = false;
  r.status = frontend::kStatusUsage;
  r.error = frontend::UsageLine("kvdemo", problem);
  return r;
}

// Ends parsing with text for standard output; the status keeps its default of 0, so --help and
// --version count as success.
ParsedCommandLine Answer(std::string text) {
  ParsedCommandLine r;
  r.run = false;
  r.out = std::move(text);
  return r;
}

// The scalings by name, in the order --help gives them.
constexpr std::pair<const char*, Scaling> kScalings[] = {
    {"sharp", Scaling::kSharp}, {"nearest", Scaling::kNearest}, {"smooth", Scaling::kSmooth}};

// The config file's keys, by Setting.
constexpr const char* kSettingKeys[kSettingCount] = {"view", "scale", "volume", "mute", "fullscreen", "window-size"};

// Matches whole words in lower case only: "Yes" or an empty text gives nullopt, which SetSetting
// turns into a message.
std::optional<bool> YesOrNo(std::string_view text) {
  for (const char* yes : {"yes", "true", "on", "1"})
    if (text == yes) return true;
  for (const char* no : {"no", "false", "off", "0"})
    if (text == no) return false;
  return std::nullopt;
}

// Sets one setting from its text, as the config file and the command line
// write it; what is wrong with it, empty when nothing is. `name` is how the
// user named it (an option, a key).
std::string SetSetting(Setting setting, std::string_view name, const std::string& value, Options& o) {
  std::string error;
  // Start of the message for the settings checked right here; the volume and the window size
  // return the text their shared parser leaves in `error` instead. Every failing path returns
  // before `o` is written, so a bad value keeps the earlier one.
  const std::string quoted = std::string(name) + ": '" + value + "' ";
  switch (setting) {
    case Setting::kView: {
      const auto view = frontend::ParseView(value);
      if (!view) return quoted + "is not sharp or crt";
      o.view = *view;
      return {};
    }
    case Setting::kScale:
      for (const auto& [scale_name, scaling] : kScalings)
        if (value == scale_name) {
          o.scaling = scaling;
          return {};
        }
      return quoted + "is not sharp, nearest or smooth";
    case Setting::kVolume: {
      const auto volume = frontend::ParseWhole(name, value, 0, 100, error);
      if (!volume) return error;
      o.volume_percent = int(*volume);
      return {};
    }
    case Setting::kMute:
    case Setting::kFullscreen: {
      const auto on = YesOrNo(value);
      if (!on) return quoted + "is not yes or no";
      (setting == Setting::kMute ? o.mute : o.fullscreen) = *on;
      return {};
    }
    case Setting::kWindowSize: {
      // Clearing the size is a choice too: it undoes an earlier --window-size, and with the origin
      // that ParseCommandLine then records it also keeps the config file's size out.
      if (value == "auto") {
        o.window_size.reset();
        return {};
      }
      const auto size = frontend::ParseSize(name, value, kSmallestWindow, kLargestWindow, error);
      if (!size) return error;
      o.window_size = size;
      return {};
    }
  }
  return {};
}

// Strips blanks at both ends, and the '\r' that a file with CRLF line ends leaves on each line.
// All-blank text has to return early, since substr would throw on npos. For " crt " first is 1 and
// last is 3, which gives 3 characters.
std::string_view Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The reverse of SetSetting: the text it gives for a setting is one SetSetting accepts, so the
// lines of DescribeSettings can go back into a config file. A new setting or scaling needs its
// case in both.
std::string SettingText(Setting setting, const Options& o) {
  switch (setting) {
    case Setting::kView: return o.view == frontend::View::kCrt ? "crt" : "sharp";
    case Setting::kScale:
      for (const auto& [scale_name, scaling] : kScalings)
        if (o.scaling == scaling) return scale_name;
      return {};
    case Setting::kVolume: return std::to_string(o.volume_percent);
    case Setting::kMute: return o.mute ? "yes" : "no";
    case Setting::kFullscreen: return o.fullscreen ? "yes" : "no";
    case Setting::kWindowSize:
      return o.window_size ? std::to_string(o.window_size->width) + "x" + std::to_string(o.window_size->height)
                           : "auto";
  }
  return {};
}

// The option as the user wrote it, for messages.
std::string Spelling(int code) {
  // The long name is found first, so -f is reported as --fullscreen; the single-letter form is
  // left for a code without a long name. The name test passes over the table's closing entry.
  for (const option& o : kLongOptions)
    if (o.val == code && o.name) return std::string("--") + o.name;
  return std::string("-") + char(code);
}

}  // namespace

// Options take effect in the order given, so the last of two that set the same thing wins. It has
// to run before ApplyConfig, which relies on the origins recorded here to know what the file may
// not change.
ParsedCommandLine ParseCommandLine(int argc, char* const argv[], Options& options) {
  std::string keys;
  bool keys_given = false;
  std::string error;
  // Silences getopt's own messages, so that the line built by Refuse is the only one.
  opterr = 0;
  optind = 0;  // glibc: start over, so that the parser can run more than once
  for (;;) {
    int index = -1;
    const int c = getopt_long(argc, argv, kShortOptions, kLongOptions, &index);
    if (c == -1) break;
    // optarg is null for an option without a value, and a std::string must not be built from null.
    const std::string value = optarg ? optarg : "";
    switch (c) {
      // Answers at once: options after it are not looked at, while a bad option before it has
      // already been refused.
      case 'h': return Answer(kUsage);
      case 'V': return Answer("kvdemo " KVDEMO_VERSION "\n");
      case 'f':
      case kOptNoFullscreen:
      case kOptMute:
      case kOptNoMute:
      case kOptWindowSize:
      case kOptScale:
      case kOptView:
      case kOptVolume: {
        const Setting setting = c == 'f' || c == kOptNoFullscreen ? Setting::kFullscreen
                                : c == kOptMute || c == kOptNoMute    ? Setting::kMute
                                : c == kOptWindowSize ? Setting::kWindowSize
                                : c == kOptScale      ? Setting::kScale
                                : c == kOptView       ? Setting::kView
                                                      : Setting::kVolume;
        // The on/off options carry no value, so one is made up for them and they go through
        // SetSetting like the rest. For --no-mute the setting is kMute and `off` is true, so the
        // text is "no" and mute becomes false.
        const bool flag = setting == Setting::kFullscreen || setting == Setting::kMute;
        const bool off = c == kOptNoFullscreen || c == kOptNoMute;
        error = SetSetting(setting, Spelling(c), flag ? (off ? "no" : "yes") : value, options);
        if (!error.empty()) return Refuse(error);
        // This mark makes ApplyConfig leave the setting alone, even when the value given equals
        // the default.
        options.origin[size_t(setting)] = kFromCommandLine;
        break;
      }
      case kOptPrintConfig: options.print_config = true; break;
      case kOptData:
        if (value.empty()) return Refuse(frontend::EmptyName("--data", "folder"));
        options.data_folder = value;
        break;
      case kOptKeys:
        // Repeated --keys add up; the script's own order is by time.
        keys += (keys_given ? "," : "") + value;
        // Kept apart from keys.empty() so that an empty --keys value still reaches the script
        // parser. The flag also places the commas: "100:F1" and then "200:Esc" become
        // "100:F1,200:Esc".
        keys_given = true;
        break;
      case ':': return Refuse(frontend::NeedsValue(optopt, kLongOptions));
      default: return Refuse(frontend::UnknownOption(argv[optind - 1], optopt, kLongOptions));
    }
  }
  // getopt_long moves stray words behind the options, so once it is done optind is at the first of
  // them, if there is one.
  if (optind < argc) return Refuse(frontend::UnexpectedArgument(argv[optind]));
  if (keys_given) {
    // Parsed only after the loop, when the values of all --keys options have been joined.
    auto parsed = frontend::ParseKeyScript(keys, error);
    if (!parsed) return Refuse("--keys: " + error);
    options.keys = std::move(*parsed);
  }
  return {};
}

std::string ConfigPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // Only an absolute path counts; an empty or relative value falls through to HOME.
  if (config && config[0] == '/') return std::string(config) + "/kvdemo/kvdemo.conf";
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.config/kvdemo/kvdemo.conf";
  return {};
}

// Later lines win over earlier ones for the same key, because an origin of "FILE:LINE" does not
// protect a setting; only kFromCommandLine does. One bad line does not stop the lines after it.
std::vector<std::string> ApplyConfig(std::string_view text, const std::string& file, Options& options) {
  std::vector<std::string> warnings;
  int number = 0;
  while (!text.empty()) {
    ++number;
    // A last line without '\n' ends at the text's size. With "a\nb" the first round has end 1 and
    // drops 2 characters; the second has end 1 again, and the inner min drops just the 1 that is
    // left.
    const size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    // The comment is cut before trimming, so blanks in front of '#' go as well. There is no
    // quoting: a value cannot contain '#'.
    line = Trimmed(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    const std::string where = file + ":" + std::to_string(number);
    const size_t equals = line.find('=');
    // Without a '=' this is the whole trimmed line, which the warning below then quotes.
    const std::string key(Trimmed(line.substr(0, equals)));
    if (equals == std::string_view::npos) {
      warnings.push_back(where + ": '" + key + "' has no '= value'; the line is ignored");
      continue;
    }
    const auto* known = std::find_if(std::begin(kSettingKeys), std::end(kSettingKeys),
                                     [&](const char* k) { return key == k; });
    if (known == std::end(kSettingKeys)) {
      warnings.push_back(where + ": unknown setting '" + key + "'; the line is ignored");
      continue;
    }
    // The position in kSettingKeys becomes the enum value, so the table has to keep the order of
    // Setting.
    const auto setting = Setting(known - std::begin(kSettingKeys));
    // A setting the command line gave is still checked, and then left be.
    const bool given = options.origin[size_t(setting)] == kFromCommandLine;
    // A scratch copy takes the value when the command line gave the setting: SetSetting still
    // finds mistakes in the line, but its result is thrown away.
    Options unused = given ? options : Options{};
    const std::string error =
        SetSetting(setting, key, std::string(Trimmed(line.substr(equals + 1))), given ? unused : options);
    if (!error.empty())
      warnings.push_back(where + ": " + error + "; the line is ignored");
    else if (!given)
      options.origin[size_t(setting)] = where;
  }
  return warnings;
}

// Reads the whole file before applying any of it, so a failure halfway leaves every setting as it
// was.
std::vector<std::string> LoadConfig(const std::string& path, Options& options) {
  if (path.empty()) return {};
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the file type
  // check below then turns it away.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // ENOTDIR means that a part of the path is not a folder, so the file is as missing as with
    // ENOENT.
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return {path + ": " + std::strerror(errno) + "; its settings are ignored"};
  }
  struct stat st {};
  std::string text;
  // Holds fstat's errno, 0 for a regular file, or EINVAL as the mark for anything else, such as a
  // folder, which opens for reading without an error.
  int failure = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
  // A config file is a few lines; anything longer is no config file.
  constexpr size_t kMostBytes = 1 << 16;
  char buffer[4096];
  while (failure == 0) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failure = errno;
    if (got <= 0) break;
    text.append(buffer, size_t(got));
    // Exactly 65536 bytes still pass. One more sets the failure that ends the loop, so the text
    // never grows by more than one buffer past the limit.
    if (text.size() > kMostBytes) failure = EFBIG;
  }
  ::close(fd);
  if (failure == EINVAL) return {path + ": not a regular file; its settings are ignored"};
  if (failure != 0) return {path + ": " + std::strerror(failure) + "; its settings are ignored"};
  return ApplyConfig(text, path, options);
}

std::string DescribeSettings(const Options& options, const std::string& config_path) {
  std::string out = "# kvdemo's settings in force; the config file is " +
                    (config_path.empty() ? std::string("unknown (no HOME)") : config_path) + "\n";
  // One index serves the key table, the enum and the origins, which therefore must share one
  // order.
  for (int i = 0; i < kSettingCount; ++i) {
    std::string line = std::string(kSettingKeys[i]) + " = " + SettingText(Setting(i), options);
    // Pads to column 24 so that the origins line up, with at least one space: "volume = 80" grows
    // from 11 to 24 characters, while a line of 25 becomes 26.
    line.resize(std::max<size_t>(line.size() + 1, 24), ' ');
    const std::string& origin = options.origin[size_t(i)];
    out += line + "# " + (origin.empty() ? "default" : origin) + "\n";
  }
  return out;
}

}  // namespace window
