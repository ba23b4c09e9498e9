# The libraries of the Windows build, under the names the Linux build finds them by, from the
# prefix scripts/setup-windows fills (MARBLOFT_WINDOWS_DEPS) and the mingw-w64 system libraries.
if(NOT MARBLOFT_WINDOWS_DEPS OR NOT EXISTS ${MARBLOFT_WINDOWS_DEPS}/manifest.txt)
  message(FATAL_ERROR "The Windows libraries are missing from '${MARBLOFT_WINDOWS_DEPS}': run scripts/setup")
endif()
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

function(marbloft_windows_headers name)
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${name} SYSTEM INTERFACE ${MARBLOFT_WINDOWS_DEPS}/include)
  if(ARGN)
    target_compile_definitions(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# Header-only: fmt, spdlog on it, nlohmann-json, tl::expected, toml++.
marbloft_windows_headers(fmt::fmt FMT_HEADER_ONLY)
marbloft_windows_headers(spdlog::spdlog SPDLOG_FMT_EXTERNAL)
target_link_libraries(spdlog::spdlog INTERFACE fmt::fmt)
marbloft_windows_headers(nlohmann_json::nlohmann_json)
marbloft_windows_headers(tl::expected)
marbloft_windows_headers(PkgConfig::TOMLPP)
# cpp-httplib's single header, on Windows sockets.
marbloft_windows_headers(PkgConfig::HTTPLIB)
target_link_libraries(PkgConfig::HTTPLIB INTERFACE ws2_32 crypt32)

function(marbloft_windows_archive name)
  set(files)
  foreach(lib ${ARGN})
    find_library(MARBLOFT_LIB_${lib} NAMES ${lib} PATHS ${MARBLOFT_WINDOWS_DEPS}/lib /usr/x86_64-w64-mingw32/lib
      NO_DEFAULT_PATH REQUIRED)
    list(APPEND files ${MARBLOFT_LIB_${lib}})
  endforeach()
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${name} SYSTEM INTERFACE ${MARBLOFT_WINDOWS_DEPS}/include)
  target_link_libraries(${name} INTERFACE ${files})
endfunction()

marbloft_windows_archive(PkgConfig::BROTLI brotlienc-static brotlidec-static brotlicommon-static)
marbloft_windows_archive(PkgConfig::LIBARCHIVE archive_static lzma z)
target_compile_definitions(PkgConfig::LIBARCHIVE INTERFACE LIBARCHIVE_STATIC LZMA_API_STATIC)
target_link_libraries(PkgConfig::LIBARCHIVE INTERFACE bcrypt)
