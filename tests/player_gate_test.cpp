// The player overlay gate: loading and descrambling goldplay.ovl, the entry
// table, the gating of every operation, and the error stops of a bad file.
#include <gtest/gtest.h>

#include <bit>
#include <numeric>

#include "music/player_gate.h"
#include "music_fixture.h"
#include "overlay/overlay_format.h"
#include "pc/machine.h"
#include "player/overlay_stub.h"

namespace {

using kvtest::MusicDirTest;
using kvtest::RecordingExecutor;
using kvtest::WriteBytes;

// Header words with recognisable entry offsets, then the block at 0x100.
constexpr player::OverlayHeader kHeader = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x100};

// Runs the gate against a recording executor in place of real player code: a call to an entry
// leaves its offset, and for a module load the name, in calls_. Tests write an overlay file, run
// gate operations inside the machine, then read PlayerGate, the recorded calls and the host's
// output.
class GateTest : public MusicDirTest {
 protected:
  // The executor is given the addresses of calls_ and load_error_, so a test can change
  // load_error_ in the middle of a run and the next module load sees it. Tests that want no
  // executor use machine_ directly.
  pc::Machine& Machine() {
    machine_.SetOverlayExecutor(std::make_unique<RecordingExecutor>(&calls_, &load_error_));
    return machine_;
  }
  std::vector<uint16_t> CalledOffsets() const {
    std::vector<uint16_t> offsets;
    for (const auto& c : calls_) offsets.push_back(c.offset);
    return offsets;
  }
  // Joins two image bytes low byte first, so bytes 0x0D, 0x0E read as 0x0E0D. Working on bytes
  // lets it read at odd offsets too.
  uint16_t ImageWord(uint32_t at) const { return uint16_t(PlayerGate.ImageSegment[at] | PlayerGate.ImageSegment[at + 1] << 8); }

  // Declared before machine_, which takes its address on construction.
  kvtest::RecordingHost host_;
  pc::Machine machine_{&host_};
  std::vector<RecordingExecutor::Call> calls_;
  uint16_t load_error_ = 0;
};

// Byte i holds i + 1 modulo 256, so byte 255 is 0 and byte 256 is 1 again. A test can work out the
// image's own value at any offset.
std::vector<uint8_t> CountingImage(size_t bytes) {
  std::vector<uint8_t> image(bytes);
  std::iota(image.begin(), image.end(), uint8_t(1));
  return image;
}

TEST_F(GateTest, LoadsHeaderAndDescramblesTheImage) {
  const std::vector<uint8_t> image = CountingImage(300);
  WriteBytes("goldplay.ovl", player::OverlayFileBytes(kHeader, image));
  EXPECT_EQ(Machine().Run([] { LoadPlayer("goldplay.ovl"); }), 0);
  ASSERT_TRUE(PlayerGate.PlayerLoaded);
  EXPECT_EQ(PlayerGate.ImageBytesRead, 300);
  EXPECT_EQ(PlayerGate.PlayerImage, PlayerGate.ImageSegment);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), PlayerGate.ImageSegment));
  // All seven header words land in the table, the last being the parameter block's offset rather
  // than an entry to call.
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(PlayerGate.PlayerEntries[i].offset, kHeader[i]);
    EXPECT_EQ(PlayerGate.PlayerEntries[i].segment, PlayerGate.ImageSegment);
  }
  // The whole fixed-size block stays allocated, though only 300 bytes of it were filled.
  EXPECT_EQ(machine_.HeapInUse(), kPlayerImageBytes);
  EXPECT_EQ(machine_.OpenFileCount(), 0);
}

// The stored words as the file holds them; the counter runs n .. 1.
struct DescrambleCase {
  size_t image_bytes;
  // What the load takes in: the image's length, but no more than the 40000 bytes of the block.
  size_t expect_read;
};
class DescrambleTest : public GateTest, public ::testing::WithParamInterface<DescrambleCase> {};

