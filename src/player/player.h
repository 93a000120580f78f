// The GoldPlay module player behind the overlay's entries. A frontend makes it
// the machine's overlay executor with one call before running the demo.
#pragma once

#include <cstdint>

namespace pc {
class Machine;
}

namespace player {

// The largest module file the player loads; a larger one fails with the DOS
// code for insufficient memory, as no module of the demo's kind comes near it.
constexpr uint32_t kMaxModuleBytes = 64u << 20;

// Installs the player as `machine`'s overlay executor.
void InstallPlayer(pc::Machine& machine);

}  // namespace player
