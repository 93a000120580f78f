// The frontends' pure parts: SDL keys to BIOS key codes, the window's
// own keys, the typematic repeat on a made-up clock, and the sharp scaling
// layout with the first window size.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "frontend/window/keys.h"
#include "frontend/window/video.h"

namespace {

using frontend::KeyModifiers;
using window::UsageOf;

// SDL scancodes pass through UsageOf into the frontend's own key values, which TranslateKey turns
// into BIOS codes for the PC and HostActionOf into commands for the window. Typematic is handed
// the time in milliseconds with each call, so its tests step through seconds without waiting. The
// layout tests call plain arithmetic on sizes, so no window is opened anywhere.
constexpr KeyModifiers kPlain{};
constexpr KeyModifiers kShift{.shift = true};
constexpr KeyModifiers kCtrl{.ctrl = true};
constexpr KeyModifiers kAlt{.alt = true};
constexpr KeyModifiers kCaps{.caps_lock = true};
constexpr KeyModifiers kCapsShift{.shift = true, .caps_lock = true};
constexpr KeyModifiers kNum{.num_lock = true};
constexpr KeyModifiers kNumShift{.shift = true, .num_lock = true};

// An empty expected value means the press puts nothing in the PC's key buffer.
struct KeyCase {
  const char* what;
  SDL_Scancode scancode;
  KeyModifiers mods;
  std::optional<pc::Key> expected;
};

// Turning both sides into text such as "97/30" makes a mismatch readable and lets a missing key
// compare like any other value.
std::string Show(const std::optional<pc::Key>& k) {
  return k ? std::to_string(k->code) + "/" + std::to_string(k->scan) : "none";
}

TEST(WindowKeys, TranslatesToBiosCodes) {
  // Each key is a character code and a scan code, with character 0 for keys that type none. Caps
  // Lock affects letters alone and Shift cancels it, just as Shift cancels Num Lock on the pad.
  // Ctrl with a letter gives its place in the alphabet, so Ctrl+Z is 26. Function keys change scan
  // code with the modifier: F1 is 0x3B plain and 0x54 with Shift.
  const KeyCase cases[] = {
      {"a", SDL_SCANCODE_A, kPlain, pc::Key{'a', 0x1E}},
      {"shift a", SDL_SCANCODE_A, kShift, pc::Key{'A', 0x1E}},
      {"caps a", SDL_SCANCODE_A, kCaps, pc::Key{'A', 0x1E}},
      {"caps shift a", SDL_SCANCODE_A, kCapsShift, pc::Key{'a', 0x1E}},
      {"z", SDL_SCANCODE_Z, kPlain, pc::Key{'z', 0x2C}},
      {"shift 1", SDL_SCANCODE_1, kShift, pc::Key{'!', 0x02}},
      {"caps 1 stays a digit", SDL_SCANCODE_1, kCaps, pc::Key{'1', 0x02}},
      {"0", SDL_SCANCODE_0, kPlain, pc::Key{'0', 0x0B}},
      {"shift slash", SDL_SCANCODE_SLASH, kShift, pc::Key{'?', 0x35}},
      {"caps semicolon stays", SDL_SCANCODE_SEMICOLON, kCaps, pc::Key{';', 0x27}},
      {"grave", SDL_SCANCODE_GRAVE, kPlain, pc::Key{'`', 0x29}},
      {"esc", SDL_SCANCODE_ESCAPE, kPlain, pc::Key{27, 0x01}},
      {"enter", SDL_SCANCODE_RETURN, kPlain, pc::Key{13, 0x1C}},
      {"ctrl enter", SDL_SCANCODE_RETURN, kCtrl, pc::Key{10, 0x1C}},
      {"space", SDL_SCANCODE_SPACE, kShift, pc::Key{32, 0x39}},
      {"backspace", SDL_SCANCODE_BACKSPACE, kPlain, pc::Key{8, 0x0E}},
      {"tab", SDL_SCANCODE_TAB, kPlain, pc::Key{9, 0x0F}},
      {"shift tab", SDL_SCANCODE_TAB, kShift, pc::Key{0, 0x0F}},
      {"F1", SDL_SCANCODE_F1, kPlain, pc::Key{0, 0x3B}},
      {"F10", SDL_SCANCODE_F10, kPlain, pc::Key{0, 0x44}},
      {"shift F1", SDL_SCANCODE_F1, kShift, pc::Key{0, 0x54}},
      {"ctrl F10", SDL_SCANCODE_F10, kCtrl, pc::Key{0, 0x67}},
      {"alt F5", SDL_SCANCODE_F5, kAlt, pc::Key{0, 0x6C}},
      {"up", SDL_SCANCODE_UP, kPlain, pc::Key{0, 0x48}},
      {"shift left", SDL_SCANCODE_LEFT, kShift, pc::Key{0, 0x4B}},
      {"home", SDL_SCANCODE_HOME, kPlain, pc::Key{0, 0x47}},
      {"page down", SDL_SCANCODE_PAGEDOWN, kPlain, pc::Key{0, 0x51}},
      {"insert", SDL_SCANCODE_INSERT, kPlain, pc::Key{0, 0x52}},
      {"delete", SDL_SCANCODE_DELETE, kPlain, pc::Key{0, 0x53}},
      {"alt x", SDL_SCANCODE_X, kAlt, pc::Key{0, 0x2D}},
      {"alt 1", SDL_SCANCODE_1, kAlt, pc::Key{0, 0x78}},
      {"alt equals", SDL_SCANCODE_EQUALS, kAlt, pc::Key{0, 0x83}},
      {"ctrl a", SDL_SCANCODE_A, kCtrl, pc::Key{1, 0x1E}},
      {"ctrl c", SDL_SCANCODE_C, kCtrl, pc::Key{3, 0x2E}},
      {"ctrl z", SDL_SCANCODE_Z, kCtrl, pc::Key{26, 0x2C}},
      {"pad 8 num lock", SDL_SCANCODE_KP_8, kNum, pc::Key{'8', 0x48}},
      {"pad 8", SDL_SCANCODE_KP_8, kPlain, pc::Key{0, 0x48}},
      {"pad 8 num lock shift", SDL_SCANCODE_KP_8, kNumShift, pc::Key{0, 0x48}},
      {"pad 0 shift", SDL_SCANCODE_KP_0, kShift, pc::Key{'0', 0x52}},
      {"pad period", SDL_SCANCODE_KP_PERIOD, kPlain, pc::Key{0, 0x53}},
      {"pad enter", SDL_SCANCODE_KP_ENTER, kPlain, pc::Key{13, 0x1C}},
      {"pad plus", SDL_SCANCODE_KP_PLUS, kPlain, pc::Key{'+', 0x4E}},
      {"pad 5 without num lock", SDL_SCANCODE_KP_5, kPlain, std::nullopt},
      {"left shift", SDL_SCANCODE_LSHIFT, kShift, std::nullopt},
      {"caps lock", SDL_SCANCODE_CAPSLOCK, kPlain, std::nullopt},
      {"ctrl 1", SDL_SCANCODE_1, kCtrl, std::nullopt},
      {"alt comma", SDL_SCANCODE_COMMA, kAlt, std::nullopt},
      {"F12", SDL_SCANCODE_F12, kPlain, std::nullopt},
  };
  for (const KeyCase& c : cases) {
    const auto got = frontend::TranslateKey(UsageOf(c.scancode), c.mods);
    EXPECT_EQ(Show(got), Show(c.expected)) << c.what;
  }
}

TEST(WindowKeys, HostKeysBelongToTheWindow) {
  using frontend::HostAction;
  // Shift does not stop a Ctrl command, since the plus on the = key needs it.
  constexpr KeyModifiers kCtrlShift{.shift = true, .ctrl = true};
  // Windows reports AltGr as Ctrl plus Alt, so this pair must reach no command, or typing an AltGr
  // character on Q would quit.
  constexpr KeyModifiers kCtrlAlt{.ctrl = true, .alt = true};
  const struct {
    const char* what;
    SDL_Scancode scancode;
    KeyModifiers mods;
    HostAction action;
    const char* typed = "";  // the text the press types
    Uint16 sdl_mod = KMOD_CTRL;
  } cases[] = {
      {"F11", SDL_SCANCODE_F11, kPlain, HostAction::kFullscreen},
      {"shift F11", SDL_SCANCODE_F11, kShift, HostAction::kFullscreen},
      {"alt enter", SDL_SCANCODE_RETURN, kAlt, HostAction::kFullscreen},
      {"alt pad enter", SDL_SCANCODE_KP_ENTER, kAlt, HostAction::kFullscreen},
      {"pause", SDL_SCANCODE_PAUSE, kPlain, HostAction::kPause},
      {"F12", SDL_SCANCODE_F12, kPlain, HostAction::kScreenshot},
      {"ctrl m", SDL_SCANCODE_M, kCtrl, HostAction::kMute},
      {"ctrl q", SDL_SCANCODE_Q, kCtrl, HostAction::kQuit},
      {"ctrl shift q", SDL_SCANCODE_Q, kCtrlShift, HostAction::kQuit},
      {"ctrl plus (the = key)", SDL_SCANCODE_EQUALS, kCtrlShift, HostAction::kVolumeUp},
      {"ctrl =", SDL_SCANCODE_EQUALS, kCtrl, HostAction::kVolumeUp},
      {"ctrl pad plus", SDL_SCANCODE_KP_PLUS, kCtrl, HostAction::kVolumeUp},
      {"ctrl minus", SDL_SCANCODE_MINUS, kCtrl, HostAction::kVolumeDown},
      {"ctrl pad minus", SDL_SCANCODE_KP_MINUS, kCtrl, HostAction::kVolumeDown},
      {"ctrl left", SDL_SCANCODE_LEFT, kCtrl, HostAction::kPreviousScene},
      {"ctrl right", SDL_SCANCODE_RIGHT, kCtrl, HostAction::kNextScene},
      {"ctrl home", SDL_SCANCODE_HOME, kCtrl, HostAction::kShowStart},
      {"left", SDL_SCANCODE_LEFT, kPlain, HostAction::kNone},
      // The PC's own keys.
      {"enter", SDL_SCANCODE_RETURN, kPlain, HostAction::kNone},
      {"ctrl enter", SDL_SCANCODE_RETURN, kCtrl, HostAction::kNone},
      {"alt a", SDL_SCANCODE_A, kAlt, HostAction::kNone},
      {"F10", SDL_SCANCODE_F10, kPlain, HostAction::kNone},
      {"m", SDL_SCANCODE_M, kPlain, HostAction::kNone},
      {"q", SDL_SCANCODE_Q, kShift, HostAction::kNone},
      {"ctrl alt q (AltGr)", SDL_SCANCODE_Q, kCtrlAlt, HostAction::kNone},
      {"pad plus", SDL_SCANCODE_KP_PLUS, kPlain, HostAction::kNone},
      {"ctrl a", SDL_SCANCODE_A, kCtrl, HostAction::kNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(int(frontend::HostActionOf(UsageOf(c.scancode), c.mods)), int(c.action)) << c.what;
    // The two functions must agree on every row, so that a key is either the window's or left to
    // the PC and never both.
    EXPECT_EQ(frontend::IsWindowKey(UsageOf(c.scancode), c.mods), c.action != HostAction::kNone) << c.what;
  }
}

// A press as SDL reports it on other layouts: its position and the symbol
// its layout gives it.
TEST(WindowKeys, HostKeysGoByTheirLabel) {
  using frontend::HostAction;
  struct {
    const char* what;
    SDL_Scancode scancode;
    // A Latin symbol decides even when no command belongs to it: 0xDF on the US minus position
    // gives kNone, not volume down. A symbol from another script, such as 0x439, or none at all
    // falls back to the position, so the key at US Q still quits.
    SDL_Keycode sym;
    KeyModifiers mods;
    HostAction action;
    // SDL names the digit row by its digits, so on a French layout only the typed text shows that
    // the 6 key means minus. Text from a key outside that row is ignored: M with "-" still mutes.
    const char* typed = "";  // the text the press types
    // This is the state HostKeyOf sees in the key event, separate from mods, which goes to
    // HostActionOf. The two rows where the 6 key types "-" differ only here: without Shift the
    // text counts and lowers the volume, with Shift the key stays a digit.
    Uint16 sdl_mod = KMOD_CTRL;
  } cases[] = {
      {"fr: Q is where US has A", SDL_SCANCODE_A, 'q', kCtrl, HostAction::kQuit},
      {"fr: A is where US has Q", SDL_SCANCODE_Q, 'a', kCtrl, HostAction::kNone},
      {"fr: M is where US has ;", SDL_SCANCODE_SEMICOLON, 'm', kCtrl, HostAction::kMute},
      {"fr: ',' is where US has M", SDL_SCANCODE_M, ',', kCtrl, HostAction::kNone},
      {"fr: the 6 key, typing nothing", SDL_SCANCODE_6, '6', kCtrl, HostAction::kNone},
      {"fr: the 6 key types '-' (SDL gives the digit row its digits)", SDL_SCANCODE_6, '6', kCtrl,
       HostAction::kVolumeDown, "-"},
      {"fr: the = key types '='", SDL_SCANCODE_EQUALS, '=', kCtrl, HostAction::kVolumeUp, "="},
      {"fr: shifted, the 6 key is the digit", SDL_SCANCODE_6, '6', kCtrl, HostAction::kNone, "-",
       KMOD_CTRL | KMOD_SHIFT},
      {"fr: the 2 key types a letter of its own", SDL_SCANCODE_2, '2', kCtrl, HostAction::kNone, "\xC3\xA9"},
      {"a text off the digit row changes nothing", SDL_SCANCODE_M, 'm', kCtrl, HostAction::kMute, "-"},
      {"de: plus where US has ]", SDL_SCANCODE_RIGHTBRACKET, '+', kCtrl, HostAction::kVolumeUp},
      {"de: minus where US has /", SDL_SCANCODE_SLASH, '-', kCtrl, HostAction::kVolumeDown},
      {"de: the key where US has - (sharp s)", SDL_SCANCODE_MINUS, 0xDF, kCtrl, HostAction::kNone},
      {"us: ctrl =", SDL_SCANCODE_EQUALS, '=', kCtrl, HostAction::kVolumeUp},
      {"ru: no Latin symbol, by position", SDL_SCANCODE_Q, 0x439, kCtrl, HostAction::kQuit},
      {"no symbol at all, by position", SDL_SCANCODE_M, SDLK_UNKNOWN, kCtrl, HostAction::kMute},
      {"pad plus", SDL_SCANCODE_KP_PLUS, SDLK_KP_PLUS, kCtrl, HostAction::kVolumeUp},
      {"alt enter", SDL_SCANCODE_RETURN, SDLK_RETURN, kAlt, HostAction::kFullscreen},
      {"F12", SDL_SCANCODE_F12, SDLK_F12, kPlain, HostAction::kScreenshot},
  };
  for (const auto& c : cases) {
    SDL_Keysym key{};
    key.scancode = c.scancode;
    key.sym = c.sym;
    key.mod = c.sdl_mod;
    EXPECT_EQ(int(frontend::HostActionOf(window::HostKeyOf(key, c.typed), c.mods)), int(c.action)) << c.what;
  }
}

TEST(WindowKeys, ReadsSdlModifiers) {
  // SDL has separate bits for the left and right keys, and either one must be enough to set the
  // modifier.
  const KeyModifiers m = window::ModifiersOf(uint16_t(KMOD_RSHIFT | KMOD_LCTRL | KMOD_CAPS));
  EXPECT_TRUE(m.shift);
  EXPECT_TRUE(m.ctrl);
  EXPECT_FALSE(m.alt);
  EXPECT_TRUE(m.caps_lock);
  EXPECT_FALSE(m.num_lock);
  const KeyModifiers n = window::ModifiersOf(uint16_t(KMOD_RALT | KMOD_NUM));
  EXPECT_TRUE(n.alt);
  EXPECT_TRUE(n.num_lock);
  EXPECT_FALSE(n.shift);
}

TEST(Typematic, RepeatsAfterTheDelayAtTheKeyboardRate) {
  frontend::Typematic t;
  // Pressed at 1000 with a delay of 500 ms, the key is first due at exactly 1500, and that instant
  // already counts.
  t.Press(UsageOf(SDL_SCANCODE_DOWN), 1000);
  EXPECT_EQ(t.TakeRepeats(1499), 0);
  EXPECT_EQ(t.TakeRepeats(1500), 1);
  EXPECT_EQ(t.TakeRepeats(1500), 0);  // each repeat is counted once
  // 10.9 a second: the next ten come within the following 1000 ms, the eleventh after it.
  EXPECT_EQ(t.TakeRepeats(1500 + 10 * frontend::Typematic::kPeriodMs + 0.01), 10);
  // A period is about 91.7 ms, so the eleventh repeat after 1500 falls near 2509: not yet due at
  // 2500, due at 2510.
  EXPECT_EQ(t.TakeRepeats(2500), 0);
  EXPECT_EQ(t.TakeRepeats(2510), 1);
  EXPECT_EQ(t.held(), UsageOf(SDL_SCANCODE_DOWN));
}

TEST(Typematic, OnlyTheLastKeyPressedRepeats) {
  frontend::Typematic t;
  t.Press(UsageOf(SDL_SCANCODE_A), 0);
  t.Press(UsageOf(SDL_SCANCODE_B), 400);  // restarts the delay for the new key
  // The second press at 400 moves the first repeat to 900. Had the delay not restarted, one would
  // have come at 500.
  EXPECT_EQ(t.TakeRepeats(899), 0);
  t.Release(UsageOf(SDL_SCANCODE_A));  // an earlier key's release does not stop it
  EXPECT_EQ(t.TakeRepeats(900), 1);
  EXPECT_EQ(t.held(), UsageOf(SDL_SCANCODE_B));
  t.Release(UsageOf(SDL_SCANCODE_B));
  EXPECT_EQ(t.TakeRepeats(5000), 0);
  // With no key held there is no next time, so a caller has nothing to wake up for.
  EXPECT_FALSE(t.NextDueMs().has_value());
}

TEST(Typematic, AStallGivesNoMoreThanTheBufferHolds) {
  frontend::Typematic t;
  t.Press(UsageOf(SDL_SCANCODE_X), 0);
  // Over a thousand repeats have come due by now, yet one call hands out 16 at most.
  EXPECT_EQ(t.TakeRepeats(100000), 16);
  ASSERT_TRUE(t.NextDueMs().has_value());
  // The surplus is dropped, not saved: the next repeat is already set after the current time, so
  // later calls do not catch up.
  EXPECT_GT(*t.NextDueMs(), 100000);
  t.ReleaseAll();
  EXPECT_EQ(t.TakeRepeats(200000), 0);
}

TEST(Typematic, RepeatsGiveTheHeldKeyAsTheModifiersReadIt) {
  struct Case {
    const char* what;
    SDL_Scancode held;
    KeyModifiers mods;
    std::optional<pc::Key> key;  // each repeat's
  };
  const Case cases[] = {
      {"a letter", SDL_SCANCODE_A, kPlain, pc::Key{'a', 0x1E}},
      {"the letter with shift", SDL_SCANCODE_A, kShift, pc::Key{'A', 0x1E}},
      {"an arrow", SDL_SCANCODE_DOWN, kPlain, pc::Key{0, 0x50}},
      {"a modifier gives no buffer entry", SDL_SCANCODE_LSHIFT, kShift, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    frontend::Typematic t;
    t.Press(UsageOf(c.held), 0);
    // Nothing comes before the delay is over, whatever the key. The modifiers are passed when
    // repeats are taken and not when the key is pressed.
    EXPECT_TRUE(t.TakeRepeatedKeys(499, c.mods).empty());
    // The first repeat is due at 500 and one more after each period, so two periods later there
    // are three. The extra 0.01 ms keeps floating-point rounding from pushing the third just out
    // of reach.
    const std::vector<pc::Key> keys = t.TakeRepeatedKeys(500 + 2 * frontend::Typematic::kPeriodMs + 0.01, c.mods);
    if (!c.key) {
      EXPECT_TRUE(keys.empty());
      continue;
    }
    ASSERT_EQ(keys.size(), 3u);
    for (const pc::Key& key : keys) {
      EXPECT_EQ(key.code, c.key->code);
      EXPECT_EQ(key.scan, c.key->scan);
    }
    // Asking again at the same time gives nothing, because taking the repeats used them up.
    EXPECT_TRUE(t.TakeRepeatedKeys(500 + 2 * frontend::Typematic::kPeriodMs + 0.01, c.mods).empty());
  }
}

// The factors are whole-number enlargements of the source frame, made before the smooth scaling to
// the shown rectangle. max_texture limits the enlarged frame, not the rectangle.
struct LayoutCase {
  int out_w, out_h, src_w, src_h, max_texture;
  SDL_Rect shown;
  int factor_x, factor_y;
};

TEST(WindowLayout, ShowsAtFourByThreeWidenedByWholePixels) {
  // The picture is the largest 4:3 rectangle that fits, centred, and each factor is the ratio to
  // the source rounded up. For 1920x1080 the height gives 1440x1080, leaving 240 on each side, and
  // 1440/320 = 4.5 becomes 5 while 1080/200 = 5.4 becomes 6. With a texture limit of 1024 the
  // factors stop at 3 and 5, for 960x1000. They never fall below 1, even for an empty window.
  const LayoutCase cases[] = {
      {640, 480, 320, 200, 8192, {0, 0, 640, 480}, 2, 3},
      {640, 480, 720, 400, 8192, {0, 0, 640, 480}, 1, 2},
      {1280, 960, 320, 200, 8192, {0, 0, 1280, 960}, 4, 5},
      {1920, 1080, 320, 200, 8192, {240, 0, 1440, 1080}, 5, 6},
      {1000, 500, 720, 400, 8192, {167, 0, 666, 500}, 1, 2},
      {800, 1000, 320, 200, 8192, {0, 200, 800, 600}, 3, 3},
      {100, 75, 720, 400, 8192, {0, 0, 100, 75}, 1, 1},
      {4000, 3000, 320, 200, 1024, {0, 0, 4000, 3000}, 3, 5},  // held to the texture limit
      {0, 0, 320, 200, 8192, {0, 0, 0, 0}, 1, 1},              // a minimised window
  };
  for (const LayoutCase& c : cases) {
    const window::Layout l = window::ComputeLayout(c.out_w, c.out_h, c.src_w, c.src_h, c.max_texture);
    const std::string what = std::to_string(c.out_w) + "x" + std::to_string(c.out_h) + " from " +
                             std::to_string(c.src_w) + "x" + std::to_string(c.src_h);
    EXPECT_EQ(l.shown.x, c.shown.x) << what;
    EXPECT_EQ(l.shown.y, c.shown.y) << what;
    EXPECT_EQ(l.shown.w, c.shown.w) << what;
    EXPECT_EQ(l.shown.h, c.shown.h) << what;
    EXPECT_EQ(l.factor_x, c.factor_x) << what;
    EXPECT_EQ(l.factor_y, c.factor_y) << what;
  }
}

TEST(WindowLayout, IntermediateIsNeverSmallerAndUnderTwiceTheShownSize) {
  // Smooth scaling only ever shrinks, and by less than half, once the window
  // is at least as large as the frame.
  for (const auto& [src_w, src_h] : {std::pair{320, 200}, std::pair{720, 400}}) {
    // The sweep starts at 720x540, the smallest 4:3 area as wide as the wider frame, so the ratios
    // are never below 1. The steps of 37 and 41 produce many sizes that do not divide evenly.
    for (int out_w = 720; out_w <= 3840; out_w += 37) {
      for (int out_h = 540; out_h <= 2160; out_h += 41) {
        // The limit of 16384 is out of reach for these sizes, so it cannot lower a factor and
        // upset the bounds.
        const window::Layout l = window::ComputeLayout(out_w, out_h, src_w, src_h, 16384);
        const int iw = src_w * l.factor_x, ih = src_h * l.factor_y;
        ASSERT_GE(iw, l.shown.w) << out_w << "x" << out_h;
        ASSERT_GE(ih, l.shown.h) << out_w << "x" << out_h;
        // A ratio r of at least 1 rounded up is less than r + 1 and so less than 2r: 4.5 becomes
        // 5, making 1600 pixels for a shown 1440.
        ASSERT_LT(iw, 2 * l.shown.w) << out_w << "x" << out_h;
        ASSERT_LT(ih, 2 * l.shown.h) << out_w << "x" << out_h;
        // Rounding to whole pixels may miss exact 4:3 slightly: 666x500 gives 1998 against 2000.
        // One pixel of width counts 3 here and one of height 4, hence the allowance.
        ASSERT_LE(std::abs(l.shown.w * 3 - l.shown.h * 4), 4) << out_w << "x" << out_h;
      }
    }
  }
}

TEST(WindowLayout, FirstWindowIsTheLargestEven4To3SizeInMostOfTheDesktop) {
  struct SizeCase {
    int usable_w, usable_h, w, h;
  };
  // The window may take 85% of each side, and an exact 4:3 size with both sides even moves in
  // steps of 8x6. For 1920x1050, 85% of the height is 892.5, which holds 148 steps of 6, giving
  // 1184x888. On 1280x1024 the width is the tighter side: 1088 is 136 steps of 8. The least size,
  // 320x240, wins even where the desktop is lower than that.
  const SizeCase cases[] = {
      {1920, 1080, 1224, 918}, {1920, 1050, 1184, 888},  // a panel takes its share
      {1280, 720, 816, 612},   {1024, 768, 864, 648},    {1280, 1024, 1088, 816},  // width-bound
      {3840, 2100, 2376, 1782}, {801, 601, 680, 510},    // 85% of 801x601 is 680.85x510.85
      {320, 200, 320, 240},    // never below the window's least size
  };
  for (const SizeCase& c : cases) {
    // Both are filled in by the call through references, and starting at 0 makes a value left
    // unset fail the comparison.
    int w = 0, h = 0;
    window::InitialWindowSize(c.usable_w, c.usable_h, w, h);
    EXPECT_EQ(w, c.w) << c.usable_w << "x" << c.usable_h;
    EXPECT_EQ(h, c.h) << c.usable_w << "x" << c.usable_h;
  }
}

}  // namespace