// The file is built raw, without OverlayFileBytes, so the expected words come from the formula
// alone and not from the matching scrambler. With 7 bytes n is 3: word 0 is XORed with 3, word 2
// with 1, and byte 6 is left as stored.
TEST_P(DescrambleTest, FirstWordTakesNLastTakesOneOddByteStays) {
  const DescrambleCase c = GetParam();
  // Seven zero header words; the image starts at byte 14.
  std::vector<uint8_t> file(14, 0);
  for (size_t i = 0; i < c.image_bytes; ++i) file.push_back(uint8_t(i * 7 + 3));
  WriteBytes("goldplay.ovl", file);
  EXPECT_EQ(Machine().Run([] { LoadPlayer("goldplay.ovl"); }), 0);
  ASSERT_TRUE(PlayerGate.PlayerLoaded);
  ASSERT_EQ(PlayerGate.ImageBytesRead, c.expect_read);
  const size_t n = c.expect_read / 2;
  auto stored = [&](size_t i) { return uint16_t(file[14 + 2 * i] | file[15 + 2 * i] << 8); };
  // With n = 0 there is no word to check, and n - 1 would wrap round. With n = 1 both checks look
  // at the same word, whose counter is first and last at once.
  if (n > 0) {
    EXPECT_EQ(ImageWord(0), uint16_t(std::rotr(stored(0), kOverlayRotateBits) ^ n ^ kOverlayScrambleKey));
    EXPECT_EQ(ImageWord(uint32_t(2 * (n - 1))), uint16_t(std::rotr(stored(n - 1), kOverlayRotateBits) ^ 1 ^ kOverlayScrambleKey));
  }
  if (c.expect_read % 2) {
    EXPECT_EQ(PlayerGate.ImageSegment[c.expect_read - 1], file[14 + c.expect_read - 1]);
  }
  // Nothing beyond what was read is touched: the heap's zeros stay.
  for (size_t i = c.expect_read; i < std::min<size_t>(c.expect_read + 16, kPlayerImageBytes); ++i)
    EXPECT_EQ(PlayerGate.ImageSegment[i], 0) << i;
}

// The lengths cover nothing, a lone byte, one word, an odd tail, and both sides of the 40000-byte
// limit. At 40001 the odd byte is cut off before it can count as a tail.
INSTANTIATE_TEST_SUITE_P(Lengths, DescrambleTest,
                         ::testing::Values(DescrambleCase{0, 0}, DescrambleCase{1, 1}, DescrambleCase{2, 2},
                                           DescrambleCase{7, 7}, DescrambleCase{300, 300},
                                           DescrambleCase{40000, 40000}, DescrambleCase{40001, 40000},
                                           DescrambleCase{50000, 40000}));

TEST_F(GateTest, ASecondLoadDoesNotOpenTheFileAgain) {
  WriteBytes("goldplay.ovl", player::OverlayFileBytes(kHeader, CountingImage(64)));
  EXPECT_EQ(Machine().Run([] {
    LoadPlayer("goldplay.ovl");
    LoadPlayer("goldplay.ovl");
    // This file is not written by the test, so an attempt to open it would show as an error stop
    // or a second open event.
    LoadPlayer("other.ovl");
  }), 0);
  EXPECT_EQ(host_.EventsStartingWith("open").size(), 1u);
  EXPECT_EQ(machine_.HeapInUse(), kPlayerImageBytes);
}

TEST_F(GateTest, ParametersAndVolumeGoToTheBlockAsWords) {
  WriteBytes("goldplay.ovl", player::OverlayFileBytes(kHeader, CountingImage(0x200)));
  Machine().Run([] {
    LoadPlayer("goldplay.ovl");
    SetPlayerParameters(3, 75, 1, 5, 0x220);
    SetVolume(64);
  });
  EXPECT_EQ(PlayerGate.PlayerParameters, (std::array<uint16_t, 5>{3, 75, 1, 5, 0x220}));
  // Five parameters, then the volume as the sixth word, 10 bytes into the block.
  const uint16_t expect[6] = {3, 75, 1, 5, 0x220, 64};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(ImageWord(0x100 + 2 * i), expect[i]) << i;
  // Byte 0x10C is 268, and 269 modulo 256 is 0x0D; the next byte is 0x0E.
  EXPECT_EQ(ImageWord(0x100 + 12), 0x0E0D);  // the word after the block is the image's own
  EXPECT_TRUE(calls_.empty());
}

TEST_F(GateTest, EntriesAreCalledAtTheirHeaderOffsetsInOrder) {
  WriteBytes("goldplay.ovl", player::OverlayFileBytes(kHeader, CountingImage(0x200)));
  Machine().Run([] {
    LoadPlayer("goldplay.ovl");
    InitPlayer();
    LoadModule("KVDEMO5.MOD");
    StartPlayback();
    StopPlayback();
    EndPlayer();
  });
  // Slot 0's offset, 0x10, is missing because none of these operations calls it.
  EXPECT_EQ(CalledOffsets(), (std::vector<uint16_t>{0x20, 0x30, 0x40, 0x50, 0x60}));
  EXPECT_EQ(calls_[1].name, "KVDEMO5.MOD");
  EXPECT_EQ(PlayerGate.ModuleNameBuffer[0], 12);  // 11 characters and the zero byte
}

