// The window program as a call, so the program's main is one line and the
// tests link the window as a library.
#pragma once

namespace window {

// Runs kvdemo with its command line; returns the program's exit status.
int Run(int argc, char** argv);

}  // namespace window
