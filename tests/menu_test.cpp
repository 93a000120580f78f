// The boot line and the sound setup menu: layout, value cycles, moves, ignored
// and stand-in keys, both ways out, and keys typed before the menu is up.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "pc/machine.h"
#include "setup/console.h"
#include "setup/menu.h"
#include "test_host.h"

namespace {

using Keys = std::vector<pc::Key>;
constexpr pc::Key kUp{0, 0x48}, kDown{0, 0x50}, kLeft{0, 0x4B}, kF1{0, 0x3B};
constexpr pc::Key kSpace{32, 0x39}, kEsc{27, 0x01}, kEnter{13, 0x1C};
constexpr int kItemRows[] = {4, 6, 8, 10, 12};

constexpr double kMenuUpMs = 1800;  // the boot line's length

struct MenuRun {
  int status = -1;
  std::array<uint16_t, 80 * 25> text{};
  pc::VgaState vga;
  SoundSettingsRecord settings;
  std::vector<std::pair<double, std::string>> events;

  uint8_t Char(int col, int row) const { return uint8_t(text[(row - 1) * 80 + col - 1] & 0xFF); }
  uint8_t Attr(int col, int row) const { return uint8_t(text[(row - 1) * 80 + col - 1] >> 8); }
  std::string Row(int row) const {
    std::string s;
    for (int col = 1; col <= 80; ++col) s += char(Char(col, row));
    return s;
  }
  // The value shown for item `i` (0-based): the row from column 23, trailing blanks cut.
  std::string Value(int i) const {
    std::string s = Row(kItemRows[i]).substr(22);
    return s.erase(s.find_last_not_of(' ') + 1);
  }
  bool Exited() const {
    return std::any_of(events.begin(), events.end(), [](const auto& e) { return e.second == "exit 0"; });
  }
};

// Runs the console start-up and the menu on a fresh machine from the command
// prompt; key i arrives at first_ms + i * step_ms. A run that ends waiting for
// a key (status 125) shows the menu after every key has been handled.
MenuRun RunMenu(const Keys& keys, double first_ms = kMenuUpMs + 200, double step_ms = 20) {
  kvtest::RecordingHost host;
  for (size_t i = 0; i < keys.size(); ++i) host.keys.emplace_back(first_ms + double(i) * step_ms, keys[i]);
  pc::Machine m(&host);
  m.ShowDosPrompt();
  SoundSettings = {};
  MenuRun run;
  run.status = m.Run([] {
    pc::ConsoleInit();
    HideCursor();
    SetupMenu();
  });
  run.text = m.vga().text;
  run.vga = m.vga();
  run.settings = SoundSettings;
  run.events = host.events;
  return run;
}

// An 80-column row of blanks with texts placed at 1-based columns.
std::string Row(std::initializer_list<std::pair<int, std::string_view>> parts) {
  std::string row(80, ' ');
  for (const auto& [col, text] : parts) row.replace(size_t(col - 1), text.size(), text);
  return row;
}

Keys Repeat(pc::Key key, int n) { return Keys(size_t(n), key); }
Keys Then(Keys a, const Keys& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(MenuTest, FirstScreenIsLaidOutRowByRow) {
  const MenuRun run = RunMenu({});
  ASSERT_EQ(run.status, pc::kStatusNoKeyLeft);
  const std::string bar(80, '\xDB');
  const std::string title = "KesTrOVan Wubbbbular Demo - Part I";
  EXPECT_EQ(run.Row(1), bar.substr(0, 21) + title + bar.substr(0, 25));
  EXPECT_EQ(run.Row(4), Row({{5, ">>"}, {8, "Sounddevice : "}, {23, "SoundBlaster"}}));
  EXPECT_EQ(run.Row(6), Row({{8, "  DMA-Kanal : "}, {23, "1"}}));
  EXPECT_EQ(run.Row(8), Row({{8, "  Interrupt : "}, {23, "5"}}));
  EXPECT_EQ(run.Row(10), Row({{8, " Basis-Adr. : "}, {23, "$220"}}));
  EXPECT_EQ(run.Row(12), Row({{8, "Auswahl MOD : "}, {23, "Melody"}}));
  for (int row : kItemRows) EXPECT_EQ(run.Char(20, row), ':') << "row " << row;
  for (int row : {2, 3, 5, 7, 9, 11, 13, 14, 15, 16, 25}) EXPECT_EQ(run.Row(row), Row({})) << "row " << row;

  const std::string edge = "\xDA" + std::string(62, '\xC4') + "\xBF";
  EXPECT_EQ(run.Row(17), Row({{8, edge}}));
  EXPECT_EQ(run.Row(18), Row({{8, "\xB3"},
                              {10, "Mit \"SPACE\" ausw\x84"
                                   "hlen , mit \"Pfeil-Oben\"  und \"Pfeil-Unten\""},
                              {71, "\xB3"}}));
  EXPECT_EQ(run.Row(19), Row({{8, "\xB3"},
                              {10, "Men\x81"
                                   "punkt  anw\x84"
                                   "hlen , mit \"F1\"  starten und  mit  \"ESC\" ab-"},
                              {71, "\xB3"}}));
  EXPECT_EQ(run.Row(20), Row({{8, "\xB3"}, {10, "brechen."}, {71, "\xB3"}}));
  EXPECT_EQ(run.Row(21), Row({{8, "\xB3"}, {71, "\xB3"}}));
  // The credits line: 21 characters from column 28 to 48.
  EXPECT_EQ(run.Row(22), Row({{8, "\xB3"}, {28, "Made by Kestrovan '94"}, {71, "\xB3"}}));
  EXPECT_EQ(run.Row(23), Row({{8, "\xC0" + std::string(62, '\xC4') + "\xD9"}}));
  EXPECT_EQ(run.Row(24), Row({}));
  EXPECT_EQ(run.Char(26, 18), 0x84);  // the umlauts as code page 437 codes
  EXPECT_EQ(run.Char(13, 19), 0x81);
}

TEST(MenuTest, FirstScreenColours) {
  const MenuRun run = RunMenu({});
  struct Cell {
    int col, row;
    uint8_t attr;
  };
  const Cell cells[] = {
      {1, 1, 0x51},   {21, 1, 0x51},  {80, 1, 0x51},  // blue bar on magenta
      {22, 1, 0x10},  {55, 1, 0x10},  {56, 1, 0x51},  // title black on blue
      {8, 4, 0x5E},   {21, 12, 0x5E},                 // labels yellow on magenta
      {5, 4, 0x50},   {23, 4, 0x50},  {34, 4, 0x50},  {23, 12, 0x50},  // marker, values
      {40, 2, 0x51},  {1, 25, 0x51},                  // cleared magenta screen
      {8, 17, 0x1E},  {71, 23, 0x1E}, {9, 18, 0x1E},  // frame and fill yellow on blue
      {10, 18, 0x13}, {68, 19, 0x13}, {28, 22, 0x13}, {48, 22, 0x13},  // help and credits cyan
      {9, 24, 0x0E},  {72, 24, 0x0E}, {72, 18, 0x0E},  // black shadow
      {8, 24, 0x51},  {72, 17, 0x51}, {73, 20, 0x51},  // untouched beside the shadow
  };
  for (const Cell& c : cells) EXPECT_EQ(run.Attr(c.col, c.row), c.attr) << c.col << "," << c.row;
}

TEST(MenuTest, BootLineSquaresAndWaitsThenTheMenu) {
  // Squares 1..6 at once, then one at 800, 900, 1000, 1050, ..., 1450 ms.
  std::vector<double> written_ms(6, 0.0);
  for (double ms : {800.0, 900.0}) written_ms.push_back(ms);
  for (int i = 0; i < 10; ++i) written_ms.push_back(1000.0 + 50.0 * i);

  struct SamplingHost : kvtest::RecordingHost {
    int square_row = 0;
    std::vector<std::pair<double, int>> squares;  // (ms, squares on the row)
    std::vector<std::pair<double, bool>> bar;     // (ms, blue bar drawn)
    std::array<uint16_t, 80 * 25> at_1500ms{};
    void OnTime(pc::Machine& m, int64_t ticks) override {
      RecordingHost::OnTime(m, ticks);
      // A key read calls again at a time already sampled: the screen as that
      // time was first reached is the one to look at.
      if (!squares.empty() && squares.back().first == pc::TicksToMs(ticks)) return;
      const auto& text = m.vga().text;
      int n = 0;
      for (int col = 0; col < 80; ++col) n += (text[size_t((square_row - 1) * 80 + col)] & 0xFF) == 0xFE;
      squares.emplace_back(pc::TicksToMs(ticks), n);
      bar.emplace_back(pc::TicksToMs(ticks), (text[0] & 0xFF) == 0xDB);
      if (pc::TicksToMs(ticks) <= 1500) at_1500ms = text;
    }
  };
  for (const int start_row : {2, 25}) {
    SCOPED_TRACE(start_row);
    SamplingHost host;
    // The line end moves to the next row; from row 25 it scrolls, so the squares stay on row 25.
    const int square_row = std::min(start_row + 1, 25);
    host.square_row = square_row;
    host.keys.emplace_back(2000.0, kEsc);
    pc::Machine m(&host);
    m.ShowDosPrompt();
    ASSERT_EQ(m.Run([start_row] {
      pc::GotoXY(1, uint8_t(start_row));
      pc::ConsoleInit();
      SetupMenu();
    }),
              0);
    for (const auto& [ms, n] : host.squares) {
      if (ms > kMenuUpMs) break;
      const auto expected = std::count_if(written_ms.begin(), written_ms.end(), [ms](double w) { return w < ms; });
      ASSERT_EQ(n, expected) << "at " << ms << " ms";
    }
    for (const auto& [ms, drawn] : host.bar) ASSERT_EQ(drawn, ms > kMenuUpMs) << "at " << ms << " ms";

    // The text and the squares keep the prompt's colours (light grey on black).
    MenuRun boot;
    boot.text = host.at_1500ms;
    EXPECT_EQ(boot.Row(square_row - 1), Row({{1, "Kestrovan Init."}}));
    EXPECT_EQ(boot.Row(square_row), Row({{1, std::string(18, '\xFE')}}));
    EXPECT_EQ(boot.Attr(1, square_row - 1), 0x07);
    EXPECT_EQ(boot.Attr(18, square_row), 0x07);
  }

}

TEST(MenuTest, SpaceCyclesEachItemsValues) {
  struct Case {
    int item;  // 0-based, reached by this many Downs
    std::vector<std::string> shown;  // after 1, 2, 3, ... Spaces
  };
  const Case cases[] = {
      {0, {"Speaker", "SoundBlaster", "Speaker"}},
      {1, {"3", "0", "1", "3"}},
      {2, {"7", "1", "5", "7"}},
      {3, {"$240", "$200", "$220", "$240"}},
      {4, {"Tandor", "Melody", "Tandor"}},
  };
  const std::string_view labels[] = {"Sounddevice : ", "  DMA-Kanal : ", "  Interrupt : ", " Basis-Adr. : ",
                                     "Auswahl MOD : "};
  for (const Case& c : cases) {
    for (size_t k = 0; k < c.shown.size(); ++k) {
      const MenuRun run = RunMenu(Then(Repeat(kDown, c.item), Repeat(kSpace, int(k) + 1)));
      SCOPED_TRACE("item " + std::to_string(c.item + 1) + ", spaces " + std::to_string(k + 1));
      // The whole row: a shorter value leaves no trace of a longer one.
      EXPECT_EQ(run.Row(kItemRows[c.item]), Row({{5, ">>"}, {8, labels[c.item]}, {23, c.shown[k]}}));
      const SoundSettingsRecord& s = run.settings;
      const std::string field[] = {s.DeviceName, std::to_string(s.DmaChannel), std::to_string(s.IrqNumber),
                                   s.BasePort, s.TuneName};
      EXPECT_EQ(field[c.item], c.shown[k]);
    }
  }
}

TEST(MenuTest, UpAndDownMoveCyclicallyWithOneMarker) {
  struct Step {
    pc::Key key;
    int item;  // 0-based, current after the key
  };
  const Step steps[] = {{kUp, 4},   {kDown, 0}, {kDown, 1}, {kDown, 2}, {kDown, 3}, {kDown, 4},
                        {kDown, 0}, {kUp, 4},   {kUp, 3},   {kSpace, 3}, {kUp, 2}, {kUp, 1}, {kUp, 0}};
  Keys keys;
  for (const Step& step : steps) {
    keys.push_back(step.key);
    const MenuRun run = RunMenu(keys);
    SCOPED_TRACE("after " + std::to_string(keys.size()) + " keys");
    ASSERT_EQ(run.status, pc::kStatusNoKeyLeft);
    int markers = 0;
    for (int row = 1; row <= 25; ++row)
      for (size_t at = run.Row(row).find(">>"); at != std::string::npos; at = run.Row(row).find(">>", at + 2))
        ++markers;
    EXPECT_EQ(markers, 1);
    EXPECT_EQ(run.Row(kItemRows[step.item]).substr(4, 2), ">>");
  }
}

TEST(MenuTest, OtherKeysAreReadAndChangeNothing) {
  const Keys ignored = {kEnter, kLeft, {0, 0x4D} /* Right */, {0, 0x3C} /* F2 */, {9, 0x0F} /* Tab */,
                        {'a', 0x1E}, {'h', 0x23}, {'p', 0x19}, {'Q', 0x10}, {'1', 0x02}, {0, 0x51} /* PgDn */};
  const MenuRun before = RunMenu({kDown, kSpace});
  for (const pc::Key key : ignored) {
    SCOPED_TRACE("code " + std::to_string(key.code) + " scan " + std::to_string(key.scan));
    const MenuRun after = RunMenu({kDown, kSpace, key});
    EXPECT_EQ(after.status, pc::kStatusNoKeyLeft);  // read, and the menu waits again
    EXPECT_EQ(after.text, before.text);
    EXPECT_EQ(after.settings.DmaChannel, before.settings.DmaChannel);
  }
}

TEST(MenuTest, CodesAreJudgedAlone) {
  struct Case {
    const char* what;
    pc::Key stand_in, real;
  };
  const Case cases[] = {
      {"';' as F1", {';', 0x27}, kF1},
      {"'H' as Up", {'H', 0x23}, kUp},
      {"'P' as Down", {'P', 0x19}, kDown},
      {"extended scan 32 (Alt+D) as Space", {0, 0x20}, kSpace},
      {"extended scan 27 (Alt+]) as ESC", {0, 0x1B}, kEsc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const MenuRun real = RunMenu({kDown, kDown, c.real});
    const MenuRun stand_in = RunMenu({kDown, kDown, c.stand_in});
    EXPECT_EQ(stand_in.status, real.status);
    EXPECT_EQ(stand_in.Exited(), real.Exited());
    EXPECT_EQ(stand_in.text, real.text);
    EXPECT_EQ(stand_in.settings.IrqNumber, real.settings.IrqNumber);
  }
  // The stand-ins differ from the plain start: Up, Down and Space did act.
  EXPECT_NE(RunMenu({kDown, kDown, {0, 0x20}}).Value(2), "5");
}

TEST(MenuTest, F1ReturnsWithTheShownValuesAndTheMenuOnScreen) {
  const Keys cases[] = {
      {kF1},
      {kSpace, kDown, kSpace, kSpace, kDown, kDown, kSpace, kF1},                 // from item 4
      {kUp, kSpace, kUp, kSpace, kSpace, kUp, kUp, kUp, kSpace, kDown, kF1},     // from item 2
  };
  for (const Keys& keys : cases) {
    SCOPED_TRACE(keys.size());
    const MenuRun run = RunMenu(keys);
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(run.Exited());
    const SoundSettingsRecord& s = run.settings;
    EXPECT_EQ(s.DeviceName, run.Value(0));
    EXPECT_EQ(std::to_string(s.DmaChannel), run.Value(1));
    EXPECT_EQ(std::to_string(s.IrqNumber), run.Value(2));
    EXPECT_EQ(s.BasePort, run.Value(3));
    EXPECT_EQ(s.TuneName, run.Value(4));
    EXPECT_EQ(run.Char(1, 1), 0xDB);
    EXPECT_EQ(run.Char(8, 17), 0xDA);
  }
  const MenuRun changed = RunMenu(cases[1]);
  EXPECT_EQ(changed.settings.DeviceName, "Speaker");
  EXPECT_EQ(changed.settings.DmaChannel, 0);
  EXPECT_EQ(changed.settings.IrqNumber, 5);
  EXPECT_EQ(changed.settings.BasePort, "$240");
  EXPECT_EQ(changed.settings.TuneName, "Melody");
  EXPECT_EQ(changed.Row(10).substr(4, 2), ">>");
}

TEST(MenuTest, EscEndsOnABlackScreenWithTheCursorShown) {
  for (const Keys& keys : {Keys{kEsc}, Keys{kDown, kSpace, kUp, kUp, kEsc}}) {
    SCOPED_TRACE(keys.size());
    const MenuRun run = RunMenu(keys);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.Exited());
    for (size_t i = 0; i < run.text.size(); ++i) ASSERT_EQ(run.text[i], 0x0F20) << "cell " << i;
    EXPECT_EQ(run.vga.cursor_column, 0);
    EXPECT_EQ(run.vga.cursor_row, 0);
    EXPECT_EQ(run.vga.cursor_start, 6);  // visible underline
    EXPECT_EQ(run.vga.cursor_end, 7);
  }
}

TEST(MenuTest, KeysTypedDuringTheBootLineWaitForTheMenu) {
  const MenuRun moved = RunMenu({kDown, kSpace}, 100, 300);
  EXPECT_EQ(moved.status, pc::kStatusNoKeyLeft);
  EXPECT_EQ(moved.Value(1), "3");
  EXPECT_EQ(moved.Row(6).substr(4, 2), ">>");

  const MenuRun left = RunMenu({kEsc}, 50);
  EXPECT_EQ(left.status, 0);
  const auto exit = std::find_if(left.events.begin(), left.events.end(), [](const auto& e) { return e.second == "exit 0"; });
  ASSERT_NE(exit, left.events.end());
  EXPECT_GE(exit->first, kMenuUpMs);  // in virtual time: once the menu was drawn
}

}  // namespace
