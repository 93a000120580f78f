// The picture file reader: 320x200 256-colour PCX files (.kvg) decoded into
// an off-screen picture buffer, their colour table loaded into the DAC.
#pragma once

#include <cstdint>
#include <string_view>

// Bytes of a picture buffer: 320 x 200 pixels laid out like ScreenMemory.
constexpr uint32_t kPictureBytes = 64000;

// The scene's off-screen picture, taken from the heap by the scene that uses it.
extern uint8_t* PictureBuffer;
// The one moving position in the buffer through which every sequential read
// or write of it goes.
extern uint8_t* PictureCursor;

// Decodes the named file's pixels at the cursor (at most 64000 of them) and
// loads its colour table into the DAC. A file that cannot be opened, is
// empty, or does not start with the PCX byte 10 changes nothing. Any failure
// after a successful open ends the program with a run-time error.
void LoadPicture(std::string_view name);
