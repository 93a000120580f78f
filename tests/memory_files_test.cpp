// Memory files of the virtual PC: the same DOS answers as a host file of the
// same bytes, found before the host's disk, and kept apart per open.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pc/machine.h"

namespace {

std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// What a fixed walk through a file answers: size, reads across a seek, a
// read at and past the end, a close and a use after the close.
std::vector<std::string> Walk(pc::Machine& m, const std::string& name) {
  std::vector<std::string> said;
  m.Run([&] {
    pc::File f;
    said.push_back("open " + std::to_string(pc::FileOpen(name, f)));
    uint32_t size = 0, got = 0;
    const uint16_t size_code = pc::FileSize(f, size);
    said.push_back("size " + std::to_string(size_code) + " " + std::to_string(size));
    char buf[16] = {};
    for (uint32_t seek : {0u, 7u, 10u, 25u}) {
      said.push_back("seek " + std::to_string(pc::FileSeek(f, seek)));
      const uint16_t code = pc::FileRead(f, buf, 4, got);
      said.push_back("read " + std::to_string(code) + " " + std::string(buf, got));
    }
    said.push_back("close " + std::to_string(pc::FileClose(f)));
    said.push_back("read " + std::to_string(pc::FileRead(f, buf, 1, got)));
    said.push_back("close " + std::to_string(pc::FileClose(f)));
  });
  return said;
}

TEST(MemoryFileTest, AnswersAsAHostFileOfTheSameBytes) {
  const auto dir = std::filesystem::temp_directory_path() / ("kvmemfiles-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "data.bin", std::ios::binary) << "0123456789";
  pc::Machine host_machine;
  host_machine.SetCurrentDirectory(dir.string());
  const std::vector<std::string> from_disk = Walk(host_machine, "data.bin");
  std::filesystem::remove_all(dir);

  pc::Machine m;
  m.AddMemoryFile("data.bin", Bytes("0123456789"));
  const std::vector<std::string> expected = {"open 0",   "size 0 10", "seek 0", "read 0 0123", "seek 0",
                                             "read 0 789", "seek 0",  "read 0 ",  "seek 0",     "read 0 ",
                                             "close 0",  "read 6",    "close 6"};
  EXPECT_EQ(from_disk, expected);
  EXPECT_EQ(Walk(m, "data.bin"), expected);
  EXPECT_EQ(m.OpenFileCount(), 0);
}

TEST(MemoryFileTest, FoundFirstByItsExactNameAndKeptApartPerOpen) {
  pc::Machine m;
  m.AddMemoryFile("A.MOD", Bytes("first"));
  m.Run([&] {
    pc::File lower, one, two;
    EXPECT_EQ(pc::FileOpen("a.mod", lower), pc::dos::kFileNotFound);  // no host file either
    ASSERT_EQ(pc::FileOpen("A.MOD", one), 0);
    ASSERT_EQ(pc::FileOpen("A.MOD", two), 0);
    EXPECT_NE(one.handle, two.handle);
    // A replacement is what later opens see; open ones keep the old bytes.
    pc::CurrentMachine().AddMemoryFile("A.MOD", Bytes("second"));
    char buf[8] = {};
    uint32_t got = 0, size = 0;
    EXPECT_EQ(pc::FileRead(one, buf, 2, got), 0);
    EXPECT_EQ(std::string(buf, got), "fi");
    EXPECT_EQ(pc::FileRead(two, buf, 8, got), 0);
    EXPECT_EQ(std::string(buf, got), "first");
    EXPECT_EQ(pc::FileClose(two), 0);
    ASSERT_EQ(pc::FileOpen("A.MOD", two), 0);
    EXPECT_EQ(pc::FileSize(two, size), 0);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(pc::CurrentMachine().OpenFileCount(), 2);
  });
  // Left open by the program: the machine closes them as it goes.
  EXPECT_EQ(m.OpenFileCount(), 2);
}

}  // namespace
