// The GoldPlay module player behind the overlay's entries. A frontend makes it
// the machine's overlay executor with one call before running the demo.
#pragma once

namespace pc {
class Machine;
}

namespace player {

// Installs the player as `machine`'s overlay executor.
void InstallPlayer(pc::Machine& machine);

}  // namespace player
