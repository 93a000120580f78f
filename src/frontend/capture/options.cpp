// The runner's options through getopt_long: "--opt value" and "--opt=value",
// strict numbers from frontend/common/cli.h, one line for every mistake.
#include "frontend/capture/options.h"

#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "frontend/common/cli.h"
#include "kvdemo_version.h"

namespace capture {

namespace {

// Long options only; the values are the cases of the switch below.
enum Option : int {
  // Numbering starts above every character code, so a long option's value cannot be mistaken for
  // the 'h', 'V', '?' or ':' that getopt_long also returns.
  kKeys = 256,
  kStart,
  kSeed,
  kUntil,
  kFrom,
  kData,
  kTimeline,
  kChapters,
  kFrames,
  kPngAt,
  kTextAt,
  kWav,
  kVideo,
  kVideoSize,
  kFps,
  kVfr,
  kCrf,
  kPreset,
  kLossless,
  kTitle,
  kView,
  kProgress,
  kHelp,
  kVersion,
};

// The null flag pointers make getopt_long return the last field as its result. An entry with
// required_argument reaches Apply with a non-null value, while one with no_argument comes with a
// null value that its case must not read. The zeroed last entry ends the table.
const option kOptions[] = {
    {"keys", required_argument, nullptr, kKeys},
    {"start", no_argument, nullptr, kStart},
    {"seed", required_argument, nullptr, kSeed},
    {"until", required_argument, nullptr, kUntil},
    {"from", required_argument, nullptr, kFrom},
    {"data", required_argument, nullptr, kData},
    {"timeline", required_argument, nullptr, kTimeline},
    {"chapters", required_argument, nullptr, kChapters},
    {"frames", required_argument, nullptr, kFrames},
    {"png-at", required_argument, nullptr, kPngAt},
    {"text-at", required_argument, nullptr, kTextAt},
    {"wav", required_argument, nullptr, kWav},
    {"video", required_argument, nullptr, kVideo},
    {"video-size", required_argument, nullptr, kVideoSize},
    {"fps", required_argument, nullptr, kFps},
    {"vfr", no_argument, nullptr, kVfr},
    {"crf", required_argument, nullptr, kCrf},
    {"preset", required_argument, nullptr, kPreset},
    {"lossless", no_argument, nullptr, kLossless},
    {"title", required_argument, nullptr, kTitle},
    {"view", required_argument, nullptr, kView},
    {"progress", no_argument, nullptr, kProgress},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// Ranges and defaults are repeated here by hand, so a change to Options, to the limits in Apply or
// to kPresets needs one here too. KV_INSTALLED_DATA_DIR is joined in at compile time and has to be
// a string literal.
constexpr const char* kUsage =
    "Usage: kvdemo-capture [OPTION]...\n"
    "Plays the demo in virtual time, as fast as this machine allows, and writes\n"
    "what it showed and played.\n"
    "\n"
    "Show:\n"
    "  --keys MS:KEY,...  key presses at virtual times; repeatable, merged in time\n"
    "                     order (Esc F1 Up Down Left Right Space Enter in any\n"
    "                     case, or one character)\n"
    "  --start            press F1 at the menu's first wait after the scripted\n"
    "                     keys: the whole show\n"
    "  --seed N           seed the random generator with N (0-4294967295)\n"
    "  --until MS         stop the run at this virtual time (default 600000, at\n"
    "                     most 86400000)\n"
    "  --from MS          write the film, WAV, frames CSV and timeline from MS on:\n"
    "                     a clip of the same run (--png-at and --text-at keep\n"
    "                     their times)\n"
    "  --data DIR         the demo's data folder (default: beside the program,\n"
    "                     else " KV_INSTALLED_DATA_DIR ")\n"
    "\n"
    "Outputs (written whole or not at all; relative names from the current\n"
    "directory):\n"
    "  --timeline FILE    platform events, one per line ('-': standard output)\n"
    "  --chapters FILE    the show's scenes the run reached, a line each: start\n"
    "                     (ms) and name, from --from on\n"
    "  --frames FILE      CSV of every displayed frame\n"
    "  --png-at MS:FILE   the frame on display at MS as PNG (repeatable)\n"
    "  --text-at MS:FILE  the text screen at MS as UTF-8 (repeatable)\n"
    "  --wav FILE         the sound as heard, 48 kHz 16-bit stereo\n"
    "  --video FILE       the show as a film; the name picks the container:\n"
    "                     .mp4 .mov .mkv (H.264 + AAC), .webm (VP9 + Opus)\n"
    "The demo's own text goes to standard output, or to standard error when an\n"
    "output is written there.\n"
    "\n"
    "Film:\n"
    "  --video-size WxH   the picture size, both even, 16-8192 (default 1440x1080,\n"
    "                     shown 4:3)\n"
    "  --fps N            N frames per second (1-240), each the VGA frame on\n"
    "                     display at its moment; default: the card's own 70.086\n"
    "  --vfr              variable frame rate: each changed frame once, at its\n"
    "                     exact display time\n"
    "  --crf N            quality, lower is better (H.264 0-51, default 17;\n"
    "                     VP9 0-63, default 24)\n"
    "  --preset NAME      H.264 speed preset (ultrafast .. veryslow, default\n"
    "                     veryfast)\n"
    "  --lossless         lossless picture: FFV1 in .mkv, H.264 lossless in\n"
    "                     .mp4/.mov, VP9 lossless in .webm\n"
    "  --title TEXT       the film's title metadata\n"
    "  --view sharp|crt   the film and PNGs as sharp pixels (the default) or as a\n"
    "                     VGA monitor showed them; CRT PNGs have the --video-size\n"
    "  --progress         a progress line on standard error even when it is not\n"
    "                     a terminal\n"
    "  -h, --help         this text\n"
    "  -V, --version      the version\n"
    "\n"
    "Exit status: the demo's exit code; 64 for a bad command line; 66 when the\n"
    "data folder is unusable; 71 when memory ran out; 74 when an output could\n"
    "not be written; 124 when --until stopped the run; 125 when the demo waits\n"
    "for a key and none is left; 128+N after signal N (129 SIGHUP, 130 SIGINT,\n"
    "131 SIGQUIT, 141 SIGPIPE, 143 SIGTERM), with the outputs completed up to\n"
    "there.\n";

// Applied in Consistent, since the container is known only once the whole line is read.
constexpr int kMostH264Crf = 51;
constexpr int kMostVp9Crf = 63;

// Looks a value up backwards in kOptions for the cases that share code in Apply. The test of
// o.name keeps the table's null end entry from being appended to a string.
std::string OptionName(int code) {
  for (const option& o : kOptions)
    if (o.val == code && o.name) return std::string("--") + o.name;
  return "?";
}

// Apply's error message spells out the same names; keep the two in step.
constexpr const char* kPresets[] = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                                    "medium",    "slow",      "slower",   "veryslow"};

// The result is false in every case, so a caller can report and leave in one statement;
// ParseCommandLine turns that into the usage status. The message is passed as an argument, not as
// the format, so a '%' typed by the user is printed as it stands.
bool Fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", frontend::UsageLine("kvdemo-capture", message).c_str());
  return false;
}

// Splits at the first colon, so the file name may hold more of them: "1500:a:b.png" gives 1500 ms
// and "a:b.png". Each call appends, which makes the option repeatable.
bool ParseTimed(const char* name, const char* arg, std::vector<TimedFile>& out) {
  const char* colon = std::strchr(arg, ':');
  if (!colon || colon[1] == '\0') return Fail(std::string(name) + ": '" + arg + "' is not MS:FILE");
  std::string error;
  // The number is not null-terminated where it ends, hence a view with an explicit length that
  // stops before the colon.
  const auto ms = frontend::ParseDecimal(name, std::string_view(arg, size_t(colon - arg)), 0,
                                         frontend::kMaxScriptMs, error);
  if (!ms) return Fail(error);
  out.push_back({*ms, colon + 1});
  return true;
}

// Stores one option, or prints a message and returns false. When an option is repeated, --keys,
// --png-at and --text-at accumulate and the others keep the last value. Only what an option can
// tell by itself is checked here; rules between options wait for Consistent, because they may come
// in any order.
bool Apply(int code, const char* value, Options& opt) {
  std::string error;
  switch (code) {
    case kKeys: {
      auto keys = frontend::ParseKeyScript(value, error);
      if (!keys) return Fail("--keys: " + error);
      // Put in time order once, when the command line is read.
      opt.keys.insert(opt.keys.end(), keys->begin(), keys->end());
      return true;
    }
    case kStart:
      opt.start = true;
      return true;
    case kSeed: {
      const auto seed = frontend::ParseWhole("--seed", value, 0, UINT32_MAX, error);
      if (!seed) return Fail(error);
      // The range check above makes this cast lossless. The field is optional, so --seed 0 differs
      // from no seed at all.
      opt.seed = uint32_t(*seed);
      return true;
    }
    case kUntil: {
      const auto ms = frontend::ParseDecimal("--until", value, 0, frontend::kMaxScriptMs, error);
      if (!ms) return Fail(error);
      opt.until_ms = *ms;
      // The time alone cannot show whether it was typed, as it has a default. The film's progress
      // meter takes until_ms as its total only when this is set, and the usual show length
      // otherwise.
      opt.until_given = true;
      return true;
    }
    case kFrom: {
      const auto ms = frontend::ParseDecimal("--from", value, 0, frontend::kMaxScriptMs, error);
      if (!ms) return Fail(error);
      opt.from_ms = *ms;
      return true;
    }
    case kData:
      if (!*value) return Fail(frontend::EmptyName("--data", "folder"));
      opt.data_folder = value;
      return true;
    case kTimeline:
    case kChapters:
    case kFrames:
    case kWav:
    case kVideo: {
      // An empty path means "not asked for" when the outputs are made, so "--wav=" would otherwise
      // be dropped without a word.
      if (!*value) return Fail(frontend::EmptyName(OptionName(code), "file"));
      // The last arm takes whatever is left, which is kVideo. A new case label above needs its own
      // arm here, or its value would land in video_path.
      std::string& path = code == kTimeline   ? opt.timeline_path
                          : code == kChapters ? opt.chapters_path
                          : code == kFrames ? opt.frames_path
                          : code == kWav    ? opt.wav_path
                                            : opt.video_path;
      path = value;
      return true;
    }
    case kPngAt:
      return ParseTimed("--png-at", value, opt.pngs);
    case kTextAt:
      return ParseTimed("--text-at", value, opt.texts);
    case kVideoSize: {
      const auto size = frontend::ParseSize("--video-size", value, 16, 8192, error);
      if (!size) return Fail(error);
      // ParseSize checks the range only: 1441x1080 gets past it and is refused here, as 1441 % 2
      // is 1.
      if (size->width % 2 || size->height % 2)
        return Fail(std::string("--video-size: '") + value + "' has an odd side; both must be even");
      opt.film.size = {size->width, size->height};
      return true;
    }
    case kFps: {
      // The lower limit of 1 lets Consistent test the rate as a truth value: a given rate is never
      // 0.
      const auto fps = frontend::ParseWhole("--fps", value, 1, 240, error);
      if (!fps) return Fail(error);
      opt.film.fps = int(*fps);
      return true;
    }
    case kVfr:
      opt.film.variable_rate = true;
      return true;
    case kCrf: {
      // The wider VP9 limit applies at first, as --video may still follow. "--crf 60 --video
      // a.webm" is valid, and the same number for an .mp4 is refused in Consistent.
      const auto crf = frontend::ParseWhole("--crf", value, 0, kMostVp9Crf, error);
      if (!crf) return Fail(error);
      opt.film.crf = int(*crf);
      return true;
    }
    // The match is exact and case-sensitive.
    case kPreset:
      for (const char* preset : kPresets)
        if (std::strcmp(preset, value) == 0) {
          opt.film.preset = value;
          return true;
        }
      return Fail(std::string("--preset: '") + value +
                  "' is not one of ultrafast, superfast, veryfast, faster, fast, medium, slow, slower, veryslow");
    case kLossless:
      opt.film.lossless = true;
      return true;
    case kTitle:
      opt.film.title = value;
      return true;
    case kView: {
      const auto view = frontend::ParseView(value);
      if (!view) return Fail(std::string("--view: '") + value + "' is not sharp or crt");
      opt.film.view = *view;
      return true;
    }
    case kProgress:
      opt.progress = true;
      return true;
    // Reached when an option stands in kOptions without a case here; --help and --version are
    // dealt with before Apply is called.
    default:
      return Fail("internal: unhandled option");
  }
}

// Combinations that cannot work, found before anything runs.
bool Consistent(const Options& opt) {
  // The default end counts too: --from 700000 alone fails against 600000. Equal times fail as
  // well, since nothing would be left to write, but --from 0 passes with any --until, even 0.
  if (opt.from_ms > 0 && opt.from_ms >= opt.until_ms) {
    char message[96];
    std::snprintf(message, sizeof message, "--from %g is not before --until %g", opt.from_ms, opt.until_ms);
    return Fail(message);
  }
  if (opt.film.fps && opt.film.variable_rate) return Fail("--fps and --vfr exclude each other");
  // The quality is an optional, so --crf 0 counts as given, both here and below.
  if (opt.film.lossless && opt.film.crf) return Fail("--crf and --lossless exclude each other");
  // --video-size and --view are left out on purpose of this test, because the PNGs use them
  // without a film. An empty --title or one never given look the same here.
  const bool film_option = opt.film.fps || opt.film.variable_rate || opt.film.crf || !opt.film.preset.empty() ||
                           opt.film.lossless || !opt.film.title.empty();
  if (film_option && opt.video_path.empty()) return Fail("film options need --video FILE");
  // The range of --crf is the codec's: x264 takes 0-51, libvpx's VP9 0-63.
  std::string ignored;
  // The path is not empty at this point, as --crf without --video has already failed. A name that
  // yields no container skips the range check, and its error text is dropped.
  const auto container = opt.film.crf ? FilmContainer(opt.video_path, ignored) : std::nullopt;
  if (container && *container != "webm" && *opt.film.crf > kMostH264Crf)
    return Fail("--crf: '" + std::to_string(*opt.film.crf) + "' is not a whole number in 0.." +
                std::to_string(kMostH264Crf) + " for H.264 (0.." + std::to_string(kMostVp9Crf) + " for .webm)");
  return true;
}

}  // namespace

