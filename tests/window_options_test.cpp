// kvdemo's command line as the parser reads it, and the lines it tells of
// data files that could not be used.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/common/data_folder.h"
#include "frontend/window/options.h"
#include "kvdemo_version.h"

namespace {

// The parser's verdict and the options it filled, kept together so that a test can check both from
// one call. Fields that no word touched still hold their defaults.
struct Parsed {
  window::ParsedCommandLine result;
  window::Options options;
};

// Builds an argv as main() would get it, with the program name first. The pointers lead into the
// strings of `words`, so the vector must not change once they are taken.
Parsed Parse(std::vector<std::string> words) {
  words.insert(words.begin(), "kvdemo");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  // C ends argv with a null pointer that argc does not count, so the count passed below comes from
  // `words`, not from `argv`.
  argv.push_back(nullptr);
  Parsed p;
  // `words` and `argv` end with this call, yet the tests read the results afterwards, so what the
  // parser stores must be its own copy and not a pointer into argv.
  p.result = window::ParseCommandLine(int(words.size()), argv.data(), p.options);
  return p;
}

TEST(WindowCommandLine, BadOnesEndWithOneLineAndTheUsageStatus) {
  // An unknown option is quoted without its value, so `--frobnicate=3` reads like `--frobnicate`.
  // In `-fx` the `f` is accepted and only `-x` is blamed. After `--` even `--help` is a plain
  // argument, which kvdemo does not take.
  const struct {
    std::vector<std::string> words;
    std::string message;
  } cases[] = {
      {{"--frobnicate"}, "kvdemo: unknown option '--frobnicate' (see kvdemo --help)"},
      {{"--frobnicate=3"}, "kvdemo: unknown option '--frobnicate' (see kvdemo --help)"},
      {{"-x"}, "kvdemo: unknown option '-x' (see kvdemo --help)"},
      {{"-fx"}, "kvdemo: unknown option '-x' (see kvdemo --help)"},
      {{"--fullscreen=yes"}, "kvdemo: --fullscreen takes no value (see kvdemo --help)"},
      {{"--no-mute=no"}, "kvdemo: --no-mute takes no value (see kvdemo --help)"},
      {{"show"}, "kvdemo: unexpected argument 'show' (see kvdemo --help)"},
      {{"--mute", "--", "--help"}, "kvdemo: unexpected argument '--help' (see kvdemo --help)"},
      {{"--volume"}, "kvdemo: --volume needs a value (see kvdemo --help)"},
      {{"--volume", "101"}, "kvdemo: --volume: '101' is not a whole number in 0..100 (see kvdemo --help)"},
      {{"--volume=-1"}, "kvdemo: --volume: '-1' is not a whole number in 0..100 (see kvdemo --help)"},
      {{"--volume", "0x10"}, "kvdemo: --volume: '0x10' is not a whole number in 0..100 (see kvdemo --help)"},
      {{"--scale", "bicubic"}, "kvdemo: --scale: 'bicubic' is not sharp, nearest or smooth (see kvdemo --help)"},
      {{"--window-size", "800"}, "kvdemo: --window-size: '800' is not WxH with each in 320..16384 (see kvdemo --help)"},
      {{"--window-size", "100x100"},
       "kvdemo: --window-size: '100x100' is not WxH with each in 320..16384 (see kvdemo --help)"},
      {{"--data="}, "kvdemo: --data: the folder name is empty (see kvdemo --help)"},
      {{"--data"}, "kvdemo: --data needs a value (see kvdemo --help)"},
  };
  // The expected message is streamed into the checks to name the failing row, and EXPECT lets the
  // remaining rows run.
  for (const auto& c : cases) {
    const Parsed p = Parse(c.words);
    EXPECT_FALSE(p.result.run) << c.message;
    // 64 is EX_USAGE in the sysexits convention.
    EXPECT_EQ(p.result.status, 64) << c.message;
    EXPECT_EQ(p.result.error, c.message);
    EXPECT_EQ(p.result.error.find('\n'), std::string::npos) << c.message;
    // A refusal fills only `error`; help and version fill only `out`, with status 0.
    EXPECT_TRUE(p.result.out.empty()) << c.message;
  }
  // A bad key script is refused with the key script's own words.
  const Parsed keys = Parse({"--keys", "100:NoSuchKey"});
  EXPECT_EQ(keys.result.status, 64);
  // Only the prefix is pinned here, so the key script's own wording can change without breaking
  // this test.
  EXPECT_TRUE(keys.result.error.starts_with("kvdemo: --keys: ")) << keys.result.error;
}

TEST(WindowCommandLine, GoodOnesSetTheirOptions) {
  const Parsed none = Parse({});
  EXPECT_TRUE(none.result.run);
  EXPECT_FALSE(none.options.fullscreen);
  EXPECT_FALSE(none.options.window_size);
  // Compared as int, so that a failure prints plain numbers.
  EXPECT_EQ(int(none.options.scaling), int(window::Scaling::kSharp));
  EXPECT_FALSE(none.options.mute);
  EXPECT_EQ(none.options.volume_percent, 100);
  EXPECT_TRUE(none.options.data_folder.empty());
  EXPECT_FALSE(none.options.keys);

  // Both spellings of a value, `--scale=nearest` and `--volume 35`, are mixed on purpose. The
  // later key time is given first, so that the order checked below cannot come from simply
  // appending.
  const Parsed all = Parse({"-f", "--window-size", "1440x1080", "--scale=nearest", "--mute", "--volume", "35",
                            "--data", "/srv/demo", "--keys", "3000:F1", "--keys", "2000:Down,2500:Space"});
  // If the line is refused the checks below mean little, so the test stops here and shows the
  // parser's error.
  ASSERT_TRUE(all.result.run) << all.result.error;
  EXPECT_TRUE(all.options.fullscreen);
  // Must be an ASSERT: reading width through an empty optional would be undefined.
  ASSERT_TRUE(all.options.window_size);
  EXPECT_EQ(all.options.window_size->width, 1440);
  EXPECT_EQ(all.options.window_size->height, 1080);
  EXPECT_EQ(int(all.options.scaling), int(window::Scaling::kNearest));
  EXPECT_TRUE(all.options.mute);
  EXPECT_EQ(all.options.volume_percent, 35);
  EXPECT_EQ(all.options.data_folder, "/srv/demo");
  // Repeated --keys add up, in time order.
  ASSERT_TRUE(all.options.keys);
  // Guards the indexing below, which has no bounds check of its own.
  ASSERT_EQ(all.options.keys->size(), 3u);
  EXPECT_EQ((*all.options.keys)[0].at_ms, 2000);
  EXPECT_EQ((*all.options.keys)[1].at_ms, 2500);
  EXPECT_EQ((*all.options.keys)[2].at_ms, 3000);
  // F1 came first on the command line but has the latest time, 3000, so it ends up last. 0x3B is
  // the PC scan code of F1.
  EXPECT_EQ((*all.options.keys)[2].key.scan, 0x3B);

  EXPECT_EQ(int(Parse({"--scale", "smooth"}).options.scaling), int(window::Scaling::kSmooth));
  // Zero is the lowest volume accepted and must not be taken for "not set"; -1 and 101 are refused
  // in the test above.
  EXPECT_EQ(Parse({"--volume=0"}).options.volume_percent, 0);
  // This holds only while no other option begins with `--full`; a second one would make the
  // abbreviation ambiguous.
  EXPECT_TRUE(Parse({"--full"}).options.fullscreen);  // a unique abbreviation, as getopt allows
}

// Here `run` is false although the status is 0, so a caller has to look at `run`, not at the
// status, to know whether to start the demo.
TEST(WindowCommandLine, HelpAndVersionAnswerOnStandardOutput) {
  const Parsed version = Parse({"--mute", "--version"});
  EXPECT_FALSE(version.result.run);
  EXPECT_EQ(version.result.status, 0);
  // KVDEMO_VERSION is joined to its neighbours by the compiler, so it must be a string literal.
  // Unlike an error message, this text carries its own newline.
  EXPECT_EQ(version.result.out, "kvdemo " KVDEMO_VERSION "\n");
  EXPECT_TRUE(version.result.error.empty());
  EXPECT_EQ(Parse({"-V"}).result.out, version.result.out);

  const Parsed help = Parse({"-h", "--frobnicate"});  // the first word decides
  EXPECT_FALSE(help.result.run);
  EXPECT_EQ(help.result.status, 0);
  // Only the presence of each name is checked, so the help text can be laid out afresh without
  // touching the test.
  for (const char* word : {"--fullscreen", "--no-fullscreen", "--no-mute", "--window-size", "--scale", "--mute", "--volume", "--data", "--keys",
                           "Pause", "F12", "Ctrl+M", "Ctrl+Plus/Minus", "Ctrl+Q", "Alt+Enter", "F11"})
    EXPECT_NE(help.result.out.find(word), std::string::npos) << word;
}

// One watch sees all the steps in turn and remembers what it has heard. The rows are therefore a
// sequence, not separate cases, and moving or dropping one can change what a later one should
// give.
TEST(DataFileWatch, NamesTheFileAndTheFolderOnce) {
  frontend::DataFileWatch watch("/opt/kv");
  // `open_files` is the count passed along with the event. It decides how an exit is read: `exit
  // 100` with one file open blames goldplay.ovl, opened just before, while `exit 203` with none
  // open blames nothing. KV5.MOD had no failed open, so its load error is told, unlike that of
  // KVDEMO5.MOD.
  const struct {
    const char* event;
    int open_files;
    const char* note;  // nullptr: nothing to tell
  } steps[] = {
      {"open wubbular.kvg", 1, nullptr},
      {"exit 0", 0, nullptr},
      {"open-failed tandor1.kvg 2", 0, "data file tandor1.kvg in /opt/kv is missing"},
      {"open-failed credits.kvg 5", 0, "data file credits.kvg in /opt/kv cannot be read (access denied, or not a plain file)"},
      {"open-failed KVDEMO5.MOD 2", 0, "data file KVDEMO5.MOD in /opt/kv is missing"},
      {"player load KVDEMO5.MOD 2", 0, nullptr},  // told at its open already
      {"player load KV5.MOD 11", 0, "data file KV5.MOD in /opt/kv is not a module the player can play"},
      {"player load KV5.MOD OK", 0, nullptr},
      {"player volume 64", 0, nullptr},
      {"open goldplay.ovl", 1, nullptr},
      {"exit 100", 1, "run-time error 100 while reading data file goldplay.ovl in /opt/kv"},
      {"exit 203", 0, nullptr},  // no file open: not a file's fault
  };
  for (const auto& s : steps) {
    // "(nothing)" stands for silence on both sides, so one comparison covers the told and the
    // untold steps, and a null `note` is never read as a string.
    const auto note = watch.Note(s.event, s.open_files);
    EXPECT_EQ(note.value_or("(nothing)"), s.note ? s.note : "(nothing)") << s.event;
  }
}

}  // namespace

