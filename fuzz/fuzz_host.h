// Shared pieces of the fuzz targets: a machine host that keeps the program's
// standard output to itself, a machine kept from one input to the next, and a
// check that stops the fuzzer when an invariant breaks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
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

// A quiet machine that lives across inputs, so that an input costs what the
// code under test does with it and no more. A run that ends in an error stop
// leaves whatever the program held (heap blocks, open files) behind: the
// caller gives that back, or drops the machine and the next input gets a
// fresh one.
struct KeptMachine {
  QuietHost host;
  pc::Machine machine{&host};
};

inline KeptMachine& Kept(std::unique_ptr<KeptMachine>& kept) {
  if (!kept) kept = std::make_unique<KeptMachine>();
  kept->host.out.clear();
  return *kept;
}

// The targets' own checks are not instrumented: the fuzzer steers by the
// code under test alone, and the checks' byte loops cost little beside it.
#if defined(__clang__)
#define KV_CHECK __attribute__((no_sanitize("coverage", "address", "undefined")))
#else
#define KV_CHECK
#endif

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
