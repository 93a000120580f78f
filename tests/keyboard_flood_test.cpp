// A flood of key presses against the BIOS keyboard buffer: a PC keeps the
// first 15 keys in order and drops what arrives while the buffer is full;
// reading a key makes room for exactly one more.
#include <gtest/gtest.h>

#include <vector>

#include "pc/machine.h"
#include "test_host.h"

namespace {

pc::Key Letter(int i) { return pc::Key{uint8_t('a' + i), uint8_t(0x10 + i)}; }

std::vector<uint8_t> ReadAllKeys(pc::Machine& m) {
  std::vector<uint8_t> codes;
  m.Run([&] {
    while (pc::KeyPressed()) codes.push_back(pc::ReadKey());
  });
  return codes;
}

TEST(KeyFloodTest, KeysBeyondFifteenAreDroppedAndTheFirstFifteenKeptInOrder) {
  pc::Machine m;
  std::vector<bool> accepted;
  for (int i = 0; i < 26; ++i) accepted.push_back(m.PushKey(Letter(i)));
  for (int i = 0; i < 26; ++i) EXPECT_EQ(accepted[size_t(i)], i < 15) << "key " << i;
  std::vector<uint8_t> expected;
  for (int i = 0; i < 15; ++i) expected.push_back(uint8_t('a' + i));
  EXPECT_EQ(ReadAllKeys(m), expected);
}

TEST(KeyFloodTest, ReadingOneKeyFromAFullBufferMakesRoomForOneMore) {
  pc::Machine m;
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(m.PushKey(Letter(i)));
  m.Run([] { EXPECT_EQ(pc::ReadKey(), 'a'); });
  EXPECT_TRUE(m.PushKey(Letter(20)));   // 'u' fits in the freed place
  EXPECT_FALSE(m.PushKey(Letter(21)));  // 'v' does not
  const std::vector<uint8_t> codes = ReadAllKeys(m);
  ASSERT_EQ(codes.size(), 15u);
  EXPECT_EQ(codes.front(), 'b');
  EXPECT_EQ(codes.back(), 'u');
}

TEST(KeyFloodTest, ExtendedKeysTakeOnePlaceEachAndKeepBothCodes) {
  // F1 (scan 0x3B) fifteen times, then 'x': the sixteenth key is lost, and
  // each F1 still reads as 0 followed by its scan code.
  pc::Machine m;
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(m.PushKey({0, 0x3B}));
  EXPECT_FALSE(m.PushKey({'x', 0x2D}));
  const std::vector<uint8_t> codes = ReadAllKeys(m);
  ASSERT_EQ(codes.size(), 30u);
  for (size_t i = 0; i < codes.size(); i += 2) {
    EXPECT_EQ(codes[i], 0);
    EXPECT_EQ(codes[i + 1], 0x3B);
  }
}

TEST(KeyFloodTest, FloodArrivingDuringAWaitIsCutAtFifteen) {
  // Forty keys scripted for the same instant arrive while the program waits;
  // the host's pushes past the fifteenth are lost, as on the PC.
  kvtest::RecordingHost host;
  for (int i = 0; i < 40; ++i) host.keys.push_back({100.0, pc::Key{uint8_t('A' + i % 26), 0}});
  pc::Machine m(&host);
  std::vector<uint8_t> codes;
  const int status = m.Run([&] {
    pc::Delay(200);
    while (pc::KeyPressed()) codes.push_back(pc::ReadKey());
  });
  EXPECT_EQ(status, 0);
  ASSERT_EQ(codes.size(), 15u);
  for (size_t i = 0; i < codes.size(); ++i) EXPECT_EQ(codes[i], 'A' + i) << i;
  EXPECT_EQ(host.next_key, 40u);  // every key was offered
}

}  // namespace