TEST_F(GateTest, ModuleNameIsCutTo254CharactersAndTheZero) {
  WriteBytes("goldplay.ovl", player::OverlayFileBytes(kHeader, CountingImage(0x200)));
  const std::string long_name(300, 'm');
  Machine().Run([&] {
    LoadPlayer("goldplay.ovl");
    LoadModule(long_name);
  });
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].name, std::string(254, 'm'));
  // Length byte, 254 characters and the zero fill indexes 0 to 255; the count of 255 includes the
  // zero and is the largest a byte can hold.
  EXPECT_EQ(PlayerGate.ModuleNameBuffer[0], 255);
  EXPECT_EQ(PlayerGate.ModuleNameBuffer[255], 0);
}

// Every operation but the load, with nothing loaded.
void RunEveryOperationButLoad() {
  // Coming first, this is also a second release in a row when the caller has just released.
  ReleasePlayer();
  SetPlayerParameters(3, 75, 1, 5, 0x220);
  InitPlayer();
  LoadModule("KV5.MOD");
  SetVolume(64);
  StartPlayback();
  StopPlayback();
  EndPlayer();
}

TEST_F(GateTest, NothingHappensBeforeLoadOrAfterRelease) {
  WriteBytes("goldplay.ovl", player::OverlayFileBytes(kHeader, CountingImage(0x200)));
  // A stale value, so that the zero expected below proves a reset and not just an untouched field.
  PlayerGate.ModuleLoadError = 7;
  Machine().Run([&] {
    RunEveryOperationButLoad();
    EXPECT_EQ(PlayerGate.ModuleLoadError, 0);
    EXPECT_EQ(machine_.HeapInUse(), 0u);
    LoadPlayer("goldplay.ovl");
    SetPlayerParameters(1, 2, 3, 4, 5);
    ReleasePlayer();
    EXPECT_EQ(machine_.HeapInUse(), 0u);
    EXPECT_FALSE(PlayerGate.PlayerLoaded);
    RunEveryOperationButLoad();
  });
  EXPECT_TRUE(calls_.empty());
  // The values set while loaded survive both the release and the ignored call with 3, 75, 1, 5,
  // 0x220.
  EXPECT_EQ(PlayerGate.PlayerParameters, (std::array<uint16_t, 5>{1, 2, 3, 4, 5}));
  EXPECT_EQ(PlayerGate.ModuleNameBuffer[0], 0);
  EXPECT_EQ(host_.EventsStartingWith("open").size(), 1u);
}

TEST_F(GateTest, AfterAFailedModuleLoadStartStopEndWaitForASuccessfulOne) {
  WriteBytes("goldplay.ovl", player::OverlayFileBytes(kHeader, CountingImage(0x200)));
  load_error_ = 2;
  Machine().Run([&] {
    LoadPlayer("goldplay.ovl");
    LoadModule("KV5.MOD");
    EXPECT_EQ(PlayerGate.ModuleLoadError, 2);
    SetVolume(33);
    StartPlayback();
    StopPlayback();
    EndPlayer();
    // Only the failed load itself reached the player; start, stop and end were held back.
    EXPECT_EQ(CalledOffsets(), (std::vector<uint16_t>{0x30}));
    load_error_ = 0;
    LoadModule("KV5.MOD");
    EXPECT_EQ(PlayerGate.ModuleLoadError, 0);
    StartPlayback();
    StopPlayback();
    EndPlayer();
    ReleasePlayer();
  });
  EXPECT_EQ(CalledOffsets(), (std::vector<uint16_t>{0x30, 0x30, 0x40, 0x50, 0x60}));
  EXPECT_EQ(machine_.HeapInUse(), 0u);
}

// ---- error stops ------------------------------------------------------------

TEST_F(GateTest, MissingOverlayStopsWithError2) {
  const int code = Machine().Run([] { LoadPlayer("goldplay.ovl"); });
  EXPECT_EQ(code, 2);
  // Only the start of the message is compared; the place named after it is left open.
  EXPECT_EQ(host_.out.rfind("Runtime error 002 at ", 0), 0u) << host_.out;
  EXPECT_FALSE(PlayerGate.PlayerLoaded);
}

