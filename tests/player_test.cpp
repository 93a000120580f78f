// The module player behind the overlay's entries: what each entry does, the
// volume word read while playing, release of a player that was never ended,
// bad entry stubs, and the sound of the card and speaker output models.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <set>
#include <thread>

#include "music/player_gate.h"
#include "music_fixture.h"
#include "pc/machine.h"
#include "player/module_decoder.h"
#include "player/output_models.h"
#include "player/overlay_stub.h"
#include "player/player.h"
#include "test_module.h"

namespace {

using kvtest::WriteBytes;

constexpr uint16_t kCard = 3, kSpeaker = 1;

class PlayerTest : public kvtest::MusicDirTest {
 protected:
  void SetUp() override {
    MusicDirTest::SetUp();
    WriteBytes("goldplay.ovl", kvtest::StandardOverlayFile());
    WriteBytes("TUNE.MOD", kvtest::MakeTestModule());
    player::InstallPlayer(machine_);
  }
  // Load, parameters, init, module, volume and start, as the music start does.
  void Start(uint16_t device, uint16_t volume, const char* module = "TUNE.MOD") {
    LoadPlayer("goldplay.ovl");
    SetPlayerParameters(device, 75, 1, 5, 0x220);
    InitPlayer();
    LoadModule(module);
    SetVolume(volume);
    StartPlayback();
  }
  std::vector<std::string> PlayerEvents() const { return host_.EventsStartingWith("player"); }

