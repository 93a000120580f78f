// Writes the demo's two tunes into the directory given on the command line.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "tunes.h"

namespace {

bool WriteFile(const std::string& path, const kvtunes::Module& module) {
  const std::vector<std::uint8_t> bytes = kvtunes::SerializeModule(module);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream in a failed state and the write then does nothing, so this
  // single test covers both steps.
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: kvtunes_compose OUTPUT_DIR\n";
    return 2;
  }
  const std::string dir = argv[1];
  // The || stops at the first failure, so the second tune is composed only once the first was
  // written.
  if (!WriteFile(dir + "/KVDEMO5.MOD", kvtunes::ComposeMelody()) ||
      !WriteFile(dir + "/KV5.MOD", kvtunes::ComposeTandor())) {
    std::cerr << "kvtunes_compose: cannot write into " << dir << "\n";
    return 1;
  }
  return 0;
}
