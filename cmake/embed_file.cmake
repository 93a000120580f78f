# Writes a file's bytes as a C++ array: cmake -DIN=file -DOUT=file.cpp -DNAME=symbol -P embed_file.cmake
# The source declares `extern const unsigned char NAME[]; extern const unsigned long NAME_size;`.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUT} "// Made by cmake/embed_file.cmake from ${IN}.\n"
  "extern const unsigned char ${NAME}[] = {\n${bytes}};\n"
  "extern const unsigned long ${NAME}_size = ${size};\n")
