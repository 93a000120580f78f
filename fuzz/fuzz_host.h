// Shared pieces of the fuzz targets: a machine host that keeps the program's
// standard output to itself, a scratch file that holds the input under test,
// and a check that stops the fuzzer when an invariant breaks.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pc/machine.h"

namespace kvfuzz {

// The machine's output stays here; the run-time error message is the only
// text these targets produce.
class QuietHost : public pc::MachineHost {
 public:
  std::string out;
  void OnStdout(std::string_view text) override { out += text; }
};

// A file of this process's own in the temporary directory, rewritten with
// each input; the path is absolute, so the fuzzer's working directory stays.
inline std::string ScratchPath(std::string_view suffix) {
  return "/tmp/kvfuzz-" + std::to_string(::getpid()) + std::string(suffix);
}

inline void WriteScratch(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

inline void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "kvfuzz: invariant broken: %s\n", what);
  std::abort();
}

// A run either ends normally or through the run-time error stop with its
// message on standard output and the matching exit code.
inline void RequireCleanEnd(int status, const QuietHost& host, const uint16_t* allowed, size_t allowed_count) {
  if (status == 0) {
    Require(host.out.empty(), "a normal end writes nothing");
    return;
  }
  bool listed = false;
  for (size_t i = 0; i < allowed_count; ++i) listed |= status == allowed[i];
  Require(listed, "exit code is one of the error stops the loader can give");
  char head[32];
  std::snprintf(head, sizeof head, "Runtime error %03d at ", status);
  Require(host.out.rfind(head, 0) == 0 && host.out.size() > 2 && host.out.substr(host.out.size() - 2) == ".\n",
          "the error stop's message matches its code");
}

}  // namespace kvfuzz
