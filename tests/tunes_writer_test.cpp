// Byte layout of the tune composer's MOD writer: header, sample records,
// order table, pattern cells and sample data.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "mod_writer.h"

namespace kvtunes {
namespace {

// Each test serializes the same small module, or a spoiled copy of it, and checks bytes at offsets
// worked out by hand, so a layout change in the writer shows up as a wrong byte at a known place.
// The header is 20 title bytes, 31 records of 30, the song length and restart bytes, 128 orders
// and the 4-byte tag: 20 + 930 + 2 + 128 + 4 = 1084.
constexpr std::size_t kHeaderBytes = 1084;
// 64 rows of 4 channels with 4 bytes a cell.
constexpr std::size_t kPatternBytes = 1024;

// Slots count from 0 here, while cells number samples from 1 and keep 0 for none. Slot 30 is the
// last, at byte 920.
std::size_t SampleRecord(int slot) { return 20 + 30 * static_cast<std::size_t>(slot); }

int Word(const std::vector<std::uint8_t>& b, std::size_t at) { return b[at] << 8 | b[at + 1]; }

// Two patterns, a looped sample and a one-shot sample long enough that its
// length needs both bytes of the word.
Module SmallModule() {
  Module m;
  m.title = "test tune";
  // Lengths and loop points are given in bytes, and the file stores them in two-byte words, so
  // 1000, 200 and 600 are expected back as 500, 100 and 300.
  ModSample looped{"looped", std::vector<std::int8_t>(1000, 5), 48, -3, 200, 600};
  ModSample once{"once", std::vector<std::int8_t>(0x1234 * 2, -7), 64, 0, 0, 0};
  m.samples = {looped, once};
  m.orders = {0, 1, 0};
  m.patterns.resize(2);
  // Both nibbles of the sample number are set and differ, so swapping or dropping one changes the
  // packed bytes.
  m.patterns[1].At(5, 2) = ModCell{0x1B, 0x1AC, 0x4, 0x57};
  // The last row and channel of pattern 0, so the cell's four bytes end exactly where pattern 1
  // begins.
  m.patterns[0].At(63, 3) = ModCell{0x02, 113, 0xB, 0x01};
  return m;
}

TEST(ModWriter, PutsTagTitleAndPatternsWhereTrackersLookForThem) {
  const std::vector<std::uint8_t> b = SerializeModule(SmallModule());
  ASSERT_EQ(b.size(), kHeaderBytes + 2 * kPatternBytes + 1000 + 0x1234 * 2);
  EXPECT_EQ(std::string(b.begin() + 1080, b.begin() + 1084), "M.K.");
  EXPECT_EQ(std::string(b.begin(), b.begin() + 9), "test tune");
  for (std::size_t i = 9; i < 20; ++i) EXPECT_EQ(b[i], 0) << i;
}

TEST(ModWriter, WritesSampleRecordsBigEndianInWords) {
  const std::vector<std::uint8_t> b = SerializeModule(SmallModule());
  const std::size_t looped = SampleRecord(0);
  EXPECT_EQ(std::string(b.begin() + static_cast<long>(looped), b.begin() + static_cast<long>(looped) + 6), "looped");
  EXPECT_EQ(Word(b, looped + 22), 500);
  EXPECT_EQ(b[looped + 24], 0x0D);  // finetune -3 as a signed nibble
  EXPECT_EQ(b[looped + 25], 48);
  EXPECT_EQ(Word(b, looped + 26), 100);
  EXPECT_EQ(Word(b, looped + 28), 300);
  const std::size_t once = SampleRecord(1);
  EXPECT_EQ(Word(b, once + 22), 0x1234);
  EXPECT_EQ(Word(b, once + 26), 0);
  EXPECT_EQ(Word(b, once + 28), 1);  // one-shot: one-word loop
  // A module with two samples still carries all 31 records, and unused ones also get the one-word
  // loop.
  const std::size_t empty = SampleRecord(30);
  EXPECT_EQ(Word(b, empty + 22), 0);
  EXPECT_EQ(b[empty + 25], 0);
  EXPECT_EQ(Word(b, empty + 28), 1);
}

TEST(ModWriter, WritesSongLengthRestartAndOrderTable) {
  const std::vector<std::uint8_t> b = SerializeModule(SmallModule());
  // The length counts orders, not patterns: three orders play two patterns.
  EXPECT_EQ(b[950], 3);
  EXPECT_EQ(b[951], 127);
  EXPECT_EQ(b[952], 0);
  EXPECT_EQ(b[953], 1);
  EXPECT_EQ(b[954], 0);
  for (std::size_t i = 955; i < 1080; ++i) EXPECT_EQ(b[i], 0) << i;
}

TEST(ModWriter, PacksCellsSampleNibblesAroundThePeriod) {
  const std::vector<std::uint8_t> b = SerializeModule(SmallModule());
  // Pattern 1, row 5 at 16 bytes a row, channel 2 at 4 bytes a cell: 1084 + 1024 + 80 + 8 = 2196.
  const std::size_t cell = kHeaderBytes + kPatternBytes + 5 * 16 + 2 * 4;
  EXPECT_EQ(b[cell + 0], 0x11);  // sample high nibble, period bits 11..8
  EXPECT_EQ(b[cell + 1], 0xAC);  // period bits 7..0
  EXPECT_EQ(b[cell + 2], 0xB4);  // sample low nibble, effect
  EXPECT_EQ(b[cell + 3], 0x57);
  const std::size_t jump = kHeaderBytes + 63 * 16 + 3 * 4;
  EXPECT_EQ((std::vector<std::uint8_t>(b.begin() + static_cast<long>(jump), b.begin() + static_cast<long>(jump) + 4)),
            (std::vector<std::uint8_t>{0x00, 113, 0x2B, 0x01}));
}

TEST(ModWriter, AppendsSampleDataInSlotOrder) {
  const std::vector<std::uint8_t> b = SerializeModule(SmallModule());
  const std::size_t data = kHeaderBytes + 2 * kPatternBytes;
  EXPECT_EQ(static_cast<std::int8_t>(b[data]), 5);
  EXPECT_EQ(static_cast<std::int8_t>(b[data + 999]), 5);
  EXPECT_EQ(static_cast<std::int8_t>(b[data + 1000]), -7);
  EXPECT_EQ(static_cast<std::int8_t>(b.back()), -7);
}

TEST(ModWriter, RejectsFieldsTheFormatCannotHold) {
  // Every entry breaks one rule and keeps the others, so the throw can be put down to that rule. A
  // loop length of 802 is even but ends at 1002 of 1000 bytes, and a start of 201 is odd but ends
  // at 801, inside the sample.
  const std::vector<std::pair<const char*, std::function<void(Module&)>>> cases = {
      {"title of 21 characters", [](Module& m) { m.title = std::string(21, 'x'); }},
      {"odd sample length", [](Module& m) { m.samples[0].data.push_back(0); }},
      {"sample over 128 KiB", [](Module& m) { m.samples[1].data.resize(kMaxSampleBytes + 2); }},
      {"loop past the end", [](Module& m) { m.samples[0].loop_length = 802; }},
      {"odd loop start", [](Module& m) { m.samples[0].loop_start = 201; }},
      {"volume 65", [](Module& m) { m.samples[0].volume = 65; }},
      {"32 samples", [](Module& m) { m.samples.resize(32); }},
      {"no orders", [](Module& m) { m.orders.clear(); }},
      {"order to a missing pattern", [](Module& m) { m.orders.push_back(2); }},
      {"pattern no order reaches", [](Module& m) { m.patterns.emplace_back(); }},
      {"period over 12 bits", [](Module& m) { m.patterns[0].At(0, 0).period = 0x1000; }},
      {"sample slot 32", [](Module& m) { m.patterns[0].At(0, 0).sample = 32; }},
  };
  for (const auto& [what, spoil] : cases) {
    // A fresh module for each case, so that one spoiled field does not carry over into the next.
    Module m = SmallModule();
    spoil(m);
    EXPECT_THROW(SerializeModule(m), std::invalid_argument) << what;
  }
}

TEST(ModWriter, PeriodsFollowTheProTrackerTable) {
  EXPECT_EQ(NotePeriod(0), 856);
  EXPECT_EQ(NotePeriod(12), 428);
  EXPECT_EQ(NotePeriod(24), 214);
  EXPECT_EQ(NotePeriod(35), 113);
  // Stopping at n + 12 keeps both lookups inside the table. An octave up halves the period, and
  // the tolerance of 1 allows for periods being whole numbers.
  for (int n = 0; n + 12 < kNotes; ++n) {
    EXPECT_GT(NotePeriod(n), NotePeriod(n + 1));
    EXPECT_NEAR(NotePeriod(n + 12), NotePeriod(n) / 2.0, 1.0) << n;
  }
  EXPECT_THROW(NotePeriod(-1), std::invalid_argument);
  EXPECT_THROW(NotePeriod(kNotes), std::invalid_argument);
}

}  // namespace
}  // namespace kvtunes