namespace {

// The settings file: each line's effect and its one warning, and the
// command line over the file.
TEST(WindowConfig, ReadsKeyValueLinesAndWarnsOncePerBadLine) {
  // The good rows cover blank lines, CRLF ends, trailing comments and a last line without a
  // newline. When a key is repeated the later line wins, so volume 10 then 20 gives 20. Keys are
  // case-sensitive: `Volume` is unknown.
  const struct {
    std::string text;
    std::vector<std::string> warnings;
    std::string settings;  // view scale volume mute fullscreen window-size
  } cases[] = {
      {"", {}, "sharp sharp 100 no no auto"},
      {"# a comment\n\n  view = crt  \r\nscale=nearest\nvolume = 0 # quiet\nmute = yes\nfullscreen = on\n"
       "window-size = 800x600\n",
       {},
       "crt nearest 0 yes yes 800x600"},
      {"window-size = 800x600\nwindow-size = auto\nvolume = 10\nvolume = 20", {}, "sharp sharp 20 no no auto"},
      {"volume = 101\nmute = maybe\nview =\nfrobnicate = 1\njust words\nwindow-size = 100x100\nVolume = 5\n",
       {"f:1: volume: '101' is not a whole number in 0..100; the line is ignored",
        "f:2: mute: 'maybe' is not yes or no; the line is ignored",
        "f:3: view: '' is not sharp or crt; the line is ignored",
        "f:4: unknown setting 'frobnicate'; the line is ignored",
        "f:5: 'just words' has no '= value'; the line is ignored",
        "f:6: window-size: '100x100' is not WxH with each in 320..16384; the line is ignored",
        "f:7: unknown setting 'Volume'; the line is ignored"},
       "sharp sharp 100 no no auto"},
  };
  for (const auto& c : cases) {
    // Fresh options for each row: nothing carries over, and nothing counts as set by the command
    // line.
    window::Options o;
    // The whole list is compared, so the number and order of the warnings matter too. "f" is the
    // file name that they quote, followed by a line number counted from 1.
    EXPECT_EQ(window::ApplyConfig(c.text, "f", o), c.warnings) << c.text;
    const std::string shown = window::DescribeSettings(o, "f");
    std::string settings;
    // Collects the word after each " = " up to the next space, so `volume = 30   # default` yields
    // `30`. This relies on a space after every value, which the origin notes provide, and on the
    // heading line holding no " = ".
    for (size_t at = shown.find(" = "); at != std::string::npos; at = shown.find(" = ", at + 1))
      settings += (settings.empty() ? "" : " ") + shown.substr(at + 3, shown.find(' ', at + 3) - at - 3);
    EXPECT_EQ(settings, c.settings) << c.text;
  }
}

// The command line is parsed first and the file applied afterwards to the same options.
// ApplyConfig must therefore see which settings were already given and leave those alone.
TEST(WindowConfig, TheCommandLineWinsAndEachSettingSaysWhereItCameFrom) {
  Parsed p = Parse({"--volume", "30", "--fullscreen"});
  const auto warnings = window::ApplyConfig("volume = 80\nview = crt\nfullscreen = no\nvolume = 300\n", "f", p.options);
  // A line the command line overrides is still checked.
  EXPECT_EQ(warnings, std::vector<std::string>{"f:4: volume: '300' is not a whole number in 0..100; the line is ignored"});
  EXPECT_EQ(p.options.volume_percent, 30);
  EXPECT_TRUE(p.options.fullscreen);
  EXPECT_EQ(p.options.view, frontend::View::kCrt);
  // The full text is pinned, column padding included. Each origin belongs to the value in force,
  // so volume shows the command line and not the file's overruled 80.
  EXPECT_EQ(window::DescribeSettings(p.options, "f"),
            "# kvdemo's settings in force; the config file is f\n"
            "view = crt              # f:2\n"
            "scale = sharp           # default\n"
            "volume = 30             # command line\n"
            "mute = no               # default\n"
            "fullscreen = yes        # command line\n"
            "window-size = auto      # default\n");
}

// Every setting the file can turn on, the command line can turn off again;
// of two options for one setting the last wins.
TEST(WindowConfig, TheCommandLineUndoesEachSettingOfTheFile) {
  // Each of these five values differs from its default, so a default in a result below can only
  // have come from the command line.
  const std::string file = "fullscreen = yes\nmute = yes\nwindow-size = 800x600\nview = crt\nscale = smooth\n";
  // `--window-size auto` leaves the optional empty, just as if it had not been given. That it was
  // given has to be recorded apart from the value, or the file's 800x600 would come back.
  const struct {
    std::vector<std::string> words;
    std::string settings;  // fullscreen mute window-size view scale
  } cases[] = {
      {{}, "yes yes 800x600 crt smooth"},
      {{"--no-fullscreen"}, "no yes 800x600 crt smooth"},
      {{"--no-mute"}, "yes no 800x600 crt smooth"},
      {{"--window-size", "auto"}, "yes yes auto crt smooth"},
      {{"--view=sharp", "--scale", "sharp"}, "yes yes 800x600 sharp sharp"},
      {{"-f", "--no-fullscreen", "--no-mute", "--mute"}, "no yes 800x600 crt smooth"},
      {{"--window-size", "auto", "--window-size", "1024x768"}, "yes yes 1024x768 crt smooth"},
  };
  for (const auto& c : cases) {
    Parsed p = Parse(c.words);
    // An ASSERT leaves the whole test, so the rows after a refused command line are not tried.
    ASSERT_TRUE(p.result.run) << p.result.error;
    // Losing to the command line is no fault of the file, so an overridden line brings no warning.
    EXPECT_TRUE(window::ApplyConfig(file, "f", p.options).empty());
    const auto& o = p.options;
    // Read straight from the fields rather than through DescribeSettings, so this test does not
    // depend on that function's layout.
    const std::string settings =
        std::string(o.fullscreen ? "yes" : "no") + " " + (o.mute ? "yes" : "no") + " " +
        (o.window_size ? std::to_string(o.window_size->width) + "x" + std::to_string(o.window_size->height)
                       : std::string("auto")) +
        " " + (o.view == frontend::View::kCrt ? "crt" : "sharp") + " " +
        (o.scaling == window::Scaling::kSmooth ? "smooth" : o.scaling == window::Scaling::kSharp ? "sharp" : "nearest");
    // The settings alone do not say which row failed, so the command-line words are printed as
    // well.
    EXPECT_EQ(settings, c.settings) << testing::PrintToString(c.words);
  }
}

}  // namespace
