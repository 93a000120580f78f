// Dumps what LoadPicture makes of picture files, for comparison with an
// independent PCX decoder: for each NAME, OUT_DIR/NAME.dump holds the 64000
// decoded pixels followed by the 768 DAC values.
//   kvpicture-dump OUT_DIR PICTURE...
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

#include "pc/machine.h"
#include "vga/picture.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: kvpicture-dump OUT_DIR PICTURE...\n";
    return 2;
  }
  std::filesystem::create_directories(argv[1]);
  for (int i = 2; i < argc; ++i) {
    const std::string path = argv[i];
    pc::Machine machine;
    std::vector<uint8_t> buffer(kPictureBytes, 0);
    const int code = machine.Run([&] {
      PictureBuffer = buffer.data();
      PictureCursor = PictureBuffer;
      LoadPicture(path);
    });
    if (code != 0) return code;
    const std::string name = path.substr(path.find_last_of('/') + 1);
    std::ofstream out(std::string(argv[1]) + "/" + name + ".dump", std::ios::binary);
    out.write(reinterpret_cast<const char*>(buffer.data()), std::streamsize(buffer.size()));
    out.write(reinterpret_cast<const char*>(machine.vga().dac.data()), 768);
  }
  return 0;
}
