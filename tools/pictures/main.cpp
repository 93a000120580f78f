// Picture generator: writes the demo's five .kvg pictures into a directory.
//   kvpictures OUTPUT_DIR FONT_DIR
#include <cstdio>
#include <fstream>
#include <iostream>

#include "pictures.h"

// Builds the pictures from the font directory and writes each under its own name, returning 2 for
// wrong usage and 1 for a failure.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: kvpictures OUTPUT_DIR FONT_DIR\n";
    return 2;
  }
  try {
    // The whole list is built before the first file is opened, so an exception while rendering
    // leaves the output directory untouched.
    for (const pictures::PictureFile& file : pictures::MakePictureFiles(argv[2])) {
      const std::string path = std::string(argv[1]) + "/" + file.name;
      std::ofstream out(path, std::ios::binary);
      out.write(reinterpret_cast<const char*>(file.bytes.data()), std::streamsize(file.bytes.size()));
      if (!out) {
        std::cerr << "kvpictures: cannot write " << path << "\n";
        return 1;
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "kvpictures: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
