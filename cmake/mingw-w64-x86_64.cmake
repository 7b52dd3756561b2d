# Cross-building quorvane.exe for 64-bit Windows on Debian, with mingw-w64's POSIX-threads
# compilers: `cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake ...`.
#
# Libraries come from mingw-w64's own tree (zlib) and from the prefix that
# tools/build-opencv-mingw.sh fills (libpng, OpenCV); QUORVANE_MINGW_PREFIX names another.
# Programs built here run through Wine, which is what CTest and the tests' post-build steps use.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingwTriple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingwTriple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingwTriple}-g++-posix)
set(CMAKE_RC_COMPILER ${mingwTriple}-windres)

if(NOT QUORVANE_MINGW_PREFIX)
  if(DEFINED ENV{QUORVANE_MINGW_PREFIX})
    set(QUORVANE_MINGW_PREFIX $ENV{QUORVANE_MINGW_PREFIX})
  else()
    set(QUORVANE_MINGW_PREFIX /opt/quorvane-mingw)
  endif()
endif()
# Seen again in try_compile projects, which read the toolchain file anew.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUORVANE_MINGW_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${mingwTriple} ${QUORVANE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The compiler's own runtime (libstdc++, libgcc, winpthread) linked in, so that the .exe
# needs no DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run.sh)
