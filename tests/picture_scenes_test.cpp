// Tests of the picture scenes: the reveal tables against their definitions,
// where the reveal puts each band row over time, and the title, slideshow and
// credits timing and key tests in virtual time.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "pc/machine.h"
#include "scenes/picture_scenes.h"
#include "test_host.h"
#include "vga/palette.h"
#include "vga/picture.h"

namespace {

std::vector<int> Group(int s) {
  const size_t begin = size_t((s - 1) * s), end = size_t(s * (s + 1));
  return std::vector<int>(RevealRows.begin() + long(begin), RevealRows.begin() + long(end));
}

std::vector<int> Rows(int from, int to) {
  std::vector<int> rows;
  for (int r = from; r <= to; ++r) rows.push_back(r);
  return rows;
}

TEST(RevealTables, GroupsHoldTopRowsThenBottomRows) {
  EXPECT_EQ(Group(1), (std::vector<int>{1, 40}));
  EXPECT_EQ(Group(2), (std::vector<int>{1, 2, 39, 40}));
  for (int s = 1; s <= 20; ++s) {
    // Up to group 9: s top and s bottom rows; then s - 1 top and s + 1 bottom.
    const int top = s <= 9 ? s : s - 1, bottom = 2 * s - top;
    std::vector<int> expected = Rows(1, top);
    for (int r : Rows(41 - bottom, 40)) expected.push_back(r);
    EXPECT_EQ(Group(s), expected) << "group " << s;
  }
  std::vector<int> group10 = Rows(1, 9);
  for (int r : Rows(30, 40)) group10.push_back(r);
  EXPECT_EQ(Group(10), group10);
  EXPECT_EQ(Group(20), Rows(1, 40));
}

TEST(RevealTables, GroupEndsCountDownFromTheLastGroup) {
  const std::array<uint16_t, 20> listed = {420, 380, 342, 306, 272, 240, 210, 182, 156, 132,
                                           110, 90,  72,  56,  42,  30,  20,  12,  6,   2};
  EXPECT_EQ(RevealGroupEnds, listed);
  size_t entries = 0;
  for (int s = 1; s <= 20; ++s) {
    entries += size_t(2 * s);
    EXPECT_EQ(RevealGroupEnds[size_t(20 - s)], entries) << "group " << s;
  }
}

// Records, after every wait and frame, which picture row each screen row shows.
class RowHost : public kvtest::RecordingHost {
 public:
  std::vector<std::pair<double, std::array<uint8_t, 200>>> snapshots;
  void OnTime(pc::Machine& m, int64_t ticks) override {
    std::array<uint8_t, 200> rows{};
    for (size_t y = 0; y < 200; ++y) rows[y] = m.vga().vram[y * 320 + 7];
    snapshots.emplace_back(pc::TicksToMs(ticks), rows);
    RecordingHost::OnTime(m, ticks);
  }
  // The screen rows as they stood at virtual time `ms` (after the wait ending there).
  std::array<uint8_t, 200> At(double ms) const {
    std::array<uint8_t, 200> found{};
    bool seen = false;
    for (const auto& [t, rows] : snapshots)
      if (std::abs(t - ms) < 1e-3) found = rows, seen = true;
    EXPECT_TRUE(seen) << "no snapshot at " << ms << " ms";
    return found;
  }
};

TEST(RevealPicture, BandsOpenFromTheirMiddleLine) {
  RowHost host;
  pc::Machine m(&host);
  double start = 0, end = 0;
  m.Run([&] {
    SetVideoMode(0x13);
    std::memset(pc::ScreenMemory(), 255, pc::kScreenBytes);
    std::vector<uint8_t> picture(kPictureBytes);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(i / 320);  // row y holds y
    PictureBuffer = picture.data();
    PictureCursor = PictureBuffer;
    start = m.NowMs();
    RevealPicture(false);
    end = m.NowMs();
  });
  EXPECT_NEAR(end - start, 2850.0, 1e-3);
  auto expect_rows = [&](double ms, std::vector<std::pair<int, int>> screen_to_picture) {
    const std::array<uint8_t, 200> rows = host.At(start + ms);
    for (int y = 0; y < 200; ++y) {
      int want = 255;
      for (auto [s, p] : screen_to_picture)
        if (s == y) want = p;
      EXPECT_EQ(rows[size_t(y)], want) << "screen row " << y << " at " << ms << " ms";
    }
  };
  expect_rows(57, {{19, 0}, {20, 39}});                          // group 1, then 57 ms
  expect_rows(57 + 54, {{18, 0}, {19, 1}, {20, 38}, {21, 39}});  // group 2, then 54 ms
  std::vector<std::pair<int, int>> band0;
  for (int r = 0; r < 40; ++r) band0.push_back({r, r});
  expect_rows(570, band0);
  // Band 2 after its group 10: rows 1..9 above rows 30..40 in screen rows 90..109.
  std::vector<std::pair<int, int>> band2 = band0;
  for (int r = 40; r < 80; ++r) band2.push_back({r, r});
  for (int i = 0; i < 20; ++i) band2.push_back({90 + i, 80 + (i < 9 ? i : 29 + (i - 9))});
  expect_rows(1140 + 3 * (19 + 18 + 17 + 16 + 15 + 14 + 13 + 12 + 11 + 10), band2);
}

std::vector<uint8_t> FileBytes(const std::string& name) {
  std::ifstream file(std::string(KV_DEMO_DIR) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The picture's 256 DAC entries in 6-bit components: its last 768 bytes.
std::vector<uint8_t> PicturePalette(const std::string& name) {
  std::vector<uint8_t> bytes = FileBytes(name);
  EXPECT_GT(bytes.size(), 128u + 769u) << name;
  std::vector<uint8_t> palette(bytes.end() - 768, bytes.end());
  for (uint8_t& c : palette) c >>= 2;
  return palette;
}

int Brightest(const std::string& name) {
  const std::vector<uint8_t> palette = PicturePalette(name);
  return *std::max_element(palette.begin(), palette.end());
}

// Records, for every frame, the brightest DAC component the screen shows
// (0 while it is off) and when the frame began; and the frame of each event.
class FrameTraceHost : public kvtest::RecordingHost {
 public:
  std::vector<int> brightest;
  std::vector<double> frame_ms;
  std::vector<std::pair<size_t, std::string>> event_frames;

  void OnTime(pc::Machine& m, int64_t ticks) override {
    RecordingHost::OnTime(m, ticks);
    if (brightest.size() >= m.FramesShown()) return;  // the frame's own call comes first
    const pc::VgaState& vga = m.vga();
    brightest.push_back(vga.ScreenOff() ? 0 : *std::max_element(vga.dac.begin(), vga.dac.end()));
    frame_ms.push_back(pc::TicksToMs(ticks));
  }
  void OnTimeline(int64_t ticks, std::string_view event) override {
    RecordingHost::OnTimeline(ticks, event);
    event_frames.emplace_back(brightest.size(), std::string(event));
  }
  size_t EventFrame(const std::string& event) const {
    for (const auto& [frame, e] : event_frames)
      if (e == event) return frame;
    ADD_FAILURE() << "no event " << event;
    return brightest.size();
  }
};

// Runs a scene in the directory of the generated pictures.
struct SceneRun {
  int exit_code = 0;
  double end_ms = 0;
  size_t keys_left = 0;
  uint32_t heap_in_use = 0;
  FrameTraceHost host;
};

template <class F>
void RunScene(SceneRun& run, std::vector<double> key_ms, F scene) {
  for (double ms : key_ms) run.host.keys.push_back({ms, pc::Key{' ', 0x39}});
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(KV_DEMO_DIR);
  pc::Machine m(&run.host);
  run.exit_code = m.Run([&] {
    SetVideoMode(0x13);
    scene(m);
  });
  run.end_ms = m.NowMs();
  run.keys_left = m.KeysBuffered();
  run.heap_in_use = m.HeapInUse();
  std::filesystem::current_path(previous);
}

double EventMs(const FrameTraceHost& host, const std::string& event) {
  for (const auto& [ms, e] : host.events)
    if (e == event) return ms;
  ADD_FAILURE() << "no event " << event;
  return -1;
}

constexpr double kFadeMs = 64 * 1000.0 / pc::kFramesPerSecond;  // a 64-frame fade, about 913 ms
constexpr double kMusicFadeMs = 65 * 20;  // Shutdown's music fade follows the picture fade
constexpr double kWipeDoneMs = 2850 + 2000 + 3000 + 2850 + 1000;  // title reveal, hold, wipe, hold
constexpr int kFadeSteps = 64;  // one a frame

// The whole frames a hold of `ms` spans: the next step waits for a frame.
int HoldFrames(double ms) { return int(std::ceil(ms * pc::kFramesPerSecond / 1000.0)); }

// The fade in from black that starts at or after frame `from`: the frame of
// its first step. Each of the 64 steps is shown on a frame of its own, one
// level brighter than the frame before, up to the picture's brightest.
size_t ExpectFadeIn(const FrameTraceHost& host, size_t from, int brightest, const std::string& what) {
  const std::vector<int>& t = host.brightest;
  size_t first = std::max<size_t>(from, 1);
  while (first < t.size() && !(t[first - 1] == 0 && t[first] == 1)) ++first;
  EXPECT_LE(first + kFadeSteps - 1, t.size()) << what;  // to the last step's frame, at least ahead
  for (int step = 1; step <= kFadeSteps && first + size_t(step) <= t.size(); ++step)
    EXPECT_EQ(t[first + size_t(step - 1)], std::min(step, brightest)) << what << ", fade in step " << step;
  return first;
}

TEST(TitleScene, RunsRevealWipeAndThreeSlidesInTime) {
  SceneRun run;
  RunScene(run, {}, [](pc::Machine&) { TitleScene(); });
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NEAR(EventMs(run.host, "open wubbular.kvg"), 0.0, 1.0);
  EXPECT_NEAR(EventMs(run.host, "open tandor1.kvg"), kWipeDoneMs, 1.0);
  const double slide_ms = kFadeMs + 6000 + kFadeMs;
  EXPECT_NEAR(EventMs(run.host, "open tandor2.kvg"), kWipeDoneMs + slide_ms, 30.0);
  EXPECT_NEAR(EventMs(run.host, "open tandor3.kvg"), kWipeDoneMs + 2 * slide_ms, 60.0);
  EXPECT_NEAR(run.end_ms, kWipeDoneMs + 3 * slide_ms + kFadeMs, 80.0);
  EXPECT_EQ(run.heap_in_use, 0u);
}

TEST(TitleScene, SlidesFadeAndHoldForWholeFrames) {
  SceneRun run;
  RunScene(run, {}, [](pc::Machine&) { TitleScene(); });
  const std::vector<int>& t = run.host.brightest;
  for (const char* name : {"tandor1.kvg", "tandor2.kvg", "tandor3.kvg"}) {
    const int brightest = Brightest(name);
    const size_t first = ExpectFadeIn(run.host, run.host.EventFrame(std::string("open ") + name), brightest, name);
    // Held from the fade's last step for the 6 s hold's whole frames, then
    // darker by one level a frame.
    size_t darker = first + kFadeSteps - 1;
    while (darker < t.size() && t[darker] == t[first + kFadeSteps - 1]) ++darker;
    EXPECT_EQ(darker - first, size_t(kFadeSteps - 1 + HoldFrames(6000))) << name;
    for (int step = 1; step <= brightest && darker + size_t(step) <= t.size(); ++step)
      EXPECT_EQ(t[darker + size_t(step - 1)], brightest - step) << name << ", fade out step " << step;
  }
}

TEST(TitleScene, KeyDuringTheRevealActsAfterTheWipe) {
  SceneRun run;
  RunScene(run, {1000}, [](pc::Machine&) { TitleScene(); });
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.keys_left, 1u);  // tested, never read
  EXPECT_TRUE(run.host.EventsStartingWith("open tandor").empty());
  EXPECT_NEAR(run.end_ms, kWipeDoneMs + kFadeMs + kMusicFadeMs, 20.0);  // then Shutdown's fade-outs
}

TEST(TitleScene, KeyDuringASlideActsAfterItsFadeOut) {
  SceneRun run;
  const double slide_ms = kFadeMs + 6000 + kFadeMs;
  RunScene(run, {kWipeDoneMs + slide_ms + 3000}, [](pc::Machine&) { TitleScene(); });
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.host.EventsStartingWith("open tandor"), (std::vector<std::string>{"open tandor1.kvg", "open tandor2.kvg"}));
  EXPECT_NEAR(run.end_ms, kWipeDoneMs + 2 * slide_ms + kFadeMs + kMusicFadeMs, 60.0);
}

// The 320x200 pixels of a 256-colour PCX file, decoded here from the format
// itself: a 128-byte header (bytes per line at offset 66), then runs: a byte
// 0xC0 | n repeats the next byte n times, any other byte stands for itself.
std::vector<uint8_t> PcxPixels(const std::vector<uint8_t>& file) {
  const size_t bytes_per_line = size_t(file.at(66) | file.at(67) << 8);
  std::vector<uint8_t> lines;
  for (size_t i = 128; lines.size() < 200 * bytes_per_line && i < file.size(); ++i) {
    size_t count = 1;
    if ((file[i] & 0xC0) == 0xC0) count = file[i++] & 0x3Fu;
    lines.insert(lines.end(), count, file.at(i));
  }
  std::vector<uint8_t> pixels;
  for (size_t y = 0; y < 200; ++y)
    pixels.insert(pixels.end(), lines.begin() + long(y * bytes_per_line), lines.begin() + long(y * bytes_per_line + 320));
  return pixels;
}

TEST(CreditsScene, FadesInTheCreditsAndLeavesThemStanding) {
  SceneRun run;
  std::vector<uint8_t> screen;
  Palette dac{};
  RunScene(run, {}, [&](pc::Machine& m) {
    BlackPalette();
    const size_t start = m.FramesShown();
    CreditsScene();
    // The scene ends with the fade's last step, written in the retrace
    // before that step's frame.
    const size_t last_step = ExpectFadeIn(run.host, start, Brightest("credits.kvg"), "credits") + kFadeSteps - 1;
    EXPECT_EQ(m.FramesShown(), last_step);
    screen.assign(m.vga().vram.begin(), m.vga().vram.begin() + kPictureBytes);
    dac = m.vga().dac;
    EXPECT_FALSE(m.vga().ScreenOff());
  });
  const std::vector<uint8_t> bytes = FileBytes("credits.kvg");
  ASSERT_GT(bytes.size(), 128u + 769u);
  EXPECT_EQ(screen, PcxPixels(bytes));
  for (size_t i = 0; i < 768; ++i) ASSERT_EQ(dac[i], bytes[bytes.size() - 768 + i] >> 2) << i;
  EXPECT_EQ(run.heap_in_use, 0u);
}

}  // namespace