TEST_F(GateTest, FileShorterThanTheHeaderStopsWithError100AfterClosing) {
  // Ten bytes fill five of the seven header words, slots 0 to 4.
  WriteBytes("goldplay.ovl", std::vector<uint8_t>(10, 0x11));
  const int code = Machine().Run([] { LoadPlayer("goldplay.ovl"); });
  EXPECT_EQ(code, 100);
  EXPECT_EQ(host_.out.rfind("Runtime error 100 at ", 0), 0u) << host_.out;
  EXPECT_FALSE(PlayerGate.PlayerLoaded);
  EXPECT_EQ(PlayerGate.ImageBytesRead, 0);
  EXPECT_EQ(machine_.OpenFileCount(), 0);
  // The reads went on after the short one: the words before it were kept.
  EXPECT_EQ(PlayerGate.PlayerEntries[4].offset, 0x1111);
  // Slot 5 would begin at byte 10, just where the file ends.
  EXPECT_EQ(PlayerGate.PlayerEntries[5].offset, 0);
}

TEST_F(GateTest, TooLittleHeapStopsWith203BeforeTheOpen) {
  WriteBytes("goldplay.ovl", player::OverlayFileBytes(kHeader, CountingImage(64)));
  const int code = Machine().Run([] {
    // Leaves the heap one byte short of what the image block needs.
    pc::GetMem(pc::kHeapBytes - kPlayerImageBytes + 1, "test");
    LoadPlayer("goldplay.ovl");
  });
  EXPECT_EQ(code, 203);
  EXPECT_TRUE(host_.EventsStartingWith("open").empty());
}

// Header words that point outside the 40000-byte block stop the program at the
// first operation that would follow them, before any write or call.
struct OutsideCase {
  const char* what;
  int slot;
  uint16_t offset;
  void (*operation)();
  // Text the error message must contain, naming the operation that stopped.
  const char* place;
};
class OutsideBlockTest : public GateTest, public ::testing::WithParamInterface<OutsideCase> {};

TEST_P(OutsideBlockTest, StopsWithRangeError) {
  const OutsideCase c = GetParam();
  player::OverlayHeader header = kHeader;
  header[c.slot] = c.offset;
  WriteBytes("goldplay.ovl", player::OverlayFileBytes(header, CountingImage(0x200)));
  const int code = Machine().Run([&] {
    LoadPlayer("goldplay.ovl");
    // The load accepts the bad header; the offset is judged only when an operation uses it.
    EXPECT_TRUE(PlayerGate.PlayerLoaded);
    c.operation();
  });
  EXPECT_EQ(code, pc::kErrRangeCheck);
  EXPECT_NE(host_.out.find(c.place), std::string::npos) << host_.out;
  // The list need not be empty: StartFar first makes a valid module load call at 0x30.
  for (uint16_t called : CalledOffsets()) EXPECT_NE(called, c.offset);
}

// Offset 40000 is the first byte past the block; a parameter block at 39990 would end at 40002;
// 0x101 lies inside but is odd.
INSTANTIATE_TEST_SUITE_P(
    Header, OutsideBlockTest,
    ::testing::Values(OutsideCase{"InitAtEnd", kEntryInit, 40000, [] { InitPlayer(); }, "InitPlayer"},
                      OutsideCase{"StartFar", kEntryStart, 0xFFFF, [] { LoadModule("x"); StartPlayback(); }, "StartPlayback"},
                      OutsideCase{"BlockOverEnd", kParameterBlockSlot, 39990, [] { SetVolume(64); }, "SetVolume"},
                      OutsideCase{"BlockOdd", kParameterBlockSlot, 0x101, [] { SetPlayerParameters(3, 75, 1, 5, 0x220); },
                                  "SetPlayerParameters"}),
    [](const ::testing::TestParamInfo<OutsideCase>& param_info) { return std::string(param_info.param.what); });

TEST_F(GateTest, WithoutAnExecutorNoEntryCanRun) {
  WriteBytes("goldplay.ovl", player::OverlayFileBytes(kHeader, CountingImage(0x200)));
  const int code = machine_.Run([] {  // no executor installed
    LoadPlayer("goldplay.ovl");
    InitPlayer();
  });
  EXPECT_EQ(code, pc::kErrBadCodeEntry);
  EXPECT_EQ(host_.out, "Runtime error 216 at InitPlayer calling the player entry at 0x0020.\n");
}

TEST_F(GateTest, BlockEndingExactlyAtTheImageEndIsInside) {
  player::OverlayHeader header = kHeader;
  // The last place a 12-byte block fits: 39988, with the volume word at 39998. The 16-byte image
  // leaves this area unfilled by the file, so the bound is the allocated block and not the bytes
  // read.
  header[kParameterBlockSlot] = kPlayerImageBytes - 12;
  WriteBytes("goldplay.ovl", player::OverlayFileBytes(header, CountingImage(16)));
  EXPECT_EQ(Machine().Run([] {
    LoadPlayer("goldplay.ovl");
    SetVolume(5);
  }), 0);
  EXPECT_EQ(ImageWord(kPlayerImageBytes - 2), 5);
}

}  // namespace
