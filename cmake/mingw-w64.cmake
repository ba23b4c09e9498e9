# Cross-building for 64-bit Windows with Debian's mingw-w64 (g++ 12, POSIX threads), against the
# libraries scripts/setup-windows builds into MARBLOFT_WINDOWS_DEPS. Programs built here run
# under Wine (tests and their discovery).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MARBLOFT_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MARBLOFT_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MARBLOFT_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${MARBLOFT_MINGW}-windres)
set(CMAKE_AR ${MARBLOFT_MINGW}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${MARBLOFT_MINGW}-gcc-ranlib-posix CACHE FILEPATH "")

# Try-compiles see the same prefix as the project.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MARBLOFT_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${MARBLOFT_MINGW})
if(MARBLOFT_WINDOWS_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${MARBLOFT_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives only: the program is one .exe with nothing beside it but FFmpeg.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Debian keeps the 64-bit loader off PATH.
find_program(MARBLOFT_WINE NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(MARBLOFT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MARBLOFT_WINE})
endif()
