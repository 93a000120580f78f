// What an input costs module_fuzz at the least once it passes the decoder's
// header check: the library builds its module from the bytes, with the load
// settings the decoder gives it, and drops it again. Nothing is checked and
// nothing rendered; run it over one file, e.g.
//   build-fuzz/fuzz/module_floor -runs=3000 build-fuzz/seeds/module_fuzz/mk.mod
// and compare its time an execution with module_fuzz's on the same file.
#include <cstddef>
#include <cstdint>
#include <libopenmpt/libopenmpt.hpp>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  std::ostringstream log;
  static const std::map<std::string, std::string> kLoadSettings{{"load.skip_subsongs_init", "1"}};
  try {
    const openmpt::module module(bytes, log, kLoadSettings);
  } catch (const std::exception&) {
  }
  return 0;
}