  kvtest::SoundHost host_;
  pc::Machine machine_{&host_};
};

double Rms(const std::vector<float>& s) {
  double sum = 0;
  for (float x : s) sum += double(x) * x;
  return std::sqrt(sum / double(s.size()));
}

TEST_F(PlayerTest, EntriesRunInOrderAndTellTheTimeline) {
  EXPECT_EQ(machine_.Run([&] {
    Start(kCard, 64);
    EXPECT_NE(host_.source, nullptr);
    host_.Render(machine_, 480);
    SetVolume(40);
    host_.Render(machine_, 480);
    StopPlayback();
    EXPECT_EQ(host_.source, nullptr);
    EndPlayer();
    ReleasePlayer();
  }), 0);
  EXPECT_EQ(PlayerEvents(), (std::vector<std::string>{"player init 3 75 1 5 0x220", "player load TUNE.MOD OK",
                                                      "player start", "player volume 64", "player volume 40",
                                                      "player stop", "player end"}));
  EXPECT_EQ(machine_.OpenFileCount(), 0);
  EXPECT_EQ(machine_.HeapInUse(), 0u);
}

struct LoadFailure {
  const char* what;
  std::vector<uint8_t> bytes;  // empty: no file at all, unless `zeros` gives its size
  uint16_t code;
  uint64_t zeros = 0;
};
class LoadFailureTest : public PlayerTest, public ::testing::WithParamInterface<LoadFailure> {};

TEST_P(LoadFailureTest, ReportsItsCodeAndStaysSilent) {
  const LoadFailure& c = GetParam();
  if (!c.bytes.empty()) WriteBytes("KV5.MOD", c.bytes);
  if (c.zeros) {
    WriteBytes("KV5.MOD", {});
    std::filesystem::resize_file("KV5.MOD", c.zeros);  // sparse: nothing is written
  }
  EXPECT_EQ(machine_.Run([&] {
    Start(kCard, 64, "KV5.MOD");
    EXPECT_EQ(PlayerGate.ModuleLoadError, c.code);
    StopPlayback();
    EndPlayer();
    ReleasePlayer();
  }), 0);
  EXPECT_EQ(host_.source, nullptr);
  EXPECT_EQ(PlayerEvents(), (std::vector<std::string>{"player init 3 75 1 5 0x220",
                                                      "player load KV5.MOD " + std::to_string(c.code)}));
  EXPECT_EQ(machine_.OpenFileCount(), 0);
}

std::vector<uint8_t> TruncatedModule() {
  std::vector<uint8_t> mod = kvtest::MakeTestModule();
  mod.resize(600);
  return mod;
}

// Little-endian fields appended to a file being built.
void Append(std::vector<uint8_t>& out, std::initializer_list<uint8_t> bytes) { out.insert(out.end(), bytes); }
void AppendWord(std::vector<uint8_t>& out, uint16_t w) { Append(out, {uint8_t(w), uint8_t(w >> 8)}); }
void AppendWords(std::vector<uint8_t>& out, std::initializer_list<uint16_t> words) {
  for (uint16_t w : words) AppendWord(out, w);
}
void AppendLong(std::vector<uint8_t>& out, uint32_t v) { AppendWord(out, uint16_t(v)), AppendWord(out, uint16_t(v >> 16)); }
void AppendText(std::vector<uint8_t>& out, std::string_view text, size_t field) {
  out.insert(out.end(), text.begin(), text.end());
  out.resize(out.size() + field - text.size(), 0);
}

// The smallest songs of the other trackers' formats, after their published
// header layouts: one empty 64-row pattern, no samples. The library plays
// each of them; a MOD player of the demo's time would not.
std::vector<uint8_t> ScreamTracker3Song() {
  std::vector<uint8_t> s;
  AppendText(s, "s3m", 28);
  Append(s, {0x1A, 16, 0, 0});
  AppendWords(s, {2, 0, 1, 0, 0x1320, 2});  // orders, samples, patterns, flags, version, format
  AppendText(s, "SCRM", 4);
  Append(s, {64, 6, 125, 0xB0, 0, 0});  // volumes, speed, tempo
  s.resize(64, 0);
  Append(s, {0, 8, 1, 9});  // four channels, left and right
  s.resize(96, 0xFF);
  Append(s, {0, 0xFF});  // the order list: pattern 0, end
  AppendWord(s, 7);      // pattern 0 at 7 * 16
  s.resize(112, 0);
  AppendWord(s, 66);
  s.resize(s.size() + 64, 0);  // 64 empty rows
  return s;
}

std::vector<uint8_t> ImpulseTrackerSong() {
  std::vector<uint8_t> s;
  AppendText(s, "IMPM", 4);
  AppendText(s, "it", 26);
  AppendWords(s, {0x0410, 2, 0, 0, 1, 0x0214, 0x0200, 9, 0});  // orders 2, patterns 1
  Append(s, {128, 48, 6, 125, 128, 0});
  AppendWord(s, 0), AppendLong(s, 0), AppendLong(s, 0);
  s.resize(s.size() + 64, 32);  // channel pans
  s.resize(s.size() + 64, 64);  // channel volumes
  Append(s, {0, 0xFF});
  AppendLong(s, 0);  // pattern 0 at offset 0: an empty pattern
  return s;
}

std::vector<uint8_t> FastTracker2Song() {
  std::vector<uint8_t> s;
  AppendText(s, "Extended Module: ", 17);
  AppendText(s, "xm", 20);
  s.push_back(0x1A);
  AppendText(s, "kv", 20);
  AppendWord(s, 0x0104);
  AppendLong(s, 20 + 256);
  AppendWords(s, {1, 0, 4, 1, 0, 1, 6, 125});  // length, restart, channels, patterns, ...
  s.resize(s.size() + 256, 0);
  AppendLong(s, 9), Append(s, {0}), AppendWord(s, 64), AppendWord(s, 0);  // an empty 64-row pattern
  return s;
}

// A MOD whose song plays 65 patterns, more than the M.K. tag allows.
std::vector<uint8_t> TooManyPatternsModule() {
  std::vector<uint8_t> mod = kvtest::MakeTestModule();
  constexpr size_t kSongLength = 20 + 31 * 30, kHeader = kSongLength + 2 + 128 + 4, kPattern = 64 * 16;
  const std::vector<uint8_t> pattern(mod.begin() + kHeader, mod.begin() + kHeader + kPattern);
  mod[kSongLength] = 65;
  for (uint8_t p = 0; p < 65; ++p) mod[kSongLength + 2 + p] = p;
  for (int p = 1; p < 65; ++p) mod.insert(mod.begin() + std::ptrdiff_t(kHeader + kPattern), pattern.begin(), pattern.end());
  return mod;
}

INSTANTIATE_TEST_SUITE_P(Files, LoadFailureTest,
                         ::testing::Values(LoadFailure{"Missing", {}, 2},
                                           LoadFailure{"Text", std::vector<uint8_t>(500, 'x'), 11},
                                           LoadFailure{"Truncated", TruncatedModule(), 11},
                                           LoadFailure{"ScreamTracker3", ScreamTracker3Song(), 11},
                                           LoadFailure{"ImpulseTracker", ImpulseTrackerSong(), 11},
                                           LoadFailure{"FastTracker2", FastTracker2Song(), 11},
                                           LoadFailure{"SixteenChannels", kvtest::RetaggedModule("16CH", 16), 11},
                                           LoadFailure{"OtherTag", kvtest::RetaggedModule("OKTA", 8), 11},
                                           LoadFailure{"TooManyPatterns", TooManyPatternsModule(), 11},
                                           LoadFailure{"TooLarge", {}, 8, player::kMaxModuleBytes + 1}),
                         [](const ::testing::TestParamInfo<LoadFailure>& i) { return std::string(i.param.what); });

struct ModuleForm {
  const char* what;
  std::vector<uint8_t> bytes;
};
class ModuleFormTest : public PlayerTest, public ::testing::WithParamInterface<ModuleForm> {};

TEST_P(ModuleFormTest, LoadsAndPlays) {
  WriteBytes("KV5.MOD", GetParam().bytes);
  double rms = 0;
  EXPECT_EQ(machine_.Run([&] {
    Start(kCard, 64, "KV5.MOD");
    rms = Rms(host_.Render(machine_, 4800));
    StopPlayback();
    EndPlayer();
    ReleasePlayer();
  }), 0);
  EXPECT_EQ(host_.EventsStartingWith("player load").at(0), "player load KV5.MOD OK");
  EXPECT_GT(rms, 0.01);
}

INSTANTIATE_TEST_SUITE_P(ProTrackerFamily, ModuleFormTest,
                         ::testing::Values(ModuleForm{"MK", kvtest::RetaggedModule("M.K.", 4)},
                                           ModuleForm{"MKBang", kvtest::RetaggedModule("M!K!", 4)},
                                           ModuleForm{"FLT4", kvtest::RetaggedModule("FLT4", 4)},
                                           ModuleForm{"FourCHN", kvtest::RetaggedModule("4CHN", 4)},
                                           ModuleForm{"SixCHN", kvtest::RetaggedModule("6CHN", 6)},
                                           ModuleForm{"EightCHN", kvtest::RetaggedModule("8CHN", 8)},
                                           ModuleForm{"FifteenSamples", kvtest::FifteenSampleModule()}),
                         [](const ::testing::TestParamInfo<ModuleForm>& i) { return std::string(i.param.what); });

// The decoder hands the library nothing but a tagged 31-sample file or a
// 15-sample header a tracker could write: some of its other loaders unpack
// whatever size a file claims, seconds and gigabytes for a few hundred bytes.
TEST(ModuleHeaderTest, OnlyTaggedFilesAndFifteenSampleHeadersReachTheLibrary) {
  constexpr size_t kSample1 = 20, kSongLength = 470, kOrders = 472;
  const std::vector<uint8_t> fifteen = kvtest::FifteenSampleModule();
  auto changed = [&](size_t at, uint8_t value) {
    std::vector<uint8_t> bytes = fifteen;
    bytes[at] = value;
    return bytes;
  };
  std::vector<uint8_t> silent = changed(kSample1 + 25, 0);
  silent[kSample1 + 30 + 25] = 0;  // both samples without volume
  std::vector<uint8_t> tagged_no_song = kvtest::MakeTestModule();
  tagged_no_song[kSample1 + 31 * 30] = 0;
  std::vector<uint8_t> packed = {'M', 'O', '3', 2, 0, 0, 9, 0};  // a packed file claiming a large song
  packed.resize(200, 0xBE);
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    bool passes;
  } cases[] = {
      {"tagged", kvtest::MakeTestModule(), true},
      {"eight channels", kvtest::RetaggedModule("8CHN", 8), true},
      {"tagged, song length 0", tagged_no_song, false},
      {"fifteen samples", fifteen, true},
      {"fifteen samples, finetune", changed(kSample1 + 24, 1), false},
      {"fifteen samples, volume 65", changed(kSample1 + 25, 65), false},
      {"fifteen samples, all silent", silent, false},
      {"fifteen samples, 129 orders", changed(kSongLength, 129), false},
      {"fifteen samples, song length 0", changed(kSongLength, 0), false},
      {"fifteen samples, pattern 64", changed(kOrders + 5, 64), false},
      {"short of the 15-sample header", std::vector<uint8_t>(fifteen.begin(), fifteen.begin() + 599), false},
      {"packed", packed, false},
      {"empty", {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(player::ModuleDecoder::HasProTrackerHeader(c.bytes), c.passes) << c.what;
}

// A stop's rewind plays the song again as it first played, speed included,
// also when its first order names a pattern the file does not hold (playing
// passes over it): the song's own speed is set again though the stop came
// after a change of speed. Row 0 sounds both samples, row 1 silences the
// first and row 8 halves the speed, so a rewind that kept the halved speed
// silences it a row's time early.
TEST(ModuleRewindTest, PlaysTheSongAgainFromItsStart) {
  constexpr size_t kHeader = 20 + 31 * 30 + 2 + 128 + 4, kSongLength = 20 + 31 * 30, kOrders = kSongLength + 2;
  constexpr uint32_t kRate = 8000, kFirstRows = 4 * kRate * 6 * 5 / 2 / 125 / 6;  // four rows at speed 6, 125 BPM
  auto effect = [](std::vector<uint8_t>& mod, size_t row, size_t channel, uint8_t command, uint8_t param) {
    uint8_t* cell = &mod[kHeader + (row * 4 + channel) * 4];
    cell[2] = uint8_t((cell[2] & 0xF0) | command);
    cell[3] = param;
  };
  std::vector<uint8_t> plain = kvtest::MakeTestModule();
  effect(plain, 1, 0, 0xC, 0);  // volume 0
  effect(plain, 8, 3, 0xF, 3);  // speed 3
  std::vector<uint8_t> missing_first = plain;
  missing_first[kSongLength] = 2;
  missing_first[kOrders] = 200;  // no such pattern: playing starts at the next order
  missing_first[kOrders + 1] = 0;
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {{"first order held", plain}, {"first order's pattern missing", missing_first}};
  for (const auto& c : cases) {
    const std::unique_ptr<player::ModuleDecoder> module = player::ModuleDecoder::Decode(c.bytes, 100);
    ASSERT_TRUE(module) << c.what;
    std::vector<float> first(2 * kFirstRows), past_the_speed_change(2 * 3 * kFirstRows), again(2 * kFirstRows);
    module->Pull(first.data(), kFirstRows, kRate);
    module->Pull(past_the_speed_change.data(), 3 * kFirstRows, kRate);
    module->Rewind();
    module->Pull(again.data(), kFirstRows, kRate);
    EXPECT_GT(Rms(std::vector<float>(first.end() - 200, first.end())), 0.0) << c.what << ": both samples sound";
    EXPECT_EQ(again, first) << c.what;
  }
}

TEST_F(PlayerTest, ReleaseWithoutEndDropsWhatThePlayerHeld) {
  machine_.Run([&] {
    Start(kSpeaker, 64);
    ASSERT_NE(host_.source, nullptr);
    ReleasePlayer();  // no stop, no end
    EXPECT_EQ(host_.source, nullptr);
    LoadPlayer("goldplay.ovl");
    StartPlayback();  // the new image's player has no module
    EXPECT_EQ(host_.source, nullptr);
    ReleasePlayer();
  });
  EXPECT_EQ(host_.EventsStartingWith("player start").size(), 1u);
}

// However the program ends while the music plays, the sound output is left
// with nothing: the machine frees the image (and the player what it holds)
// afterwards, and a sound thread must not render from either.
struct RunEnding {
  const char* what;
  void (*end)();
  int status;
};
class RunEndingTest : public PlayerTest, public ::testing::WithParamInterface<RunEnding> {};

TEST_P(RunEndingTest, LeavesNothingAttachedToTheSoundOutput) {
  const RunEnding& c = GetParam();
  bool played = false;
  const int status = machine_.Run([&] {
    Start(kCard, 64);
    played = host_.source != nullptr;
    c.end();
  });
  EXPECT_TRUE(played);
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(host_.source, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Endings, RunEndingTest,
                         ::testing::Values(RunEnding{"Return", [] {}, 0},
                                           RunEnding{"RunError", [] { pc::RunError(100, "test"); }, 100},
                                           RunEnding{"PowerOff", [] { throw pc::PowerOff{7, "test"}; }, 7}),
                         [](const ::testing::TestParamInfo<RunEnding>& i) { return std::string(i.param.what); });

TEST_F(PlayerTest, VolumeWordScalesTheCardLinearly) {
  std::vector<double> rms;
  for (uint16_t volume : {uint16_t(64), uint16_t(32), uint16_t(16), uint16_t(0)}) {
    PlayerGate = PlayerGateState{};
    kvtest::SoundHost host;
    pc::Machine m(&host);
    player::InstallPlayer(m);
    m.Run([&] {
      Start(kCard, volume);
      rms.push_back(Rms(host.Render(m, 4800)));
    });
  }
  ASSERT_GT(rms[0], 0.01);
  EXPECT_NEAR(rms[1] / rms[0], 0.5, 1e-4);
  EXPECT_NEAR(rms[2] / rms[0], 0.25, 1e-4);
  EXPECT_EQ(rms[3], 0.0);
}

TEST_F(PlayerTest, SoundThreadHearsEveryStepOfTheFadeAtItsTime) {
  // Render runs on a thread of its own, as under a sound device, while the
  // program fades: every value written is heard, in order, each stamped with
  // the time of its write, until the sound has caught up with the program.
  std::vector<std::pair<double, std::string>> heard;
  std::vector<double> written_ms;
  machine_.Run([&] {
    Start(kCard, 64);
    pc::SoundSource* source = host_.source;
    std::atomic<bool> faded{false};
    std::thread sound([&] {
      std::vector<float> out(2 * 64);
      while (!faded.load() || !source->CaughtUp()) source->Render(out.data(), 64, 48000);
    });
    for (int v = 63; v >= 0; --v) {
      SetVolume(uint16_t(v));
      written_ms.push_back(machine_.NowMs());
      pc::Delay(20);
    }
    faded = true;
    sound.join();
    source->DrainEvents([&](int64_t at, std::string_view e) { heard.emplace_back(pc::TicksToMs(at), e); });
    StopPlayback();
  });
  ASSERT_EQ(heard.size(), 65u);
  EXPECT_EQ(heard[0].second, "player volume 64");
  for (size_t i = 1; i < heard.size(); ++i) {
    EXPECT_EQ(heard[i].second, "player volume " + std::to_string(64 - i));
    EXPECT_EQ(heard[i].first, written_ms[i - 1]) << heard[i].second;
  }
}

TEST_F(PlayerTest, StoresAtOneTimeAreHeardAsTheLastOfThem) {
  // Two volume writes with no wait between them leave only the second in the
  // player's memory; a key test between them lets the first be seen.
  std::vector<std::string> heard;
  machine_.Run([&] {
    Start(kCard, 64);
    pc::Delay(20);
    SetVolume(10);
    SetVolume(20);
    pc::Delay(20);
    SetVolume(30);
    pc::KeyPressed();
    SetVolume(40);
    pc::Delay(20);
    std::vector<float> out(2 * 64);
    while (!host_.source->CaughtUp()) host_.source->Render(out.data(), 64, 48000);
    host_.source->DrainEvents([&](int64_t, std::string_view e) { heard.emplace_back(e); });
    StopPlayback();
  });
  EXPECT_EQ(heard, (std::vector<std::string>{"player volume 64", "player volume 20", "player volume 30",
                                             "player volume 40"}));
}

struct BadEntry {
  const char* what;
  int slot;           // header word to change, or -1
  uint16_t offset;    // its new value
  uint16_t key;       // the key the image is scrambled with
  bool copy_stub = false;  // the slot's stub copied to `offset`, past the image's end
};
class BadEntryTest : public PlayerTest, public ::testing::WithParamInterface<BadEntry> {};

TEST_P(BadEntryTest, InitStopsWithTheBadEntryError) {
  const BadEntry& c = GetParam();
  player::PlayerOverlay overlay = player::BuildPlayerOverlay();
  if (c.copy_stub) {
    ASSERT_GT(c.offset, overlay.image.size());
    overlay.image.resize(c.offset + player::kStubBytes);
    std::copy_n(overlay.image.begin() + overlay.header[size_t(c.slot)], player::kStubBytes,
                overlay.image.begin() + c.offset);
  }
  if (c.slot >= 0) overlay.header[size_t(c.slot)] = c.offset;
  WriteBytes("goldplay.ovl", player::OverlayFileBytes(overlay.header, overlay.image, c.key));
  const int code = machine_.Run([] {
    LoadPlayer("goldplay.ovl");
    SetPlayerParameters(3, 75, 1, 5, 0x220);
    InitPlayer();
  });
  EXPECT_EQ(code, pc::kErrBadCodeEntry);
  char place[96];
  std::snprintf(place, sizeof place, "Runtime error 216 at InitPlayer calling the player entry at 0x%04X.",
                overlay.header[kEntryInit]);
  EXPECT_EQ(host_.out, std::string(place) + "\n");
  EXPECT_TRUE(PlayerEvents().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Overlays, BadEntryTest,
    ::testing::Values(BadEntry{"OtherKey", -1, 0, uint16_t(kOverlayScrambleKey ^ 0x0101)},
                      BadEntry{"IntoTheText", kEntryInit, 0x0010, kOverlayScrambleKey},
                      BadEntry{"IntoAnotherStub", kEntryInit, 0x0082, kOverlayScrambleKey},
                      // Whole and right but for its place: its check word ties it to its own offset.
                      BadEntry{"StubCopiedElsewhere", kEntryInit, 0x0200, kOverlayScrambleKey, true},
                      BadEntry{"PastTheImage", kEntryInit, 0x2000, kOverlayScrambleKey},
                      BadEntry{"LastBytesOfTheBlock", kEntryInit, 39996, kOverlayScrambleKey}),
    [](const ::testing::TestParamInfo<BadEntry>& i) { return std::string(i.param.what); });

// ---- the output models --------------------------------------------------------

// The share of a mono signal's energy above `cutoff_hz` (radix-2 FFT, Hann window).
double ShareAbove(const std::vector<float>& stereo, double cutoff_hz) {
  constexpr size_t kN = 16384;
  std::vector<std::complex<double>> x(kN);
  for (size_t i = 0; i < kN; ++i) {
    const double window = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / kN);
    x[i] = 0.5 * (stereo[2 * i] + stereo[2 * i + 1]) * window;
  }
  for (size_t i = 1, j = 0; i < kN; ++i) {
    size_t bit = kN >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  for (size_t len = 2; len <= kN; len <<= 1) {
    const std::complex<double> w = std::polar(1.0, -2 * M_PI / double(len));
    for (size_t i = 0; i < kN; i += len) {
      std::complex<double> wk = 1;
      for (size_t k = 0; k < len / 2; ++k, wk *= w) {
        const auto u = x[i + k], v = x[i + k + len / 2] * wk;
        x[i + k] = u + v;
        x[i + k + len / 2] = u - v;
      }
    }
  }
  double above = 0, total = 0;
  for (size_t k = 1; k < kN / 2; ++k) {
    const double e = std::norm(x[k]);
    total += e;
    if (double(k) * 48000.0 / kN > cutoff_hz) above += e;
  }
  return above / total;
}

std::vector<float> RenderDevice(uint16_t device, uint16_t volume, uint32_t frames) {
  PlayerGate = PlayerGateState{};
  kvtest::SoundHost host;
  pc::Machine m(&host);
  player::InstallPlayer(m);
  std::vector<float> sound;
  m.Run([&] {
    LoadPlayer("goldplay.ovl");
    SetPlayerParameters(device, 75, 1, 5, 0x220);
    InitPlayer();
    LoadModule("TUNE.MOD");
    SetVolume(volume);
    StartPlayback();
    sound = host.Render(m, frames);
  });
  return sound;
}

TEST_F(PlayerTest, SpeakerIsBandLimitedAndMonoCardIsNot) {
  const std::vector<float> card = RenderDevice(kCard, 64, 24000);
  const std::vector<float> speaker = RenderDevice(kSpeaker, 64, 24000);
  const std::vector<float> card_tail(card.begin() + 2 * 4096, card.end());
  const std::vector<float> speaker_tail(speaker.begin() + 2 * 4096, speaker.end());
  const double card_share = ShareAbove(card_tail, 5000);
  const double speaker_share = ShareAbove(speaker_tail, 5000);
  EXPECT_GT(card_share, 0.02);
  EXPECT_LT(speaker_share, card_share / 50);
  EXPECT_GT(Rms(speaker_tail), 0.02);
  for (size_t i = 0; i < speaker.size(); i += 2) ASSERT_EQ(speaker[i], speaker[i + 1]) << i;
  bool card_stereo = false;
  for (size_t i = 0; i < card.size(); i += 2) card_stereo |= card[i] != card[i + 1];
  EXPECT_TRUE(card_stereo);
}

TEST_F(PlayerTest, SpeakerSwallowsWhatIsBelowHalfALevel) {
  // At volume 1 the music stays under half of a 6-bit step: the card still
  // plays it, every speaker pulse is the zero level.
  EXPECT_GT(Rms(RenderDevice(kCard, 1, 4800)), 1e-4);
  EXPECT_EQ(Rms(RenderDevice(kSpeaker, 1, 4800)), 0.0);
}

TEST(SpeakerLevelTest, SixtyFourLevelsInStepsOf1Over32) {
  std::set<float> levels;
  for (int i = -1300; i <= 1300; ++i) levels.insert(player::QuantiseToSpeakerLevel(float(i) / 1000.0f));
  ASSERT_EQ(levels.size(), 64u);
  EXPECT_EQ(*levels.begin(), -1.0f);
  EXPECT_EQ(*levels.rbegin(), 31.0f / 32.0f);
  for (float level : levels) EXPECT_EQ(level * 32.0f, std::round(level * 32.0f));
  EXPECT_EQ(player::QuantiseToSpeakerLevel(0.4f / 32.0f), 0.0f);
  EXPECT_EQ(player::QuantiseToSpeakerLevel(0.6f / 32.0f), 1.0f / 32.0f);
}

}  // namespace
