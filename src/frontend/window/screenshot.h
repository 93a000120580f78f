// F12: the VGA frame on display as a PNG at its own size (320x200 or
// 720x400), in the user's pictures folder.
#pragma once

#include <optional>
#include <string>

#include "pc/machine.h"

namespace window {

// XDG_PICTURES_DIR (from the environment, else from the user's
// user-dirs.dirs) when it is a folder, else the current folder.
std::string PicturesFolder();

// Writes `frame` to PicturesFolder()/kvdemo-DATE-TIME.png (a number added
// when that name is taken); the path written, or nullopt with `error` set.
std::optional<std::string> SaveScreenshot(const pc::Frame& frame, std::string& error);

}  // namespace window
