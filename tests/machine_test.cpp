// The virtual PC: the frame clock and retrace, the keyboard buffer, the heap,
// DOS files, the random generator, the run-time error stop and the sound
// source left attached when a program stops.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "pc/machine.h"
#include "test_host.h"

namespace {

TEST(ClockTest, FrameRateAndRetraceWindow) {
  EXPECT_NEAR(pc::kFramesPerSecond, 70.086, 0.001);
  pc::Machine m;
  EXPECT_TRUE(m.InRetrace());
  m.Advance(pc::kRetraceTicks);
  EXPECT_FALSE(m.InRetrace());
  m.AdvanceTo(pc::kFrameTicks);
  EXPECT_TRUE(m.InRetrace());
  // One second holds 70 frames.
  pc::Machine n;
  n.Advance(pc::kTicksPerSecond);
  EXPECT_EQ(n.FramesShown(), 71u);  // frame 0 is sampled 1.176 ms in
}

TEST(ClockTest, RetraceBitOnlyDuringSync) {
  pc::Machine m;
  m.Run([&] {
    EXPECT_EQ(pc::PortIn(0x3DA) & 0x08, 0x08);
    m.AdvanceTo(pc::kFrameTicks / 2);
    EXPECT_EQ(pc::PortIn(0x3DA) & 0x08, 0);
  });
}

TEST(ClockTest, InputStatusBitsOverTheFrame) {
  // Bit 3 only in the 2-line sync; bit 0 whenever no dot is drawn: the lines
  // above and below the 400 drawn ones and the end of every line.
  constexpr int64_t kLine = pc::kDotsPerLine * pc::kTicksPerDot;
  constexpr int64_t kDot = pc::kTicksPerDot;
  struct Case {
    int64_t at;  // ticks into a frame, read as the port access ends
    uint8_t bits;
  };
  const Case cases[] = {
      {kLine, 0x09},                     // in the sync
      {2 * kLine + 10 * kDot, 0x01},     // back porch
      {37 * kLine + 10 * kDot, 0x00},    // first drawn line, early
      {37 * kLine + 700 * kDot, 0x01},   // its horizontal blanking
      {200 * kLine + 639 * kDot, 0x00},
      {200 * kLine + 640 * kDot, 0x01},
      {436 * kLine + 100 * kDot, 0x00},  // last drawn line
      {437 * kLine + 100 * kDot, 0x01},  // bottom border
      {448 * kLine + 799 * kDot, 0x01},
  };
  for (const Case& c : cases) {
    pc::Machine m;
    m.Run([&] {
      m.AdvanceTo(3 * pc::kFrameTicks + c.at - pc::kPortAccessTicks);
      EXPECT_EQ(pc::PortIn(0x3DA) & 0x09, c.bits) << "at line " << c.at / kLine << " dot " << c.at % kLine / kDot;
    });
  }
}

TEST(DacPortTest, StateReadShowsWhichIndexWasWrittenLast) {
  pc::Machine m;
  m.Run([&] {
    EXPECT_EQ(pc::PortIn(0x3C7) & 0x03, 0x00);
    pc::PortOut(0x3C7, 5);
    EXPECT_EQ(pc::PortIn(0x3C7) & 0x03, 0x03);
    pc::PortOut(0x3C8, 5);
    EXPECT_EQ(pc::PortIn(0x3C7) & 0x03, 0x00);
    pc::PortOut(0x3C7, 9);
    m.SetVideoMode(0x13);  // the mode set leaves the DAC in write mode
    EXPECT_EQ(pc::PortIn(0x3C7) & 0x03, 0x00);
  });
}

TEST(KeyboardTest, ExtendedKeysGiveZeroThenScanAndPendingTestKeepsKeys) {
  kvtest::RecordingHost host;
  pc::Machine m(&host);
  m.Run([&] {
    m.PushKey({0, 0x3B});
    m.PushKey({'a', 0x1E});
    EXPECT_TRUE(pc::KeyPressed());
    EXPECT_TRUE(pc::KeyPressed());
    EXPECT_EQ(pc::ReadKey(), 0);
    EXPECT_TRUE(pc::KeyPressed());  // the scan code half is still to come
    EXPECT_EQ(pc::ReadKey(), 0x3B);
    EXPECT_EQ(pc::ReadKey(), 'a');
    EXPECT_FALSE(pc::KeyPressed());
  });
  EXPECT_EQ(host.EventsStartingWith("keytest").front(), "keytest 1");
  EXPECT_EQ(host.EventsStartingWith("readkey").size(), 3u);
}

TEST(KeyboardTest, BufferHoldsFifteenKeys) {
  pc::Machine m;
  for (int i = 0; i < 20; ++i) m.PushKey({uint8_t('a' + i), 0});
  EXPECT_EQ(m.KeysBuffered(), 15u);
  EXPECT_EQ(m.PeekKey()->code, 'a');
}

TEST(KeyboardTest, WaitingWithNoKeyToComeStopsTheRun) {
  pc::Machine m;
  const int status = m.Run([] { pc::ReadKey(); });
  EXPECT_EQ(status, pc::kStatusNoKeyLeft);
  EXPECT_FALSE(m.PowerOffReason().empty());
}

TEST(KeyboardTest, ReadKeyWaitsInVirtualTimeForAScriptedKey) {
  kvtest::RecordingHost host;
  host.keys = {{500.0, pc::Key{27, 1}}};
  pc::Machine m(&host);
  uint8_t code = 0;
  m.Run([&] { code = pc::ReadKey(); });
  EXPECT_EQ(code, 27);
  EXPECT_GE(m.NowMs(), 500.0);
  EXPECT_LT(m.NowMs(), 500.0 + 15.0);
}

TEST(RunErrorTest, MessageAndExitCode) {
  kvtest::RecordingHost host;
  pc::Machine m(&host);
  EXPECT_EQ(m.Run([] { pc::RunError(2, "LoadPlayer(goldplay.ovl) opening the file"); }), 2);
  EXPECT_EQ(host.out, "Runtime error 002 at LoadPlayer(goldplay.ovl) opening the file.\n");
  EXPECT_EQ(host.events.back().second, "exit 2");
}

TEST(HeapTest, CapAndRelease) {
  kvtest::RecordingHost host;
  pc::Machine m(&host);
  const int status = m.Run([&] {
    void* a = pc::GetMem(40000, "a");
    void* b = pc::GetMem(64000, "b");
    void* c = pc::GetMem(5000, "c");
    EXPECT_EQ(pc::HeapBytesInUse(), 109000u);
    pc::FreeMem(c, 5000);
    pc::FreeMem(b, 64000);
    pc::FreeMem(a, 40000);
    EXPECT_EQ(pc::HeapBytesInUse(), 0u);
    pc::GetMem(100000, "first");
    pc::GetMem(10001, "TitleScene taking the picture buffer");
  });
  EXPECT_EQ(status, 203);
  EXPECT_EQ(host.out, "Runtime error 203 at TitleScene taking the picture buffer.\n");
}

// A sound output as a frontend keeps one: the source it last was handed.
class SoundOutputHost : public pc::MachineHost {
 public:
  void OnSoundSource(pc::SoundSource* source, int64_t /*ticks*/) override { playing = source; }
  pc::SoundSource* playing = nullptr;
};

class SilentSource : public pc::SoundSource {
 public:
  void Render(float* /*out*/, uint32_t /*frames*/, uint32_t /*rate_hz*/) override {}
};

TEST(SoundTest, EndingWithMusicAttachedDetachesItBeforeTheMachineGoes) {
  SoundOutputHost host;
  SilentSource source;
  {
    pc::Machine m(&host);
    const int status = m.Run([&] {
      pc::AttachSoundSource(&source);
      pc::RunError(pc::kErrDiskRead, "a read with the music playing");
    });
    EXPECT_EQ(status, pc::kErrDiskRead);
    // The program is over: no sound output may render from it any more.
    EXPECT_EQ(host.playing, nullptr);
  }
  EXPECT_EQ(host.playing, nullptr);
}

TEST(RandomTest, GeneratorSequenceAndZeroRange) {
  pc::Machine m;
  m.SetRandSeed(0);
  // seed := seed * 0x08088405 + 1; draw = high 16 bits mod n.
  uint32_t seed = 0;
  for (int i = 0; i < 1000; ++i) {
    seed = seed * 0x08088405u + 1u;
    const uint16_t n = uint16_t(1 + i * 37);
    ASSERT_EQ(m.RandomBelow(n), (seed >> 16) % n);
  }
  EXPECT_EQ(m.RandomBelow(0), 0);
  // An empty range still takes its draw: the next one is the sequence's next.
  seed = seed * 0x08088405u + 1u;
  EXPECT_EQ(m.RandSeed(), seed);
  seed = seed * 0x08088405u + 1u;
  EXPECT_EQ(m.RandomBelow(1000), (seed >> 16) % 1000);
  m.SetFixedSeed(77);
  m.Randomize();
  EXPECT_EQ(m.RandSeed(), 77u);
}

// A known-answer run from seed 0, worked from the definition: seed := seed *
// 0x08088405 + 1 (mod 2^32), the draw is the new seed's high 16 bits mod n.
// 0 -> 1 (draw 0); 1 -> 0x08088406, 0x0808 = 2056 = 3 * 685 + 1 (draw 1); ...
// n = 0 still steps the seed and gives 0.
TEST(RandomTest, KnownAnswerSequenceFromSeedZero) {
  struct Draw {
    uint16_t n, draw;
    uint32_t seed_after;
  };
  constexpr Draw kDraws[] = {
      {0, 0, 0x00000001},     {3, 1, 0x08088406},   {3, 2, 0xDC6DAC1F},   {320, 156, 0x33DC589C},
      {200, 86, 0x45DE2B0D},  {16, 1, 0xABF18B42},  {16, 5, 0x5195C04B},  {7, 5, 0x296B6D78},
      {65535, 24395, 0x5F4B0359}, {1, 0, 0x6CF8F4BE},
  };
  pc::Machine m;
  m.SetRandSeed(0);
  for (const Draw& d : kDraws) {
    EXPECT_EQ(m.RandomBelow(d.n), d.draw) << "n " << d.n;
    EXPECT_EQ(m.RandSeed(), d.seed_after) << "n " << d.n;
  }
}

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("kvfiles-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_ / "subdir");
    std::ofstream(dir_ / "data.bin", std::ios::binary) << "0123456789";
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_, old_;
};

TEST_F(FileTest, OpenReadSeekSizeClose) {
  pc::Machine m;
  m.Run([&] {
    pc::File f;
    ASSERT_EQ(pc::FileOpen("data.bin", f), 0);
    uint32_t size = 0, got = 0;
    EXPECT_EQ(pc::FileSize(f, size), 0);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(pc::FileSeek(f, 7), 0);
    char buf[8] = {};
    EXPECT_EQ(pc::FileRead(f, buf, 8, got), 0);
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(std::string(buf, 3), "789");
    EXPECT_EQ(pc::FileClose(f), 0);
    EXPECT_EQ(pc::FileRead(f, buf, 1, got), pc::dos::kInvalidHandle);
  });
  EXPECT_EQ(m.OpenFileCount(), 0);
}

TEST_F(FileTest, OpenFailuresGiveDosCodes) {
  kvtest::RecordingHost host;
  pc::Machine m(&host);
  m.Run([&] {
    pc::File f;
    EXPECT_EQ(pc::FileOpen("missing.kvg", f), pc::dos::kFileNotFound);
    EXPECT_EQ(pc::FileOpen("subdir", f), pc::dos::kAccessDenied);
    EXPECT_EQ(pc::FileOpen("nodir/x", f), pc::dos::kPathNotFound);
    EXPECT_EQ(pc::FileOpen("subdir/x", f), pc::dos::kFileNotFound);
    EXPECT_EQ(pc::FileOpen("data.bin/x", f), pc::dos::kPathNotFound);
  });
  EXPECT_EQ(host.EventsStartingWith("open-failed").front(), "open-failed missing.kvg 2");
}

// Root opens any file whatever its mode, so as root the open runs with the
// effective user nobody, as the demo runs for an ordinary user.
class EffectiveUserNobody {
 public:
  EffectiveUserNobody() : switched_(::geteuid() == 0 && ::seteuid(65534) == 0) {}
  ~EffectiveUserNobody() {
    if (switched_ && ::seteuid(0) != 0) std::abort();  // the other tests need root back
  }
  bool Unprivileged() const { return ::geteuid() != 0; }

 private:
  bool switched_;
};

TEST_F(FileTest, UnreadableFileGivesAccessDenied) {
  ASSERT_EQ(::chmod("data.bin", 0), 0);
  pc::Machine m;
  int code = -1;
  {
    const EffectiveUserNobody nobody;
    ASSERT_TRUE(nobody.Unprivileged()) << "cannot drop root to the user nobody";
    m.Run([&] {
      pc::File f;
      code = pc::FileOpen("data.bin", f);
    });
  }
  EXPECT_EQ(code, pc::dos::kAccessDenied);
  EXPECT_EQ(m.OpenFileCount(), 0);
}

}  // namespace
