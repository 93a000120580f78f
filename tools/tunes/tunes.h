// The demo's two tunes, composed by this project: "Melody" (KVDEMO5.MOD)
// and "Tandor" (KV5.MOD).
#pragma once

#include "mod_writer.h"

namespace kvtunes {

Module ComposeMelody();
Module ComposeTandor();

}  // namespace kvtunes
