// The demo's main body.
#pragma once

// Runs the whole show in its fixed order; never returns.
[[noreturn]] void RunDemo();
