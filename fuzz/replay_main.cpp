// Runs a fuzz target once over each input file, without libFuzzer: the
// normal build's tests replay the seed corpus and every regression fixture
// through the same checks the fuzzer applies.
//   NAME_replay [--cuts] PATH...
// A PATH is a file or a folder of files. After --cuts, each file is also fed
// cut to its first bytes at lengths that reach the loaders' boundaries (a
// header, a trailer, a read chunk), as the fuzzer's seed corpus holds them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Keep in step with the cuts in scripts/fuzz.sh.
constexpr size_t kCuts[] = {1, 13, 14, 64, 128, 700, 769, 1000, 5001};

bool ReadFile(const std::filesystem::path& path, std::vector<uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  bool cuts = false;
  size_t inputs = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--cuts") {
      cuts = true;
      continue;
    }
    std::vector<std::filesystem::path> files;
    std::error_code error;
    if (std::filesystem::is_directory(arg, error)) {
      for (const auto& entry : std::filesystem::directory_iterator(arg))
        if (entry.is_regular_file()) files.push_back(entry.path());
      std::sort(files.begin(), files.end());
    } else {
      files.push_back(arg);
    }
    for (const auto& file : files) {
      std::vector<uint8_t> bytes;
      if (!ReadFile(file, bytes)) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], file.c_str());
        return 2;
      }
      std::fprintf(stderr, "%s\n", file.c_str());
      // A copy of its own size for each input, so that the sanitizers see any
      // read past its end.
      const std::vector<uint8_t> whole(bytes);
      LLVMFuzzerTestOneInput(whole.data(), whole.size());
      ++inputs;
      if (!cuts) continue;
      for (size_t cut : kCuts) {
        if (cut >= bytes.size()) break;
        const std::vector<uint8_t> head(bytes.begin(), bytes.begin() + std::ptrdiff_t(cut));
        LLVMFuzzerTestOneInput(head.data(), head.size());
        ++inputs;
      }
    }
  }
  if (inputs == 0) {
    std::fprintf(stderr, "%s: no input given\n", argv[0]);
    return 2;
  }
  std::printf("%zu inputs, no finding\n", inputs);
  return 0;
}
