# Writes a C++ source defining `std::string_view marbloft::<NAME>()` with the bytes of IN.
#   cmake -DIN=<file> -DOUT=<file.cpp> -DNAME=<function> -P embed.cmake
file(READ "${IN}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
set(text "// Generated from ${IN}; do not edit.\n#include <string_view>\n\nnamespace marbloft {\n\nnamespace {\nconst char k${NAME}[] = {${bytes}};\n}  // namespace\n\nstd::string_view ${NAME}() { return {k${NAME}, sizeof k${NAME}}; }\n\n}  // namespace marbloft\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${text}")