// Reads from left to right and stops at the first mistake, help or version request: "--help --fps
// 0" prints the help, "--fps 0 --help" fails. After a failure the options may be partly filled, so
// the caller should go by ParseResult::run.
ParseResult ParseCommandLine(int argc, char** argv, Options& options) {
  // Keeps getopt_long from printing its own messages; Fail writes the one line instead.
  opterr = 0;
  optind = 0;  // glibc: start over, so that the parser can run more than once
  for (;;) {
    // The leading ':' makes a missing value come back as ':' rather than '?', so the two mistakes
    // get different messages.
    const int code = getopt_long(argc, argv, ":hV", kOptions, nullptr);
    if (code == -1) break;
    if (code == 'h' || code == kHelp) {
      std::fputs(kUsage, stdout);
      return {false, 0};
    }
    if (code == 'V' || code == kVersion) {
      std::fputs("kvdemo-capture " KVDEMO_VERSION "\n", stdout);
      return {false, 0};
    }
    // Both error codes must be caught before Apply, which has no case for them. For ':' optopt
    // holds the value of the option that lacks its argument, which is looked up in kOptions.
    const bool ok = code == '?'   ? Fail(frontend::UnknownOption(argv[optind - 1], optopt, kOptions))
                    : code == ':' ? Fail(frontend::NeedsValue(optopt, kOptions))
                                  : Apply(code, optarg, options);
    if (!ok) return {false, frontend::kStatusUsage};
  }
  // glibc moves operands behind the options as it scans, so one typed before an option, as in "foo
  // --start", is found here too. Only the first is reported.
  if (optind < argc) {
    Fail(frontend::UnexpectedArgument(argv[optind]));
    return {false, frontend::kStatusUsage};
  }
  // A stable sort keeps keys of equal time in the order typed: "--keys 500:a --keys 500:b" presses
  // a before b.
  std::stable_sort(options.keys.begin(), options.keys.end(),
                   [](const frontend::ScriptedKey& a, const frontend::ScriptedKey& b) { return a.at_ms < b.at_ms; });
  if (!Consistent(options)) return {false, frontend::kStatusUsage};
  return {true, 0};
}

}  // namespace capture
