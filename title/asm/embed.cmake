# Turns an assembled block into a C++ source: cmake -DIN=block.bin -DOUT=block.cpp -DNAME=sym -P embed.cmake
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUT} "// Generated from ${NAME}.s by the build.\n#include <stdint.h>\n"
  "extern const uint8_t ${NAME}[${size}];\nconst uint8_t ${NAME}[${size}] = {${bytes}};\n")
