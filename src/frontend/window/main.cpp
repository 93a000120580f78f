// kvdemo: the demo in an SDL2 window with sound (see app.h).
#include "frontend/window/app.h"

int main(int argc, char** argv) { return window::Run(argc, argv); }
